// Fuzz target: the bridge's messages and the application's command
// arguments. The first byte chooses the window that posts (the settings
// window, the strip, an unknown one) and whether its page is one of ours;
// the rest is the message as the page's script posts it ({"cle", "nom",
// "args"}). Every command of the table keeps its arguments and its kind of
// execution but gets a body that reads nothing more, so what is fuzzed is
// the bridge's reading, the grants, the dispatch and the argument checks
// (the profile record's reader included). Every message gets exactly one
// answer of the bridge's form.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/coeur/application.h"
#include "app/coeur/commandes.h"
#include "app/coeur/configuration.h"
#include "app/coeur/pont.h"
#include "app/reglages/table_commandes.h"
#include "fuzz/entree.h"
#include "noyau/json.h"
#include "plateforme/boucle.h"

namespace {

using quillora::fuzz::verifier;

constexpr const char* CLE = "cle-du-pont-de-fuzz!";

class BoucleInerte final : public plateforme::Boucle {
 public:
  void poster(std::function<void()>) override {}
  void executer(std::function<void()> travail) override { travail(); }
  bool sur_fil_principal() const override { return true; }
};

struct Banc {
  BoucleInerte boucle;
  app::Application application{boucle};
  app::EtatCoquille coquille;
  app::TableCommandes table;
  std::unique_ptr<app::Pont> pont;
  Banc() {
    app::installer_commandes(table, coquille);
    for (const std::string& nom : table.noms())
      table.remplacer_corps(nom, [](app::Application&, const noyau::json::Valeur&) -> app::ReponseCommande {
        return std::string("null");
      });
    pont = std::make_unique<app::Pont>(
        CLE, app::table_autorisations(), table,
        [](std::string_view, std::string_view, const noyau::json::Valeur&) -> app::ReponseCommande {
          return std::string("null");
        });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Banc banc;
  static constexpr const char* fenetres[] = {"reglages", "direct", "inconnue"};
  const char* fenetre = fenetres[(data[0] & 0x7f) % 3];
  const bool local = (data[0] & 0x80) == 0;
  const std::string message(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::mutex verrou;
  std::condition_variable fin;
  int reponses = 0;
  std::string reponse;
  banc.pont->recevoir(banc.application, fenetre, local, message, [&](std::string r) {
    std::lock_guard l(verrou);
    ++reponses;
    reponse = std::move(r);
    fin.notify_all();
  });
  std::unique_lock l(verrou);
  verifier(fin.wait_for(l, std::chrono::seconds(5), [&] { return reponses > 0; }));
  verifier(reponses == 1);
  auto lue = noyau::json::analyser(reponse, "réponse du pont");
  verifier(lue.ok() && lue->sorte == noyau::json::Valeur::Sorte::objet);
  return 0;
}

#include "app/coquille/micros_veille.h"

#include <mutex>
#include <optional>
#include <functional>
#include <memory>

#include "app/coeur/application.h"
#include "noyau/fils.h"

namespace app {

namespace {

using Releve = std::vector<std::pair<std::string, bool>>;

Releve releve_de(const std::vector<noyau::MicroDispo>& micros) {
  Releve r;
  r.reserve(micros.size());
  for (const auto& m : micros) r.emplace_back(m.nom, m.systeme);
  return r;
}

void veiller(Application& app, std::shared_ptr<std::atomic<bool>> vivante, plateforme::Horloge& horloge) {
  for (;;) {
    horloge.dormir(PERIODE_VEILLE_MICROS);
    if (!vivante->load()) return;
    // A round that throws (the sound server's list) ends that round alone:
    // the microphones are watched on.
    noyau::executer_fil("micros", [&app] {
      if (micros_changes(app, app.lister_micros())) rafraichir_menu(app);
    });
  }
}

}  // namespace

bool micros_changes(Application& app, const std::vector<noyau::MicroDispo>& micros) {
  const Releve nouveau = releve_de(micros);
  return app.releve_micros.avec(
      [&nouveau](const std::optional<Releve>& releve) { return !releve || *releve != nouveau; });
}

ContexteMenu demarrer_micros(Application& app) {
  ContexteMenu contexte = contexte_menu(app);
  app.releve_micros.poser(releve_de(contexte.micros_presents));
  // The clock is taken here: the watcher may wake after the application has gone.
  std::call_once(app.veille_micros_lancee, [&app] {
    (void)noyau::lancer_fil(
        "micros", [&app, vivante = app.vivante(), &horloge = app.horloge()] { veiller(app, vivante, horloge); });
  });
  return contexte;
}

}  // namespace app

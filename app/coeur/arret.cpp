#include "app/coeur/arret.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "app/coeur/application.h"
#include "plateforme/processus.h"
#include "noyau/fils.h"

namespace app {

void sur_evenement_application(Application& app, EvenementApplication evenement) {
  if (evenement != EvenementApplication::sortie) return;
  (void)app.etat.moteur.echanger(nullptr);
  // The pair is taken out under the lock and the child dealt with after:
  // a reading that ends meanwhile finds the slot empty and leaves it so.
  auto lecture = app.etat.lecture_en_cours.echanger(std::nullopt);
  if (lecture) lecture->second.tuer();
  // Any other child still running (an audio conversion, the helper's
  // export) ends with the program; its owner reaps it.
  plateforme::tuer_enfants_en_cours();
  // The process ends before the transcription of a converted file could
  // remove it: it goes here, whatever the outcome.
  if (auto converti = app.etat.fichier_converti.echanger(std::nullopt)) {
    std::error_code e;
    std::filesystem::remove(*converti, e);
  }
}

void demander_sortie(Application& app, std::function<void()> finir, std::chrono::steady_clock::duration attente) {
  bool deja = false;
  {
    std::lock_guard demarrages(app.etat.verrou_demarrages);
    deja = app.etat.sortie_demandee.exchange(true);
  }
  if (deja) {
    finir();
    return;
  }
  if (auto note = app.etat.note_en_cours.echanger(std::nullopt)) note->envoyer(false);
  // A conversion still running would not give its note before the wait
  // ends (or would give one the exit cuts off): it stops now. A conversion
  // that starts after this look sees the quit asked and does not start.
  if (auto conversion = app.etat.arret_conversion.copie()) conversion->arreter();
  const auto limite = std::chrono::steady_clock::now() + attente;
  // The loop's end is posted however the wait ends, or when no thread can
  // wait: a quit never stays asked with the program running on.
  struct Fin {
    Application& app;
    std::function<void()> finir;
    ~Fin() { app.boucle().poster(std::move(finir)); }
  };
  auto fin = std::shared_ptr<Fin>(new Fin{app, std::move(finir)});
  (void)noyau::lancer_fil("sortie", [&app, fin, limite] { (void)app.etat.notes_en_vol.attendre_aucun(limite); });
}

}  // namespace app

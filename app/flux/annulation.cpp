#include "app/flux/annulation.h"

#include "app/coeur/application.h"
#include "app/coeur/fichier_reglages.h"
#include "app/flux/etat_flux.h"
#include "app/flux/tache.h"

namespace app {

std::string texte_echap(const noyau::Reglages& reglages) {
  return reglages.annuler_avec_echap ? noyau::ECHAP : noyau::ECHAP_CONTROLE;
}

void armer_echap(Application& app, const MoyensEchap& echap) {
  // Cancellation is kept per job (`tache_annulee`): arming for a new
  // dictation clears nothing, so it never revives a job cancelled earlier.
  echap.enregistrer(texte_echap(app.reglages.actuels()));
}

void relacher_echap(Application& app, const MoyensEchap& echap) {
  const bool lecture = app.etat.lecture_en_cours.avec([](const auto& v) { return v.has_value(); });
  if (!lecture) echap.desarmer();
}

void sur_echap(Application& app, const Moyens& moyens, plateforme::Geste geste) {
  if (geste == plateforme::Geste::appui) annuler_en_cours(app, moyens);
}

void annuler_en_cours(Application& app, const Moyens& moyens) {
  const MoyensSon& son = moyens->son;
  const MoyensIcone& icone = moyens->icone;
  EtatFlux& flux = *moyens->etat;
  if (moyens->activites.arreter_lecture(app, moyens)) return;

  if (auto note = app.etat.note_en_cours.echanger(std::nullopt)) {
    note->envoyer(true);  // discard the note
    return;
  }

  if (auto session = app.etat.dictee_en_cours.echanger(std::nullopt)) {
    // The capture thread ends as after a stop; the session dropped below
    // takes the result channel's receiver with it, so the recording is
    // discarded, and the screen reading is never used. The command, which
    // wakes the capture thread to give the volume back, comes after the
    // cancel's sound and notice.
    {
      std::lock_guard fin(session->fin->verrou);
      session->fin->finie = true;
      if (flux.redactions_en_attente.load() != 0) {
        son.jouer("Bottle");
        icone.afficher_etat("…", texte_taches_en_vol(app, *moyens));
      } else {
        relacher_echap(app, moyens->echap);
        son.jouer("Bottle");
        icone.afficher_etat("✎", app.langue.traduire("Dictée annulée"));
      }
    }
    session->commande.envoyer(Arret{});
    return;
  }

  if (app.etat.redaction_en_cours.copie()) {
    // Every job started so far and not yet reported is in flight; those that
    // have already delivered their text are past cancelling. When none is
    // left to stop, the press does nothing: the text is already where the
    // user writes, and the job reports it.
    {
      std::lock_guard verrou(flux.verrou_livraison);
      if (flux.redactions_en_attente.load() <= flux.taches_livrees) return;
      const std::uint64_t dernier = flux.taches_lancees.load();
      std::uint64_t avant = flux.taches_annulees_jusqu_a.load();
      while (avant < dernier && !flux.taches_annulees_jusqu_a.compare_exchange_weak(avant, dernier)) {
      }
    }
    son.jouer("Bottle");
    icone.afficher_etat("✎", app.langue.traduire("Dictée annulée"));
  }
}

bool tache_annulee(const EtatFlux& flux, std::uint64_t numero) {
  return numero != 0 && numero <= flux.taches_annulees_jusqu_a.load();
}

}  // namespace app

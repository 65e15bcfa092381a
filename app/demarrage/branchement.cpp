#include "app/demarrage/branchement.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/demarrage/bande_bureau.h"
#include "app/coquille/droits.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/coeur/occupation.h"
#include "app/flux/dictee.h"
#include "app/coquille/icone.h"
#include "app/flux/journal.h"
#include "app/coquille/menu.h"
#include "app/coquille/modele.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/flux/lecture_voix.h"
#include "app/flux/moyens.h"
#include "app/flux/notes_import.h"
#include "app/flux/notes_reprise.h"
#include "app/flux/publication_webhook.h"
#include "app/flux/recoller.h"
#include "app/flux/tache.h"
#include "noyau/fils.h"
#include "noyau/historique.h"
#include "noyau/json.h"

namespace app {

namespace {

// The threads the flow started through a shell's wirings that still run,
// one count for every wiring of the shell.
struct FilsDuFlux {
  std::mutex verrou;
  std::condition_variable finis;
  int en_cours = 0;
};

// The flow's means. The shell owns them, and so does every thread the flow
// starts through them (the threads hold references into them): they end
// after the last of them, whenever the shell is wired again or ends. Their
// own closures reach them through a plain pointer, never owning them.
struct Branchement {
  Moyens moyens;
  std::shared_ptr<FilsDuFlux> fils;
};

// Starts `corps` on a detached thread named `nom` that holds the wiring until
// `corps` has returned and let go of what it captured. A thread that cannot
// be made drops `corps` unrun, before the answer (false).
bool lancer_fil_tenu(const std::weak_ptr<Branchement>& faible, const char* nom, std::function<void()> corps) {
  std::shared_ptr<Branchement> b = faible.lock();
  if (!b) return false;  // the shell has ended: nothing of the flow starts any more
  const std::shared_ptr<FilsDuFlux> fils = b->fils;
  {
    std::lock_guard v(fils->verrou);
    ++fils->en_cours;
  }
  // Counted out however the thread ends, or when it never starts.
  struct Sortie {
    std::shared_ptr<FilsDuFlux> fils;
    ~Sortie() {
      std::lock_guard v(fils->verrou);
      --fils->en_cours;
      fils->finis.notify_all();
    }
  };
  auto sortie = std::shared_ptr<Sortie>(new Sortie{fils});
  return noyau::lancer_fil(nom,
                           [nom, b = std::move(b), sortie = std::move(sortie), corps = std::move(corps)]() mutable {
                             noyau::executer_fil(nom, corps);
                             corps = nullptr;
                             b.reset();
                             sortie.reset();
                           });
}

// The tray as the shell shows it: its state, the idle tooltip, the
// microphone's level for the animation.
MoyensIcone icone_de(Racine& c) {
  Application& app = c.app;
  MoyensIcone i;
  i.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  i.texte_infobulle = [&c] { return texte_infobulle(c.app, c.etat_coquille); };
  i.partager_niveau = [&c](NiveauCapture niveau) { partager_niveau(c.etat_coquille, std::move(niveau)); };
  return i;
}

// The model thread's body: the manager's results go to the state's slots.
std::function<void()> fil_modele_de(Application& app, Donnee<SourceModele> source) {
  return [&app, source = std::move(source)] {
    auto dossier = app.dossier_donnees();
    if (!dossier) {
      app.etat.chargement_modele.avec([](ProgresModele& p) {
        p.erreur = "modèle de transcription impossible à enregistrer : dossier des données introuvable";
      });
      return;
    }
    ConfigModele config;
    config.dossier = *dossier;
    config.source = *source;
    PuitsModele puits;
    puits.progres = [&app](const ProgresModele& p) { app.etat.chargement_modele.poser(p); };
    puits.moteur = [&app](std::shared_ptr<moteurs::Moteur> m) { app.etat.moteur.poser(std::move(m)); };
    fil_modele(config, puits);
  };
}

}  // namespace

void brancher_flux(Racine& c, std::shared_ptr<Bureau> bureau) {
  Application& app = c.app;
  auto tenu = std::make_shared<Branchement>(Branchement{std::make_shared<MoyensFlux>(bureau), nullptr});
  Branchement* b = tenu.get();
  const auto avant = std::static_pointer_cast<Branchement>(c.branchement);
  b->fils = avant ? avant->fils : std::make_shared<FilsDuFlux>();

  c.etat_coquille.jouer_son = [bureau](std::string_view nom) { bureau->son.jouer(nom); };

  // The flow's means: the desktop's records are the one `bureau` they point
  // at; the shell's services beside them are filled here and nowhere else.
  const Moyens moyens = b->moyens;
  MoyensFlux& m = *moyens;
  m.etat = &c.etat_flux;
  m.fils.lancer = [faible = std::weak_ptr<Branchement>(tenu)](const char* nom, std::function<void()> corps) {
    return lancer_fil_tenu(faible, nom, std::move(corps));
  };
  m.icone = icone_de(c);
  m.droits.verifier_mode = [&c](noyau::Mode mode) { return verifier_droits_mode(c.app, c.etat_coquille, mode); };
  m.droits.refus_si_sans_droits = [&c](noyau::Mode mode) { return refus_si_sans_droits(c.app, c.etat_coquille, mode); };
  // The shell's one refresh: a change it learns also rebuilds the menu.
  m.droits.rafraichir = [&c] { return octet_des_droits(rafraichir_droits(c.app, c.etat_coquille)); };
  // A press cancels what runs, as the menu's cancel does.
  m.echap.enregistrer = [&c, b](const std::string& touche) {
    armer_echap(c.app, c.etat_coquille, touche,
                [&app = c.app, moyens = b->moyens](plateforme::Geste geste) { sur_echap(app, moyens, geste); });
  };
  m.echap.desarmer = [&c] { desarmer_echap(c.etat_coquille); };
  m.activites = activites_du_flux();
  // Dictations and notes go to the webhook on a publication thread of their own.
  m.publier_webhook = publication_webhook(moyens_compte(c, *bureau));
  brancher_bande(c, m);

  // The shell's entry points. A mode shortcut's press or release goes
  // through the shell's press-or-hold rule to the flow's mode action, bound
  // here alone.
  c.etat_coquille.lancer_action = [&app, moyens](noyau::Mode mode) { lancer_action(app, moyens, mode); };
  c.occupe = [&app] { return occupe(app); };
  c.fil_modele = fil_modele_de(app, bureau->modele);
  c.purger_historique = [&app] {
    if (auto suivi = suivi_de(app)) purger_historique(*suivi);
  };
  // Files of this run are never taken: only those changed before it began.
  const auto debut = std::chrono::system_clock::now();
  c.retirer_restes = [&app, b, debut] {
    retirer_restes(app, b->moyens->dossiers, debut);
    if (auto dossier = app.dossier_donnees()) retirer_restes_modele(*dossier, debut);
  };
  // The thread holds the wiring it completes the notes with.
  c.reprendre_notes = [&app, b, debut] {
    // Without its thread the notes wait for the next start, as a quit leaves them.
    (void)b->moyens->fils.lancer("notes reprises", [&app, b, debut] { reprendre_notes(app, b->moyens, debut); });
  };
  c.recoller = [&app, b] { recoller_derniere(app, b->moyens); };
  c.annuler = [&app, b] { annuler_en_cours(app, b->moyens); };
  c.fichier_audio_choisi = [&app, b](std::optional<std::string> chemin) {
    fichier_audio_choisi(app, b->moyens, chemin);
  };
  // The page's way to the audio-file dialog: answers before anything is chosen.
  (void)c.commandes.remplacer_corps("transcrire_fichier",
                                    [&c](Application&, const noyau::json::Valeur&) -> ReponseCommande {
                                      choisir_fichier_audio(c);
                                      return std::string("null");
                                    });
  // An earlier wiring ends once the last thread started through it has.
  c.branchement = std::move(tenu);
}

MoyensCompte moyens_compte(Racine& c, const Bureau& bureau) {
  MoyensCompte s;
  s.moyens = bureau.moyens_redaction;
  s.alerte = &c.etat_flux.alerte_webhook;
  s.app = &c.app;
  s.icone = icone_de(c);
  return s;
}

bool attendre_fils_du_flux(Racine& c, std::chrono::milliseconds limite) {
  const auto b = std::static_pointer_cast<Branchement>(c.branchement);
  if (!b) return true;
  FilsDuFlux& fils = *b->fils;
  std::unique_lock v(fils.verrou);
  return fils.finis.wait_for(v, limite, [&] { return fils.en_cours == 0; });
}

}  // namespace app

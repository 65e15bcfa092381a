#include "app/demarrage/branchement.h"

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/demarrage/bande_bureau.h"
#include "app/coquille/droits.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/flux/dictee.h"
#include "app/coquille/icone.h"
#include "app/flux/journal.h"
#include "app/coquille/langue.h"
#include "app/coquille/menu.h"
#include "app/coquille/raccourcis_modes.h"
#include "app/flux/lecture_voix.h"
#include "app/flux/services.h"
#include "app/flux/notes.h"
#include "app/flux/publication_webhook.h"
#include "app/flux/recoller.h"
#include "app/flux/tache.h"
#include "app/coquille/volume.h"
#include "moteurs/client_aide.h"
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

// The three records of the flow, which share one record of the desktop's
// means. The shell owns it, and so does every thread the flow starts through
// it (the threads hold references into it): it ends after the last of them,
// whenever the shell is wired again or ends. Its own closures reach it
// through a plain pointer, never owning it.
struct Branchement {
  ServicesTache tache;
  LiensFlux liens;
  Services flux;
  std::shared_ptr<FilsDuFlux> fils;
};

// Starts `corps` on a detached thread that holds the wiring until `corps`
// has returned and let go of what it captured.
void lancer_fil_tenu(const std::weak_ptr<Branchement>& faible, std::function<void()> corps) {
  std::shared_ptr<Branchement> b = faible.lock();
  if (!b) return;  // the shell has ended: nothing of the flow starts any more
  const std::shared_ptr<FilsDuFlux> fils = b->fils;
  {
    std::lock_guard v(fils->verrou);
    ++fils->en_cours;
  }
  try {
    std::thread([b = std::move(b), fils, corps = std::move(corps)]() mutable {
      corps();
      corps = nullptr;
      b.reset();
      std::lock_guard v(fils->verrou);
      --fils->en_cours;
      fils->finis.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard v(fils->verrou);
    --fils->en_cours;
    throw;
  }
}

// Whether the mode's recording runs: a dictation for the three dictation
// modes, a note for `noter`; the other modes record nothing. A retouch whose
// selection is still being read counts as running: its session is stored
// only once the helper has answered, after the press that started it has
// been handled, and the release after a hold must still stop it.
bool mode_actif(Application& app, noyau::Mode mode) {
  switch (mode) {
    case noyau::Mode::dicter:
    case noyau::Mode::brut:
    case noyau::Mode::retoucher: return dictee_enregistre(app) || app.etat.selection_en_lecture.load();
    case noyau::Mode::noter: return note_enregistre(app);
    case noyau::Mode::lire:
    case noyau::Mode::pause:
    case noyau::Mode::recoller: return false;
  }
  return false;
}

Suivi suivi_de(Application& app, std::filesystem::path dossier) {
  Suivi s;
  s.dossier = std::move(dossier);
  s.horloge = &app.horloge();
  s.emettre = [&app](std::string_view evenement) {
    app.emettre_evenement(std::string(evenement), "null");
    return true;
  };
  s.lever_avis = [&app] { app.etat.montrer_avis.store(true); };
  s.ouvrir_reglages = [&app] {
    if (app.ouvrir_reglages) app.ouvrir_reglages();
  };
  return s;
}

// The model thread's body: the manager's results go to the state's slots.
std::function<void()> fil_modele_de(Application& app, SourceModele source) {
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
    config.source = source;
    PuitsModele puits;
    puits.progres = [&app](const ProgresModele& p) { app.etat.chargement_modele.poser(p); };
    puits.moteur = [&app](std::shared_ptr<moteurs::Moteur> m) { app.etat.moteur.poser(std::move(m)); };
    fil_modele(config, puits);
  };
}

}  // namespace

void brancher_flux(Coquille& c, const OptionsFlux& options) {
  Application& app = c.app;
  auto tenu = std::make_shared<Branchement>();
  Branchement* b = tenu.get();
  const auto avant = std::static_pointer_cast<Branchement>(c.branchement);
  b->fils = avant ? avant->fils : std::make_shared<FilsDuFlux>();

  plateforme::Sons* sons = options.sons;
  app.jouer_son = [sons](std::string_view nom) { sons->jouer_son(nom); };

  const std::optional<std::filesystem::path> dossier = app.dossier_donnees();
  std::optional<Suivi> suivi;
  if (dossier) suivi = suivi_de(app, *dossier);

  // The desktop's means, filled once and shared by the three records below.
  const Moyens moyens = std::make_shared<MoyensBureau>();
  MoyensBureau& m = *moyens;
  m.fils.horloge = &app.horloge();
  m.fils.lancer = [faible = std::weak_ptr<Branchement>(tenu)](std::function<void()> corps) {
    lancer_fil_tenu(faible, std::move(corps));
  };
  m.son.jouer = app.jouer_son;
  m.icone.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  m.icone.poser_aspect = [&app](AspectIcone aspect) { app.etat.etat_icone.store(static_cast<std::uint8_t>(aspect)); };
  m.icone.texte_infobulle = [&app] { return texte_infobulle(app); };
  m.icone.traduire = [](std::string_view texte) { return traduire(texte); };
  m.son.baisser_volume = [](bool baisser) { baisse_volume().baisser_volume(baisser); };
  m.son.retablir_volume = [] { baisse_volume().retablir_volume(); };
  if (options.ouvrir_micro) m.son.ouvrir_micro = options.ouvrir_micro;
  else m.son.ouvrir_micro = [](std::span<const std::string> preferes) { return moteurs::ouvrir_micro(preferes); };
  m.son.partager_niveau = [](NiveauCapture niveau) { partager_niveau(std::move(niveau)); };
  m.presse_papiers = options.presse_papiers ? options.presse_papiers : &plateforme::presse_papiers_x11();
  m.aide = aide_merlodin(moteurs::chemin_aide());
  if (options.lire_selection) m.aide.lire_selection = options.lire_selection;
  if (options.lire_fenetre) m.aide.lire_fenetre = options.lire_fenetre;
  if (options.coller) m.aide.coller = options.coller;
  if (options.lire_champ) m.aide.lire_champ = options.lire_champ;
  m.droits.verifier_mode = [&app](noyau::Mode mode) { return verifier_droits_mode(app, mode); };
  m.droits.refus_si_sans_droits = [&app](noyau::Mode mode) { return refus_si_sans_droits(app, mode); };
  m.droits.connus = [&app] { return app.etat.droits_connus.load(); };
  // The shell's one refresh: a change it learns also rebuilds the menu.
  m.droits.rafraichir = [&app] { return octet_des_droits(rafraichir_droits(app)); };
  // A press cancels what runs, as the menu's cancel does.
  m.echap.enregistrer = [&app, b](const std::string& touche) {
    app.boucle().executer([&app, flux = b->flux, touche] {
      auto* raccourcis = app.raccourcis();
      if (raccourcis == nullptr) return;
      (void)raccourcis->enregistrer(touche, [&app, flux](plateforme::Geste geste) { sur_echap(app, flux, geste); });
    });
  };
  m.echap.desarmer = [&app] { desarmer_echap(app); };
  m.moteur = moteur_de_transcription();
  m.journaliser = [suivi](const noyau::json::Valeur& entree) {
    if (suivi) journaliser(*suivi, entree);
  };
  brancher_bande(c, m);

  // The dictation job, the paste and the re-paste.
  ServicesTache& t = b->tache;
  t.moyens = moyens;
  brancher_moteur(app, t);
  if (options.redaction) t.redaction = *options.redaction;
  if (suivi) {
    t.ajouter_historique = [suivi](const noyau::Dictee& dictee) {
      (void)noyau::ajouter_historique(chemin_historique(*suivi), dictee);
      purger_historique(*suivi);
      (void)annoncer_notes_changees(*suivi);
    };
    t.compter_temps_gagne = [suivi](std::string_view texte, float duree_s) {
      compter_temps_gagne(*suivi, texte, duree_s);
    };
  }
  // Dictations and notes go to the webhook on a publication thread of their own.
  const auto publier = publication_webhook(services_compte(app));
  t.publier_webhook = publier;

  // Reading aloud, voice notes and audio files; a note's recording ticks are
  // joined below, with the session's services.
  LiensFlux& l = b->liens;
  l.moyens = moyens;
  l.dossier_donnees = app.dossier_donnees();
  if (!options.convertisseur.empty()) l.convertisseur = options.convertisseur;
  if (options.transcrire_note) l.transcrire_note = options.transcrire_note;
  l.occupe = [&app] { return occupe(app); };
  l.emettre = [&app](std::string_view evenement) { app.emettre_evenement(std::string(evenement), "null"); };
  l.ouvrir_fenetre_reglages = [&app] {
    if (app.ouvrir_reglages) app.ouvrir_reglages();
  };
  l.publier_note = [b, publier](const noyau::EntreeNote& note) { publier_note(b->liens, note, publier); };

  // The mode actions, the session and its capture.
  auto f = std::make_shared<ServicesFlux>();
  f->moyens = moyens;
  f->arreter_lecture_voix = [&app, b] { return arreter_lecture_voix(app, b->liens); };
  f->fil_lecture_voix = [b](Application& a) { fil_lecture_voix(a, b->liens); };
  f->fil_note = [b](Application& a, std::shared_ptr<moteurs::Moteur> moteur, std::shared_ptr<CanalNote> canal) {
    // Started right after the note took its number, on the main thread,
    // which alone starts notes.
    fil_note(a, b->liens, std::move(canal), a.etat.notes_lancees.load(), std::move(moteur));
  };
  f->recoller_derniere = [b](Application& a) { recoller_derniere(Flux{a, b->tache}); };
  f->tache_dictee = [b](Application& a, SessionDictee session, std::uint64_t numero) {
    tache_dictee(EntreesTache{Flux{a, b->tache}, std::make_shared<Emetteur<Arret>>(std::move(session.commande)),
                              std::move(session.resultat), session.debut, std::move(session.lecture_ecran),
                              session.mode, numero});
  };
  f->fenetre = [&c](std::string_view label) -> plateforme::FenetreWeb* {
    auto it = c.fenetres.find(std::string(label));
    return it == c.fenetres.end() ? nullptr : it->second.get();
  };
  b->flux = f;

  // A voice note's recording ticks as a dictation's capture does (strip,
  // pause, muted microphone, live text). Each note calls these from its own
  // thread, so an older note closing its strip never touches a newer one's.
  struct TicsNotes {
    std::mutex verrou;
    std::map<std::thread::id, std::shared_ptr<TicsEnregistrement>> par_fil;
  };
  auto notes = std::make_shared<TicsNotes>();
  b->liens.ouvrir_bande = [&app, f, notes] {
    auto tics = std::make_shared<TicsEnregistrement>(app, f);
    std::lock_guard v(notes->verrou);
    notes->par_fil[std::this_thread::get_id()] = std::move(tics);
  };
  b->liens.tic_capture = [notes](moteurs::Capture& capture) {
    std::shared_ptr<TicsEnregistrement> tics;
    {
      std::lock_guard v(notes->verrou);
      auto it = notes->par_fil.find(std::this_thread::get_id());
      if (it != notes->par_fil.end()) tics = it->second;
    }
    if (tics) tics->tic(capture);
  };
  b->liens.memoriser_position_bande = [notes] {
    std::shared_ptr<TicsEnregistrement> tics;
    {
      std::lock_guard v(notes->verrou);
      auto it = notes->par_fil.find(std::this_thread::get_id());
      if (it == notes->par_fil.end()) return;
      tics = std::move(it->second);
      notes->par_fil.erase(it);
    }
    tics->fermer();
  };

  // The shell's entry points.
  const Services flux = f;
  c.lancer_action = [&app, flux](noyau::Mode mode) { lancer_action(app, flux, mode); };
  c.mode_actif = [&app](noyau::Mode mode) { return mode_actif(app, mode); };
  c.occupe = [&app] { return occupe(app); };
  c.fil_modele = fil_modele_de(app, options.modele);
  c.purger_historique = [suivi] {
    if (suivi) purger_historique(*suivi);
  };
  // Files of this run are never taken: only those changed before it began.
  const auto debut = std::chrono::system_clock::now();
  c.retirer_restes = [l = b->liens, debut] { retirer_restes(l, debut); };
  // The thread holds the wiring it completes the notes with.
  c.reprendre_notes = [&app, moyens, b, debut] {
    moyens->fils.lancer([&app, b, debut] { reprendre_notes(app, b->liens, debut); });
  };
  c.recoller = [&app, b] { recoller_derniere(Flux{app, b->tache}); };
  c.annuler = [&app, flux] { annuler_en_cours(app, flux); };
  c.fichier_audio_choisi = [&app, b](std::optional<std::string> chemin) {
    fichier_audio_choisi(app, b->liens, chemin);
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

ServicesCompte services_compte(Application& app) {
  ServicesCompte s;
  s.dossier_donnees = [&app] { return app.dossier_donnees(); };
  s.afficher_etat = [&app](std::string_view symbole, std::string_view message) {
    afficher_etat(app, symbole, message);
  };
  s.traduire = [](std::string_view t) { return traduire(t); };
  s.emettre = [&app](const std::string& evenement) { app.emettre_evenement(evenement, "null"); };
  s.modifier_reglages = [&app](const std::filesystem::path& chemin,
                               const std::function<bool(noyau::Reglages&)>& changer) {
    return modifier_fichier_reglages(app, chemin, changer);
  };
  return s;
}

bool attendre_fils_du_flux(Coquille& c, std::chrono::milliseconds limite) {
  const auto b = std::static_pointer_cast<Branchement>(c.branchement);
  if (!b) return true;
  FilsDuFlux& fils = *b->fils;
  std::unique_lock v(fils.verrou);
  return fils.finis.wait_for(v, limite, [&] { return fils.en_cours == 0; });
}

}  // namespace app

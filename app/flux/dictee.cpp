#include "app/flux/dictee.h"

#include <mutex>
#include <thread>

#include "app/coeur/application.h"
#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/flux/lecture_voix.h"
#include "app/flux/notes_enregistrement.h"
#include "app/flux/recoller.h"
#include "app/flux/refus_sortie.h"
#include "app/coeur/fichier_reglages.h"
#include "app/flux/tache.h"
#include "noyau/marques.h"

namespace app {

namespace {

const char* const TEXTE_ECOUTE = "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler";
const char* const TEXTE_RETOUCHE =
    "Dites ce qu'il faut changer (« plus court », « traduis en anglais »…), puis rappuyez sur "
    "le raccourci";
const char* const TEXTE_SANS_SELECTION = "Sélectionnez d'abord le texte à retoucher, puis rappuyez sur le raccourci";

// A start is refused while the program ends, while a file transcription
// holds the drafting flag with no job in flight, or while a note records.
bool depart_refuse(Application& app, const MoyensSon& son, const MoyensIcone& icone) {
  if (refuser_pendant_sortie(app, son, icone)) return true;
  if (app.etat.redaction_en_cours.copie() && app.etat.redactions_en_attente.load() == 0) {
    son.jouer("Funk");
    return true;
  }
  if (note_enregistre(app)) {
    son.jouer("Funk");
    return true;
  }
  return false;
}

void arreter(Application& app, const Moyens& moyens, SessionDictee session) {
  const MoyensFlux& m = *moyens;
  noyau::marquer("arret");
  {
    std::lock_guard fin(session.fin->verrou);
    session.fin->finie = true;
    m.son.jouer("Pop");
    // A raw dictation is transcribed and pasted: nothing is drafted.
    m.icone.afficher_etat("…", session.mode == noyau::Mode::brut ? app.langue.traduire("Transcription en cours")
                                                                 : app.langue.traduire("Rédaction en cours"));
  }
  // The capture thread wakes at the command and gives the volume back: after
  // the stop's sound and notice. The window reading may now read the field
  // the shortcut's grab hid, while the job transcribes.
  session.commande.envoyer(Arret{});
  session.arret.set_value();
  app.etat.redaction_en_cours.poser(true);
  app.etat.redactions_en_attente.fetch_add(1);
  const std::uint64_t numero = app.etat.taches_lancees.fetch_add(1) + 1;
  auto partagee = std::make_shared<SessionDictee>(std::move(session));
  m.fils.lancer(
      [&app, moyens, partagee, numero] { moyens->activites.tache(app, moyens, std::move(*partagee), numero); });
}

// The rest of a start, once the selection (for a retouch) is known: the
// screen reading and the capture threads, the cancel shortcut, the session
// stored.
void poursuivre(Application& app, const Moyens& moyens, noyau::Mode mode, std::optional<std::string> selection) {
  const MoyensFlux& m = *moyens;

  std::promise<void> arret;
  auto tache = std::make_shared<std::packaged_task<LectureEcran()>>(
      [moyens, selection = std::move(selection), arretee = arret.get_future()]() mutable {
        return fil_lecture_ecran(moyens->aide, std::move(selection), std::move(arretee));
      });
  std::future<LectureEcran> lecture = tache->get_future();
  m.fils.lancer([tache] { (*tache)(); });

  auto [commande, commande_recue] = canal<Arret>();
  auto [envoi_resultat, resultat] = canal<ResultatCapture>();

  ParametresCapture parametres;
  switch (mode) {
    case noyau::Mode::brut:
      parametres.symbole = app.langue.traduire("● BRUT");
      parametres.texte = app.langue.traduire(TEXTE_ECOUTE);
      break;
    case noyau::Mode::retoucher:
      parametres.symbole = app.langue.traduire("● RETOUCHE");
      parametres.texte = app.langue.traduire(TEXTE_RETOUCHE);
      break;
    default:  // dicter, the only other mode a session is started in
      parametres.symbole = "● REC";
      parametres.texte = app.langue.traduire(TEXTE_ECOUTE);
      break;
  }
  const noyau::Reglages reglages = app.reglages.actuels();
  parametres.micros = reglages.micros;
  parametres.baisser_son = reglages.baisser_son;
  auto fin = parametres.fin;

  auto recue = std::make_shared<Recepteur<Arret>>(std::move(commande_recue));
  m.fils.lancer([&app, moyens, recue, envoi = std::move(envoi_resultat), parametres = std::move(parametres)]() mutable {
    fil_capture(app, moyens, std::move(*recue), std::move(envoi), std::move(parametres));
  });

  armer_echap(app, m.echap);
  app.etat.en_pause.store(false);

  SessionDictee session{mode,
                        app.horloge().maintenant(),
                        std::move(commande),
                        std::move(resultat),
                        std::move(lecture),
                        std::move(arret),
                        std::move(fin)};
  // A session found here is released: its channel ends are dropped and its
  // screen reading is left to finish on its own.
  auto ancienne = app.etat.dictee_en_cours.echanger(std::move(session));
  (void)ancienne;
}

// The selection to retouch, read on a worker so that a helper that stops
// answering never holds the event loop; none when the start stops here.
std::optional<std::string> lire_retouche(const MoyensDroits& droits, const MoyensAide& aide, const MoyensSon& son,
                                         const MoyensIcone& icone, const TableLangue& langue) {
  if (!droits.verifier_mode(noyau::Mode::retoucher)) return std::nullopt;
  auto selection = aide.lire_selection();
  if (selection) return selection;
  if (droits.refus_si_sans_droits(noyau::Mode::retoucher)) {
    son.jouer("Funk");
    icone.afficher_etat("⚠", langue.traduire(TEXTE_SANS_SELECTION));
  }
  return std::nullopt;
}

void demarrer(Application& app, const Moyens& moyens, noyau::Mode mode) {
  const MoyensFlux& m = *moyens;
  if (mode != noyau::Mode::retoucher) {
    // The busy test and the stored session are one step: an audio-file
    // transcription never starts in between.
    std::lock_guard demarrages(app.etat.verrou_demarrages);
    if (depart_refuse(app, m.son, m.icone)) return;
    (void)m.activites.arreter_lecture(app, moyens);
    poursuivre(app, moyens, mode, std::nullopt);
    return;
  }
  if (depart_refuse(app, m.son, m.icone)) return;
  (void)m.activites.arreter_lecture(app, moyens);
  app.etat.retouche_a_arreter.store(false);
  app.etat.selection_en_lecture.store(true);
  m.fils.lancer([&app, moyens] {
    auto selection = lire_retouche(moyens->droits, moyens->aide, moyens->son, moyens->icone, app.langue);
    auto partagee = std::make_shared<std::optional<std::string>>(std::move(selection));
    app.boucle().poster([&app, moyens, partagee] {
      const bool arreter_aussitot = app.etat.retouche_a_arreter.exchange(false);
      app.etat.selection_en_lecture.store(false);
      if (!*partagee) return;
      {
        std::lock_guard demarrages(app.etat.verrou_demarrages);
        // What changed while the helper answered (a note started) still refuses.
        if (depart_refuse(app, moyens->son, moyens->icone)) return;
        poursuivre(app, moyens, noyau::Mode::retoucher, std::move(*partagee));
      }
      // Its shortcut asked for the stop while the selection was read.
      if (arreter_aussitot)
        if (auto session = app.etat.dictee_en_cours.echanger(std::nullopt)) arreter(app, moyens, std::move(*session));
    });
  });
}

void noter(Application& app, const Moyens& moyens) {
  const MoyensFlux& m = *moyens;
  if (auto note = app.etat.note_en_cours.echanger(std::nullopt)) {
    note->envoyer(false);  // end the note and keep it
    return;
  }
  // The busy test and the stored note are one step: an audio-file
  // transcription never starts in between.
  std::lock_guard demarrages(app.etat.verrou_demarrages);
  if (refuser_pendant_sortie(app, m.son, m.icone)) return;
  if (dictee_enregistre(app) || app.etat.redaction_en_cours.copie()) {
    m.son.jouer("Funk");
    return;
  }
  std::shared_ptr<moteurs::Moteur> moteur = app.etat.moteur.copie();
  if (!moteur) {
    m.son.jouer("Basso");
    m.icone.afficher_etat("⚠", app.langue.traduire(texte_moteur_absent(app)));
    return;
  }
  (void)m.activites.arreter_lecture(app, moyens);
  // Counted from before it can record until its thread has ended: a quit
  // that comes meanwhile waits for its text and card.
  app.etat.notes_en_vol.entrer();
  auto canal_note = std::make_shared<CanalNote>();
  const std::uint64_t numero = app.etat.notes_lancees.fetch_add(1) + 1;
  (void)app.etat.note_en_cours.echanger(EmetteurNote(numero, canal_note));
  app.etat.en_pause.store(false);
  armer_echap(app, m.echap);
  m.fils.lancer(
      [&app, moyens, moteur, canal_note, numero] { moyens->activites.note(app, moyens, moteur, canal_note, numero); });
}

void basculer_pause(Application& app) {
  if (!dictee_enregistre(app) && !note_enregistre(app)) return;
  bool valeur = app.etat.en_pause.load();
  while (!app.etat.en_pause.compare_exchange_weak(valeur, !valeur)) {
  }
}

}  // namespace

MoyensActivites activites_du_flux() {
  MoyensActivites a;
  a.tache = [](Application& app, const Moyens& moyens, SessionDictee s, std::uint64_t numero) {
    tache_dictee(EntreesTache{app, moyens, std::make_shared<Emetteur<Arret>>(std::move(s.commande)),
                              std::move(s.resultat), s.debut, std::move(s.lecture_ecran), s.mode, numero});
  };
  a.note = [](Application& app, const Moyens& moyens, std::shared_ptr<moteurs::Moteur> moteur,
              std::shared_ptr<CanalNote> canal,
              std::uint64_t numero) { fil_note(app, moyens, std::move(canal), numero, std::move(moteur)); };
  a.lecture = [](Application& app, const Moyens& moyens) { fil_lecture_voix(app, *moyens); };
  a.arreter_lecture = [](Application& app, const Moyens& moyens) {
    return arreter_lecture_voix(app, moyens->son, moyens->icone, moyens->echap);
  };
  return a;
}

void basculer_dictee(Application& app, const Moyens& moyens, noyau::Mode mode) {
  // A retouch start is waiting for the helper's selection. Its own shortcut
  // acting again (the release after a hold, or a second press) stops it as
  // soon as it starts; any other dictation shortcut neither stops nor starts
  // anything.
  if (app.etat.selection_en_lecture.load()) {
    if (mode == noyau::Mode::retoucher) app.etat.retouche_a_arreter.store(true);
    return;
  }
  auto session = app.etat.dictee_en_cours.echanger(std::nullopt);
  if (session) {
    arreter(app, moyens, std::move(*session));
    return;
  }
  demarrer(app, moyens, mode);
}

void lancer_action(Application& app, const Moyens& moyens, noyau::Mode mode) {
  const MoyensFlux& m = *moyens;
  switch (mode) {
    case noyau::Mode::dicter:
    case noyau::Mode::brut:
    case noyau::Mode::retoucher: basculer_dictee(app, moyens, mode); break;
    case noyau::Mode::lire:
      if (!m.activites.arreter_lecture(app, moyens)) {
        m.fils.lancer([&app, moyens] { moyens->activites.lecture(app, moyens); });
      }
      break;
    case noyau::Mode::noter: noter(app, moyens); break;
    case noyau::Mode::pause: basculer_pause(app); break;
    case noyau::Mode::recoller: recoller_derniere(app, moyens); break;
  }
}

}  // namespace app

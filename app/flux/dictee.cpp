#include "app/flux/dictee.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "app/coeur/application.h"
#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/flux/etat_flux.h"
#include "app/flux/lecture_voix.h"
#include "app/flux/notes_enregistrement.h"
#include "app/flux/recoller.h"
#include "app/flux/refus_sortie.h"
#include "app/coeur/fichier_reglages.h"
#include "app/flux/tache.h"
#include "noyau/marques.h"

namespace app {

// The selection to retouch being read: dictation shortcuts wait
// (`Etat::selection_en_lecture`) from the retouch's start until its answer
// is handled, or however the read ends before. The retouch's own shortcut
// acting meanwhile marks it to stop as soon as it starts.
class RetoucheEnLecture {
 public:
  explicit RetoucheEnLecture(Application& app) : app_(app) { app_.etat.selection_en_lecture.store(true); }
  RetoucheEnLecture(const RetoucheEnLecture&) = delete;
  RetoucheEnLecture& operator=(const RetoucheEnLecture&) = delete;
  ~RetoucheEnLecture() { finir(); }
  void finir() {
    if (!std::exchange(fini_, true)) app_.etat.selection_en_lecture.store(false);
  }

  std::atomic<bool> a_arreter{false};

 private:
  Application& app_;
  bool fini_ = false;
};

namespace {

const char* const TEXTE_ECOUTE = "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler";
const char* const TEXTE_RETOUCHE =
    "Dites ce qu'il faut changer (« plus court », « traduis en anglais »…), puis rappuyez sur "
    "le raccourci";
const char* const TEXTE_SANS_SELECTION = "Sélectionnez d'abord le texte à retoucher, puis rappuyez sur le raccourci";

// A start is refused while the program ends, while a file transcription
// holds the drafting flag with no job in flight, or while a note records.
bool depart_refuse(Application& app, const MoyensFlux& m) {
  const MoyensSon& son = m.son;
  if (refuser_pendant_sortie(app, son, m.icone)) return true;
  if (app.etat.redaction_en_cours.copie() && m.etat->redactions_en_attente.load() == 0) {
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
  // Raised before the job's thread is asked for, lowered by the job's end
  // or by the closure's when the thread never comes.
  auto en_vol = std::make_shared<TacheEnVol>(app, moyens, session.mode);
  {
    std::lock_guard fin(session.fin->verrou);
    session.fin->finie = true;
    m.son.jouer("Pop");
    // A raw dictation is transcribed and pasted: nothing is drafted, unless
    // a job still in flight drafts.
    m.icone.afficher_etat("…", texte_taches_en_vol(app, m));
  }
  // The capture thread wakes at the command and gives the volume back: after
  // the stop's sound and notice. The window reading may now read the field
  // the shortcut's grab hid, while the job transcribes.
  session.commande.envoyer(Arret{});
  session.arret.set_value();
  auto partagee = std::make_shared<SessionDictee>(std::move(session));
  if (!m.fils.lancer("tâche", [&app, moyens, partagee, en_vol] {
        moyens->activites.tache(app, moyens, std::move(*partagee), en_vol);
      }))
    en_vol->refuser();
}

// The session a start stored, taken back when its capture thread ends
// without its recording (it threw, or never ran): a session left stored with
// nothing recording would refuse every note and keep Escape until a press
// stopped it for an "interrupted recording".
class CaptureEnVol {
 public:
  CaptureEnVol(Application& app, Moyens moyens, std::shared_ptr<FinAnnoncee> fin)
      : app_(app), moyens_(std::move(moyens)), fin_(std::move(fin)) {}
  CaptureEnVol(const CaptureEnVol&) = delete;
  CaptureEnVol& operator=(const CaptureEnVol&) = delete;
  ~CaptureEnVol() {
    if (terminee_) return;
    std::optional<SessionDictee> reprise;
    app_.etat.dictee_en_cours.avec([this, &reprise](std::optional<SessionDictee>& d) {
      if (d && d->fin == fin_) reprise = std::exchange(d, std::nullopt);
    });
    // Already stopped or cancelled: its job, or the cancel, tells the rest.
    if (!reprise) return;
    reprise.reset();
    const MoyensFlux& m = *moyens_;
    const std::uint64_t en_vol = m.etat->redactions_en_attente.load();
    if (en_vol == 0 && !note_enregistre(app_)) relacher_echap(app_, m.echap);
    m.son.jouer("Basso");
    if (note_enregistre(app_)) return;
    if (en_vol > 0) m.icone.afficher_etat("…", texte_taches_en_vol(app_, m));
    else m.icone.afficher_etat("✎", m.icone.texte_infobulle());
  }
  // The capture sent its recording (or its error): the session ends as usual.
  void terminer() { terminee_ = true; }

 private:
  Application& app_;
  const Moyens moyens_;
  const std::shared_ptr<FinAnnoncee> fin_;
  bool terminee_ = false;
};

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
  // A start that cannot get its threads stops here, with nothing stored.
  if (!m.fils.lancer("lecture de l'écran", [tache] { (*tache)(); })) {
    signaler_fil_impossible(app, m);
    return;
  }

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
  auto en_vol = std::make_shared<CaptureEnVol>(app, moyens, fin);
  if (!m.fils.lancer("capture", [&app, moyens, recue, en_vol, envoi = std::move(envoi_resultat),
                                 parametres = std::move(parametres)]() mutable {
        fil_capture(app, moyens, std::move(*recue), std::move(envoi), std::move(parametres));
        en_vol->terminer();
      })) {
    en_vol->terminer();
    signaler_fil_impossible(app, m);
    return;
  }

  armer_echap(app, m.echap);
  m.etat->en_pause.store(false);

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
    if (depart_refuse(app, m)) return;
    (void)m.activites.arreter_lecture(app, moyens);
    poursuivre(app, moyens, mode, std::nullopt);
    return;
  }
  if (depart_refuse(app, m)) return;
  (void)m.activites.arreter_lecture(app, moyens);
  // Raised until the selection's answer is handled on the main loop, or
  // however the read ends before: it throws, its thread is never made, or
  // the loop stops before it runs what was posted.
  auto en_lecture = std::make_shared<RetoucheEnLecture>(app);
  m.etat->retouche_en_lecture.poser(en_lecture);
  if (!m.fils.lancer("sélection", [&app, moyens, en_lecture] {
        auto selection = lire_retouche(moyens->droits, moyens->aide, moyens->son, moyens->icone, app.langue);
        auto partagee = std::make_shared<std::optional<std::string>>(std::move(selection));
        app.boucle().poster([&app, moyens, partagee, en_lecture] {
          const bool arreter_aussitot = en_lecture->a_arreter.load();
          en_lecture->finir();
          if (!*partagee) return;
          {
            std::lock_guard demarrages(app.etat.verrou_demarrages);
            // What changed while the helper answered (a note started) still refuses.
            if (depart_refuse(app, *moyens)) return;
            poursuivre(app, moyens, noyau::Mode::retoucher, std::move(*partagee));
          }
          // Its shortcut asked for the stop while the selection was read.
          if (arreter_aussitot)
            if (auto session = app.etat.dictee_en_cours.echanger(std::nullopt))
              arreter(app, moyens, std::move(*session));
        });
      }))
    signaler_fil_impossible(app, m);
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
  // Counted from before it can record until the last holder of its start
  // lets go: a quit that comes meanwhile waits for its text and card, and
  // what the start stores is lowered however the thread ends, or when it
  // never comes.
  auto canal_note = std::make_shared<CanalNote>();
  auto en_vol = std::make_shared<NoteEnVol>(app, moyens, m.etat->notes_lancees.fetch_add(1) + 1);
  (void)app.etat.note_en_cours.echanger(EmetteurNote(en_vol->numero(), canal_note));
  m.etat->en_pause.store(false);
  armer_echap(app, m.echap);
  if (!m.fils.lancer("note", [&app, moyens, moteur, canal_note, en_vol] {
        moyens->activites.note(app, moyens, moteur, canal_note, en_vol);
      }))
    en_vol->refuser();
}

void basculer_pause(Application& app, EtatFlux& flux) {
  if (!dictee_enregistre(app) && !note_enregistre(app)) return;
  bool valeur = flux.en_pause.load();
  while (!flux.en_pause.compare_exchange_weak(valeur, !valeur)) {
  }
}

}  // namespace

MoyensActivites activites_du_flux() {
  MoyensActivites a;
  a.tache = [](Application& app, const Moyens& moyens, SessionDictee s, std::shared_ptr<TacheEnVol> en_vol) {
    const std::uint64_t numero = en_vol->numero();
    EntreesTache e{app,
                   moyens,
                   std::make_shared<Emetteur<Arret>>(std::move(s.commande)),
                   std::move(s.resultat),
                   s.debut,
                   std::move(s.lecture_ecran),
                   s.mode,
                   numero};
    e.en_vol = std::move(en_vol);
    tache_dictee(std::move(e));
  };
  a.note = [](Application& app, const Moyens& moyens, std::shared_ptr<moteurs::Moteur> moteur,
              std::shared_ptr<CanalNote> canal, std::shared_ptr<NoteEnVol> en_vol) {
    fil_note(app, moyens, std::move(canal), std::move(en_vol), std::move(moteur));
  };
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
    if (mode == noyau::Mode::retoucher)
      if (auto en_lecture = moyens->etat->retouche_en_lecture.copie().lock()) en_lecture->a_arreter.store(true);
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
      if (!m.activites.arreter_lecture(app, moyens) &&
          !m.fils.lancer("lecture à voix haute", [&app, moyens] { moyens->activites.lecture(app, moyens); }))
        signaler_fil_impossible(app, m);
      break;
    case noyau::Mode::noter: noter(app, moyens); break;
    case noyau::Mode::pause: basculer_pause(app, *m.etat); break;
    case noyau::Mode::recoller: recoller_derniere(app, moyens); break;
  }
}

}  // namespace app

// What the dictation flow reaches outside itself, in one record of small
// records by noun: the desktop's (sounds, volume and microphone; the
// clipboard; the helper program; the home and documents folders; the speech
// engine; the audio converter; the drafting services), which it points at
// in the start-up's one desktop record, and beside them the shell's
// (threads; the tray and translation; the rights; the live strip; the
// cancel shortcut; the webhook). The composition root makes it once at
// start-up and every thread of the flow shares it; tests give recording
// doubles. No need has a value of its own: one nobody filled stops the
// program with its name (`besoin.h`), never falling back to the real
// desktop. What the core offers (the clock, the rights byte it caches, the
// icon's look) the flow asks of the application itself. On these means the
// flow calls the engines (`moteurs::`) and the process runner that starts
// the converter directly (README.md, "For developers"). The flow's own
// functions (the job's steps, the paste, reading aloud, notes, the history
// and the journal) call one another directly, each taking the records it
// reaches; only the session reaches the job, notes and reading aloud through
// its activities, so that it can be tried apart from them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/canal_note.h"
#include "app/coeur/session_dictee.h"
#include "app/coeur/besoin.h"
#include "app/flux/redaction.h"
#include "moteurs/audio.h"
#include "moteurs/client_aide.h"
#include "moteurs/notes_disque.h"
#include "moteurs/transcription.h"
#include "noyau/json.h"
#include "noyau/lecture.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"
#include "plateforme/disque.h"
#include "plateforme/horloge.h"
#include "plateforme/presse_papiers.h"
#include "plateforme/processus.h"

namespace app {

class Application;
struct EtatFlux;
class TacheEnVol;
class NoteEnVol;

// A position of the strip window in logical pixels.
struct PositionBande {
  double x = 0;
  double y = 0;
};

using NiveauCapture = std::shared_ptr<std::atomic<std::uint32_t>>;

// How a helper run ended: exit status (none after a signal) and its output.
struct FinCollage {
  std::optional<int> statut;
  std::string sortie;
};

// The look of the tray icon a recording's pause handling sets.
enum class AspectIcone : std::uint8_t { enregistrement = 1, pause = 3 };

// What the program asks of the helper program `aide-merlodin`, at the one
// path the start-up chose: the selection as it copies it; the window reading
// at a dictation's start; the paste (arguments after "coller"); a reading of
// the focused field in front (without the walk of the window's texts); one
// press of Return; a note's sound with its lyrics written in as an M4A file,
// true when the file was made; a reading aloud of `texte`, as a child that
// takes the text on its input. Beside the flow's, the rights the core's
// refresh reads, and a run with the settings page's arguments (a request of
// a right waits for the user's answer) whose end does not matter.
struct MoyensAide {
  Besoin<std::optional<std::string>()> lire_selection{"aide.lire_selection"};
  Besoin<noyau::Resultat<noyau::LectureBrute>()> lire_fenetre{"aide.lire_fenetre"};
  Besoin<noyau::Resultat<FinCollage>(const std::vector<std::string>& arguments)> coller{"aide.coller"};
  Besoin<noyau::Resultat<noyau::LectureBrute>()> lire_champ{"aide.lire_champ"};
  Besoin<void()> appuyer_entree{"aide.appuyer_entree"};
  Besoin<bool(const std::filesystem::path& wav, const std::filesystem::path& lrc, const std::string& titre,
              const std::filesystem::path& m4a)>
      incruster{"aide.incruster"};
  Besoin<noyau::Resultat<plateforme::Enfant>(const std::string& vitesse, const std::string& texte)> dire{"aide.dire"};
  Besoin<moteurs::Droits()> lire_droits{"aide.lire_droits"};
  Besoin<void(const std::vector<std::string>& arguments)> demander{"aide.demander"};
};

// Threads (the time is the core's, `Application::horloge`).
struct MoyensFils {
  // Starts a thread named `nom` running `corps`, left to end on its own.
  // False when no thread could be made: `corps` is then dropped unrun, and
  // what it captured ends before the answer.
  Besoin<bool(const char* nom, std::function<void()> corps)> lancer{"fils.lancer"};
};

// Sounds, the output volume (lowered when the flag is set, put back) and the
// microphone.
struct MoyensSon {
  Besoin<void(std::string_view nom)> jouer{"son.jouer"};
  Besoin<void(bool baisser)> baisser_volume{"son.baisser_volume"};
  Besoin<void()> retablir_volume{"son.retablir_volume"};
  Besoin<noyau::Resultat<moteurs::Capture>(std::span<const std::string> preferes)> ouvrir_micro{"son.ouvrir_micro"};
};

// The tray: its item's symbol and message (already translated), the tooltip
// of the idle icon, the microphone's level for the icon animation (null
// stops following it). The icon's look while a recording pauses is the
// core's (`Etat::etat_icone`), and so is the interface language a native
// text is translated into (`Application::langue`).
struct MoyensIcone {
  Besoin<void(std::string_view symbole, std::string_view texte)> afficher_etat{"icone.afficher_etat"};
  Besoin<std::string()> texte_infobulle{"icone.texte_infobulle"};
  Besoin<void(NiveauCapture)> partager_niveau{"icone.partager_niveau"};
};

// The rights: the check of a mode that shows its own refusal; the refusal
// check after an empty selection, true when some right is granted (false:
// it showed the permission notice itself); the refresh of the rights byte
// (screen 1, keys 2, known 4) from the helper, which answers the new byte.
// The byte cached is the core's (`Etat::droits_connus`).
struct MoyensDroits {
  Besoin<bool(noyau::Mode)> verifier_mode{"droits.verifier_mode"};
  Besoin<bool(noyau::Mode)> refus_si_sans_droits{"droits.refus_si_sans_droits"};
  Besoin<std::uint8_t()> rafraichir{"droits.rafraichir"};
};

// The live strip: shows it and gives where it was placed; its current
// position (none when the window does not exist); hides it; advances the
// strip's generation counter and answers its value before; sends an event
// with its JSON payload to the strip's page; shows a short notice.
struct MoyensBande {
  Besoin<std::optional<PositionBande>()> placer{"bande.placer"};
  Besoin<std::optional<PositionBande>()> position{"bande.position"};
  Besoin<void()> masquer{"bande.masquer"};
  Besoin<std::uint64_t()> avancer_generation{"bande.avancer_generation"};
  Besoin<void(const std::string& evenement, const std::string& json)> emettre_direct{"bande.emettre_direct"};
  Besoin<void(std::string_view texte)> montrer_avis{"bande.montrer_avis"};
};

// The cancel shortcut: registered under `touche` ("Escape", or
// "Control+Alt+Escape") for the running activity, its press cancelling it
// (through the main thread; a failure is ignored); unregistered whatever
// runs.
struct MoyensEchap {
  Besoin<void(const std::string& touche)> enregistrer{"echap.enregistrer"};
  Besoin<void()> desarmer{"echap.desarmer"};
};

// The speech engine: its run of 16 kHz mono samples in a language with the
// user's vocabulary, whether it may be asked for that language ("auto"
// always), and the run of a note's pieces and imports as timed segments.
struct MoyensMoteur {
  Besoin<noyau::Resultat<std::string>(const moteurs::Moteur&, std::span<const float>, std::string_view langue,
                                      const std::vector<std::string>& mots)>
      transcrire{"moteur.transcrire"};
  Besoin<bool(const moteurs::Moteur&, std::string_view langue)> connait_langue{"moteur.connait_langue"};
  Besoin<noyau::Resultat<std::vector<moteurs::Segment>>(const moteurs::ContexteNote&, std::span<const float>)>
      transcrire_note{"moteur.transcrire_note"};
};

// Whether `moteur` may be asked for the dictation language `langue`; true
// without an engine.
bool langue_connue(const MoyensMoteur& moyens, const std::shared_ptr<moteurs::Moteur>& moteur, std::string_view langue);

// The home folder (none when there is none) and the desktop's documents
// folder (GLib gives the home when none is set; none: not asked), under
// which the default notes folder lies.
struct MoyensDossiers {
  Besoin<std::optional<std::filesystem::path>()> maison{"dossiers.maison"};
  Besoin<std::optional<std::filesystem::path>()> documents{"dossiers.documents"};
};

// The audio converter for files the WAV import cannot read: its program,
// how long it may go without reporting progress before it is ended, and
// the room left on the disk of the data folder, which a conversion keeps
// from filling (null: not watched).
struct MoyensConversion {
  Donnee<std::string> programme{"conversion.programme"};
  std::chrono::milliseconds silence{30000};
  Donnee<std::shared_ptr<plateforme::Disque>> disque{"conversion.disque"};
};

struct MoyensFlux;
using Moyens = std::shared_ptr<MoyensFlux>;

// What the mode actions start or stop beside the session itself, each on
// the thread it is called from: the job of a stopped dictation and a voice
// note, each with what its start raised (`TacheEnVol`, tache.h; `NoteEnVol`,
// notes_enregistrement.h: its number among it), a reading
// aloud, and the stop of a reading (true when one was running). The flow's
// own (`activites_du_flux`, dictee.h); a test of the session alone gives
// recorders.
struct MoyensActivites {
  Besoin<void(Application&, const Moyens&, SessionDictee, std::shared_ptr<TacheEnVol>)> tache{"activites.tache"};
  Besoin<void(Application&, const Moyens&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>,
              std::shared_ptr<NoteEnVol>)>
      note{"activites.note"};
  Besoin<void(Application&, const Moyens&)> lecture{"activites.lecture"};
  Besoin<bool(Application&, const Moyens&)> arreter_lecture{"activites.arreter_lecture"};
};

// What the desktop gives the flow, by noun. The start-up's desktop record
// (`Bureau`, app/demarrage/bureau.h) is made of it, and the flow's means
// point at that one record; a bench gives doubles in a record of its own.
struct BureauDuFlux {
  MoyensSon son;
  ObjetBureau<plateforme::AccesPressePapiers> presse_papiers{"presse_papiers"};
  MoyensAide aide;
  MoyensDossiers dossiers;
  MoyensMoteur moteur;
  MoyensConversion conversion;
  MoyensRedaction redaction;
};

// Everything the flow reaches outside itself, by noun: the desktop's records
// where `bureau` holds them, and the shell's services beside them. None has a
// value of its own: the start-up fills every one (tests give doubles), and a
// need nobody filled stops the program with its name.
struct MoyensFlux {
  // On `bureau`, held as long as the means are; without one, on a blank
  // record of their own, for a bench to fill.
  explicit MoyensFlux(std::shared_ptr<BureauDuFlux> bureau = std::make_shared<BureauDuFlux>())
      : bureau_(std::move(bureau)),
        son(bureau_->son),
        presse_papiers(bureau_->presse_papiers),
        aide(bureau_->aide),
        dossiers(bureau_->dossiers),
        moteur(bureau_->moteur),
        conversion(bureau_->conversion),
        redaction(bureau_->redaction) {}
  MoyensFlux(const MoyensFlux&) = delete;
  MoyensFlux& operator=(const MoyensFlux&) = delete;

 private:
  // First: the references below are bound into it.
  std::shared_ptr<BureauDuFlux> bureau_;

 public:
  MoyensFils fils;
  MoyensSon& son;
  MoyensIcone icone;
  ObjetBureau<plateforme::AccesPressePapiers>& presse_papiers;
  MoyensAide& aide;
  MoyensDroits droits;
  MoyensBande bande;
  MoyensEchap echap;
  MoyensDossiers& dossiers;

  MoyensMoteur& moteur;
  MoyensConversion& conversion;
  MoyensRedaction& redaction;
  MoyensActivites activites;
  // Posts a dictation's or a note's JSON to the webhook address from a
  // thread of its own (nothing for a blank address) and returns at once.
  Besoin<void(std::string adresse, std::string charge)> publier_webhook{"publier_webhook"};

  // Not a means: the flow's own state (`etat_flux.h`), one record the
  // wiring hands in and every thread of the flow shares.
  ObjetBureau<EtatFlux> etat{"flux.etat"};
};

// What a dictation, a note or an audio-file transcription says when there
// is no speech engine: the model manager's error once it has failed (it
// stays failed for the life of the process), else that the engine is still
// being prepared. The French text; callers translate it.
std::string texte_moteur_absent(Application& app);

// What the user hears and reads when a start of theirs could not get its
// thread (the session's task limit reached, memory exhausted): the failure's
// sound and its notice, as a failed dictation or note shows them.
void signaler_fil_impossible(Application& app, const MoyensFlux& m);

// The translated line that tells the user the model lacks `langue` and the
// language is detected instead; none once it has been shown for that
// language in this run of the program. Showing it is up to the caller, who
// asks only when the line will really be shown.
std::optional<std::string> avis_langue_absente(Application& app, EtatFlux& flux, const std::string& langue);

}  // namespace app

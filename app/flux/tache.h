// The dictation job: from a stopped recording to a text in the application
// where the user writes. One thread per stopped dictation; the jobs take
// turns behind the flow's job lock (`EtatFlux`), in the order they obtain
// it, so one dictation's transcription, drafting and paste never overlap
// another's.
// The job reports its outcome with a sound, the tray state and, for a text
// left to paste by hand, a notice on the live strip.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/flux/collage.h"
#include "app/coeur/canal.h"
#include "app/coeur/session_dictee.h"
#include "app/flux/redaction.h"
#include "app/coeur/table_langue.h"
#include "app/flux/moyens.h"
#include "noyau/lecture.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"

namespace app {

class Application;

// What a dictation's stop raises for its job, from before its thread is
// asked for: the drafting flag, one more job in flight of its mode, the
// job's number; the cancel shortcut stays registered. Lowered once, when the
// job reports (`sortir`), or else when the last holder lets go, however the
// job ended: it threw, its thread could not be made, or it never ran. Held
// through a `std::shared_ptr` by the stop and by the job's closure.
class TacheEnVol {
 public:
  struct Sortie {
    std::uint64_t restantes = 0;  // the jobs still in flight after this one
    bool enregistre = false;      // a dictation records meanwhile
  };

  TacheEnVol(Application& app, Moyens moyens, noyau::Mode mode);
  TacheEnVol(const TacheEnVol&) = delete;
  TacheEnVol& operator=(const TacheEnVol&) = delete;
  ~TacheEnVol();

  std::uint64_t numero() const { return numero_; }
  // Lowers what the stop raised, once; `livree`: the job delivered its text.
  Sortie sortir(bool livree);
  // The job shows its own outcome: its end adds nothing.
  void rapporter() { rapportee_ = true; }
  // Its thread could not be made: its end tells the user so.
  void refuser() { refusee_ = true; }

 private:
  Application& app_;
  const Moyens moyens_;
  const bool brute_;
  const std::uint64_t numero_;
  std::optional<Sortie> sortie_;
  bool rapportee_ = false;
  bool refusee_ = false;
};

// The tray's line while jobs are in flight: drafting while one of them
// drafts, else transcription (translated).
std::string texte_taches_en_vol(Application& app, const MoyensFlux& m);

// Inputs of one job, moved into it from the stopped session.
struct EntreesTache {
  Application& app;
  Moyens moyens;
  // The sender the capture thread listened to; the job only drops it.
  std::shared_ptr<void> controle;
  // Exactly one recording, or the capture's error text.
  Recepteur<noyau::Resultat<Enregistrement>> resultat;
  plateforme::Horloge::Instant debut;
  // The screen-read thread's result (its exception stands for a crash). A
  // `std::packaged_task` run on its own thread gives one that never blocks
  // when the job drops it unread.
  std::future<LectureEcran> lecture;
  noyau::Mode mode = noyau::Mode::dicter;
  // The job's number: a cancellation covers every job numbered up to the
  // last one started (0: a job that no cancellation names).
  std::uint64_t numero = 0;
  // Set once the job has delivered its text (the paste keys went out, or
  // the text was left on the clipboard): no cancellation claims it after.
  bool livree = false;
  // The dictation language the loaded model lacked: the run detected the
  // language instead, and the outcome says so.
  std::optional<std::string> langue_absente{};
  // What the stop raised for this job; none: the job raises its own.
  std::shared_ptr<TacheEnVol> en_vol{};
};

struct Collee {};
struct PressePapier {};
struct Avis {
  std::string icone;
  std::string texte;  // translated
};
using IssueDictee = std::variant<Collee, PressePapier, Avis>;

inline constexpr float DUREE_MINIMALE_S = 0.5f;
inline constexpr auto ATTENTE_ENTREE = std::chrono::milliseconds(150);
// The paste keys named in the notices: the Linux desktop's, not the Mac's.
inline constexpr const char* TOUCHE_COLLER = "Ctrl+V";
// That key as the caps of the user's keyboard print it ("Strg+V" in
// German): the modifier's name goes through the translation, the letter
// does not. The tray's symbol for a text left on the clipboard is "📋 "
// followed by it.
std::string touche_coller(const TableLangue& langue);
std::string symbole_presse_papier(const TableLangue& langue);

// The drafting service chosen before the job lock, for a job whose step
// drafts.
using ChoixFournisseur = noyau::Resultat<moteurs::redaction::Fournisseur>;

// The pipeline, under the job lock. Shows nothing itself but the strip
// notice of a text left to paste. `choix`: the service chosen before the
// lock, used by the drafting step in place of a choice of its own.
noyau::Resultat<IssueDictee> terminer_dictee(EntreesTache& entrees, std::optional<ChoixFournisseur> choix = {});

// The thread body: the drafting service chosen (the keyring read, and any
// unlock prompt answered) before the job lock, so that a keyring that is
// slow, silent or waiting on the user never holds the dictations queued
// behind it; then the pipeline behind the lock, then the report.
void tache_dictee(EntreesTache entrees);

// The outcome of a paste that did not fail.
IssueDictee avis_apres_collage(const TableLangue& langue, const MoyensBande& bande, const IssueCollage& collage,
                               bool collage_verifie, noyau::Mode mode, bool ecran_lu);

}  // namespace app

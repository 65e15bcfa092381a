// The dictation session driven with a capture double, the generated model
// and virtual time: the sound sequence and the menu-bar changes are what a
// user observes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/coeur/occupation.h"
#include "app/flux/dictee.h"
#include "app/flux/etat_flux.h"
#include "app/flux/notes_enregistrement.h"
#include "app/flux/tache.h"
#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"
#include "app/flux/tests/essai_flux.h"
#include "moteurs/tests/modele_bon.h"
#include "plateforme/serveur_son.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Journal = std::vector<std::string>;
using M = noyau::Mode;

using essais::HorlogePas;
using essais::attendre_que;

// Loads the generated model once per process and shares it, since writing and loading it for each
// test would be wasted work. The process number in the file name keeps test processes running side
// by side apart, and the file is deleted as soon as it has been loaded. A failed load gives null,
// which is why callers assert the result before giving it to the application.
std::shared_ptr<moteurs::Moteur> moteur_bon() {
  static std::shared_ptr<moteurs::Moteur> moteur = [] {
    const auto chemin = std::filesystem::temp_directory_path() /
                        ("flux_session_modele_" + std::to_string(::getpid()) + ".gguf");
    transcribe::fixtures::make_parakeet_fixture(moteurs::essais::modele_bon()).write(chemin.string());
    auto m = moteurs::Moteur::charger(chemin.string());
    std::filesystem::remove(chemin);
    return m ? *m : nullptr;
  }();
  return moteur;
}

// Runs the whole dictation flow against doubles. Threads go through `fils.lancer`, which counts
// them in `actifs`; what the user would see or hear goes into `journal` in order; time moves when
// a test advances `horloge`. A test starts a session with `demarrer`, lets ticks pass with `tics`,
// ends it with `finir`, then compares the journal and the sessions kept in `taches`.
class Flux : public ::testing::Test {
 public:
  void SetUp() override {
    // The process number and the test's name give each test its own data directory. Leftovers of
    // an earlier run with the same number are removed first, because a stale reglages.json or
    // bande.json would change the results.
    dossier = std::filesystem::temp_directory_path() /
              ("flux_session_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dossier);
    std::filesystem::create_directories(dossier);
    app.poser_dossier_donnees(dossier);

    plateforme::SourceAudio micro;
    micro.id = "micro_test";
    micro.description = "MicroTest";
    // Stereo at 16000 Hz means 32000 interleaved samples a second. The block sizes in the tests
    // follow from it: 3200 samples are 0.1 s, 6400 are 0.2 s.
    micro.config = plateforme::ConfigAudio{16000, 2, plateforme::FormatEchantillon::f32};
    audio.liste->sources = {micro};
    audio.liste->nom_defaut = "MicroTest";
    audio.defaut = "micro_test";

    MoyensFlux& m = *moyens;
    app.poser_horloge(horloge);
    // The counter goes up before the thread exists and comes down after its body has returned. A
    // test waiting for `actifs` to reach 0 right after an action therefore can't slip through
    // before the new thread has begun.
    m.fils.lancer = [this](const char*, std::function<void()> corps) {
      ++actifs;
      std::lock_guard v(verrou);
      fils.emplace_back([this, corps = std::move(corps)] {
        corps();
        --actifs;
      });
      return true;
    };
    m.son.jouer = [this](std::string_view nom) { noter("son " + std::string(nom)); };
    m.icone.afficher_etat = [this](std::string_view symbole, std::string_view texte) {
      noter("etat " + std::string(symbole) + " | " + std::string(texte));
    };
    m.son.baisser_volume = [this](bool b) { noter(b ? "volume bas" : "volume garde"); };
    m.son.retablir_volume = [this] { noter("volume retabli"); };
    // Answers whether something was being read aloud and clears the flag in one step, so a second
    // call in a row finds nothing to stop.
    m.activites.arreter_lecture = [this](Application&, const Moyens&) { return lecture.exchange(false); };
    m.activites.lecture = [this](Application&, const Moyens&) { noter("lecture"); };
    // No note thread runs here. Holding the `NoteEnVol` in `en_vol` keeps the note in flight until
    // the teardown lets it go.
    m.activites.note = [this](Application&, const Moyens&, std::shared_ptr<moteurs::Moteur>, std::shared_ptr<CanalNote>,
                              std::shared_ptr<NoteEnVol> note) {
      noter("note");
      std::lock_guard v(verrou);
      en_vol.push_back(std::move(note));
    };
    m.droits.verifier_mode = [this](M) { return droits_mode; };
    m.droits.refus_si_sans_droits = [this](M) { return droit_accorde; };
    m.aide.lire_selection = [this] {
      noter("selection lue");
      return selection;
    };
    // The window in front and its field, which a held shortcut's grab hides.
    m.aide.lire_fenetre = [this] {
      noyau::LectureBrute l;
      l.application = "Éditeur";
      if (!champ_cache) l.champ_actif = noyau::ChampActif{"entry", "Cher ", std::nullopt, {}, {}};
      return noyau::Resultat<noyau::LectureBrute>(l);
    };
    m.aide.lire_champ = [this] {
      noter("champ relu");
      noyau::LectureBrute l;
      l.application = "Éditeur";
      l.champ_actif = noyau::ChampActif{"entry", "Cher ", std::nullopt, {}, {}};
      return noyau::Resultat<noyau::LectureBrute>(l);
    };
    m.son.ouvrir_micro = [this](std::span<const std::string> preferes) {
      // Fails before a stream is created, so `audio.flux` gains nothing and `flux()` must not be
      // used after a refused opening.
      if (micro_refuse) return noyau::Resultat<moteurs::Capture>(noyau::Erreur{"aucun micro"});
      {
        // A microphone slow to open: the capture thread waits here until the
        // test lets it go on.
        std::unique_lock v(verrou_micro);
        // Tells `attendre_micro` that the capture thread is inside the opening, but only when the
        // test asked to hold it. Otherwise the flag stays false and the wait below returns at
        // once.
        micro_en_attente = micro_retenu;
        micro_libre.notify_all();
        micro_libre.wait(v, [this] { return !micro_retenu; });
        micro_en_attente = false;
      }
      // `jouer` feeds the last stream in `audio.flux`, so the first block can be delivered only
      // once this call has added the new stream.
      auto c = moteurs::ouvrir_micro(preferes, audio);
      if (c) jouer(premier_bloc);  // the first samples are there at once
      return c;
    };
    // The engine only answers its scripted text: a real run is too slow
    // for a test that ticks through several partials.
    m.moteur.transcrire = [this](const moteurs::Moteur&, std::span<const float> e, std::string_view,
                                 const std::vector<std::string>&) {
      std::lock_guard v(verrou);
      // Notes the virtual instant and the number of samples of each partial, from which the tests
      // check both the spacing and the window that was transcribed.
      partiels.push_back({horloge.maintenant(), e.size()});
      return noyau::Resultat<std::string>(texte_partiel);
    };
    m.bande.placer = [this] {
      noter("bande placee");
      return std::optional<PositionBande>(PositionBande{100, 500});
    };
    m.bande.position = [this] { return position_bande; };
    m.bande.masquer = [this] { noter("bande masquee"); };
    // Gives the value before the increment. Zero stands for a strip not placed yet in this
    // process, so a test that wants the strip hidden at the start sets `generation` to something
    // else first.
    m.bande.avancer_generation = [this] { return generation++; };
    m.bande.emettre_direct = [this](const std::string& evenement, const std::string& json) {
      noter(evenement + " " + json);
    };
    // The job's start is kept as the job would keep it while it runs.
    m.activites.tache = [this](Application&, const Moyens&, SessionDictee session, std::shared_ptr<TacheEnVol> tache) {
      std::lock_guard v(verrou);
      taches.emplace_back(tache->numero(), std::move(session));
      en_vol.push_back(std::move(tache));
    };
    // The cancel shortcut as the start-up registers it: on the application's
    // shortcuts, a press cancelling what runs.
    m.echap.enregistrer = [this](const std::string& touche) {
      (void)raccourcis.enregistrer(touche, [this](plateforme::Geste geste) { sur_echap(app, moyens, geste); });
    };
    m.echap.desarmer = [this] { noter("echap relache"); };
  }

  void TearDown() override {
    // Ends whatever still records, then joins every thread started.
    (void)app.etat.dictee_en_cours.echanger(std::nullopt);
    // A capture thread asleep on the virtual clock can't notice that its session is gone until
    // time moves. The clock is pushed tick by tick, with a short real pause for the thread to run,
    // and the count of 50 keeps a stuck thread from looping here forever.
    for (int i = 0; i < 50 && actifs.load() > 0; ++i) {
      horloge.v.avancer(PERIODE_TIC);
      std::this_thread::sleep_for(2ms);
    }
    // The threads are taken out under the lock but joined outside it. Their bodies call `noter`,
    // which takes `verrou`, so joining while holding it could deadlock.
    std::vector<std::thread> a_joindre;
    {
      std::lock_guard v(verrou);
      a_joindre.swap(fils);
    }
    for (auto& f : a_joindre) f.join();
    // Same precaution as for the threads: the objects are swapped out under the lock and destroyed
    // without it, so a destructor that reaches the fixture's doubles can still take `verrou`. This
    // comes after the joins, when no thread can add to `en_vol` any more.
    std::vector<std::shared_ptr<void>> lancees;
    {
      std::lock_guard v(verrou);
      lancees.swap(en_vol);
    }
    lancees.clear();
    std::filesystem::remove_all(dossier);
  }

  void noter(std::string quoi) {
    std::lock_guard v(verrou);
    journal.push_back(std::move(quoi));
  }
  Journal lu() {
    std::lock_guard v(verrou);
    return journal;
  }
  // Returns the journal and empties it in one locked step, so no entry from another thread is lost
  // between the reading and the clearing. The next comparison then sees only what happened since.
  Journal vider_journal() {
    std::lock_guard v(verrou);
    return std::exchange(journal, {});
  }

  // The temporary stream is closed at the end of the statement, so the settings are complete on
  // disk when the call returns. A second call replaces the whole file.
  void reglages(const std::string& json) { std::ofstream(dossier / "reglages.json") << json; }

  // The stream opened last. At least one must have been opened, since `back()` on an empty vector
  // is undefined.
  std::shared_ptr<plateforme::AudioDouble::Flux> flux() { return audio.flux.back(); }
  // Calls the data callback directly on the test's thread, so the samples have been handed over
  // when this returns. They are interleaved stereo.
  void jouer(const std::vector<float>& bloc) { flux()->rappels.donnees_f32(std::span<const float>(bloc)); }

  // The capture thread waits on the clock, every other thread is done but
  // `autres` (the window reading that waits for the stop).
  void au_repos(int sommeils, int autres = 0) {
    // All three conditions are needed. The count of sleeps shows that the thread has gone round
    // once more, the number of sleepers that it is asleep now, and `actifs` that no other helper
    // thread is still about to write to the journal.
    ASSERT_TRUE(attendre_que([&] {
      return horloge.sommeils.load() >= sommeils && horloge.v.dormeurs() == 1 && actifs.load() == 1 + autres;
    })) << "sommeils "
        << horloge.sommeils.load() << ", fils " << actifs.load() << ", dormeurs " << horloge.v.dormeurs();
  }
  // Starts a dictation and waits until it records.
  void demarrer(M mode = M::dicter) {
    // Counted before the start: the capture thread may reach its first wait
    // before this thread looks again.
    const int avant = horloge.sommeils.load();
    lancer_action(app, moyens, mode);
    // Runs what the start posted to the main loop. Without it a start that goes on there would
    // never reach the recording.
    boucle.vider();
    // With the field hidden, the window reading stays alive until the stop, hence one more thread
    // than usual.
    au_repos(avant + 1, champ_cache ? 1 : 0);
  }
  // Lets `n` ticks run.
  void tics(int n) {
    for (int i = 0; i < n; ++i) {
      // One period at a time, waiting for the capture thread to sleep again before the next. A
      // single jump of `n` periods could wake it once instead of `n` times. The wait allows for no
      // other thread, so this can't be used while `champ_cache` keeps the window reading alive.
      const int avant = horloge.sommeils.load();
      horloge.v.avancer(PERIODE_TIC);
      au_repos(avant + 1);
    }
  }
  // Stops (or cancels with `action`), lets the capture thread end, and
  // answers the jobs started.
  void finir(const std::function<void()>& action) {
    // The action comes first, then one tick: the capture thread sleeps on the virtual clock and
    // sees the stop or the cancel when it wakes. Once `actifs` is back to 0, the result has been
    // sent and the journal no longer grows.
    action();
    horloge.v.avancer(PERIODE_TIC);
    ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  }

  std::filesystem::path dossier;
  essai::BoucleEssai boucle;
  essai::RaccourcisEssai raccourcis;
  // Declared after `boucle`, which it is built on: members are built in this order and destroyed
  // in reverse, so the loop outlives the application.
  Application app{boucle};
  HorlogePas horloge;
  plateforme::AudioDouble audio;
  Moyens moyens = essais::moyens_inertes();

  // Guards `journal`, `fils`, `taches`, `en_vol` and `partiels`, which several threads fill. Tests
  // read `taches` and `partiels` without it once the threads that write them have ended or are
  // asleep.
  std::mutex verrou;
  Journal journal;
  std::vector<std::thread> fils;
  std::atomic<int> actifs{0};
  std::vector<std::pair<std::uint64_t, SessionDictee>> taches;
  // What the jobs' and notes' starts raised, held as their threads would.
  std::vector<std::shared_ptr<void>> en_vol;
  std::vector<std::pair<plateforme::Horloge::Instant, std::size_t>> partiels;

  std::vector<float> premier_bloc = std::vector<float>(3200, 0.0f);  // 0.1 s stereo
  bool micro_refuse = false;
  // Separate from `verrou`, so a capture thread held in the opening doesn't stop the others from
  // writing to the journal. It guards the two flags below.
  std::mutex verrou_micro;
  std::condition_variable micro_libre;
  bool micro_retenu = false, micro_en_attente = false;
  // Returns once a capture thread is held inside the opening. `micro_retenu` must have been set
  // before the start, or this waits its full 20 s and fails.
  void attendre_micro() {
    std::unique_lock v(verrou_micro);
    ASSERT_TRUE(micro_libre.wait_for(v, 20s, [this] { return micro_en_attente; }));
  }
  void liberer_micro() {
    std::lock_guard v(verrou_micro);
    micro_retenu = false;
    micro_libre.notify_all();
  }
  std::atomic<bool> lecture{false};
  // Atomic because the thread that reads the window looks at it while the test's thread may set
  // it.
  std::atomic<bool> champ_cache{false};
  bool droits_mode = true;
  bool droit_accorde = true;
  std::optional<std::string> selection;
  std::optional<PositionBande> position_bande;
  std::uint64_t generation = 0;
  // The quotes are there on purpose: they show that the text is escaped when it is sent to the
  // strip as JSON.
  std::string texte_partiel = "bon \"direct\"";
};

const std::string ECOUTE = "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler";

TEST_F(Flux, ASessionRecordsUntilTheStopAndHandsEverythingToTheJob) {
  reglages(R"({"baisser_son": true, "micros": ["MicroTest"]})");
  // `avancer_generation` will answer 4, not 0, so the start takes the strip for one that already
  // exists.
  generation = 4;
  demarrer(M::dicter);
  EXPECT_EQ(lu(), (Journal{"son Tink", "etat ● REC | " + ECOUTE, "volume bas", "bande masquee"}))
      << "the strip was placed before in this process, so it is hidden";
  EXPECT_TRUE(raccourcis.enregistre("Escape"));
  EXPECT_TRUE(occupe(app));
  jouer(std::vector<float>(6400, 0.25f));
  tics(3);
  vider_journal();

  // The raw shortcut stops the running session, which stays a dictation.
  finir([&] { lancer_action(app, moyens, M::brut); });
  EXPECT_EQ(lu(), (Journal{"son Pop", "etat … | Rédaction en cours", "volume retabli"}));
  EXPECT_TRUE(app.etat.redaction_en_cours.copie());
  EXPECT_EQ(moyens->etat->redactions_en_attente.load(), 1u);
  EXPECT_FALSE(app.etat.dictee_en_cours.avec([](auto& s) { return s.has_value(); }));
  ASSERT_EQ(taches.size(), 1u);
  auto& [numero, session] = taches[0];
  EXPECT_EQ(numero, 1u);
  EXPECT_EQ(session.mode, noyau::Mode::dicter);
  // Waits on the system clock, because the virtual one stands still here and a time limit measured
  // on it would never run out.
  auto [etat, resultat] = session.resultat.recevoir_pendant(plateforme::horloge_systeme(), 5s);
  ASSERT_EQ(etat, Reception::valeur);
  ASSERT_TRUE(resultat->ok());
  EXPECT_EQ((*resultat)->frequence, 16000u);
  EXPECT_EQ((*resultat)->canaux, 2u);
  // The block delivered at the opening plus the one played later, still interleaved: 9600 samples,
  // or 0.3 s of stereo. The conversion to mono is left to whoever receives the recording.
  ASSERT_EQ((*resultat)->echantillons.size(), 3200u + 6400u);
  EXPECT_EQ((*resultat)->echantillons.back(), 0.25f);
  EXPECT_TRUE(flux()->libere) << "the microphone is closed";
  ASSERT_TRUE(session.lecture_ecran.valid());
  auto lecture_ecran = session.lecture_ecran.get();
  ASSERT_TRUE(lecture_ecran.lecture.ok());
  EXPECT_EQ(lecture_ecran.lecture->application, "Éditeur");
  EXPECT_FALSE(lecture_ecran.selection);
}

// The field a held shortcut's grab hid from the start's reading is read at
// the stop, by that reading, so the job finds it there as soon as it has
// transcribed; a cancelled recording reads nothing more.
TEST_F(Flux, TheFieldTheGrabHidIsReadAtTheStopAndNotAfterACancel) {
  const auto relus = [this] {
    const Journal j = lu();
    return std::count(j.begin(), j.end(), "champ relu");
  };
  // The reading made at the start finds the application but no active field, so its thread stays
  // alive until the recording ends.
  champ_cache = true;
  demarrer(M::brut);
  EXPECT_EQ(relus(), 0) << "not while the keys are down";
  finir([&] { annuler_en_cours(app, moyens); });
  EXPECT_EQ(relus(), 0) << "a cancelled recording has no job";

  demarrer(M::brut);
  // The same reading now ends with a stop instead of a cancel, and goes back for the field once.
  finir([&] { lancer_action(app, moyens, M::brut); });
  EXPECT_EQ(relus(), 1);
  ASSERT_EQ(taches.size(), 1u);
  auto lecture_ecran = taches[0].second.lecture_ecran.get();
  ASSERT_TRUE(lecture_ecran.lecture.ok());
  ASSERT_TRUE(lecture_ecran.lecture->champ_actif);
  EXPECT_EQ(lecture_ecran.lecture->champ_actif->valeur, "Cher ");
}

// A raw dictation drafts nothing: from its stop to its paste the tray says it
// is being transcribed, whichever shortcut stopped it.
TEST_F(Flux, ARawDictationStoppedIsSaidToBeTranscribedNotDrafted) {
  demarrer(M::brut);
  jouer(std::vector<float>(6400, 0.25f));
  tics(3);
  vider_journal();
  // Stopped with the other shortcut on purpose: the mode kept, and so the state shown, is the one
  // the session was started with.
  finir([&] { lancer_action(app, moyens, M::dicter); });
  EXPECT_EQ(lu(), (Journal{"son Pop", "etat … | Transcription en cours", "volume retabli"}));
  ASSERT_EQ(taches.size(), 1u);
  EXPECT_EQ(taches[0].second.mode, noyau::Mode::brut);
}

TEST_F(Flux, AMicrophoneThatCannotOpenShowsNothingAndTheJobGetsItsError) {
  // No settings file: the system microphone, no volume lowering.
  micro_refuse = true;
  lancer_action(app, moyens, M::dicter);
  ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  EXPECT_EQ(lu(), Journal{});
  EXPECT_EQ(app.etat.etat_icone.load(), 0);
  ASSERT_TRUE(app.etat.dictee_en_cours.avec([](auto& s) { return s.has_value(); }))
      << "the session stays stored until the next press";
  // This press counts as the stop of the stored session, not as a new start: it launches the one
  // job, which then finds the opening's error in its channel.
  lancer_action(app, moyens, M::dicter);
  ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  ASSERT_EQ(taches.size(), 1u);
  auto [etat, resultat] = taches[0].second.resultat.recevoir_pendant(plateforme::horloge_systeme(), 5s);
  ASSERT_EQ(etat, Reception::valeur);
  ASSERT_FALSE(resultat->ok());
  EXPECT_EQ(resultat->message(), "aucun micro");
}

// A stop or a cancel pressed while the microphone is still opening shows its
// own state at once; once the microphone answers, the capture thread ends
// without showing that it listens, playing its start sound or touching the
// volume, so the tray never says "listening" for a session that is over.
TEST_F(Flux, AStopOrACancelBeforeTheMicrophoneAnswersIsNeverCoveredByTheListeningState) {
  reglages(R"({"baisser_son": true})");
  struct Cas {
    const char* nom;
    std::function<void()> action;
    Journal attendu;
  };
  // Neither list holds a volume entry although the setting asks for lowering: the volume was not
  // touched, so there is nothing to restore.
  const Cas cas[] = {
      {"stop", [&] { lancer_action(app, moyens, M::dicter); }, {"son Pop", "etat … | Rédaction en cours"}},
      {"cancel", [&] { annuler_en_cours(app, moyens); }, {"echap relache", "son Bottle", "etat ✎ | Dictée annulée"}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    micro_retenu = true;
    lancer_action(app, moyens, M::dicter);
    boucle.vider();
    // Makes sure the action falls while the opening is in progress. Without this wait it could run
    // before the capture thread has asked for the microphone.
    attendre_micro();
    vider_journal();
    c.action();
    liberer_micro();
    // No tick is given here: the capture thread has to end without going to sleep on the virtual
    // clock, or this wait would fail.
    ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
    boucle.vider();
    EXPECT_EQ(vider_journal(), c.attendu);
    EXPECT_EQ(app.etat.etat_icone.load(), 0);
    // The job's double doesn't finish anything, so the drafting state left by the "stop" case is
    // cleared by hand. Otherwise the next case would start with a job still in flight.
    app.etat.redaction_en_cours.poser(false);
    moyens->etat->redactions_en_attente = 0;
  }
}

TEST_F(Flux, RefusedStartsPlayTheirSoundAndChangeNothingElse) {
  struct Cas {
    const char* nom;
    std::function<void(Flux&)> preparer;
    M mode;
    Journal attendu;
  };
  const std::string sans_selection =
      "etat ⚠ | Sélectionnez d'abord le texte à retoucher, puis rappuyez sur le raccourci";
  const std::string sortie = "etat ⚠ | Quillora se ferme : relancez-le pour dicter de nouveau";
  const auto quitter = [](Flux& f) { f.app.etat.sortie_demandee = true; };
  // `redaction_en_cours` alone, with no job counted in `redactions_en_attente`, is how a file's
  // transcription looks, and it refuses a dictation. With a job counted, a dictation may start but
  // a note is still refused, which is why that case sets both.
  const std::vector<Cas> cas = {
      {"dictée pendant la sortie", quitter, M::dicter, {"son Funk", sortie}},
      {"retouche pendant la sortie", quitter, M::retoucher, {"son Funk", sortie}},
      {"note pendant la sortie", quitter, M::noter, {"son Funk", sortie}},
      {"dictée pendant la transcription d'un fichier",
       [](Flux& f) { f.app.etat.redaction_en_cours.poser(true); },
       M::dicter,
       {"son Funk"}},
      {"dictée pendant une note",
       [](Flux& f) { f.app.etat.note_en_cours.poser(EmetteurNote(1, std::make_shared<CanalNote>())); },
       M::brut,
       {"son Funk"}},
      {"note pendant une rédaction",
       [](Flux& f) {
         f.app.etat.redaction_en_cours.poser(true);
         f.moyens->etat->redactions_en_attente = 1;
       },
       M::noter,
       {"son Funk"}},
      {"note avant le moteur",
       [](Flux&) {},
       M::noter,
       {"son Basso", "etat ⚠ | le moteur de transcription se prépare encore (premier lancement)"}},
      {"retouche sans sélection, un droit accordé",
       [](Flux&) {},
       M::retoucher,
       {"selection lue", "son Funk", sans_selection}},
      {"retouche sans sélection ni droit", [](Flux& f) { f.droit_accorde = false; }, M::retoucher, {"selection lue"}},
      {"retouche refusée par les droits", [](Flux& f) { f.droits_mode = false; }, M::retoucher, {}},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    // Puts back everything a case may have changed, so that the order of the cases doesn't matter.
    // The selection stays empty throughout.
    app.etat.redaction_en_cours.poser(false);
    moyens->etat->redactions_en_attente = 0;
    app.etat.note_en_cours.poser(std::nullopt);
    app.etat.sortie_demandee = false;
    droit_accorde = droits_mode = true;
    c.preparer(*this);
    lancer_action(app, moyens, c.mode);
    // Threads first, then the loop: a retouch reads the selection on a thread, which posts its
    // follow-up to the main loop. Emptying the loop earlier would miss it.
    ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
    boucle.vider();
    EXPECT_EQ(vider_journal(), c.attendu);
    EXPECT_FALSE(app.etat.dictee_en_cours.avec([](auto& s) { return s.has_value(); }));
    EXPECT_FALSE(app.etat.selection_en_lecture.load());
    EXPECT_TRUE(audio.flux.empty()) << "no microphone was opened";
  }
}

TEST_F(Flux, ARetouchReadsTheSelectionOffTheEventLoopAndCarriesIt) {
  selection = "Texte choisi";
  lancer_action(app, moyens, M::retoucher);
  ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  // The thread is done but its follow-up still waits in the loop, so the flag stays up and covers
  // the gap between the reading and the real start.
  EXPECT_TRUE(app.etat.selection_en_lecture.load());
  lancer_action(app, moyens, M::dicter);  // ignored while the selection is read
  EXPECT_TRUE(audio.flux.empty());
  boucle.vider();  // the start goes on on the main thread
  au_repos(1);
  EXPECT_EQ(lu(), (Journal{"selection lue", "son Tink",
                           "etat ● RETOUCHE | Dites ce qu'il faut changer (« plus court », « "
                           "traduis en anglais »…), puis rappuyez sur le raccourci",
                           "volume garde"}));
  finir([&] { lancer_action(app, moyens, M::dicter); });
  ASSERT_EQ(taches.size(), 1u);
  EXPECT_EQ(taches[0].second.mode, noyau::Mode::retoucher);
  EXPECT_EQ(taches[0].second.lecture_ecran.get().selection, "Texte choisi");
}

TEST_F(Flux, PauseFollowsTheTicksAndRetriesAStreamThatRefuses) {
  demarrer(M::dicter);
  vider_journal();
  // Paused and resumed within one tick: nothing happens.
  lancer_action(app, moyens, M::pause);
  lancer_action(app, moyens, M::pause);
  tics(1);
  EXPECT_EQ(lu(), Journal{});

  // Written while the recording runs: the start kept the volume as it was, but the resume below
  // lowers it, so the setting is read again at that point.
  reglages(R"({"baisser_son": true})");
  audio.refus_suspension = "flux bloqué";
  lancer_action(app, moyens, M::pause);
  // Each tick tries again while the stream refuses. The sound, the icon and the volume change only
  // after the suspension has succeeded, so the tray doesn't claim a pause that isn't there.
  tics(2);
  EXPECT_EQ(lu(), Journal{}) << "a refused pause shows nothing";
  audio.refus_suspension.reset();
  tics(3);
  EXPECT_EQ(vider_journal(), (Journal{"volume retabli", "son Pop"}));
  // Here 3 is the icon's state during a pause, and 1, checked below, the one while recording.
  EXPECT_EQ(app.etat.etat_icone.load(), 3);
  EXPECT_TRUE(flux()->suspendu);
  lancer_action(app, moyens, M::pause);
  tics(3);
  EXPECT_EQ(vider_journal(), (Journal{"volume bas", "son Tink"}));
  EXPECT_EQ(app.etat.etat_icone.load(), 1);
  EXPECT_FALSE(flux()->suspendu);
}

TEST_F(Flux, ARecordingOfAnotherThreadTicksAsTheCaptureDoes) {
  reglages(R"({"texte_en_direct": true})");
  auto ouverte = moyens->son.ouvrir_micro(std::vector<std::string>{});
  ASSERT_TRUE(ouverte.ok()) << ouverte.message();
  moteurs::Capture capture = std::move(ouverte).valeur();
  vider_journal();

  // Building it places the strip, because the setting is on. No capture thread exists in this
  // test: the ticks are called by hand on the test's thread, so each result can be checked right
  // after the call. The variable hides the fixture's `tics`.
  TicsEnregistrement tics(app, moyens);
  EXPECT_EQ(vider_journal(), Journal{"bande placee"});
  moyens->etat->en_pause = true;
  tics.tic(capture);
  EXPECT_EQ(vider_journal(), (Journal{"volume retabli", "son Pop"}));
  EXPECT_TRUE(flux()->suspendu);
  moyens->etat->en_pause = false;
  tics.tic(capture);
  EXPECT_EQ(vider_journal(), (Journal{"volume garde", "son Tink"}));
  EXPECT_FALSE(flux()->suspendu);

  capture.perdu->store(true);
  tics.tic(capture);
  const Journal muet = vider_journal();
  ASSERT_EQ(muet.size(), 2u);
  EXPECT_EQ(muet[0], "son Funk");
  // Looks for a part of the message only, as the checks of the full text with the microphone's
  // name are made in the lost device test.
  EXPECT_NE(muet[1].find("ne répond plus"), std::string::npos) << muet[1];

  position_bande = PositionBande{300, 500};  // moved by the user
  // Hides the strip and, since it now stands 200 px from where it was placed at x = 100, saves its
  // new position.
  tics.fermer();
  EXPECT_EQ(vider_journal(), Journal{"bande masquee"});
  std::ifstream lu_bande(dossier / "bande.json");
  std::string position((std::istreambuf_iterator<char>(lu_bande)), std::istreambuf_iterator<char>());
  EXPECT_EQ(position, "[300.0,500.0]");
}

TEST_F(Flux, PauseWithNothingRecordingChangesNothing) {
  lancer_action(app, moyens, M::pause);
  EXPECT_FALSE(moyens->etat->en_pause.load());
  // With a note's sender in place something is recording, so the same press that was ignored above
  // now sets the flag.
  app.etat.note_en_cours.poser(EmetteurNote(1, std::make_shared<CanalNote>()));
  lancer_action(app, moyens, M::pause);
  EXPECT_TRUE(moyens->etat->en_pause.load()) << "a note's pause";
}

TEST_F(Flux, ALostDeviceIsReportedOnceWithItsNameAndTheRecordingGoesOn) {
  demarrer(M::dicter);
  jouer(std::vector<float>(1600, 0.5f));
  // The device fails after the 1600 samples were delivered. Three ticks follow, enough for a
  // second warning to show up if the loss were reported on each of them.
  flux()->rappels.erreur(plateforme::GenreErreurAudio::indisponible, "parti");
  vider_journal();
  tics(3);
  EXPECT_EQ(lu(), (Journal{"son Funk",
                           "etat ⚠ | Le micro « MicroTest » ne répond plus. Ce que vous avez dit "
                           "est gardé : rappuyez sur le raccourci pour terminer."}));
  finir([&] { lancer_action(app, moyens, M::dicter); });
  auto [etat, resultat] = taches.at(0).second.resultat.recevoir_pendant(plateforme::horloge_systeme(), 5s);
  ASSERT_EQ(etat, Reception::valeur);
  EXPECT_EQ((*resultat)->echantillons.size(), 3200u + 1600u) << "what was said is kept";
}

TEST_F(Flux, LivePartialsComeAtMostEvery1200msOnTheLast20Seconds) {
  ASSERT_TRUE(moteur_bon());
  reglages(R"({"texte_en_direct": true})");
  app.etat.moteur.poser(moteur_bon());
  position_bande = PositionBande{103, 500};            // moved by 3 px
  // 2 s × 16000 Hz × 2 channels = 64000 interleaved samples, which become the 32000 mono samples
  // expected in each partial.
  premier_bloc = moteurs::essais::ton(2 * 16000 * 2);  // 2 s of "speech"
  demarrer(M::dicter);
  tics(40);  // 4 s
  std::vector<std::chrono::milliseconds> quand;
  for (auto& [instant, n] : partiels) {
    // Measured from the first partial, so the check is about the spacing and doesn't depend on the
    // tick at which the first one comes.
    quand.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(instant - partiels.front().first));
    EXPECT_EQ(n, 32000u) << "the recording, shorter than 20 s, whole in mono 16 kHz";
  }
  EXPECT_EQ(quand, (std::vector<std::chrono::milliseconds>{0ms, 1200ms, 2400ms}));
  const Journal j = lu();
  EXPECT_EQ(std::count(j.begin(), j.end(), "texte-direct \"bon \\\"direct\\\"\""), 3) << ::testing::PrintToString(j);
  finir([&] { lancer_action(app, moyens, M::dicter); });
  std::ifstream fichier(dossier / "bande.json");
  std::string bande((std::istreambuf_iterator<char>(fichier)), {});
  EXPECT_EQ(bande, "[103.0,500.0]");
}

TEST_F(Flux, NoPartialWithoutTheStripOrTheEngine) {
  premier_bloc = moteurs::essais::ton(2 * 16000 * 2);
  demarrer(M::dicter);  // strip off
  tics(30);
  // Written just before the stop, so it serves the next session: the one running was started with
  // the strip off.
  reglages(R"({"texte_en_direct": true})");
  finir([&] { lancer_action(app, moyens, M::dicter); });
  demarrer(M::dicter);  // strip on, engine still loading
  tics(30);
  EXPECT_TRUE(partiels.empty());
  // The strip was placed at (100, 500), so it is 2 px off on each axis. That isn't taken for a
  // move by the user and no position is saved, whereas 3 px in the test above is.
  position_bande = PositionBande{102, 498};  // moved by 2 px at most
  finir([&] { lancer_action(app, moyens, M::dicter); });
  EXPECT_FALSE(std::filesystem::exists(dossier / "bande.json"));

  // Engine loaded, but only silence: nothing is transcribed or sent.
  ASSERT_TRUE(moteur_bon());
  app.etat.moteur.poser(moteur_bon());
  // Same length as the tone, but zeros. With the strip on and the engine loaded, silence is the
  // one thing left that can hold the partials back.
  premier_bloc.assign(premier_bloc.size(), 0.0f);
  demarrer(M::dicter);
  tics(15);
  EXPECT_TRUE(partiels.empty());
  const Journal j = lu();
  EXPECT_EQ(std::count_if(j.begin(), j.end(), [](auto& l) { return l.starts_with("texte-direct"); }), 0);
  finir([&] { lancer_action(app, moyens, M::dicter); });
}

TEST(FenetrePartielle, TheLast20SecondsStartOnAFrame) {
  struct Cas {
    std::size_t longueur;
    std::uint32_t frequence;
    std::uint16_t canaux;
    std::size_t debut;
  };
  // At 1 Hz in stereo, 20 s are 40 samples. Of 45, the last 40 would start at 5, in the middle of
  // a frame, so the start goes back to 4; of 47, from 7 to 6. Rounding down keeps one sample more
  // rather than swapping the channels. Zero channels count as one: 30 − 20 = 10. A recording of 20
  // s or less is kept whole.
  for (const Cas& c : {Cas{10, 1, 1, 0}, Cas{25, 1, 1, 5}, Cas{20, 1, 1, 0}, Cas{45, 1, 2, 5 - 1}, Cas{47, 1, 2, 6},
                       Cas{30, 1, 0, 10}, Cas{0, 16000, 1, 0}}) {
    std::vector<float> e(c.longueur);
    auto f = derniere_fenetre(e, c.frequence, c.canaux);
    EXPECT_EQ(static_cast<std::size_t>(f.data() - e.data()), c.debut)
        << c.longueur << " samples, " << c.canaux << " channels";
    EXPECT_EQ(f.size(), c.longueur - c.debut);
  }
}

TEST_F(Flux, CancellingARecordingDiscardsItAndEndsTheCaptureNormally) {
  reglages(R"({"baisser_son": true})");
  demarrer(M::dicter);
  vider_journal();
  finir([&] { annuler_en_cours(app, moyens); });
  // The cancel writes the first three entries at once; the volume is restored by the capture
  // thread when it wakes and ends.
  EXPECT_EQ(lu(), (Journal{"echap relache", "son Bottle", "etat ✎ | Dictée annulée", "volume retabli"}));
  EXPECT_TRUE(taches.empty());
  EXPECT_TRUE(flux()->libere);
  EXPECT_EQ(moyens->etat->redactions_en_attente.load(), 0u);

  // With an earlier job drafting, its state stays shown and the shortcut armed.
  moyens->etat->redactions_en_attente = 1;
  app.etat.redaction_en_cours.poser(true);
  demarrer(M::dicter);
  vider_journal();
  finir([&] { annuler_en_cours(app, moyens); });
  // Compared with the first cancel, the shortcut isn't released and the drafting state comes back,
  // since the earlier job can still be cancelled.
  EXPECT_EQ(lu(), (Journal{"son Bottle", "etat … | Rédaction en cours", "volume retabli"}));
  EXPECT_FALSE(tache_annulee(*moyens->etat, 1)) << "earlier jobs go on";
}

TEST_F(Flux, ACancelDuringDraftingHoldsForTheJobsInFlightOnly) {
  demarrer(M::dicter);
  finir([&] { lancer_action(app, moyens, M::dicter); });  // job 1 drafts
  vider_journal();
  // Nothing records any more, so the press goes to the jobs: those launched so far are marked as
  // cancelled, by number.
  annuler_en_cours(app, moyens);
  EXPECT_EQ(lu(), (Journal{"son Bottle", "etat ✎ | Dictée annulée"}));
  EXPECT_TRUE(tache_annulee(*moyens->etat, 1));

  // A new dictation started before job 1 looked does not revive it.
  demarrer(M::dicter);
  finir([&] { lancer_action(app, moyens, M::dicter); });
  ASSERT_EQ(taches.size(), 2u);
  EXPECT_EQ(taches[1].first, 2u);
  // The mark stays at job 1 when job 2 is launched, so the old job finds itself cancelled however
  // late it looks, and the new one doesn't.
  EXPECT_TRUE(tache_annulee(*moyens->etat, 1));
  EXPECT_FALSE(tache_annulee(*moyens->etat, 2));
}

TEST_F(Flux, OnePressCancelsTheMostImmediateActivity) {
  // A reading aloud goes first, even with a job drafting.
  app.etat.redaction_en_cours.poser(true);
  // Gives the cancel a job number 1 it could mark, so that finding it unmarked shows that the
  // reading took the press.
  moyens->etat->taches_lancees = 1;
  lecture = true;
  annuler_en_cours(app, moyens);
  EXPECT_FALSE(tache_annulee(*moyens->etat, 1));
  EXPECT_EQ(lu(), Journal{});

  // A note is discarded.
  auto canal_note = std::make_shared<CanalNote>();
  app.etat.note_en_cours.poser(EmetteurNote(1, canal_note));
  annuler_en_cours(app, moyens);
  // The value true in the channel tells the note's thread to discard what it recorded.
  EXPECT_EQ(recevoir_note(*canal_note), std::optional<bool>(true));
  EXPECT_FALSE(app.etat.note_en_cours.avec([](auto& n) { return n.has_value(); }));

  // Nothing left running: the menu item does nothing.
  app.etat.redaction_en_cours.poser(false);
  annuler_en_cours(app, moyens);
  EXPECT_EQ(lu(), Journal{});
}

TEST_F(Flux, TheCancelShortcutFollowsTheSettingAndActsOnPressOnly) {
  struct Cas {
    const char* reglages;
    const char* arme;
    const char* jamais;
  };
  // Unreadable settings behave like empty ones: Escape is the default, and the combination with
  // Control and Alt replaces it only when the setting is turned off.
  for (const Cas& c : {Cas{"{}", "Escape", "Control+Alt+Escape"},
                       Cas{R"({"annuler_avec_echap": false})", "Control+Alt+Escape", "Escape"},
                       Cas{"pas du json", "Escape", "Control+Alt+Escape"}}) {
    SCOPED_TRACE(c.reglages);
    raccourcis.actifs.clear();
    reglages(c.reglages);
    app.etat.redaction_en_cours.poser(true);
    moyens->etat->redactions_en_attente = 1;
    // Seven jobs launched and none cancelled yet, so job 7 changes state only if the press gets
    // through.
    moyens->etat->taches_lancees = 7;
    moyens->etat->taches_annulees_jusqu_a = 0;
    armer_echap(app, moyens->echap);
    EXPECT_FALSE(raccourcis.enregistre(c.jamais));
    ASSERT_TRUE(raccourcis.enregistre(c.arme));
    raccourcis.actifs.at(c.arme)(plateforme::Geste::relache);
    EXPECT_FALSE(tache_annulee(*moyens->etat, 7));
    raccourcis.actifs.at(c.arme)(plateforme::Geste::appui);
    EXPECT_TRUE(tache_annulee(*moyens->etat, 7));
    moyens->etat->redactions_en_attente = 0;
  }
}

TEST_F(Flux, NoteReadingAndRepasteActions) {
  ASSERT_TRUE(moteur_bon());
  app.etat.moteur.poser(moteur_bon());
  // A pause left over from before must not carry over: starting the note clears it, or the note
  // would begin suspended.
  moyens->etat->en_pause = true;
  lancer_action(app, moyens, M::noter);
  ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  EXPECT_FALSE(moyens->etat->en_pause.load());
  EXPECT_TRUE(raccourcis.enregistre("Escape"));
  ASSERT_TRUE(app.etat.note_en_cours.avec([](auto& n) { return n.has_value(); }));
  lancer_action(app, moyens, M::dicter);
  EXPECT_EQ(vider_journal(), (Journal{"note", "son Funk"})) << "no dictation while a note records";

  // A second press ends the note and keeps it.
  lancer_action(app, moyens, M::noter);
  EXPECT_FALSE(app.etat.note_en_cours.avec([](auto& n) { return n.has_value(); }));

  // The first press finds a reading and stops it, which clears the flag. The second finds none and
  // starts one, so the journal holds a single "lecture".
  lecture = true;
  lancer_action(app, moyens, M::lire);  // stops the reading
  lancer_action(app, moyens, M::lire);  // starts a new one
  ASSERT_TRUE(attendre_que([&] { return actifs.load() == 0; }));
  EXPECT_EQ(lu(), Journal{"lecture"});
}

}  // namespace
}  // namespace app

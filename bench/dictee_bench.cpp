// Key release to raw text on the clipboard, for a 10 s raw dictation, with
// the real-size generated model.
//
// Each measured dictation is a real session of the flow: the raw-dictation
// action starts it (the capture thread opens the sound server's double and
// finds 10 s of 48 kHz stereo audio already there), then the same action,
// as the key release gives it, stops it. Timed from that second action on
// the main thread to the moment the job's text is written to the clipboard:
// the stop of the session, the capture thread handing over its recording,
// the job thread, the settings, the conversion to 16 kHz mono, the
// transcription by the loaded engine (`threads:0`: the engine's own session,
// at its automatic thread count, as the application runs it; `threads:2`: a
// session of the same model made with 2 threads), the
// transcript filters and raw-mode rules, the history entry and the
// clipboard write. What is doubled is off that road: the sounds, the
// helper program (window reading and paste keys) and the screen reading.
// The tray has no icon here, so its state changes stop at the state byte.
//
// The clipboard is the X11 one when a display is there (run it inside the
// desktop session), else the in-memory double; the output says which.
//
// Counters (mean per dictation): `avant_ms` from the release to the start of
// the transcription, `transcription_ms` the engine's run, `apres_ms` from its
// end to the text on the clipboard, of which `historique_ms` the history
// file's update.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/flux/dictee.h"
#include "app/flux/journal.h"
#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "app/flux/tache.h"
#include "app/flux/tests/moyens_essai.h"
#include "check.h"
#include "modele_bench.h"
#include "moteurs/audio.h"
#include "moteurs/transcription.h"
#include "noyau/historique.h"
#include "noyau/texte.h"
#include "plateforme/serveur_son.h"
#include "plateforme/presse_papiers.h"
#include "transcribe.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double SECONDES = 10.0;
constexpr std::uint32_t FREQUENCE_MICRO = 48000;
constexpr std::uint16_t CANAUX_MICRO = 2;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// The main thread: posted work runs in order on one thread of its own.
class BoucleBench final : public plateforme::Boucle {
 public:
  BoucleBench() : fil_([this] { tourner(); }) {}
  ~BoucleBench() override {
    poster({});
    fil_.join();
  }
  void poster(std::function<void()> travail) override {
    std::lock_guard v(verrou_);
    file_.push_back(std::move(travail));
    reveil_.notify_one();
  }
  void executer(std::function<void()> travail) override {
    if (sur_fil_principal()) {
      travail();
      return;
    }
    std::promise<void> fait;
    poster([&] {
      travail();
      fait.set_value();
    });
    fait.get_future().wait();
  }
  bool sur_fil_principal() const override { return std::this_thread::get_id() == fil_.get_id(); }

 private:
  void tourner() {
    for (;;) {
      std::function<void()> travail;
      {
        std::unique_lock v(verrou_);
        reveil_.wait(v, [this] { return !file_.empty(); });
        travail = std::move(file_.front());
        file_.pop_front();
      }
      if (!travail) return;
      travail();
    }
  }
  std::mutex verrou_;
  std::condition_variable reveil_;
  std::deque<std::function<void()>> file_;
  std::thread fil_;
};

// The real clipboard, passed through, noting when the job's text lands on
// it: the first concealed write after `armer`.
class PressePapiersChrono final : public plateforme::PressePapiers, public plateforme::AccesPressePapiers {
 public:
  explicit PressePapiersChrono(plateforme::AccesPressePapiers& reel) : reel_(reel) {}

  PressePapiers* prendre() override {
    std::lock_guard v(verrou_);
    interne_ = reel_.prendre();
    return interne_ != nullptr ? this : nullptr;
  }
  std::optional<std::string> lire_texte() override { return interne()->lire_texte(); }
  bool est_masque() override { return interne()->est_masque(); }
  bool proprietaire() override { return interne()->proprietaire(); }
  void vider() override { interne()->vider(); }
  noyau::Resultat<void> ecrire_texte(const std::string& texte, bool masque) override {
    auto ecrit = interne()->ecrire_texte(texte, masque);
    const auto instant = Clock::now();
    std::lock_guard v(verrou_);
    if (ecrit && masque && !texte_) {
      instant_ = instant;
      texte_ = texte;
      reveil_.notify_all();
    }
    return ecrit;
  }

  void armer() {
    std::lock_guard v(verrou_);
    texte_.reset();
  }
  // The instant and text of the job's write; none after `limite`.
  std::optional<std::pair<Clock::time_point, std::string>> attendre(std::chrono::seconds limite) {
    std::unique_lock v(verrou_);
    if (!reveil_.wait_for(v, limite, [this] { return texte_.has_value(); })) return std::nullopt;
    return std::pair{instant_, *texte_};
  }

 private:
  PressePapiers* interne() {
    std::lock_guard v(verrou_);
    return interne_;
  }
  plateforme::AccesPressePapiers& reel_;
  std::mutex verrou_;
  std::condition_variable reveil_;
  PressePapiers* interne_ = nullptr;
  std::optional<std::string> texte_;
  Clock::time_point instant_;
};

// Every thread the flow starts, joined between dictations.
class Fils {
 public:
  void lancer(std::function<void()> corps) {
    std::lock_guard v(verrou_);
    fils_.emplace_back(std::move(corps));
  }
  void joindre() {
    std::vector<std::thread> fils;
    {
      std::lock_guard v(verrou_);
      fils.swap(fils_);
    }
    for (auto& f : fils) f.join();
  }

 private:
  std::mutex verrou_;
  std::vector<std::thread> fils_;
};

// One event the bench waits for, set by a flow's thread.
struct Signal {
  std::mutex verrou;
  std::condition_variable reveil;
  std::optional<std::string> valeur;
  void poser(std::string v) {
    std::lock_guard g(verrou);
    valeur = std::move(v);
    reveil.notify_all();
  }
  std::optional<std::string> attendre(std::chrono::seconds limite) {
    std::unique_lock g(verrou);
    reveil.wait_for(g, limite, [this] { return valeur.has_value(); });
    return std::exchange(valeur, std::nullopt);
  }
};

noyau::LectureBrute lecture_editeur(std::string valeur) {
  noyau::LectureBrute l;
  l.application = "Éditeur";
  l.identifiant = "org.editeur";
  l.titre_fenetre = "Message";
  l.champ_actif = noyau::ChampActif{"entry", std::move(valeur), {}, {}, {}};
  return l;
}

constexpr const char* AVANT = "Bonjour Marc, ";

struct Banc {
  std::shared_ptr<moteurs::Moteur> moteur;
  plateforme::AccesPressePapiers* presse_papiers = nullptr;
  std::string nom_presse_papiers;

  const bench::TempDir dossier{"quillora-dictee-bench"};
  BoucleBench boucle;
  app::Application app{boucle};
  plateforme::AudioDouble audio;
  std::vector<float> enregistrement = bench::clip(SECONDES, 220, 3, static_cast<int>(FREQUENCE_MICRO), CANAUX_MICRO);
  std::unique_ptr<PressePapiersChrono> chrono;
  Fils fils;
  app::Moyens moyens = app::essais::moyens_inertes();

  Signal enregistre;  // the capture thread records
  Signal fin;         // the job's last sound
  std::mutex verrou;
  std::string colle;  // the clipboard's text when the paste keys came
  std::string dernier_message;
  Clock::time_point debut_transcription, fin_transcription, fin_collage;
  double duree_historique = 0;
  // The thread counts whose first dictation has been run.
  std::set<int> chauds;
  // The row's thread count (0: the engine's own session), and the sessions
  // of the model made for the other counts.
  int fils_moteur = 0;
  std::map<int, transcribe_session*> sessions;

  Banc(std::shared_ptr<moteurs::Moteur> m, plateforme::AccesPressePapiers& pp) : moteur(std::move(m)) {
    app.poser_dossier_donnees(dossier.path());
    app.etat.moteur.poser(moteur);
    chrono = std::make_unique<PressePapiersChrono>(pp);

    plateforme::SourceAudio micro;
    micro.id = "micro_test";
    micro.description = "MicroTest";
    micro.config = plateforme::ConfigAudio{FREQUENCE_MICRO, CANAUX_MICRO, plateforme::FormatEchantillon::f32};
    audio.liste->sources = {micro};
    audio.liste->nom_defaut = "MicroTest";
    audio.defaut = "micro_test";

    // The desktop's means are doubles but for the engine and the clock.
    app::MoyensFlux& bureau = *moyens;
    bureau.presse_papiers = chrono.get();
    // The capture's first sound says it records; the job's last one ends the run.
    bureau.son.jouer = [this](std::string_view son) {
      if (son == "Tink") enregistre.poser("Tink");
      else if (son != "Pop") fin.poser(std::string(son));
    };
    bureau.icone.afficher_etat = [this](std::string_view symbole, std::string_view message) {
      std::lock_guard v(verrou);
      dernier_message = std::string(symbole) + " " + std::string(message);
    };
    // The history's write comes right after the paste's reading and ends
    // with the windows told.
    app.emettre_evenement = [this](const std::string& evenement, const std::string&) {
      if (evenement == "notes-changees") duree_historique = ms(fin_collage, Clock::now());
    };
    // The engine's runs as the application's desktop makes them.
    bureau.moteur.connait_langue = [](const moteurs::Moteur& charge, std::string_view langue) {
      return charge.connait_langue(langue);
    };
    bureau.moteur.transcrire = [this](const moteurs::Moteur& charge, std::span<const float> mono,
                                      std::string_view langue, const std::vector<std::string>& mots) {
      debut_transcription = Clock::now();
      auto texte = fils_moteur == 0 ? moteurs::transcrire(charge, mono, langue, mots)
                                    : transcrire_avec(fils_moteur, charge, mono, langue, mots);
      fin_transcription = Clock::now();
      return texte;
    };
    app.etat.droits_connus.store(7);
    bureau.droits.rafraichir = [] { return std::uint8_t{7}; };
    bureau.aide.coller = [this](const std::vector<std::string>&) -> noyau::Resultat<app::FinCollage> {
      std::lock_guard v(verrou);
      colle = chrono->lire_texte().value_or("");
      return app::FinCollage{0, "{}"};
    };
    bureau.aide.lire_champ = [this]() -> noyau::Resultat<noyau::LectureBrute> {
      std::lock_guard v(verrou);
      auto lu = lecture_editeur(AVANT + colle);
      fin_collage = Clock::now();
      return lu;
    };
    bureau.aide.appuyer_entree = [] {};
    bureau.fils.lancer = [this](const char*, std::function<void()> corps) {
      fils.lancer(std::move(corps));
      return true;
    };
    bureau.aide.lire_fenetre = [] { return noyau::Resultat<noyau::LectureBrute>(lecture_editeur(AVANT)); };
    bureau.son.ouvrir_micro = [this](std::span<const std::string> preferes) {
      auto capture = moteurs::ouvrir_micro(preferes, audio);
      // The whole recording is there when the stream starts.
      if (capture) audio.flux.back()->rappels.donnees_f32(std::span<const float>(enregistrement));
      return capture;
    };
    bureau.activites = app::activites_du_flux();
  }

  ~Banc() {
    (void)app.etat.dictee_en_cours.echanger(std::nullopt);
    fils.joindre();
    for (auto& [n, session] : sessions) transcribe_session_free(session);
  }

  // What moteurs::transcrire does, on a session of the engine's model made
  // with `n` threads.
  noyau::Resultat<std::string> transcrire_avec(int n, const moteurs::Moteur& charge, std::span<const float> mono,
                                               std::string_view langue, const std::vector<std::string>& mots) {
    std::lock_guard verrou_moteur(charge.verrou());
    transcribe_session*& session = sessions[n];
    if (session == nullptr) {
      transcribe_session_params p;
      transcribe_session_params_init(&p);
      p.n_threads = n;
      p.flash_attn = TRANSCRIBE_FLASH_ATTN_AUTO;
      if (transcribe_session_init(charge.session().model().raw(), &p, &session) != TRANSCRIBE_OK)
        return noyau::Erreur{"session init failed"};
    }
    const std::string code(langue);
    std::vector<const char*> termes;
    for (const std::string& t : mots) termes.push_back(t.c_str());
    transcribe_run_params rp;
    transcribe_run_params_init(&rp);
    rp.timestamps = TRANSCRIBE_TIMESTAMPS_NONE;
    if (langue != "auto") rp.language = code.c_str();
    rp.vocabulary = termes.empty() ? nullptr : termes.data();
    rp.n_vocabulary = static_cast<int32_t>(termes.size());
    const transcribe_status s = transcribe_run(session, mono.data(), static_cast<int32_t>(mono.size()), &rp);
    if (s != TRANSCRIBE_OK) return noyau::Erreur{std::string("run failed: ") + transcribe_status_string(s)};
    return noyau::texte::rogner(transcribe::binding::collect_result(session).full_text);
  }

  void action() {
    boucle.executer([this] { app::lancer_action(app, moyens, noyau::Mode::brut); });
  }

  struct Mesure {
    double total = 0, avant = 0, transcription = 0, apres = 0, historique = 0;
    std::string texte;
  };

  // One raw dictation, started and recorded; answers the release-to-clipboard
  // time and its parts, or the reason it failed.
  noyau::Resultat<Mesure> dicter() {
    chrono->armer();
    action();
    if (!enregistre.attendre(30s)) return noyau::Erreur{"the capture did not start"};

    Clock::time_point relache;
    boucle.executer([&] {
      relache = Clock::now();
      app::lancer_action(app, moyens, noyau::Mode::brut);
    });
    const auto ecrit = chrono->attendre(300s);
    const auto son = fin.attendre(300s);
    fils.joindre();
    if (!ecrit) {
      std::lock_guard v(verrou);
      return noyau::Erreur{"nothing reached the clipboard: " + dernier_message};
    }
    if (son != "Glass") return noyau::Erreur{"the dictation ended with " + son.value_or("no sound")};
    {
      std::lock_guard v(verrou);
      if (colle != ecrit->second) return noyau::Erreur{"the clipboard did not hold the text at the paste"};
    }
    return Mesure{ms(relache, ecrit->first),
                  ms(relache, debut_transcription),
                  ms(debut_transcription, fin_transcription),
                  ms(fin_transcription, ecrit->first),
                  duree_historique,
                  ecrit->second};
  }
};

Banc* g_banc = nullptr;

void BM_RelacheAuPressePapiers(benchmark::State& state) {
  Banc& b = *g_banc;
  b.fils_moteur = static_cast<int>(state.range(0));
  // One dictation first at each thread count: the weights' first touch and
  // the session's thread pool are not what is measured.
  if (!b.chauds.count(b.fils_moteur)) {
    auto premiere = b.dicter();
    if (!premiere) {
      state.SkipWithError(premiere.message().c_str());
      return;
    }
    b.chauds.insert(b.fils_moteur);
    std::printf("warm-up dictation: %.0f ms, %zu bytes of raw text on the clipboard\n", premiere->total,
                premiere->texte.size());
    std::fflush(stdout);
  }
  Banc::Mesure somme;
  for (auto _ : state) {
    auto m = b.dicter();
    if (!m) {
      state.SkipWithError(m.message().c_str());
      break;
    }
    state.SetIterationTime(m->total / 1000.0);
    somme.avant += m->avant;
    somme.transcription += m->transcription;
    somme.apres += m->apres;
    somme.historique += m->historique;
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["avant_ms"] = somme.avant / n;
  state.counters["transcription_ms"] = somme.transcription / n;
  state.counters["apres_ms"] = somme.apres / n;
  state.counters["historique_ms"] = somme.historique / n;
  state.SetLabel(b.nom_presse_papiers);
}

}  // namespace

int main(int argc, char** argv) {
  transcribe_log_set(nullptr, nullptr);
  int exit_status = 0;
  const std::optional<std::string> chemin = bench::real_size_model(argv, exit_status);
  if (!chemin) return exit_status;
  benchmark::Initialize(&argc, argv);

  auto moteur = moteurs::Moteur::charger(*chemin);
  if (!moteur) {
    std::fprintf(stderr, "%s\n", moteur.message().c_str());
    return 1;
  }

  plateforme::PressePapiersMemoire memoire;
  plateforme::AccesPressePapiers* pp = &memoire;
  std::string nom = "in-memory clipboard (no display)";
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0' && plateforme::presse_papiers_x11().prendre() != nullptr) {
    pp = &plateforme::presse_papiers_x11();
    nom = std::string("X11 clipboard (DISPLAY=") + display + ")";
  }
  std::printf("model %s; %s\n", chemin->c_str(), nom.c_str());
  std::fflush(stdout);

  Banc banc(*moteur, *pp);
  banc.nom_presse_papiers = nom;
  g_banc = &banc;
  // threads 0: the engine's own session, at the automatic count.
  benchmark::RegisterBenchmark("RelacheAuPressePapiers/brut/10s", BM_RelacheAuPressePapiers)
      ->Arg(0)
      ->Arg(2)
      ->ArgName("threads")
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(bench::iterations(3))
      ->Repetitions(bench::repetitions(3));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_banc = nullptr;
  return 0;
}

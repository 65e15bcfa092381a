// A dictation session in the desktop session: the real shortcut through the
// X server, the virtual microphone "MicroTest" fed through "micsink" with
// spoken French, the real clock.
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/flux/dictee.h"
#include "app/coeur/application.h"
#include "app/flux/tache.h"
#include "app/flux/tests/moyens_essai.h"
#include "moteurs/transcription.h"
#include "noyau/ecoute.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/boucle.h"
#include "plateforme/processus.h"
#include "plateforme/raccourcis.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using Montre = std::chrono::steady_clock;

void commande(const std::string& programme, const std::vector<std::string>& arguments) {
  plateforme::OptionsProcessus o;
  o.limite = 60s;
  auto r = plateforme::executer(programme, arguments, o);
  ASSERT_TRUE(r.ok()) << programme << ": " << r.message();
  ASSERT_EQ(r->statut, 0) << programme << ": " << r->erreurs;
}

// Runs the main loop until `condition` holds.
template <class F>
bool pomper_jusqu_a(F condition, std::chrono::seconds limite = 20s) {
  const auto fin = Montre::now() + limite;
  while (!condition()) {
    if (Montre::now() > fin) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(FluxBureau, TheShortcutRecordsTheFedSpeechUntilTheStop) {
  noyau::essai::DossierTemporaire dossier;
  // Spoken French after 0.5 s of silence (a feed's first fragment may be lost).
  commande("/usr/bin/espeak-ng",
           {"-v", "fr", "-w", (dossier / "voix.wav").string(), "Bonjour, ceci est une dictée de test pour le micro."});
  commande("/usr/bin/sox", {(dossier / "voix.wav").string(), (dossier / "son.wav").string(), "pad", "0.5", "0"});

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  plateforme::Boucle& boucle = plateforme::boucle_glib();
  Application app(boucle);
  app.poser_dossier_donnees(dossier.chemin());
  auto raccourcis = plateforme::raccourcis_x11();

  std::mutex verrou;
  std::vector<std::string> sons;
  std::optional<Montre::time_point> ouvert, premier, tink, arret;
  std::optional<SessionDictee> session;
  const Moyens moyens = essais::moyens_inertes();
  moyens->son.jouer = [&](std::string_view nom) {
    std::lock_guard v(verrou);
    sons.emplace_back(nom);
    if (nom == "Tink") tink = Montre::now();
  };
  // The real microphone, watched until its first samples arrive.
  moyens->son.ouvrir_micro = [&](std::span<const std::string> preferes) {
    {
      std::lock_guard v(verrou);
      ouvert = Montre::now();
    }
    auto capture = moteurs::ouvrir_micro(preferes);
    if (!capture) return capture;
    const auto fin = Montre::now() + 5s;
    while (Montre::now() < fin) {
      {
        std::lock_guard v(capture->echantillons->verrou);
        if (!capture->echantillons->echantillons.empty()) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard v(verrou);
    premier = Montre::now();
    return capture;
  };
  moyens->aide.lire_fenetre = [] { return noyau::Resultat<noyau::LectureBrute>(noyau::LectureBrute{}); };
  // Nor its field at the stop.
  moyens->aide.lire_champ = [] { return noyau::Resultat<noyau::LectureBrute>(noyau::LectureBrute{}); };
  moyens->activites.arreter_lecture = [](Application&, const Moyens&) { return false; };  // nothing reads aloud
  // The job stands in for the real one, which reports its own outcome.
  moyens->activites.tache = [&](Application&, const Moyens&, SessionDictee sd, std::shared_ptr<TacheEnVol> tache) {
    tache->rapporter();
    std::lock_guard v(verrou);
    session = std::move(sd);
  };

  ASSERT_TRUE(raccourcis
                  ->enregistrer("Control+Alt+D",
                                [&](plateforme::Geste geste) {
                                  if (geste != plateforme::Geste::appui) return;
                                  {
                                    std::lock_guard v(verrou);
                                    if (tink) arret = Montre::now();
                                  }
                                  lancer_action(app, moyens, noyau::Mode::dicter);
                                })
                  .ok());
  pomper_jusqu_a([] { return true; });

  commande("/usr/bin/xdotool", {"key", "ctrl+alt+d"});
  ASSERT_TRUE(pomper_jusqu_a([&] {
    std::lock_guard v(verrou);
    return tink.has_value();
  }));
  commande("/usr/bin/paplay", {"--latency-msec=200", "-d", "micsink", (dossier / "son.wav").string()});
  std::this_thread::sleep_for(300ms);
  commande("/usr/bin/xdotool", {"key", "ctrl+alt+d"});
  ASSERT_TRUE(pomper_jusqu_a([&] {
    std::lock_guard v(verrou);
    return session.has_value();
  }));
  (void)raccourcis->desenregistrer("Control+Alt+D");
  (void)raccourcis->desenregistrer(noyau::ECHAP);
  (void)raccourcis->desenregistrer(noyau::ECHAP_CONTROLE);

  auto [etat, resultat] = session->resultat.recevoir_pendant(plateforme::horloge_systeme(), 10s);
  const Montre::time_point recu = Montre::now();
  ASSERT_EQ(etat, Reception::valeur);
  ASSERT_TRUE(resultat->ok()) << resultat->message();
  const Enregistrement& e = resultat->valeur();
  ASSERT_GT(e.frequence, 0u);
  ASSERT_GT(e.canaux, 0u);
  EXPECT_EQ(sons, (std::vector<std::string>{"Tink", "Pop"}));

  // Every frame from the first sample seen to the stop, give or take two
  // ticks, and none the microphone could not have given between its opening
  // and the recording's end. The sound server hands frames over in bursts,
  // later on a busy machine, so the first one seen may come after earlier
  // ones were captured: the two bounds, not one instant, are what holds.
  ASSERT_TRUE(ouvert && premier && arret);
  const double au_moins = std::chrono::duration<double>(*arret - *premier).count();
  const double au_plus = std::chrono::duration<double>(recu - *ouvert).count();
  const double trames = double(e.echantillons.size()) / e.canaux;
  EXPECT_GE(trames, (au_moins - 0.2) * e.frequence)
      << e.frequence << " Hz, " << e.canaux << " channels, " << au_moins << " s from the first sample to the stop";
  EXPECT_LE(trames, (au_plus + 0.2) * e.frequence)
      << e.frequence << " Hz, " << e.canaux << " channels, " << au_plus << " s from the opening to the end";

  const auto mono = moteurs::vers_mono_16k(e.echantillons, e.canaux, e.frequence);
  EXPECT_TRUE(noyau::parole_presente(mono)) << "the fed speech is in the recording";
  double somme = 0;
  for (float x : mono) somme += double(x) * x;
  EXPECT_GT(std::sqrt(somme / double(mono.size())), 0.01);
}

}  // namespace
}  // namespace app

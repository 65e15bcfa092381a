// The application handle: the managed state, the hand-over to the main
// thread, the tray item, the clock, the data folder, the settings, the
// interface language's table and the few services of other layers that
// several floors call: what several floors ask. What one floor alone keeps is that floor's own
// record (`EtatFlux`, `EtatCoquille`, `EtatReglages`). One instance for the
// process (tests build their own with doubles).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coeur/besoin.h"
#include "app/coeur/etat.h"
#include "app/coeur/fichier_reglages.h"
#include "app/coeur/table_langue.h"
#include "noyau/carnet.h"
#include "noyau/micro.h"
#include "noyau/reglages.h"
#include "plateforme/boucle.h"
#include "plateforme/horloge.h"
#include "plateforme/zone_notification.h"

namespace app {

inline constexpr const char* NOM_PRODUIT = "Quillora";
inline constexpr const char* VERSION = "0.1.0";
inline constexpr const char* IDENTIFIANT = "fr.quillora";
inline constexpr const char* ID_ZONE = "principal";

class Application {
 public:
  explicit Application(plateforme::Boucle& boucle) : boucle_(boucle) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Etat etat;

  plateforme::Boucle& boucle() { return boucle_; }

  // The tray item "principal", once the start-up has created it. Use it on
  // the main thread only.
  plateforme::ZoneNotification* zone() const { return zone_.load(); }
  void poser_zone(plateforme::ZoneNotification* zone) { zone_.store(zone); }

  // The one clock and sleeper of every wait of the application; tests put
  // a virtual one here before any thread starts.
  plateforme::Horloge& horloge() const { return *horloge_; }
  void poser_horloge(plateforme::Horloge& horloge) { horloge_ = &horloge; }

  // The application data folder; none without a home folder.
  std::optional<std::filesystem::path> dossier_donnees() const;
  // Tests put their own folder here.
  void poser_dossier_donnees(std::filesystem::path dossier) { dossier_force_ = std::move(dossier); }

  // Services of other layers, given by the start-up (doubles in tests),
  // each a need: one nobody gave stops the program with its name when it is
  // used. The first blocks its caller and may be called from any thread.
  Besoin<std::vector<noyau::MicroDispo>()> lister_micros{"application.lister_micros"};
  // Sends an event with its JSON payload to the pages of every window; the
  // start-up gives the windows' own. Any thread; a failure is not reported.
  Besoin<void(const std::string& evenement, const std::string& donnees_json)> emettre_evenement{
      "application.emettre_evenement"};
  // The settings window shown.
  Besoin<void()> ouvrir_reglages{"application.ouvrir_reglages"};

  // The load and the save of the profile book (tests put doubles here).
  // Every load–change–save goes through these under the state's lock for
  // the book (`Etat::verrou_carnet`).
  struct Magasin {
    std::function<noyau::Resultat<noyau::Carnet>(const std::filesystem::path& profils,
                                                 const std::filesystem::path& ancien)>
        lire_carnet =
            [](const std::filesystem::path& p, const std::filesystem::path& a) { return noyau::lire_carnet(p, a); };
    std::function<noyau::Resultat<void>(const std::filesystem::path&, const noyau::Carnet&)> ecrire_carnet =
        [](const std::filesystem::path& p, const noyau::Carnet& c) { return noyau::ecrire_carnet(p, c); };
  };
  Magasin magasin;

  // The settings of the data folder: every floor reads and changes them
  // here.
  FichierReglages reglages{[this] { return dossier_donnees(); }};

  // The table of the interface language the native texts are shown in.
  TableLangue langue;

  // Whether the application still exists, for the threads that outlive a
  // test's instance (the process's instance is never destroyed).
  std::shared_ptr<std::atomic<bool>> vivante() const { return vivante_; }
  ~Application() { vivante_->store(false); }

 private:
  plateforme::Boucle& boucle_;
  std::atomic<plateforme::ZoneNotification*> zone_{nullptr};
  plateforme::Horloge* horloge_ = &plateforme::horloge_systeme();
  std::optional<std::filesystem::path> dossier_force_;
  std::shared_ptr<std::atomic<bool>> vivante_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace app

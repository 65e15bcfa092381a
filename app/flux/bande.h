// The live strip: the floating band `direct` that shows the text heard so
// far while a dictation records, or a short notice after a dictation whose
// text was left to paste.
//
// The window is made once at start-up and never destroyed; every operation
// here looks it up and does nothing when it is missing. Window operations go
// to the main thread in call order; the two questions to the desktop (where
// the pointer is, which monitors there are) wait for the main thread's
// answer. The generation counter `EtatFlux::generation_bande` lets a notice's
// timer hide only its own placement.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/flux/moyens.h"
#include "plateforme/fenetres_web.h"

namespace app {

class Application;

inline constexpr const char* LABEL_BANDE = "direct";
inline constexpr double LARGEUR_BANDE = 640;
inline constexpr double HAUTEUR_BANDE = 96;
// Gap between the strip's bottom edge and the bottom of its monitor.
inline constexpr double MARGE_BAS_BANDE = 110;
inline constexpr std::chrono::seconds DUREE_AVIS_BANDE{5};

// The saved position of `bande.json`: exactly one array of two numbers,
// whitespace around it allowed; anything else is no position.
std::optional<PositionBande> lire_position_sauvee(std::string_view contenu);
// Saves `position` as the strip's in `bande.json` of the data folder (the
// strip reads it when it is placed); nothing without a data folder, and a
// failed write is not reported.
void enregistrer_position_bande(const Application& app, PositionBande position);

// Where the strip goes: at the saved position pushed back inside the monitor
// that holds the strip's centre, else centred 110 px above the bottom of the
// monitor under the cursor (or of the first monitor); none without monitors.
std::optional<PositionBande> calculer_position_bande(std::span<const plateforme::Moniteur> moniteurs,
                                                     std::optional<plateforme::PointEcran> curseur,
                                                     std::optional<PositionBande> sauvee);

// What the strip reaches outside its own rules, each a need: one the
// start-up did not give stops the program with its name when it is used.
struct ServicesBande {
  // The strip window, or null when it does not exist. Any thread: the
  // windows are made before anything runs and never change.
  Besoin<plateforme::FenetreWeb*()> fenetre{"bande.fenetre"};
  // Sends an event with its JSON payload to the strip's page only.
  Besoin<void(const std::string& evenement, const std::string& json)> emettre{"bande.emettre"};
  // Starts a detached thread running `corps`; false when none could be
  // made (`corps` is then dropped unrun).
  Besoin<bool(std::function<void()> corps)> lancer_fil{"bande.lancer_fil"};
  // The flow's state, where the strip's generation is counted.
  ObjetBureau<EtatFlux> etat{"bande.etat"};
};

// Shows the strip with an empty text at its place; answers the logical
// position set, none when the window is missing or no monitor is known. Any
// thread; a worker waits for the main thread's answer about the pointer and
// the monitors, so the main thread must not be waiting for that worker.
std::optional<PositionBande> placer_bande(Application& app, const ServicesBande& s);

// Shows `texte` as a notice for 5 seconds, unless a dictation or a voice
// note records.
void montrer_avis_bande(Application& app, const ServicesBande& s, std::string_view texte);

// The event with `texte` as a JSON string, to the strip only.
void emettre_bande(const ServicesBande& s, const std::string& evenement, std::string_view texte);

// Body of a notice's timer: after 5 s on the application's clock, hides the
// strip when nothing placed it since.
void fil_masquer_bande(Application& app, const ServicesBande& s, std::uint64_t generation);
// Its end: hides the strip when nothing placed it since.
void cacher_avis_bande(Application& app, const ServicesBande& s, std::uint64_t generation);

// The strip's current top-left corner in logical pixels; none when the
// window does not exist.
std::optional<PositionBande> position_bande(Application& app, const ServicesBande& s);

// Hides the strip (through the main thread).
void masquer_bande(Application& app, const ServicesBande& s);

// Adds one to the generation counter and answers its value before.
std::uint64_t avancer_generation_bande(const ServicesBande& s);

}  // namespace app

// The settings page's commands on the native side: the general state it
// polls, the setters of `reglages.json` (one field each: load, change, save
// the whole record, answer the value stored), the permissions and the
// first-run assistant, and the preferred microphones.
//
// What the bodies need besides the application comes through
// `ServicesReglages`, so tests put doubles there; `services_reglages_systeme`
// (app/demarrage/bureau_systeme.h) gives the real ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/coeur/besoin.h"
#include "app/coeur/commandes.h"
#include "app/coquille/etat_coquille.h"
#include "app/coquille/raccourcis_modes.h"
#include "moteurs/redaction/fournisseur.h"
#include "noyau/reglages.h"
#include "noyau/resultat.h"

namespace app {

// Each a need with no value of its own: one a caller did not give stops the
// program with its name when a command uses it.
struct ServicesReglages {
  // Start at login: its state, and a change answering the state read back.
  Besoin<noyau::Resultat<bool>()> lancement_auto_actif{"reglages.lancement_auto_actif"};
  Besoin<noyau::Resultat<bool>(bool actif)> changer_lancement_auto{"reglages.changer_lancement_auto"};
  // The drafting provider a request would choose now ("aucun" when none
  // can be), read without unlocking the keychain: a status read never
  // prompts, and a key behind a locked keyring is reported as such.
  Besoin<moteurs::redaction::EtatFournisseur()> fournisseur{"reglages.fournisseur"};
  // Runs the helper with these arguments and waits for it; how it ended does
  // not matter to the caller.
  Besoin<void(const std::vector<std::string>& arguments)> lancer_aide{"reglages.lancer_aide"};
  // Opens the desktop's settings for the pane ("Privacy_Accessibility",
  // "Privacy_Microphone") without waiting; failures are not reported.
  Besoin<void(const std::string& panneau)> ouvrir_panneau{"reglages.ouvrir_panneau"};
  // The embedded page of a path ("/i18n/en.js"), for the native texts.
  Besoin<std::optional<std::string>(std::string_view chemin)> lire_page{"reglages.lire_page"};
  // Told once the native texts are in a new interface language (the window
  // names its title buttons anew).
  Besoin<void()> langue_changee{"reglages.langue_changee"};
};

// What the settings commands keep for the life of the application: one
// record, made by the start-up beside the table (a test makes its own).
struct EtatReglages {
  // The moment the page last built the general state, in nanoseconds of the
  // uptime clock; the lowest value before the first.
  std::atomic<std::int64_t> dernier_etat_general{INT64_MIN};
};

// Gives their bodies to the general-state, settings, permission and
// microphone commands of the table; they keep their state in `etat`, and
// rebuild the shell's menu with `coquille`.
void brancher_commandes_reglages(TableCommandes& table, ServicesReglages services, EtatReglages& etat,
                                 EtatCoquille& coquille);

// The shortcut text of a key event of the page (modifier flags and the
// physical key code: KeyD, Digit5, F5, Space...): "Control", "Alt", "Shift",
// "Super" as held, then the key, joined by "+". None for a modifier key alone
// and for a key other than F1... pressed without a modifier.
std::optional<std::string> texte_raccourci(bool ctrl, bool alt, bool shift, bool meta, std::string_view code);

// The microphones as the page draws them, for these preferred names and the
// devices listed now; consumes the one-shot request to show the order.
std::string etat_micros(Application& app, const std::vector<std::string>& preferes);

// A desktop settings program for a pane: its absolute path and arguments,
// the first of the known ones that `executable` accepts; none for another
// pane or when none is installed.
struct ProgrammeReglages {
  std::string chemin;
  std::vector<std::string> arguments;
  bool operator==(const ProgrammeReglages&) const = default;
};
std::optional<ProgrammeReglages> programme_panneau(std::string_view panneau,
                                                   const std::function<bool(const std::string& chemin)>& executable);

// While the settings page polls the general state, every poll refreshes the
// permissions. A hidden window polls nothing, so the tray menu's permission
// item would go stale: past this long without a poll the watcher refreshes
// them itself.
inline constexpr auto PERIODE_VEILLE_DROITS = std::chrono::seconds(5);

// One look of the watcher: refreshes the permissions (and so
// the menu when they changed) when no general state was built for a period;
// true when it did.
bool veille_droits_un_tour(Application& app, EtatReglages& etat, EtatCoquille& coquille);

// The watcher's body: returns only once the application is gone.
void veiller_droits(Application& app, EtatReglages& etat, EtatCoquille& coquille);

}  // namespace app

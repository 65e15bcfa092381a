// The seven mode shortcuts: registering a mode's text (a text another mode
// uses is refused, a text the desktop refuses keeps the old one) and the
// press-or-hold rule of their events.
//
// A press starts or stops the mode's action. The release of a press that
// started a recording (dictation or note) stops it when the key was held for
// 600 ms or more, so one shortcut serves both as a toggle and as
// hold-to-talk.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "noyau/reglages.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/raccourcis.h"

namespace app {

class Application;
struct EtatCoquille;

// Registers `texte` for `mode` with the desktop's shortcuts
// (`EtatCoquille::raccourcis`), its press and release going to
// `sur_raccourci_mode`, and stores it in `EtatCoquille::textes_raccourcis`; sets the tray
// tooltip on success.
noyau::Resultat<void> enregistrer_raccourci(Application& app, EtatCoquille& coquille, noyau::Mode mode,
                                            const std::string& texte);

// The start-up's registration of the seven modes from the settings; a
// refused text falls back to the mode's default, with a line on `erreurs`.
void enregistrer_raccourcis_modes(Application& app, EtatCoquille& coquille, const noyau::Reglages& reglages,
                                  std::ostream& erreurs);

// One press record per mode.
struct Appui {
  std::optional<plateforme::Horloge::Instant> moment;  // none: no press pending
  bool a_demarre = false;                              // the press started a recording
};

// The press-or-hold rule over the press records of the seven modes, behind
// one lock.
class Appuis {
 public:
  // What the rule asks at a press or a release: the mode's action (start or
  // stop), whether the mode records now, and the clock a press is timed on.
  struct Actions {
    std::function<void(noyau::Mode mode)> lancer_action;
    std::function<bool(noyau::Mode mode)> mode_actif;
    plateforme::Horloge* horloge = nullptr;
  };

  // A press or a release of the mode's shortcut (main thread).
  void sur_raccourci(const Actions& actions, noyau::Mode mode, plateforme::Geste geste);

 private:
  std::mutex verrou_;
  std::array<Appui, noyau::nombre_de_modes> appuis_{};
};

// The handler of every mode shortcut (main thread): the press-or-hold rule on
// the shell's press records (`EtatCoquille::appuis`), over its
// `lancer_action`, the core's `mode_enregistre` and the application's clock.
void sur_raccourci_mode(Application& app, EtatCoquille& coquille, noyau::Mode mode, plateforme::Geste geste);

// Hold-to-talk: a release this long after the press stops the recording.
inline constexpr auto DUREE_TENUE = std::chrono::milliseconds(600);

// A copy of the shortcut text registered for `mode`.
std::string raccourci_du_mode(const EtatCoquille& coquille, noyau::Mode mode);

// Registers the cancel shortcut `touche` with `gestionnaire`, on the main
// loop and waiting for it; nothing without the desktop's shortcuts, and a
// failure is ignored.
void armer_echap(Application& app, EtatCoquille& coquille, const std::string& touche,
                 std::function<void(plateforme::Geste)> gestionnaire);

// Unregisters both cancel shortcuts, whatever the setting says; failures are
// ignored.
void desarmer_echap(EtatCoquille& coquille);

}  // namespace app

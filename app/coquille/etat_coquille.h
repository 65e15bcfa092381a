// The shell's own record for the life of the program: its state and the
// start-up's services that the shell alone uses. The start-up makes it once
// and hands it to the shell's functions that keep something between calls
// or reach those services; a test makes its own.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coeur/besoin.h"
#include "app/coeur/etat.h"
#include "app/coquille/raccourcis_modes.h"
#include "moteurs/client_aide.h"
#include "plateforme/raccourcis.h"

namespace app {

// The input level of the capture being recorded, shared with the animation:
// the bits of a float, as the capture stores them.
using NiveauPartage = std::shared_ptr<std::atomic<std::uint32_t>>;

// What the helper program reports of the desktop's permissions: the screen
// may be read, keys may be sent (none when not said), the microphone
// ("autorise", "refuse", else not asked).
using DroitsAide = moteurs::Droits;

struct EtatCoquille {
  // The start-up's services to the shell (doubles in tests). The desktop's
  // global shortcuts, where mode and cancel shortcuts are registered; none
  // when the desktop offers none.
  plateforme::Raccourcis* raccourcis = nullptr;
  // The rights as the helper reads them (blocks its caller; any thread),
  // and a system sound by its name ("Funk", "Tink"...): needs, so that one
  // nobody gave stops the program with its name when it is used.
  Besoin<DroitsAide()> lire_droits{"coquille.lire_droits"};
  Besoin<void(std::string_view son)> jouer_son{"coquille.jouer_son"};
  // The flow's mode action (start or stop) a mode shortcut's press or
  // release calls through the press-or-hold rule: the one entry of the shell
  // into the flow that the start-up binds.
  Besoin<void(noyau::Mode mode)> lancer_action{"coquille.lancer_action"};

  // The press records of the seven mode shortcuts.
  Appuis appuis;

  // The version of the update found and not installed, for the menu's
  // install entry; only ever replaced.
  Garde<std::optional<std::string>> version_trouvee;
  // The microphones (name, whether it is the system's) the menu was last
  // built with, and the start of their watcher, once.
  Garde<std::optional<std::vector<std::pair<std::string, bool>>>> releve_micros;
  std::once_flag veille_micros_lancee;
  // The menu has asked the helper for the rights and not yet heard back.
  std::atomic<bool> question_droits_en_cours{false};
  // The input level of the recording, shared by the capture with the tray
  // icon's animation; none outside a recording.
  Garde<NiveauPartage> niveau_icone;
  // The shortcut text registered for each mode, `dicter` 0 to `recoller` 6.
  Garde<std::array<std::string, noyau::nombre_de_modes>> textes_raccourcis;
};

}  // namespace app

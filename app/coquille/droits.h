// The helper's permissions as the application uses them, kept in the
// state's byte `droits_connus` (bits: 1 screen may be read, 2 keys may be
// sent, 4 known), refreshed by asking the helper, and the refusal of the
// actions that cannot work without them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/coeur/application.h"
#include "app/coquille/etat_coquille.h"

namespace app {

struct Acces {
  bool lire_ecran = false;
  bool envoyer_touches = false;
};

Acces acces_de(const DroitsAide& droits);
std::uint8_t octet_des_droits(const DroitsAide& droits);

// Asks the helper, stores the new byte and, when the rights were known and
// have changed, rebuilds the menu. Any thread.
DroitsAide rafraichir_droits(Application& app, EtatCoquille& coquille);

// Before reading the selection aloud or retouching it: true when allowed,
// false after the refusal was signalled.
bool verifier_droits_mode(Application& app, EtatCoquille& coquille, noyau::Mode mode);

// After reading the selection gave nothing: tells a missing right (false,
// refusal signalled) from an empty selection (true).
bool refus_si_sans_droits(Application& app, EtatCoquille& coquille, noyau::Mode mode);

// "Funk", the warning on the tray item and, the first time in the run, the
// settings window on its permissions section.
void signaler_refus_acces(Application& app, EtatCoquille& coquille, const std::string& message);

// The refusal text of a mode (retouch, else reading aloud).
std::string message_refus(noyau::Mode mode);

}  // namespace app

/*
 * Turns the helper's answer into two rights, caches them as a byte in the application's state and
 * refuses the modes that lack them. A check goes from the cached byte to a fresh question if
 * needed, then to the sound, the warning and the settings window. Each fresh answer also updates
 * the byte and may rebuild the menu.
 */
#include "app/coquille/droits.h"

#include "app/coquille/icone.h"
#include "app/coquille/menu.h"

namespace app {

// Accessibility grants both rights; without it, keys depend on `touches`, where no answer counts
// as a refusal.
Acces acces_de(const DroitsAide& d) { return Acces{d.accessibilite, d.accessibilite || d.touches.value_or(false)}; }

// The known bit is set whatever the answer, so 0 can only mean that nobody has asked yet. Keys
// without the screen give 4 + 2 = 6.
std::uint8_t octet_des_droits(const DroitsAide& d) {
  const Acces a = acces_de(d);
  return static_cast<std::uint8_t>(DROITS_CONNUS | (a.lire_ecran ? DROIT_ECRAN : 0) |
                                   (a.envoyer_touches ? DROIT_TOUCHES : 0));
}

DroitsAide rafraichir_droits(Application& app, EtatCoquille& coquille) {
  DroitsAide droits = coquille.lire_droits();
  const std::uint8_t nouveau = octet_des_droits(droits);
  const std::uint8_t ancien = app.etat.droits_connus.exchange(nouveau);
  // The first answer of a run only fills the byte: the menu built at start
  // asked for it already.
  if (nouveau != ancien && ancien != 0) rafraichir_menu(app, coquille);
  return droits;
}

std::string message_refus(noyau::Mode mode) {
  if (mode == noyau::Mode::retoucher)
    return "La retouche a besoin de voir le texte sélectionné : activez le bus "
           "d'accessibilité du bureau, dans une session X11 (Réglages, « Autorisations »)";
  return "La lecture à voix haute a besoin de voir le texte sélectionné : activez le bus "
         "d'accessibilité du bureau, dans une session X11 (Réglages, « Autorisations »)";
}

bool verifier_droits_mode(Application& app, EtatCoquille& coquille, noyau::Mode mode) {
  const std::uint8_t tous = DROIT_ECRAN | DROIT_TOUCHES;
  // A cached yes avoids the blocking question; a cached no is asked again, since the user may have
  // granted the right meanwhile.
  if ((app.etat.droits_connus.load() & tous) == tous) return true;
  if (acces_de(rafraichir_droits(app, coquille)).envoyer_touches) return true;
  signaler_refus_acces(app, coquille, message_refus(mode));
  return false;
}

bool refus_si_sans_droits(Application& app, EtatCoquille& coquille, noyau::Mode mode) {
  if (acces_de(rafraichir_droits(app, coquille)).envoyer_touches) return true;
  signaler_refus_acces(app, coquille, message_refus(mode));
  return false;
}

void signaler_refus_acces(Application& app, EtatCoquille& coquille, const std::string& message) {
  coquille.jouer_son("Funk");
  afficher_etat(app, "\u26A0", app.langue.traduire(message));
  // The exchange lets only one caller through, even when two threads are refused together.
  if (!app.etat.autorisations_proposees.exchange(true)) {
    app.etat.montrer_autorisations.store(true);
    app.ouvrir_reglages();
  }
}

}  // namespace app

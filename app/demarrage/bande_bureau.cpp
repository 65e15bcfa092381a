/*
 * Binds the live strip to the running shell. `services_bande` wraps the shell's windows, events
 * and flow state in callbacks, and `brancher_bande` shares one constant copy of them among the
 * closures it puts into the flow's means. These closures refer to `c`, which must outlive them.
 */
#include "app/demarrage/bande_bureau.h"
#include "noyau/fils.h"

#include <memory>

namespace app {

ServicesBande services_bande(Racine& c) {
  ServicesBande s;
  s.fenetre = [&c]() -> plateforme::FenetreWeb* {
    // Looked up at each call, so a window added or removed later is noticed; null means there is
    // none.
    auto it = c.fenetres.find(LABEL_BANDE);
    return it == c.fenetres.end() ? nullptr : it->second.get();
  };
  s.emettre = [&c](const std::string& evenement, const std::string& json) { emettre(c, evenement, json, LABEL_BANDE); };
  s.lancer_fil = [](std::function<void()> corps) { return noyau::lancer_fil("bande", std::move(corps)); };
  s.etat = &c.etat_flux;
  return s;
}

void brancher_bande(Racine& c, MoyensFlux& moyens) {
  auto s = std::make_shared<const ServicesBande>(services_bande(c));
  moyens.bande.placer = [&c, s] { return placer_bande(c.app, *s); };
  moyens.bande.position = [&c, s] { return position_bande(c.app, *s); };
  moyens.bande.masquer = [&c, s] { masquer_bande(c.app, *s); };
  moyens.bande.avancer_generation = [s] { return avancer_generation_bande(*s); };
  moyens.bande.emettre_direct = [s](const std::string& evenement, const std::string& json) {
    s->emettre(evenement, json);
  };
  moyens.bande.montrer_avis = [&c, s](std::string_view texte) { montrer_avis_bande(c.app, *s, texte); };
}

}  // namespace app

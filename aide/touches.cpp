// `coller`, `copier`, `entree` and `selection`: keys for the front
// application and its selected text.
#include <chrono>

#include "aide/aide.h"
#include "aide/caracteres.h"
#include "noyau/marques.h"

namespace aide {
namespace {

using namespace std::chrono_literals;
using Attribut = plateforme::ElementAcc::Attribut;

// One key press: down, 30 ms, up, 120 ms, with exactly the modifiers asked for.
void touche(Services& s, plateforme::Touche t, bool commande) {
  s.clavier->enfoncer(t, commande);
  s.horloge->dormir(30ms);
  s.clavier->relacher(t, commande);
  s.horloge->dormir(120ms);
}

}  // namespace

void copier(Services& s) {
  if (!peut_envoyer_des_touches(s) || !s.clavier) throw Echec{"accessibilite-refusee"};
  touche(s, plateforme::Touche::c, true);
  repondre(s, Objet{{"copie", true}});
}

void entree(Services& s) {
  if (!peut_envoyer_des_touches(s) || !s.clavier) throw Echec{"accessibilite-refusee"};
  touche(s, plateforme::Touche::retour, false);
  repondre(s, Objet{{"entree", true}});
}

void coller(Services& s, const std::optional<std::string>& bundle) {
  if (!peut_envoyer_des_touches(s) || !s.clavier) throw Echec{"accessibilite-refusee"};
  bool reactive = false;
  if (bundle && s.fenetres) {
    auto devant = s.fenetres->active();
    if (!devant || devant->identifiant.empty() || devant->identifiant != *bundle) {
      for (auto& f : s.fenetres->toutes()) {
        if (f.identifiant != *bundle) continue;
        s.fenetres->activer(f);
        s.horloge->dormir(350ms);
        reactive = true;
        break;
      }
    }
  }
  bool tenues = s.clavier->modificateurs_tenus();
  bool securisee = s.clavier->saisie_securisee();
  noyau::marquer("aide:coller:touches");
  touche(s, plateforme::Touche::v, true);
  noyau::marquer("aide:coller:touches_fin");
  repondre(s,
           Objet{{"colle", true}, {"reactive", reactive}, {"saisie_securisee", securisee}, {"touches_tenues", tenues}});
}

void selection(Services& s) {
  if (!s.accessibilite || !s.accessibilite->approuvee()) throw Echec{"accessibilite-refusee"};
  auto devant = s.fenetres ? s.fenetres->active() : std::nullopt;
  if (!devant) throw Echec{"aucune-application"};
  std::string choisi;
  auto app = devant->pid > 0 ? s.accessibilite->application(devant->pid) : nullptr;
  if (auto focalise = app ? app->element_focalise() : nullptr) {
    if (texte(*focalise, Attribut::sous_role) != "AXSecureTextField") {
      // The selected text is answered as it stands, blanks included. This
      // desktop has no text-marker ranges to fall back on.
      if (auto t = focalise->attribut(Attribut::texte_selectionne)) choisi = *t;
    }
  }
  repondre(s, Objet{{"texte", premiers_caracteres(choisi, LIMITE_SELECTION)}});
}

}  // namespace aide

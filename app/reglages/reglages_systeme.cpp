// The real services of the settings commands.
#include <unistd.h>

#include "app/reglages/commandes_reglages.h"
#include "app/coquille/lancement_auto.h"
#include "app/coquille/pages.h"
#include "moteurs/client_aide.h"
#include "moteurs/redaction/fournisseur.h"
#include "plateforme/processus.h"
#include "noyau/fils.h"

namespace app {

namespace {

// The helper waits for the user's answer to the system's request.
constexpr std::chrono::seconds LIMITE_DEMANDE{120};

bool executable(const std::string& chemin) { return ::access(chemin.c_str(), X_OK) == 0; }

void ouvrir_panneau(const std::string& panneau) {
  auto programme = programme_panneau(panneau, executable);
  if (!programme) return;
  // Waited for on a thread of its own, so the child is reaped and its
  // outputs drained while the command has long answered.
  (void)noyau::lancer_fil("panneau",
                          [p = std::move(*programme)] { (void)plateforme::executer(p.chemin, p.arguments); });
}

}  // namespace

ServicesReglages services_reglages_systeme(GestionnaireRaccourci sur_raccourci,
                                           const moteurs::redaction::Moyens& redaction) {
  ServicesReglages s;
  s.sur_raccourci = std::move(sur_raccourci);
  s.lancement_auto_actif = [] { return lancement_auto_actif(); };
  s.changer_lancement_auto = [](bool actif) { return changer_lancement_auto(actif); };
  s.fournisseur = [&redaction] { return moteurs::redaction::etat_fournisseur(redaction); };
  s.lancer_aide = [](const std::vector<std::string>& arguments) {
    plateforme::OptionsProcessus options;
    options.limite = LIMITE_DEMANDE;
    (void)plateforme::executer(moteurs::chemin_aide(), arguments, options);
  };
  s.ouvrir_panneau = ouvrir_panneau;
  s.lire_page = lire_page;
  return s;
}

}  // namespace app

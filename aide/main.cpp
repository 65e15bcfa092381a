// aide-merlodin: the desktop helper program.
#include <cstdlib>
#include <iostream>
#include <set>

#include "aide/aide.h"
#include "noyau/marques.h"
#include "plateforme/module_media.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const std::string commande = args.size() > 1 ? args[1] : "";
  // Check mode, run by an update on the staged helper before it is put in
  // place: the helper starts here and its media module beside it loads with
  // every symbol bound. Not a sub-command: nothing on standard output, the
  // reason of a failure on standard error, status 0 or 1.
  if (args.size() == 2 && commande == "--verifier-installation") {
    std::string erreur;
    const auto module = plateforme::export_audio_du_module(plateforme::module_media_du_programme(), erreur);
    if (module) return 0;
    std::cerr << "aide-merlodin: media module: " << erreur << "\n";
    return 1;
  }
  noyau::marquer("aide:" + commande + ":debut");
  auto veut = [&](std::initializer_list<const char*> commandes) {
    for (const char* c : commandes)
      if (commande == c) return true;
    return false;
  };

  // Only what the sub-command needs is started.
  std::unique_ptr<plateforme::Accessibilite> accessibilite;
  std::unique_ptr<plateforme::Fenetres> fenetres;
  std::unique_ptr<plateforme::Clavier> clavier;
  std::unique_ptr<plateforme::PermissionMicro> micro;
  std::unique_ptr<plateforme::Synthese> synthese;
  std::unique_ptr<plateforme::ExportAudio> export_audio;
  if (veut({"droits", "lire", "coller", "selection", "copier", "entree"}))
    accessibilite = plateforme::accessibilite_atspi();
  if (veut({"lire", "coller", "selection"})) fenetres = plateforme::fenetres_x11();
  if (veut({"droits", "coller", "copier", "entree"})) clavier = plateforme::clavier_x11();
  if (veut({"droits", "demander-micro"})) micro = plateforme::permission_micro_pulse();
  // The media pieces come from the module beside the program; missing or
  // unloadable, the sub-command answers as for an absent service and the
  // reason goes to standard error.
  if (veut({"dire", "incruster"})) {
    const std::string module = plateforme::module_media_du_programme();
    std::string erreur;
    if (commande == "dire") synthese = plateforme::synthese_du_module(module, erreur);
    else export_audio = plateforme::export_audio_du_module(module, erreur);
    if (!erreur.empty()) std::cerr << "aide-merlodin: media module: " << erreur << "\n";
  }

  aide::Services s;
  s.accessibilite = accessibilite.get();
  s.fenetres = fenetres.get();
  s.clavier = clavier.get();
  s.micro = micro.get();
  s.synthese = synthese.get();
  s.export_audio = export_audio.get();
  s.langue = plateforme::langue_du_texte;
  s.horloge = &plateforme::horloge_systeme();
  s.entree = &std::cin;
  s.sortie = &std::cout;
  s.erreurs = &std::cerr;
  s.abandonner = [](int statut) {
    std::cout.flush();
    std::_Exit(statut);
  };
  noyau::marquer("aide:" + commande + ":pret");
  const int statut = aide::executer(args, s);
  noyau::marquer("aide:" + commande + ":fin");
  return statut;
}

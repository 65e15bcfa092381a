// A run of the helper on doubles: the command line in, status and the two
// outputs out.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "aide/aide.h"
#include "noyau/tests/faux_debordements.h"
#include "plateforme/accessibilite_double.h"
#include "plateforme/clavier_double.h"
#include "plateforme/fenetres_double.h"
#include "plateforme/synthese_double.h"

namespace aide::essai {

// `s` points at the members beside it and `abandonner` captures `this`, so a bench must stay where
// it was built.
struct Banc {
  plateforme::AccessibiliteDouble accessibilite;
  plateforme::FenetresDouble fenetres;
  plateforme::ClavierDouble clavier;
  plateforme::PermissionMicroDouble micro;
  plateforme::SyntheseDouble synthese;
  plateforme::ExportDouble export_audio;
  plateforme::HorlogeVirtuelle horloge{true};
  std::istringstream entree;
  std::ostringstream sortie, erreurs;
  // Stays at -1 until the run is given up; atomic because a watchdog thread may set it while the
  // test reads it.
  std::atomic<int> abandon{-1};
  Services s;

  Banc() {
    s.accessibilite = &accessibilite;
    s.fenetres = &fenetres;
    s.clavier = &clavier;
    s.micro = &micro;
    s.synthese = &synthese;
    s.export_audio = &export_audio;
    s.horloge = &horloge;
    s.entree = &entree;
    s.sortie = &sortie;
    s.erreurs = &erreurs;
    s.langue = [](std::string_view) { return std::optional<std::string>(); };
    // Unlike the real program's, this returns, so the code after the call still runs.
    s.abandonner = [this](int statut) { abandon = statut; };
  }

  // The program path is put in front, so a test passes the sub-command first.
  int lancer(std::vector<std::string> args) {
    FAUX_DEBORDEMENTS_DEBUT
    args.insert(args.begin(), "/usr/bin/aide-merlodin");
    FAUX_DEBORDEMENTS_FIN
    return executer(args, s);
  }

  // One application in front, with that window tree and focused element.
  void devant(std::shared_ptr<plateforme::NoeudDouble> fenetre,
              std::shared_ptr<plateforme::NoeudDouble> focalise = nullptr, std::string identifiant = "org.ex.App") {
    plateforme::ApplicationDouble app;
    app.nom_ = "App";
    app.fenetre_ = fenetre;
    app.focalise_ = focalise;
    // The same 42 ties the window to its application. A second call replaces the application but
    // adds a window, which becomes the active one.
    accessibilite.applications[42] = app;
    fenetres.fenetres.push_back({1, 42, identifiant, "Exemple", "exemple"});
    fenetres.index_active = fenetres.fenetres.size() - 1;
  }
};

}  // namespace aide::essai

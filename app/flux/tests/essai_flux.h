// Shared pieces of the flow tests: a temporary folder, a fake helper script,
// and links that record what the flow shows.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/flux/services.h"
#include "app/flux/tests/moyens_essai.h"
#include "plateforme/sons.h"
#include "plateforme/boucle.h"

namespace app::essais {

namespace fs = std::filesystem;

struct DossierTemporaire {
  fs::path chemin;
  DossierTemporaire() {
    char modele[] = "/tmp/quillora-flux-XXXXXX";
    chemin = mkdtemp(modele);
  }
  ~DossierTemporaire() {
    std::error_code e;
    fs::remove_all(chemin, e);
  }
};

inline std::string lire(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void ecrire(const fs::path& p, const std::string& texte) {
  std::ofstream f(p, std::ios::binary);
  f << texte;
}

// A helper `aide-merlodin` as a shell script: logs its arguments (one per
// line) to args.log and its input to entree.log, then runs `corps`.
inline fs::path aide_factice(const fs::path& dossier, const std::string& corps) {
  const fs::path script = dossier / "aide-merlodin";
  ecrire(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dossier / "args.log").string() +
                     "'\ncat > '" + (dossier / "entree.log").string() + "'\n" + corps + "\n");
  chmod(script.c_str(), 0755);
  return script;
}

struct Etats {
  std::mutex verrou;
  std::vector<std::pair<std::string, std::string>> affiches;
  std::vector<std::string> evenements;
  int armements = 0, relachements = 0, fenetres = 0, publications = 0;

  std::vector<std::pair<std::string, std::string>> copie_affiches() {
    std::lock_guard v(verrou);
    return affiches;
  }
  std::vector<std::string> copie_evenements() {
    std::lock_guard v(verrou);
    return evenements;
  }
};

// Links recording into `etats`; sounds into `sons`.
inline LiensFlux liens_essai(Etats& etats, plateforme::Sons& sons) {
  LiensFlux l;
  l.moyens = moyens_inertes();
  l.moyens->son.jouer = [&sons](std::string_view nom) { sons.jouer_son(nom); };
  // The tests' engines are stand-ins that know every language.
  l.moyens->moteur.connait_langue = [](const moteurs::Moteur&, std::string_view) { return true; };
  l.moyens->icone.afficher_etat = [&etats](std::string_view s, std::string_view m) {
    std::lock_guard v(etats.verrou);
    etats.affiches.emplace_back(s, m);
  };
  l.moyens->icone.texte_infobulle = [] { return std::string("Quillora — F9 pour dicter"); };
  l.moyens->echap.enregistrer = [&etats](const std::string&) {
    std::lock_guard v(etats.verrou);
    ++etats.armements;
  };
  l.moyens->echap.desarmer = [&etats] {
    std::lock_guard v(etats.verrou);
    ++etats.relachements;
  };
  l.emettre = [&etats](std::string_view e) {
    std::lock_guard v(etats.verrou);
    etats.evenements.emplace_back(e);
  };
  l.ouvrir_fenetre_reglages = [&etats] {
    std::lock_guard v(etats.verrou);
    ++etats.fenetres;
  };
  l.publier_note = [&etats](const noyau::EntreeNote&) {
    std::lock_guard v(etats.verrou);
    ++etats.publications;
  };
  l.detacher = [](std::function<void()> f) { f(); };
  return l;
}

// Polls `condition` in real time up to `limite`.
template <class F>
bool attendre_que(F condition, std::chrono::milliseconds limite = std::chrono::seconds(20)) {
  const auto fin = std::chrono::steady_clock::now() + limite;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A main loop that never runs: the flow's tests reach the tray only through
// the links.
class BoucleInerte final : public plateforme::Boucle {
 public:
  void poster(std::function<void()>) override {}
  void executer(std::function<void()> travail) override { travail(); }
  bool sur_fil_principal() const override { return false; }
};

}  // namespace app::essais

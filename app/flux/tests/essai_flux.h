// Shared pieces of the flow tests: a temporary folder, a fake helper script,
// means that record what the flow shows, and a clock that counts waits.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "app/flux/tests/moyens_essai.h"
#include "moteurs/client_aide.h"
#include "plateforme/sons.h"
#include "plateforme/boucle.h"
#include "plateforme/horloge.h"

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

// The helper program at `chemin` (a script of `aide_factice`, or a path
// where there is none) for what the flow's own threads ask of the program
// itself: a reading aloud and a note's M4A export. A bench gives the rest.
inline MoyensAide aide_au_chemin(const fs::path& chemin) {
  MoyensAide a;
  a.dire = [chemin](const std::string& vitesse, const std::string& texte) {
    return moteurs::dire(chemin.string(), vitesse, texte);
  };
  a.incruster = [chemin](const fs::path& wav, const fs::path& lrc, const std::string& titre, const fs::path& m4a) {
    return moteurs::incruster(chemin.string(), wav, lrc, titre, m4a);
  };
  return a;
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

// The means of a bench recording into `etats` what the flow shows (the
// tray, the cancel shortcut, the webhook) and what the application's
// windows get (events, the settings window opened); sounds into `sons`.
// Threads run inline, the disk is not watched, and the engine knows every
// language.
inline Moyens liens_essai(Application& app, Etats& etats, plateforme::Sons& sons) {
  Moyens m = moyens_inertes();
  m->son.jouer = [&sons](std::string_view nom) { sons.jouer_son(nom); };
  m->fils.lancer = [](const char*, std::function<void()> corps) {
    corps();
    return true;
  };
  m->moteur.connait_langue = [](const moteurs::Moteur&, std::string_view) { return true; };
  m->conversion.disque = std::shared_ptr<plateforme::Disque>();
  m->icone.afficher_etat = [&etats](std::string_view s, std::string_view texte) {
    std::lock_guard v(etats.verrou);
    etats.affiches.emplace_back(s, texte);
  };
  m->icone.texte_infobulle = [] { return std::string("Quillora — F9 pour dicter"); };
  m->echap.enregistrer = [&etats](const std::string&) {
    std::lock_guard v(etats.verrou);
    ++etats.armements;
  };
  m->echap.desarmer = [&etats] {
    std::lock_guard v(etats.verrou);
    ++etats.relachements;
  };
  m->publier_webhook = [&etats](std::string, std::string) {
    std::lock_guard v(etats.verrou);
    ++etats.publications;
  };
  app.emettre_evenement = [&etats](const std::string& e, const std::string&) {
    std::lock_guard v(etats.verrou);
    etats.evenements.emplace_back(e);
  };
  app.ouvrir_reglages = [&etats] {
    std::lock_guard v(etats.verrou);
    ++etats.fenetres;
  };
  return m;
}

// Counts every wait so that a test knows when a recording thread has
// finished its tick and waits again.
class HorlogePas final : public plateforme::Horloge {
 public:
  Instant maintenant() const override { return v.maintenant(); }
  Date date() const override { return v.date(); }
  void dormir(Duree d) override {
    ++sommeils;
    v.dormir(d);
  }
  bool attendre(Duree d, plateforme::Reveil& reveil) override {
    ++sommeils;
    return v.attendre(d, reveil);
  }
  int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) override {
    ++sommeils;
    return v.attendre_descripteurs(descripteurs, echeance);
  }
  plateforme::HorlogeVirtuelle v;
  std::atomic<int> sommeils{0};
};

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

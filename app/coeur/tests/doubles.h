// Doubles of the desktop layer for the shell's tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plateforme/boucle.h"
#include "plateforme/raccourcis.h"
#include "plateforme/zone_notification.h"

namespace essai {

// Queues the posted work; the test runs it with `vider`, as the main thread
// would, on the test's thread.
class BoucleEssai final : public plateforme::Boucle {
 public:
  // The lock lets other threads post while the test's thread empties the queue.
  void poster(std::function<void()> travail) override {
    std::lock_guard v(verrou_);
    file_.push_back(std::move(travail));
  }
  // Runs the work at once on the calling thread, without going through the queue or waiting for
  // vider.
  void executer(std::function<void()> travail) override { travail(); }
  bool sur_fil_principal() const override { return std::this_thread::get_id() == principal_; }
  // Runs everything queued, including work queued meanwhile.
  int vider() {
    int n = 0;
    for (;;) {
      std::function<void()> travail;
      {
        std::lock_guard v(verrou_);
        if (file_.empty()) return n;
        travail = std::move(file_.front());
        file_.pop_front();
      }
      // Runs with the lock released: work that posts more work would otherwise block on the same
      // mutex. One queued task that posts a second one makes vider return 2.
      travail();
      ++n;
    }
  }

 private:
  std::mutex verrou_;
  std::deque<std::function<void()>> file_;
  // The thread that builds the double counts as the main one.
  std::thread::id principal_ = std::this_thread::get_id();
};

// Logs each setter call in appels, in order, so that a test can check what was updated and what
// was left alone. The last menu is kept whole, while an image leaves only the fact of the call.
class ZoneEssai final : public plateforme::ZoneNotification {
 public:
  struct Appel {
    std::string quoi;  // "titre", "infobulle", "image", "menu"
    std::optional<std::string> valeur;
  };
  std::string id() const override { return "principal"; }
  void definir_titre(const std::optional<std::string>& titre) override { appels.push_back({"titre", titre}); }
  void definir_infobulle(const std::string& infobulle) override { appels.push_back({"infobulle", infobulle}); }
  void definir_image(const std::vector<std::uint8_t>&, int, int, bool) override {
    appels.push_back({"image", std::nullopt});
  }
  void definir_menu(const plateforme::Menu& m) override {
    appels.push_back({"menu", std::nullopt});
    menu = m;
    ++menus;
  }
  // Kept so that a test can play a menu choice by calling rappel itself.
  void sur_choix(std::function<void(const std::string&)> r) override { rappel = std::move(r); }

  std::vector<Appel> appels;
  plateforme::Menu menu;
  int menus = 0;
  std::function<void(const std::string&)> rappel;
};

// Holds the registered shortcuts with their callbacks; a test plays a gesture by calling the one
// stored in actifs.
class RaccourcisEssai final : public plateforme::Raccourcis {
 public:
  noyau::Resultat<void> enregistrer(const std::string& texte, std::function<void(plateforme::Geste)> rappel) override {
    if (!plateforme::analyser_raccourci(texte)) return noyau::Erreur{"raccourci illisible"};
    // emplace inserts nothing when the key exists, so the first callback stays. Keys are compared
    // as exact text: two spellings of one shortcut would be two entries.
    if (!actifs.emplace(texte, std::move(rappel)).second) return noyau::Erreur{"déjà pris"};
    return {};
  }
  noyau::Resultat<void> desenregistrer(const std::string& texte) override {
    // Logged before the lookup, so retraits also shows removals that fail.
    retraits.push_back(texte);
    if (actifs.erase(texte) == 0) return noyau::Erreur{"pas enregistré"};
    return {};
  }
  bool enregistre(const std::string& texte) const override { return actifs.count(texte) > 0; }

  std::map<std::string, std::function<void(plateforme::Geste)>> actifs;
  std::vector<std::string> retraits;
};

}  // namespace essai

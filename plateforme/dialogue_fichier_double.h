// Test double of the file dialog: records each opening and keeps its answer
// function, so a test plays the user (chooses a path or cancels) when it
// wants, on the thread it wants.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plateforme/dialogue_fichier.h"

namespace plateforme {

class DialogueFichierDouble final : public DialogueFichier {
 public:
  using Reponse = std::function<void(std::optional<std::string>)>;

  void ouvrir(const FiltreFichiers& filtre, Reponse reponse) override {
    std::lock_guard v(verrou_);
    filtres.push_back(filtre);
    en_attente_.push_back(std::move(reponse));
  }
  void choisir_dossier(Reponse reponse) override {
    std::lock_guard v(verrou_);
    ++dossiers_demandes;
    en_attente_.push_back(std::move(reponse));
  }

  // Answers the oldest dialog still open; false when none is open.
  bool repondre(std::optional<std::string> chemin) {
    Reponse reponse;
    {
      std::lock_guard v(verrou_);
      if (en_attente_.empty()) return false;
      reponse = std::move(en_attente_.front());
      en_attente_.erase(en_attente_.begin());
    }
    reponse(std::move(chemin));
    return true;
  }
  std::size_t ouverts() const {
    std::lock_guard v(verrou_);
    return en_attente_.size();
  }

  std::vector<FiltreFichiers> filtres;  // of each file dialog, in order
  int dossiers_demandes = 0;            // folder dialogs opened

 private:
  mutable std::mutex verrou_;
  std::vector<Reponse> en_attente_;
};

}  // namespace plateforme

// The shell with the whole command table, a data folder of its own and a
// record of the events sent to the pages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/coeur/application.h"
#include "app/coeur/commandes.h"
#include "app/reglages/table_commandes.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/json.h"
#include "noyau/tests/dossier_temporaire.h"

namespace essai {

// One answer, which may come from another thread.
template <class T>
class Attente {
 public:
  std::function<void(T)> rappel() {
    return [this](T r) {
      std::lock_guard v(verrou_);
      valeur_.emplace(std::move(r));
      pret_.notify_all();
    };
  }
  std::optional<T> attendre(std::chrono::seconds limite = std::chrono::seconds(20)) {
    std::unique_lock v(verrou_);
    pret_.wait_for(v, limite, [this] { return valeur_.has_value(); });
    return valeur_;
  }

 private:
  std::mutex verrou_;
  std::condition_variable pret_;
  std::optional<T> valeur_;
};

// The answer of a command in one text: the JSON value, or "refus: " and the
// message.
inline std::string en_texte(const app::ReponseCommande& r) { return r ? *r : "refus: " + r.message(); }

class Coeur : public ::testing::Test {
 protected:
  Coeur() {
    a.poser_dossier_donnees(dossier.chemin());
    a.emettre_evenement = [this](const std::string& e, const std::string& d) {
      std::lock_guard v(verrou_evenements);
      evenements.push_back(e + " " + d);
    };
    a.lister_micros = [] { return std::vector<noyau::MicroDispo>{}; };  // no microphone
    app::installer_commandes(commandes, coquille);
  }

  // Calls `nom` with the arguments object written in `args`; false when the
  // table does not know the name.
  std::optional<std::string> appeler(const std::string& nom, std::string_view args = "{}") {
    auto arbre = noyau::json::analyser(args, "arguments");
    EXPECT_TRUE(arbre) << args;
    Attente<app::ReponseCommande> r;
    if (!commandes.gestionnaire_commandes(a, nom, *arbre, r.rappel())) return std::nullopt;
    auto reponse = r.attendre();
    return reponse ? en_texte(*reponse) : "(pas de réponse)";
  }

  std::vector<std::string> evenements_recus() {
    std::lock_guard v(verrou_evenements);
    return evenements;
  }

  noyau::essai::DossierTemporaire dossier;
  BoucleEssai boucle;
  // The shell state the commands rebuild the menu with; it outlives the
  // application, as the watchers it starts expect.
  app::EtatCoquille coquille;
  app::Application a{boucle};
  app::TableCommandes commandes;
  std::mutex verrou_evenements;
  std::vector<std::string> evenements;
};

}  // namespace essai

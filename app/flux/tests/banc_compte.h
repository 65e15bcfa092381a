// The account and webhook means against local fakes: the drafting
// engines' bench (a loopback HTTPS relay, a memory keychain, a virtual clock
// whose sleeps pass at once, a temporary folder), an HTTPS webhook receiver
// trusted through the same test authority, a data folder whose settings an
// application changes, and records of the tray notices and the events. The
// application's interface language wraps each text the account shows in
// brackets, so a test sees which texts were translated before their values
// went in.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/coeur/application.h"
#include "app/coeur/tests/doubles.h"
#include "app/flux/publication_webhook.h"
#include "moteurs/redaction/approbation.h"
#include "moteurs/tests/banc_redaction.h"
#include "noyau/langues.h"
#include "noyau/webhook.h"

namespace essai {

struct BancCompte {
  moteurs::redaction::essai::Banc banc;
  plateforme::essai::ServeurTest recepteur{&banc.autorite};
  app::AlerteWebhook alerte;
  std::filesystem::path donnees = banc.dossier / "donnees";
  std::mutex verrou;
  std::vector<std::string> avis;  // symbol, a space, the message
  std::vector<std::string> evenements;
  app::MoyensCompte services;
  BoucleEssai boucle_compte;
  app::Application app_compte{boucle_compte};

  BancCompte() {
    std::filesystem::create_directories(donnees);
    services.moyens = &banc.moyens;
    services.alerte = &alerte;
    services.app = &app_compte;
    services.icone.afficher_etat = [this](std::string_view symbole, std::string_view message) {
      std::lock_guard v(verrou);
      avis.push_back(std::string(symbole) + " " + std::string(message));
    };
    // The texts the account and the webhook show, each in brackets in the
    // application's interface language.
    std::unordered_map<std::string, std::string> textes;
    const std::string montres[] = {
        "Webhook : en attente de l'approbation de votre administrateur, rien n'a été envoyé",
        "Webhook : adresse refusée par votre administrateur, rien n'a été envoyé",
        "Webhook : approbation impossible à vérifier (serveur de Quillora injoignable), rien n'a été envoyé",
        "Webhook : trousseau de session verrouillé, approbation impossible à vérifier, rien n'a été envoyé",
        "Webhook : trousseau de session inaccessible, approbation impossible à vérifier, rien n'a été envoyé",
        std::string(noyau::refus_adresse_webhook),
        "le webhook ne répond pas",
        "le webhook a répondu {v1}"};
    for (const std::string& t : montres) textes.emplace(t, "[" + t + "]");
    app_compte.langue.charger("essai", noyau::traductions(std::move(textes)));
    app_compte.emettre_evenement = [this](const std::string& e, const std::string&) {
      std::lock_guard v(verrou);
      evenements.push_back(e);
    };
    // The data folder whose settings the application changes under its
    // settings lock: a file that cannot be read is refused, never replaced
    // by the defaults.
    app_compte.poser_dossier_donnees(donnees);
  }

  std::string cle = moteurs::redaction::essai::cle_exemple('5');
  void poser_cle() { banc.trousseau.elements["relais"] = cle; }
  std::filesystem::path cache() const { return donnees / "webhook_equipe.json"; }
  // The cache as written after an account reply at the virtual clock's time.
  void poser_cache(std::string_view reponse_compte) {
    ASSERT_TRUE(moteurs::redaction::enregistrer_approbation(
        cache(), cle, moteurs::redaction::essai::lire_json(reponse_compte), banc.maintenant()));
  }
  void relais_injoignable() {
    banc.moyens.url_relais = "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme());
  }
  std::vector<std::string> avis_recus() {
    std::lock_guard v(verrou);
    return std::exchange(avis, {});
  }
  std::vector<std::string> evenements_recus() {
    std::lock_guard v(verrou);
    return std::exchange(evenements, {});
  }
};

// An account reply of a team member whose registered address is `adresse`
// in state `etat`.
inline std::string compte_membre(const std::string& adresse, const std::string& etat) {
  return R"({"equipe":{"admin":false,"nom":"T"},"webhook":{"adresse":")" + adresse + R"(","etat":")" + etat + R"("}})";
}

}  // namespace essai

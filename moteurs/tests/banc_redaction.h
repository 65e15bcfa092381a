// The drafting engines against local fakes: one HTTPS server standing for
// the relay and the three providers (told apart by path), one for the token
// endpoint, both trusted through a test authority; a memory keychain; an
// environment of the test's own; a virtual clock whose sleeps pass at once;
// a token slot of the test's own; a temporary folder.
#pragma once

#include <map>
#include <string>

#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/json.h"
#include "noyau/tests/dossier_temporaire.h"
#include "noyau/tests/faux_debordements.h"
#include "plateforme/tests/serveur_test.h"

namespace moteurs::redaction::essai {

struct Banc {
  plateforme::essai::AutoriteTest autorite;
  plateforme::essai::ServeurTest serveur{&autorite};
  plateforme::essai::ServeurTest jetons{&autorite};
  plateforme::TrousseauMemoire trousseau;
  plateforme::HorlogeVirtuelle horloge{true};
  EmplacementJeton jeton;
  std::map<std::string, std::string> env;
  noyau::essai::DossierTemporaire dossier;
  Moyens moyens;

  Banc() {
    moyens.trousseau = &trousseau;
    moyens.variable = [this](const std::string& nom) -> std::optional<std::string> {
      auto it = env.find(nom);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    moyens.client = [this] { return plateforme::client_http_curl(autorite.fichier_ca()); };
    moyens.horloge = &horloge;
    moyens.jeton = &jeton;
    moyens.url_relais = serveur.url();
    moyens.url_anthropic = serveur.url();
    moyens.url_mistral = serveur.url();
    moyens.url_vertex = serveur.url();
    env["HOME"] = dossier.chemin().string();
  }

  // Unix seconds of the virtual clock.
  std::int64_t maintenant() const {
    return std::chrono::duration_cast<std::chrono::seconds>(horloge.date().time_since_epoch()).count();
  }
};

inline noyau::json::Valeur lire_json(std::string_view texte) {
  auto v = noyau::json::analyser(texte, "test");
  if (!v) throw std::runtime_error(v.message());
  return std::move(*v);
}

// A well-formed account key.
FAUX_DEBORDEMENTS_DEBUT
inline std::string cle_exemple(char chiffre = 'a') { return "qk_" + std::string(64, chiffre); }
FAUX_DEBORDEMENTS_FIN

}  // namespace moteurs::redaction::essai

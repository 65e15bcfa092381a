// Drafting: one request to the chosen language-model service in its own
// published format, answered by the drafted text and the token counts the
// reply reports, or by a French message ready to show. Blocks the calling
// thread: up to three attempts of 180 s for Gemini on Vertex AI (2 s, then
// 4 s between them), one for the others.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "moteurs/redaction/fournisseur.h"
#include "noyau/json.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

struct ReponseRedaction {
  std::string texte;  // as the reply gives it, not trimmed
  std::uint64_t jetons_entree = 0;
  std::uint64_t jetons_sortie = 0;
};

noyau::Resultat<ReponseRedaction> appeler_modele(const Fournisseur& fournisseur, const std::string& systeme,
                                                 const std::string& utilisateur, const Moyens& m);

// The request body (written compactly, keys sorted, when sent).
noyau::json::Valeur corps_requete(const Fournisseur& fournisseur, const std::string& systeme,
                                  const std::string& utilisateur);

// The drafted text of a reply, or "réponse inattendue du modèle : {v1}".
noyau::Resultat<std::string> texte_reponse(const Fournisseur& fournisseur, const noyau::json::Valeur& reponse);

// (input tokens, output tokens); 0 for a count the reply does not give as a
// non-negative integer.
std::pair<std::uint64_t, std::uint64_t> jetons_reponse(const Fournisseur& fournisseur,
                                                       const noyau::json::Valeur& reponse);

}  // namespace moteurs::redaction

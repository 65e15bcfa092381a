// Every exchange with the drafting relay: one HTTPS request to the relay's
// origin plus a path, authorised by the account key, answered by the reply's
// JSON or by a French message ready to show. No connection outlives a call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "moteurs/redaction/compte.h"
#include "noyau/json.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

// A reply with status 200 that is not what the path answers (an account
// reply that is no JSON object): no error status, but nothing to read.
inline constexpr const char* reponse_illisible = "réponse illisible du serveur de Quillora";
inline constexpr const char* relais_injoignable =
    "serveur de Quillora injoignable : vérifiez votre connexion, puis réessayez";

// With a body: POST of the body as compact JSON with sorted keys; without:
// GET. `secondes` bounds the whole exchange. A body that is empty, too long,
// cut short or not JSON is the value null; a status other than 200 is the
// message of `erreur_relais`.
noyau::Resultat<noyau::json::Valeur> requete_relais(const AccesRelais& acces, const std::string& chemin,
                                                    const std::optional<noyau::json::Valeur>& corps, int secondes,
                                                    const Moyens& m);

// The reply's "message" string when it has one (as `extrait_reponse`
// gives it), else "le serveur de Quillora a répondu par une erreur
// ({code})".
std::string erreur_relais(const noyau::json::Valeur& reponse, std::uint16_t statut);

// A service's text carried into an error message, which the tray and the
// settings window show on a line: its first `longueur_extrait` characters,
// followed by "…" when it is longer. A reply may hold megabytes.
inline constexpr std::size_t longueur_extrait = 300;
std::string extrait_reponse(std::string_view texte);

}  // namespace moteurs::redaction

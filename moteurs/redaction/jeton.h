// The OAuth 2.0 access token for Gemini on Vertex AI: a JWT assertion signed
// RS256 with the service account's private key, exchanged at its token
// endpoint (JWT bearer grant), kept in the process's slot until 300 s before
// it expires. The slot's lock is never held across the exchange.
#pragma once

#include <cstdint>
#include <string>

#include "moteurs/redaction/fournisseur.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

inline constexpr const char* portee_cloud = "https://www.googleapis.com/auth/cloud-platform";

// The token, or a message.
noyau::Resultat<std::string> jeton_vertex(const CompteService& compte, const Moyens& m);

// The compact JWT for `compte` issued at `maintenant` (Unix seconds), or the
// key reader's or signer's message.
noyau::Resultat<std::string> assertion_jwt(const CompteService& compte, std::int64_t maintenant);

}  // namespace moteurs::redaction

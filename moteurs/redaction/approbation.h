// The team-webhook approval: what the relay says of the account's team and
// of the webhook address it registered, cached in `webhook_equipe.json`
// (tied to the account key by its SHA-256 digest, never the key itself), the
// local address registered with the relay when it holds another one, and an
// administrator's decision on a member's address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "moteurs/redaction/compte.h"
#include "noyau/json.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

struct Approbation {
  std::string cle;  // SHA-256 of the account key, 64 lower-case hex digits
  bool equipe = false;
  bool admin = false;
  std::string adresse;
  std::string etat;  // "en_attente", "approuve", "refuse" as the relay says, or empty
  std::int64_t vu = 0;
  bool operator==(const Approbation&) const = default;
};

// Reads the account from the relay, caches it, and registers `adresse_locale`
// (trimmed) when the account is in a team and the relay holds another one.
noyau::Resultat<Approbation> consulter_compte(const AccesRelais& acces, const std::filesystem::path& cache,
                                              const std::string& adresse_locale, std::int64_t maintenant,
                                              const Moyens& m);

// The record of an account reply, written to `cache` (a write failure is
// ignored). A reply that is not a JSON object (an empty, cut or stalled one
// reads as null) is no account: the relay's error message for a 200 reply,
// and the cache is left as it was.
noyau::Resultat<Approbation> enregistrer_approbation(const std::filesystem::path& cache, const std::string& cle,
                                                     const noyau::json::Valeur& reponse, std::int64_t vu);

// The cached record when it belongs to `cle`.
std::optional<Approbation> lire_approbation(const std::filesystem::path& cache, const std::string& cle);

// The cached record whatever key it was read for: for when the key cannot
// be read, where only what would stop a send may be taken from it.
std::optional<Approbation> lire_approbation_sans_cle(const std::filesystem::path& cache);

// Approves or refuses a member's webhook address; the relay's reply.
noyau::Resultat<noyau::json::Valeur> decider_webhook_membre(const AccesRelais& acces, std::int64_t compte,
                                                            const std::string& adresse, bool approuver,
                                                            const Moyens& m);

// SHA-256 of the bytes, as 64 lower-case hexadecimal digits.
std::string empreinte_sha256(std::string_view octets);

}  // namespace moteurs::redaction

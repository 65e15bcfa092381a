// The JSON bodies posted to the user's webhook, and the address rules.
#pragma once

#include <string>
#include <string_view>

namespace noyau {

// Compact JSON, keys in ascending byte order: duree_s, langue, quand, srt,
// texte, titre, type ("note"), vtt. The duration is widened to 64 bits
// (null when not finite); vtt is `vtt_depuis_srt` of `srt`.
std::string charge_webhook_note(std::string_view quand, std::string_view titre, std::string_view texte, float duree_s,
                                std::string_view langue, std::string_view srt);

// Compact JSON: mode, quand, texte, type ("dictee").
std::string charge_webhook_dictee(std::string_view quand, std::string_view mode, std::string_view texte);

// An https:// address with a host, or an http:// address to this machine
// (localhost or 127.0.0.1, any port). Surrounding blanks are ignored; any
// other white space or control character refuses the address.
bool adresse_webhook_valide(std::string_view adresse);

// The refusal the callers show for a non-empty address that fails the rule.
inline constexpr std::string_view refus_adresse_webhook = "adresse du webhook refusée : il faut une adresse https://";

// The update-manifest address built into the application.
inline constexpr std::string_view adresse_maj = "https://telechargement.quillora.fr/maj/latest.json";

// Whether `adresse` is a well-formed update-manifest address: "https://", a
// host holding a "." and neither "@" nor ":", "/" and a non-empty path.
bool adresse_maj_valide(std::string_view adresse);
// The check of the built-in address.
bool adresse_maj_valide();

}  // namespace noyau

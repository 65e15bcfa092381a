/*
 * Builds the process's real means once, on the first call, and returns that same constant set
 * afterwards; it also screens credentials for control characters. The keychain and the token slot
 * are static because the set keeps bare pointers to them.
 */
#include "moteurs/redaction/moyens_redaction.h"

#include <cstdlib>

namespace moteurs::redaction {

const Moyens& moyens_systeme() {
  static const Moyens m = [] {
    static std::unique_ptr<plateforme::Trousseau> trousseau = plateforme::trousseau_secret("merlodin");
    static EmplacementJeton jeton;
    Moyens r;
    r.trousseau = trousseau.get();
    r.variable = [](const std::string& nom) -> std::optional<std::string> {
      const char* v = std::getenv(nom.c_str());
      if (v == nullptr) return std::nullopt;
      return std::string(v);
    };
    r.client = [] { return plateforme::client_http_curl(); };
    r.horloge = &plateforme::horloge_systeme();
    r.jeton = &jeton;
    r.url_relais = "https://relais.quillora.fr";
    r.url_anthropic = "https://api.anthropic.com";
    r.url_mistral = "https://api.mistral.ai";
    r.url_vertex = "https://aiplatform.googleapis.com";
    return r;
  }();
  return m;
}

bool identifiant_sain(std::string_view texte) {
  for (char c : texte) {
    // Read as unsigned, the bytes of "é" (0xC3 0xA9) pass; as a signed char they would be negative
    // and fall below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace moteurs::redaction

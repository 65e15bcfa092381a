// What the drafting engines reach outside the process: the keychain, the
// environment, HTTP, the clock, the access-token slot and the services'
// addresses. The shipped program uses `moyens_systeme()`, whose addresses are
// constants of the build and whose HTTP client trusts the system's store
// only; tests build their own (fake servers, a test authority, a memory
// keychain, a virtual clock). Nothing here is read from a setting or the
// environment, so no other process can point the engines elsewhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plateforme/horloge.h"
#include "plateforme/http.h"
#include "plateforme/trousseau.h"

namespace moteurs::redaction {

// The Google access token with its expiry (Unix seconds), shared by every
// caller of one process.
class EmplacementJeton {
 public:
  struct Jeton {
    std::string valeur;
    std::uint64_t expiration = 0;
  };
  std::optional<Jeton> lire() const {
    std::lock_guard<std::mutex> l(verrou_);
    return jeton_;
  }
  void remplacer(Jeton j) {
    std::lock_guard<std::mutex> l(verrou_);
    jeton_ = std::move(j);
  }

 private:
  mutable std::mutex verrou_;
  std::optional<Jeton> jeton_;
};

struct Moyens {
  plateforme::Trousseau* trousseau = nullptr;
  // An environment variable's value; none when it is not set.
  std::function<std::optional<std::string>(const std::string&)> variable;
  // A fresh HTTP client (one per relay call, one per drafting call).
  std::function<std::unique_ptr<plateforme::ClientHttp>()> client;
  plateforme::Horloge* horloge = nullptr;
  EmplacementJeton* jeton = nullptr;
  // HTTPS origins, no trailing slash.
  std::string url_relais;
  std::string url_anthropic;
  std::string url_mistral;
  std::string url_vertex;
  // Replaces the per-attempt time-out of the direct providers (90 s, 180 s):
  // only tests set it, to see a stalled reply end quickly.
  std::optional<std::chrono::milliseconds> limite_essai;
  // The longest the drafting waits for the user to answer the keyring's
  // unlock prompt; the longest a status read (and a write or removal of a
  // key) waits for the keyring daemon; the longest the drafting's choice of
  // service waits for it. The drafting chooses before its turn, so its
  // wait holds no later dictation, and a daemon slow to answer (a desktop
  // just started, a loaded machine) still gives the service the user set up
  // rather than no drafting at all. Tests shorten them.
  std::chrono::milliseconds limite_invite{60'000};
  std::chrono::milliseconds limite_etat{2'000};
  std::chrono::milliseconds limite_redaction{10'000};
};

// The process's own: the Secret Service items of service "merlodin", the
// real environment, libcurl with the system's trust store, the system clock,
// the process-wide token slot and the build's addresses.
const Moyens& moyens_systeme();

// A credential (account key, API key, access token) holding a control
// character would add lines to the HTTP request; such a value counts as
// absent.
bool identifiant_sain(std::string_view texte);

}  // namespace moteurs::redaction

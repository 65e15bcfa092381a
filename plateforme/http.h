// HTTP client of the application: one exchange per call, over libcurl with
// the system's trust store. Only https is spoken unless the caller allows
// plain http (the user's local webhook); redirects are never followed; the
// time limit covers the whole exchange; a reply body beyond the cap is a
// failure. Whether the status and headers had arrived when a failure
// happened is reported, since callers word the two cases apart.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plateforme {

struct RequeteHttp {
  std::string methode = "GET";  // GET, POST, DELETE, PUT...
  std::string url;
  std::vector<std::pair<std::string, std::string>> entetes;  // sent in this order
  std::optional<std::string> corps;                          // request body, as is
  std::chrono::milliseconds limite{30000};                   // whole exchange
  std::size_t taille_max = 10u << 20;                        // reply body cap (10 MiB)
  bool http_permis = false;                                  // allow plain http://
  // Ends the exchange when fewer than `vitesse_min` bytes a second arrive for
  // `duree_lente` (downloads); zero: no such limit.
  long vitesse_min = 0;
  std::chrono::seconds duree_lente{0};
  // Called with each piece of the body as it arrives (downloads); when set,
  // the body is not kept in `ReponseHttp::corps` and `taille_max` does not
  // apply. Returning false stops the exchange (a failure).
  std::function<bool(const char*, std::size_t)> recevoir;
  // Called once the final status and headers have arrived, before any of
  // the body (not for a status that `statut_erreur_echec` turns into a
  // failure). Returning false stops the exchange (a failure).
  std::function<bool(long statut, const std::vector<std::pair<std::string, std::string>>& entetes)> sur_entetes;
  // A status from 400 to 599 is a failure (with `entetes_recus` and
  // `statut` set) rather than a reply.
  bool statut_erreur_echec = false;
};

struct ReponseHttp {
  long statut = 0;
  std::vector<std::pair<std::string, std::string>> entetes;  // as received
  std::string corps;
  // Value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> entete(const std::string& nom) const;
};

struct EchecHttp {
  std::string message;           // libcurl's description of the failure
  bool entetes_recus = false;    // status line and headers had fully arrived
  long statut = 0;               // the reply's status, once `entetes_recus`
  bool trop_gros = false;        // the body passed `taille_max`
  bool limite_depassee = false;  // the time limit or the low-speed limit passed
};

class ResultatHttp {
 public:
  ResultatHttp(ReponseHttp r) : reponse_(std::move(r)) {}
  ResultatHttp(EchecHttp e) : echec_(std::move(e)) {}
  bool ok() const { return reponse_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ReponseHttp& reponse() const { return *reponse_; }
  ReponseHttp& reponse() { return *reponse_; }
  const EchecHttp& echec() const { return *echec_; }

 private:
  std::optional<ReponseHttp> reponse_;
  std::optional<EchecHttp> echec_;
};

class ClientHttp {
 public:
  virtual ~ClientHttp() = default;
  // Blocks the calling thread for the whole exchange.
  virtual ResultatHttp envoyer(const RequeteHttp& requete) = 0;
};

// A header name or value holding a control character (a line break would
// add headers of its own) is never sent: the exchange fails before
// connecting.
//
// The real client. `ca_fichier` replaces the system's trust store: only the
// tests give one (their own test authority), through this constructor.
std::unique_ptr<ClientHttp> client_http_curl(std::optional<std::string> ca_fichier = std::nullopt);

}  // namespace plateforme

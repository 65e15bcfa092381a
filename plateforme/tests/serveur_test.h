// Local HTTPS fakes for the tests: a test certificate authority made on the
// spot, and a server on 127.0.0.1 that answers from a script and records
// every request byte for byte (header order included).
//
//   AutoriteTest autorite;                      // CA + certificate for 127.0.0.1
//   ServeurTest serveur(&autorite);             // https://127.0.0.1:<port>
//   serveur.ajouter({503, "{}"});            // answers in order...
//   serveur.repondeur([](const RequeteRecue& r) { ... });  // ...then this one
//   auto client = plateforme::client_http_curl(autorite.fichier_ca());
//   ... serveur.requetes()[0].corps ...
//
// Each connection gets one answer and is closed ("Connection: close").
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plateforme::essai {

using Entetes = std::vector<std::pair<std::string, std::string>>;

// A certificate authority of its own and a server certificate it signed for
// 127.0.0.1 and localhost, as PEM files in a folder of its own made under
// `parent` and removed with it. A program that never destroys it (or is
// killed) should give a parent its test removes, not the shared /tmp.
class AutoriteTest {
 public:
  explicit AutoriteTest(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~AutoriteTest();
  AutoriteTest(const AutoriteTest&) = delete;
  AutoriteTest& operator=(const AutoriteTest&) = delete;

  std::string fichier_ca() const { return (dossier_ / "ca.pem").string(); }
  std::string fichier_certificat() const { return (dossier_ / "serveur.pem").string(); }
  std::string fichier_cle() const { return (dossier_ / "serveur.cle").string(); }

 private:
  std::filesystem::path dossier_;
};

struct RequeteRecue {
  std::string methode;
  std::string chemin;  // as on the request line, query included
  Entetes entetes;     // in the order received
  std::string corps;   // raw bytes
  // First header of that name (case-insensitive).
  std::optional<std::string> entete(const std::string& nom) const;
};

struct ReponseScriptee {
  enum class Fin {
    complete,  // the whole body, then close
    bloquee,   // status and headers (Content-Length of the body), then
               // nothing until the server stops
    coupee,    // status, headers and half the body, then close
  };
  ReponseScriptee(int statut_ = 200, std::string corps_ = {}, Fin fin_ = Fin::complete, Entetes entetes_ = {})
      : statut(statut_), corps(std::move(corps_)), fin(fin_), entetes(std::move(entetes_)) {}
  int statut;
  std::string corps;
  Fin fin;
  Entetes entetes;
};

class ServeurTest {
 public:
  // With an authority: HTTPS with its server certificate. Without: plain HTTP.
  explicit ServeurTest(const AutoriteTest* autorite);
  ~ServeurTest();
  ServeurTest(const ServeurTest&) = delete;
  ServeurTest& operator=(const ServeurTest&) = delete;

  // "https://127.0.0.1:<port>" (or "http://..."), no trailing slash.
  std::string url() const;
  int port() const { return port_; }

  // Queued answers are used first, in order; then the answerer (one object
  // for the server's life, so a mutable lambda keeps its state; called from
  // the connection's thread); without one, 404 with an empty body.
  void ajouter(ReponseScriptee reponse);
  void repondeur(std::function<ReponseScriptee(const RequeteRecue&)> f);

  std::vector<RequeteRecue> requetes() const;

 private:
  void accepter();
  void servir(int fd);
  ReponseScriptee choisir(const RequeteRecue& requete);

  void* contexte_ = nullptr;  // SSL_CTX*, null for plain HTTP
  int ecoute_ = -1;
  int reveil_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex verrou_;
  std::condition_variable arret_cv_;
  bool arret_ = false;
  std::deque<ReponseScriptee> file_;
  std::shared_ptr<std::function<ReponseScriptee(const RequeteRecue&)>> repondeur_;
  std::vector<RequeteRecue> recues_;
  std::vector<int> connexions_;
  std::vector<std::thread> fils_;
  std::thread accepteur_;
};

// A port on 127.0.0.1 where the kernel completes the TCP handshake but
// nothing ever answers (the connection is never accepted).
class PortMuet {
 public:
  PortMuet();
  ~PortMuet();
  PortMuet(const PortMuet&) = delete;
  PortMuet& operator=(const PortMuet&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (connections are refused).
int port_ferme();

}  // namespace plateforme::essai

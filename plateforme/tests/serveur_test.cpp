/*
 * Runs a scripted HTTP or HTTPS server on the loopback inside the test process, with a throwaway
 * certificate authority for TLS and ports that accept or refuse without answering. One thread
 * accepts connections and gives each its own thread, which reads a single request, records it,
 * picks a reply, writes it as the script says and closes. A single mutex guards what these threads
 * share with the test: queued replies, responder, recorded requests, open descriptors and the stop
 * flag. Destruction follows a fixed order: raise the flag, wake whoever is waiting, join the
 * threads, then free the sockets and the TLS context.
 */
#include "plateforme/tests/serveur_test.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

namespace plateforme::essai {

namespace {

// Takes the oldest entry of the calling thread's OpenSSL error queue, so it has to run on the
// thread where the call failed.
[[noreturn]] void echec_openssl(const char* quoi) {
  char tampon[256];
  ERR_error_string_n(ERR_get_error(), tampon, sizeof tampon);
  throw std::runtime_error(std::string(quoi) + ": " + tampon);
}

struct LibererCle {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LibererX509 {
  void operator()(X509* x) const { X509_free(x); }
};
using Cle = std::unique_ptr<EVP_PKEY, LibererCle>;
using Certificat = std::unique_ptr<X509, LibererX509>;

Cle nouvelle_cle() {
  Cle cle(EVP_EC_gen("P-256"));
  if (!cle) echec_openssl("EVP_EC_gen");
  return cle;
}

// The context lets OpenSSL derive values from the two certificates: "hash" is computed from the
// public key of `x`, which must therefore be set before. X509_add_ext stores a copy, hence the
// free afterwards; -1 appends.
void ajouter_extension(X509* x, X509* emetteur, int nid, const char* valeur) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, emetteur, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valeur);
  if (ext == nullptr) echec_openssl("X509V3_EXT_conf_nid");
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
}

// With a null `emetteur` the certificate names itself as issuer, and `cle_emetteur` must then be
// its own key; otherwise it is the key matching `emetteur`.
Certificat signer(EVP_PKEY* cle, const char* nom, X509* emetteur, EVP_PKEY* cle_emetteur, bool autorite, long serie) {
  Certificat x(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serie);
  // Valid from one hour ago to 30 days ahead, so a certificate made just now is already within its
  // dates.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 30);
  X509_set_pubkey(x.get(), cle);
  X509_NAME* sujet = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(sujet, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(nom), -1, -1, 0);
  X509* vrai_emetteur = emetteur != nullptr ? emetteur : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(vrai_emetteur));
  if (autorite) {
    ajouter_extension(x.get(), vrai_emetteur, NID_basic_constraints, "critical,CA:TRUE");
    ajouter_extension(x.get(), vrai_emetteur, NID_key_usage, "critical,keyCertSign,cRLSign");
    ajouter_extension(x.get(), vrai_emetteur, NID_subject_key_identifier, "hash");
  } else {
    ajouter_extension(x.get(), vrai_emetteur, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match the host against these names, so the address that url() gives has to be among
    // them.
    ajouter_extension(x.get(), vrai_emetteur, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    ajouter_extension(x.get(), vrai_emetteur, NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers every field and extension set above.
  if (X509_sign(x.get(), cle_emetteur, EVP_sha256()) == 0) echec_openssl("X509_sign");
  return x;
}

// `ecrire` returns 0 on failure, as the PEM_write functions do; the file is closed before that
// result is turned into an exception.
void ecrire_pem(const std::filesystem::path& chemin, auto&& ecrire) {
  FILE* f = std::fopen(chemin.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + chemin.string());
  const int ok = ecrire(f);
  std::fclose(f);
  if (ok == 0) echec_openssl("PEM_write");
}

// One call may take only part of the bytes, so the loop drops what went and sends the rest. A null
// `ssl` means plain TCP on `fd`. Empty input returns true without any write.
bool ecrire_tout(SSL* ssl, int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = ssl != nullptr ? SSL_write(ssl, octets.data(), static_cast<int>(octets.size()))
                                     : ::send(fd, octets.data(), octets.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    octets.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The four-iterator std::equal is false when the lengths differ. The casts matter because
// std::tolower is undefined for negative char values.
bool egal_casse(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

const char* raison(int statut) {
  switch (statut) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

// --- the authority ---------------------------------------------------------------

AutoriteTest::AutoriteTest(const std::filesystem::path& parent) {
  std::random_device alea;
  // The process id and a random number keep test programs running at the same time out of each
  // other's directory.
  dossier_ = parent / ("quillora-ca-" + std::to_string(::getpid()) + "-" + std::to_string(alea()));
  std::filesystem::create_directories(dossier_);
  Cle cle_ca = nouvelle_cle();
  Certificat ca = signer(cle_ca.get(), "Quillora test CA", nullptr, cle_ca.get(), true, 1);
  Cle cle_serveur = nouvelle_cle();
  Certificat serveur = signer(cle_serveur.get(), "127.0.0.1", ca.get(), cle_ca.get(), false, 2);
  // Only the authority's certificate is written, for clients to trust; its private key stays in
  // memory and goes when the constructor ends.
  ecrire_pem(dossier_ / "ca.pem", [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
  ecrire_pem(dossier_ / "serveur.pem", [&](FILE* f) { return PEM_write_X509(f, serveur.get()); });
  ecrire_pem(dossier_ / "serveur.cle", [&](FILE* f) {
    return PEM_write_PrivateKey(f, cle_serveur.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
}

AutoriteTest::~AutoriteTest() {
  // The error_code overload reports a failed removal through `ignore` rather than by an exception
  // from the destructor.
  std::error_code ignore;
  std::filesystem::remove_all(dossier_, ignore);
}

// --- requests -------------------------------------------------------------------------

std::optional<std::string> RequeteRecue::entete(const std::string& nom) const {
  // When a header is repeated, the first one received wins.
  for (const auto& [n, v] : entetes)
    if (egal_casse(n, nom)) return v;
  return std::nullopt;
}

// --- the server -------------------------------------------------------------------------

ServeurTest::ServeurTest(const AutoriteTest* autorite) {
  // A client that hangs up mid-answer must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  // Without an authority `contexte_` stays null, and that is what selects plain HTTP in url() and
  // servir(). Certificate and key are loaded here, and the pointer is not kept.
  if (autorite != nullptr) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr ||
        SSL_CTX_use_certificate_file(ctx, autorite->fichier_certificat().c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, autorite->fichier_cle().c_str(), SSL_FILETYPE_PEM) != 1)
      echec_openssl("SSL_CTX");
    contexte_ = ctx;
  }
  ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at zero, so the kernel picks a free one; getsockname reads it back below.
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(ecoute_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(ecoute_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t longueur = sizeof adresse;
  ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&adresse), &longueur);
  port_ = ntohs(adresse.sin_port);
  // Writing to this pipe wakes the accepting thread, whose poll has no timeout.
  if (::pipe2(reveil_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  accepteur_ = std::thread([this] { accepter(); });
}

ServeurTest::~ServeurTest() {
  {
    // Flag and shutdowns share one critical section: accepter() has either registered a connection
    // already, which is shut down here, or will see the flag and close it itself. shutdown only
    // unblocks the reads and writes; closing is left to the thread that serves the descriptor.
    std::lock_guard<std::mutex> l(verrou_);
    arret_ = true;
    for (int fd : connexions_) ::shutdown(fd, SHUT_RDWR);
  }
  arret_cv_.notify_all();
  (void)!::write(reveil_[1], "x", 1);
  // The accepting thread is joined first because it appends to `fils_`, which must not change
  // during the loop below.
  accepteur_.join();
  for (auto& fil : fils_) fil.join();
  ::close(ecoute_);
  ::close(reveil_[0]);
  ::close(reveil_[1]);
  if (contexte_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(contexte_));
}

std::string ServeurTest::url() const {
  return std::string(contexte_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void ServeurTest::ajouter(ReponseScriptee reponse) {
  std::lock_guard<std::mutex> l(verrou_);
  file_.push_back(std::move(reponse));
}

// Replaces the previous responder. A call already running holds its own shared pointer, so the old
// function lives until it returns.
void ServeurTest::repondeur(std::function<ReponseScriptee(const RequeteRecue&)> f) {
  std::lock_guard<std::mutex> l(verrou_);
  repondeur_ = std::make_shared<std::function<ReponseScriptee(const RequeteRecue&)>>(std::move(f));
}

std::vector<RequeteRecue> ServeurTest::requetes() const {
  std::lock_guard<std::mutex> l(verrou_);
  return recues_;
}

void ServeurTest::accepter() {
  for (;;) {
    pollfd attente[2] = {{ecoute_, POLLIN, 0}, {reveil_[0], POLLIN, 0}};
    if (::poll(attente, 2, -1) < 0) continue;
    // The pipe is looked at before the listening socket, so stopping wins over a connection that
    // is still pending.
    if (attente[1].revents != 0) return;
    const int fd = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(verrou_);
    if (arret_) {
      ::close(fd);
      return;
    }
    connexions_.push_back(fd);
    fils_.emplace_back([this, fd] { servir(fd); });
  }
}

// Queued replies go first, in order, then the responder, then a 404. With one queued reply and no
// responder, the first request gets that reply and the second a 404. The request is recorded
// before its answer is sent, so a client that has its answer will find it in requetes().
ReponseScriptee ServeurTest::choisir(const RequeteRecue& requete) {
  std::shared_ptr<std::function<ReponseScriptee(const RequeteRecue&)>> f;
  {
    std::lock_guard<std::mutex> l(verrou_);
    recues_.push_back(requete);
    if (!file_.empty()) {
      ReponseScriptee r = std::move(file_.front());
      file_.pop_front();
      return r;
    }
    f = repondeur_;
  }
  // Called without the lock, so the responder may itself use ajouter() or requetes(), and a slow
  // one does not hold up other connections.
  if (f && *f) return (*f)(requete);
  return ReponseScriptee(404);
}

void ServeurTest::servir(int fd) {
  SSL* ssl = nullptr;
  auto lire = [&](char* tampon, int taille) -> int {
    return ssl != nullptr ? SSL_read(ssl, tampon, taille) : static_cast<int>(::recv(fd, tampon, taille, 0));
  };
  // Takes `verrou_`, so the caller must not hold it. Closing and unregistering under the same lock
  // keeps the destructor from shutting down a number the kernel has since given to another
  // descriptor.
  auto finir = [&] {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    std::lock_guard<std::mutex> l(verrou_);
    ::close(fd);
    connexions_.erase(std::remove(connexions_.begin(), connexions_.end(), fd), connexions_.end());
  };
  if (contexte_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(contexte_));
    SSL_set_fd(ssl, fd);
    // The handshake fails when, for instance, the client rejects the certificate; the connection
    // then ends without a recorded request.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      return finir();
    }
  }

  // The request head, then the body its Content-Length announces.
  std::string recu;
  char tampon[16384];
  std::size_t fin_tete;
  // The head may arrive in several reads, and the last one may already hold the start of the body.
  while ((fin_tete = recu.find("\r\n\r\n")) == std::string::npos) {
    const int n = lire(tampon, sizeof tampon);
    if (n <= 0) return finir();
    recu.append(tampon, static_cast<std::size_t>(n));
  }
  RequeteRecue requete;
  // A view into `recu`, which must stay unchanged while the head is parsed. The closing blank line
  // is left out, so the last header has no line end after it and the loop below stops there.
  std::string_view tete(recu.data(), fin_tete);
  std::size_t fin_ligne = tete.find("\r\n");
  std::string_view ligne = tete.substr(0, fin_ligne);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4: "/a".
  const std::size_t espace1 = ligne.find(' '), espace2 = ligne.rfind(' ');
  requete.methode = std::string(ligne.substr(0, espace1));
  requete.chemin = std::string(ligne.substr(espace1 + 1, espace2 - espace1 - 1));
  std::size_t longueur_corps = 0;
  while (fin_ligne != std::string_view::npos) {
    const std::size_t debut = fin_ligne + 2;
    fin_ligne = tete.find("\r\n", debut);
    std::string_view l = tete.substr(debut,
                                     fin_ligne == std::string_view::npos ? std::string_view::npos : fin_ligne - debut);
    const std::size_t deux_points = l.find(':');
    if (deux_points == std::string_view::npos) continue;
    std::string_view valeur = l.substr(deux_points + 1);
    while (!valeur.empty() && valeur.front() == ' ') valeur.remove_prefix(1);
    requete.entetes.emplace_back(std::string(l.substr(0, deux_points)), std::string(valeur));
    if (egal_casse(l.substr(0, deux_points), "content-length")) longueur_corps = std::stoul(std::string(valeur));
  }
  // Starts with the body bytes that came along with the head; the loop then reads only what is
  // still lacking.
  requete.corps = recu.substr(fin_tete + 4);
  while (requete.corps.size() < longueur_corps) {
    const int n = lire(tampon, sizeof tampon);
    if (n <= 0) return finir();
    requete.corps.append(tampon, static_cast<std::size_t>(n));
  }

  const ReponseScriptee reponse = choisir(requete);
  std::string entetes = "HTTP/1.1 " + std::to_string(reponse.statut) + " " + raison(reponse.statut) + "\r\n";
  bool longueur_donnee = false;
  for (const auto& [nom, valeur] : reponse.entetes) {
    entetes += nom + ": " + valeur + "\r\n";
    longueur_donnee = longueur_donnee || egal_casse(nom, "content-length");
  }
  // A blocked reply without a body announces 1000 bytes, so the client has something to wait for.
  // Otherwise the full size is announced, even for a cut reply: a 10-byte body announces 10 and
  // sends 5.
  const std::size_t annoncee = reponse.fin == ReponseScriptee::Fin::bloquee && reponse.corps.empty()
                                   ? 1000
                                   : reponse.corps.size();
  // A Content-Length given by the script is kept as it is, which lets a test announce a size of
  // its choice.
  if (!longueur_donnee) entetes += "Content-Length: " + std::to_string(annoncee) + "\r\n";
  entetes += "Connection: close\r\n\r\n";
  if (!ecrire_tout(ssl, fd, entetes)) return finir();
  switch (reponse.fin) {
    case ReponseScriptee::Fin::complete: ecrire_tout(ssl, fd, reponse.corps); break;
    case ReponseScriptee::Fin::coupee:
      ecrire_tout(ssl, fd, std::string_view(reponse.corps).substr(0, reponse.corps.size() / 2));
      break;
    // Only the head has been sent; the connection stays open until the destructor raises the flag.
    // The predicate covers a flag raised before the wait began, and the inner scope releases the
    // lock before finir() takes it.
    case ReponseScriptee::Fin::bloquee: {
      std::unique_lock<std::mutex> l(verrou_);
      arret_cv_.wait(l, [this] { return arret_; });
      break;
    }
  }
  finir();
}

// --- ports that do not answer -------------------------------------------------------------

PortMuet::PortMuet() {
  // Listens but never accepts: the kernel completes connections into the backlog, so a client
  // connects and then waits for an answer that does not come.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse) != 0 || ::listen(fd_, 16) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  socklen_t longueur = sizeof adresse;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&adresse), &longueur);
  port_ = ntohs(adresse.sin_port);
}

PortMuet::~PortMuet() { ::close(fd_); }

int port_ferme() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in adresse{};
  adresse.sin_family = AF_INET;
  adresse.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&adresse), sizeof adresse);
  // The port has to be read while the socket is still open; once closed, the number is no longer
  // reserved.
  socklen_t longueur = sizeof adresse;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&adresse), &longueur);
  ::close(fd);  // bound but never listened on: the port is free and refuses
  return ntohs(adresse.sin_port);
}

}  // namespace plateforme::essai

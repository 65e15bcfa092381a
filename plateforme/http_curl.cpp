// The HTTP client over libcurl: one easy handle per exchange, nothing shared
// between exchanges (no connection, cookie or DNS cache outlives a call).
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "noyau/fils.h"
#include "plateforme/http.h"

namespace plateforme {

std::optional<std::string> ReponseHttp::entete(const std::string& nom) const {
  auto egal = [&](const std::string& autre) {
    // Giving both ends compares lengths as well, so a name that is merely a prefix does not match.
    return std::equal(nom.begin(), nom.end(), autre.begin(), autre.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  };
  for (const auto& [n, v] : entetes)
    if (egal(n)) return v;
  return std::nullopt;
}

namespace {

struct LibererHandle {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct LibererListe {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Refuses bytes 0x00 to 0x1F, tab included, and 0x7F. Bytes from 0x80 up pass, so UTF-8 text is
// accepted; the unsigned cast keeps them from looking negative.
bool sans_controle(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// Whether the address names the https scheme (any case), as libcurl reads it.
bool https(std::string_view url) {
  constexpr std::string_view schema = "https://";
  return url.size() >= schema.size() && std::equal(schema.begin(), schema.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// What the callbacks of one exchange share.
struct Echange {
  // Borrowed, like the handle: both outlive the exchange because `envoyer` blocks until it ends.
  const RequeteHttp* requete = nullptr;
  CURL* handle = nullptr;
  ReponseHttp reponse;
  bool entetes_recus = false;
  bool trop_gros = false;
  bool rappel_interrompu = false;  // ours threw: the exchange stopped there

  // libcurl's callbacks: what ours throw must not unwind through libcurl,
  // which would be left half way through the transfer. The exchange stops
  // there (0 taken) and fails.
  static std::size_t entete(char* donnees, std::size_t taille, std::size_t n, void* moi) {
    auto* e = static_cast<Echange*>(moi);
    std::size_t pris = 0;
    // `pris` stays 0 if the reader throws, which libcurl takes as a refusal of the data. The flag
    // is or-ed so that a later callback cannot clear it.
    e->rappel_interrompu |= !noyau::rappel_protege("http : en-tête",
                                                   [&] { pris = e->lire_entete(donnees, taille, n); });
    return pris;
  }

  static std::size_t corps(char* donnees, std::size_t taille, std::size_t n, void* moi) {
    auto* e = static_cast<Echange*>(moi);
    std::size_t pris = 0;
    e->rappel_interrompu |= !noyau::rappel_protege("http : corps", [&] { pris = e->lire_corps(donnees, taille, n); });
    return pris;
  }

  std::size_t lire_entete(char* donnees, std::size_t taille, std::size_t n) {
    Echange* e = this;
    // libcurl passes one header line at a time, not zero-terminated, hence the explicit length.
    std::string_view ligne(donnees, taille * n);
    while (!ligne.empty() && (ligne.back() == '\n' || ligne.back() == '\r')) ligne.remove_suffix(1);
    if (ligne.starts_with("HTTP/")) {
      // A new status line (after an interim 1xx reply): start over.
      e->reponse.entetes.clear();
    } else if (ligne.empty()) {
      // An empty line closes a header block. Below 200 it was an interim reply, and the final
      // status line is still to come.
      long statut = 0;
      curl_easy_getinfo(e->handle, CURLINFO_RESPONSE_CODE, &statut);
      if (statut >= 200) {
        // Recorded before `sur_entetes` runs, so an exchange it refuses is still reported as
        // having received its headers.
        e->entetes_recus = true;
        e->reponse.statut = statut;
        const bool echec = e->requete->statut_erreur_echec && statut >= 400;
        if (e->requete->sur_entetes && !echec && !e->requete->sur_entetes(statut, e->reponse.entetes)) return 0;
      }
    } else if (auto deux_points = ligne.find(':'); deux_points != ligne.npos) {
      // Cut at the first colon, since a value may hold others: "Content-Type: text/html" gives
      // "Content-Type" and "text/html".
      std::string_view valeur = ligne.substr(deux_points + 1);
      while (!valeur.empty() && (valeur.front() == ' ' || valeur.front() == '\t')) valeur.remove_prefix(1);
      e->reponse.entetes.emplace_back(std::string(ligne.substr(0, deux_points)), std::string(valeur));
    }
    // Any count other than the full length makes libcurl abort the transfer.
    return taille * n;
  }

  std::size_t lire_corps(char* donnees, std::size_t taille, std::size_t n) {
    Echange* e = this;
    const std::size_t longueur = taille * n;
    if (e->requete->recevoir) return e->requete->recevoir(donnees, longueur) ? longueur : 0;
    // Tested before appending, so the body held never passes the cap. With a cap of 10 and 8 bytes
    // held, 2 more are accepted and 3 more stop the exchange.
    if (e->reponse.corps.size() + longueur > e->requete->taille_max) {
      e->trop_gros = true;
      return 0;
    }
    e->reponse.corps.append(donnees, longueur);
    return longueur;
  }
};

class ClientCurl final : public ClientHttp {
 public:
  explicit ClientCurl(std::optional<std::string> ca) : ca_(std::move(ca)) {
    // libcurl's global setup must run once per process, before any handle; the flag covers clients
    // built from several threads.
    static std::once_flag une_fois;
    std::call_once(une_fois, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  // Checks the request, sets up a fresh handle, runs the transfer while the callbacks fill
  // `echange`, then turns the outcome into a reply or a failure. Failures in these steps are
  // returned as an `EchecHttp`, not thrown.
  ResultatHttp envoyer(const RequeteHttp& requete) override {
    for (const auto& [nom, valeur] : requete.entetes)
      if (!sans_controle(nom) || !sans_controle(valeur) || nom.empty())
        return EchecHttp{"invalid request header", false, 0, false, false};
    // Also catches an embedded zero byte, at which c_str() would cut the address short.
    if (!sans_controle(requete.url)) return EchecHttp{"invalid URL", false, 0, false, false};

    std::unique_ptr<CURL, LibererHandle> handle(curl_easy_init());
    if (!handle) return EchecHttp{"curl_easy_init failed", false, 0, false, false};
    CURL* h = handle.get();
    Echange echange;
    echange.requete = &requete;
    echange.handle = h;

    char tampon_erreur[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, tampon_erreur);
    curl_easy_setopt(h, CURLOPT_URL, requete.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, requete.http_permis ? "https,http" : "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http only ever reaches this machine (the user's local webhook):
    // a proxy from the environment would carry the body off it, in clear.
    // https keeps the environment's proxy.
    if (!https(requete.url)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // libcurl reads 0 as no limit at all, so a zero or negative limit becomes 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, requete.limite.count())));
    if (requete.vitesse_min > 0 && requete.duree_lente.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, requete.vitesse_min);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(requete.duree_lente.count()));
    }
    // Makes libcurl fail with CURLE_HTTP_RETURNED_ERROR from status 400 up, which the end of this
    // method relies on.
    if (requete.statut_erreur_echec) curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, beyond being signed by a known
    // authority.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_->c_str());
      // Clears the default certificate directory, which would otherwise be consulted alongside the
      // given file.
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quillora");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Echange::entete);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &echange);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Echange::corps);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &echange);

    std::unique_ptr<curl_slist, LibererListe> liste;
    auto ajouter = [&](const std::string& ligne) {
      curl_slist* nouvelle = curl_slist_append(liste.get(), ligne.c_str());
      if (nouvelle != nullptr) {
        (void)liste.release();
        // Append returns the head of the list, usually the one already owned. Without the release
        // above, reset would free the list it is about to keep. On null, the old list stays owned
        // as it was.
        liste.reset(nouvelle);
      }
    };
    // libcurl reads "Name:" as an order to remove a header; "Name;" is its form for sending one
    // with an empty value.
    for (const auto& [nom, valeur] : requete.entetes) ajouter(valeur.empty() ? nom + ";" : nom + ": " + valeur);
    // The body goes out at once, without waiting for a "100 Continue".
    ajouter("Expect:");
    // The list is not copied, so `liste` has to live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, liste.get());

    if (requete.corps) {
      // The explicit size lets the body contain zero bytes. The data is not copied either; it
      // stays in `requete` throughout the call.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requete.corps->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, requete.corps->data());
    }
    // Setting the body already selected POST, so a POST with a body needs nothing more. A PUT with
    // a body keeps that upload and just has its verb replaced, as does a GET with a body.
    if (requete.methode == "GET" && !requete.corps) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (requete.methode == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (requete.methode != "POST" || !requete.corps) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, requete.methode.c_str());
    }

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OK) return std::move(echange.reponse);

    EchecHttp echec;
    // The buffer holds the detailed text when libcurl wrote one; otherwise the general text for
    // the code is used. The two cases below replace it, because libcurl itself sees just a
    // callback that refused data.
    echec.message = tampon_erreur[0] != '\0' ? std::string(tampon_erreur) : curl_easy_strerror(code);
    if (echange.trop_gros) echec.message = "reply body larger than " + std::to_string(requete.taille_max) + " bytes";
    if (echange.rappel_interrompu) echec.message = "the reply could not be taken in";
    echec.entetes_recus = echange.entetes_recus;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
      // The failure status is known even though curl stopped at the headers.
      long statut = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &statut);
      echec.entetes_recus = true;
      echange.reponse.statut = statut;
    }
    // Stays 0 when the failure came before the final headers, for instance when the connection was
    // refused.
    echec.statut = echec.entetes_recus ? echange.reponse.statut : 0;
    echec.trop_gros = echange.trop_gros;
    // libcurl uses this one code for both the overall limit and the low-speed limit.
    echec.limite_depassee = code == CURLE_OPERATION_TIMEDOUT;
    return echec;
  }

 private:
  // When empty, libcurl's default trust store stays in effect.
  std::optional<std::string> ca_;
};

}  // namespace

std::unique_ptr<ClientHttp> client_http_curl(std::optional<std::string> ca_fichier) {
  return std::make_unique<ClientCurl>(std::move(ca_fichier));
}

}  // namespace plateforme

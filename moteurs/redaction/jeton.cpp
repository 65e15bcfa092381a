/*
 * Obtains the Google access token for a service account, reusing the cached one while enough of
 * its life remains. On a miss, the account's claims are signed with its RSA key, the signed
 * assertion is posted to the account's own token address, and the reply's token is cached with an
 * absolute expiry. One clock reading serves the cache test, the claims and the new expiry.
 * Failures return before the cache is written, so the previous entry stays as it was.
 */
#include "moteurs/redaction/jeton.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>

#include "noyau/json.h"

namespace moteurs::redaction {

namespace json = noyau::json;

namespace {

// The exchange is bounded of its own, inside the drafting call's budget.
constexpr std::chrono::seconds limite_echange{30};
// In seconds. The comparison is strict: at time 1000 a cached token expiring at 1300 is renewed,
// one expiring at 1301 is reused.
constexpr std::uint64_t marge = 300;

struct LibererBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LibererCle {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct LibererContexte {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reports the newest entry of OpenSSL's per-thread error queue, or `defaut` when it is empty, then
// empties the queue so that a later failure cannot report this one.
std::string erreur_openssl(const char* defaut) {
  const unsigned long code = ERR_peek_last_error();
  std::string m = defaut;
  if (code != 0) {
    char tampon[256];
    ERR_error_string_n(code, tampon, sizeof tampon);
    m = tampon;
  }
  ERR_clear_error();
  return m;
}

// Unpadded, as JWT segments require: one leftover byte gives two characters, two give three. "M"
// (0x4D) becomes n = 0x4D0000, indices 19 and 16, hence "TQ".
std::string base64url(std::string_view octets) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string s;
  std::size_t i = 0;
  // Without the cast, a byte from 0x80 up could be sign-extended and overwrite its neighbours'
  // bits in `n`.
  auto octet = [&](std::size_t k) { return static_cast<unsigned char>(octets[k]); };
  for (; i + 2 < octets.size(); i += 3) {
    const unsigned n = (octet(i) << 16) | (octet(i + 1) << 8) | octet(i + 2);
    s += alphabet[(n >> 18) & 63];
    s += alphabet[(n >> 12) & 63];
    s += alphabet[(n >> 6) & 63];
    s += alphabet[n & 63];
  }
  if (const std::size_t reste = octets.size() - i; reste > 0) {
    const unsigned n = (octet(i) << 16) | (reste == 2 ? octet(i + 1) << 8 : 0);
    s += alphabet[(n >> 18) & 63];
    s += alphabet[(n >> 12) & 63];
    if (reste == 2) s += alphabet[(n >> 6) & 63];
  }
  return s;
}

// application/x-www-form-urlencoded: unreserved characters as they are.
std::string encoder_formulaire(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  for (char c : s) {
    // Unsigned so that both nibbles stay valid indices into `hex`; ':' (0x3A) becomes "%3A".
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      r += c;
    } else {
      r += '%';
      r += hex[u >> 4];
      r += hex[u & 15];
    }
  }
  return r;
}

}  // namespace

noyau::Resultat<std::string> assertion_jwt(const CompteService& compte, std::int64_t maintenant) {
  const std::string& pem = compte.private_key;
  std::unique_ptr<BIO, LibererBio> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // Drops errors left by earlier OpenSSL work on this thread, which would otherwise be blamed on
  // this key.
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY, LibererCle> cle(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                                : nullptr);
  if (!cle) return noyau::Erreur{"clé du compte de service illisible : " + erreur_openssl("no PEM private key")};
  // The header below announces RS256, and a key of another type could sign without matching it.
  if (EVP_PKEY_base_id(cle.get()) != EVP_PKEY_RSA)
    return noyau::Erreur{"clé du compte de service illisible : the private key is not an RSA key"};

  const std::string entete = base64url(R"({"typ":"JWT","alg":"RS256"})");
  const json::Valeur revendications = json::valeur_objet({
      {"iss", json::valeur_texte(compte.client_email)},
      {"scope", json::valeur_texte(portee_cloud)},
      {"aud", json::valeur_texte(compte.token_uri)},
      {"iat", json::valeur_entier(maintenant)},
      {"exp", json::valeur_entier(maintenant + 3600)},
  });
  const std::string signe = entete + "." + base64url(json::ecrire_trie(revendications));

  std::unique_ptr<EVP_MD_CTX, LibererContexte> ctx(EVP_MD_CTX_new());
  std::size_t taille = 0;
  // With a null buffer this call only gives the largest signature size; the second call signs and
  // sets the real length, hence the later resize.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, cle.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &taille, reinterpret_cast<const unsigned char*>(signe.data()), signe.size()) !=
          1)
    return noyau::Erreur{erreur_openssl("RS256 signing failed")};
  std::string signature(taille, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &taille,
                     reinterpret_cast<const unsigned char*>(signe.data()), signe.size()) != 1)
    return noyau::Erreur{erreur_openssl("RS256 signing failed")};
  signature.resize(taille);
  return signe + "." + base64url(signature);
}

noyau::Resultat<std::string> jeton_vertex(const CompteService& compte, const Moyens& m) {
  const auto maintenant = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(m.horloge->date().time_since_epoch()).count());
  // A clock before 1970 counts as 0. Cast directly, -1 would wrap to 299 once `marge` is added,
  // and expired tokens would pass as fresh.
  const auto maintenant_u = static_cast<std::uint64_t>(std::max<std::int64_t>(0, maintenant));
  if (auto j = m.jeton->lire(); j && j->expiration > maintenant_u + marge) return j->valeur;

  auto assertion = assertion_jwt(compte, maintenant);
  if (!assertion) return noyau::Erreur{assertion.message()};

  // The signed assertion goes to no other scheme than https.
  if (!compte.token_uri.starts_with("https://"))
    return noyau::Erreur{"jeton Google refusé : token_uri is not an https address"};
  plateforme::RequeteHttp requete;
  requete.methode = "POST";
  requete.url = compte.token_uri;
  requete.limite = limite_echange;
  requete.statut_erreur_echec = true;
  requete.entetes.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  requete.corps = "grant_type=" + encoder_formulaire("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                  "&assertion=" + encoder_formulaire(*assertion);
  auto client = m.client();
  plateforme::ResultatHttp resultat = client->envoyer(requete);
  // An oversized reply, or a failure after headers with a status under 400, is not a refusal and
  // keeps its bare message. A 401 or a connection that got no headers takes the prefix.
  if (!resultat.ok() && !resultat.echec().trop_gros &&
      !(resultat.echec().entetes_recus && resultat.echec().statut < 400))
    return noyau::Erreur{"jeton Google refusé : " + resultat.echec().message};
  if (!resultat.ok()) return noyau::Erreur{resultat.echec().message};

  auto reponse = json::analyser(resultat.reponse().corps, "token reply");
  if (!reponse) return noyau::Erreur{reponse.message()};
  const json::Valeur* jeton = json::membre(*reponse, "access_token");
  if (jeton == nullptr || jeton->sorte != json::Valeur::Sorte::texte || !identifiant_sain(jeton->texte))
    return noyau::Erreur{"pas de jeton Google"};
  // Kept when `expires_in` is absent or is not an unsigned number, such as a quoted "3599".
  std::uint64_t duree = 3600;
  if (const json::Valeur* e = json::membre(*reponse, "expires_in");
      e != nullptr && e->sorte == json::Valeur::Sorte::non_signe)
    duree = e->non_signe;
  // Saturates instead of wrapping: at time 1000, a duration of UINT64_MAX would otherwise give
  // 999, already expired.
  const std::uint64_t expiration = duree > UINT64_MAX - maintenant_u ? UINT64_MAX : maintenant_u + duree;
  m.jeton->remplacer({jeton->texte, expiration});
  return jeton->texte;
}

}  // namespace moteurs::redaction

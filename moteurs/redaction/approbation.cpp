/*
 * Asks the relay about an account's team and webhook, keeps the answer in a private cache file,
 * and passes on an administrator's decision. A consultation stores the account reply first, then
 * registers the local address if it differs and stores that second reply in the same way. Cache
 * reads go through one keyless reader, on top of which the keyed one compares digests. Cache
 * trouble does not surface as an error: a failed write is ignored and a failed read gives no
 * record.
 */
#include "moteurs/redaction/approbation.h"

#include <openssl/evp.h>

#include "moteurs/redaction/relais.h"
#include "noyau/fichiers.h"
#include "noyau/texte.h"

namespace moteurs::redaction {

namespace json = noyau::json;
using Sorte = json::Valeur::Sorte;

namespace {

// One table serves both writing and reading, so the JSON names cannot drift apart. A field added
// to `Approbation` must be listed here or it is not cached.
const std::vector<json::Champ<Approbation>>& champs_approbation() {
  static const std::vector<json::Champ<Approbation>> champs = {
      json::champ<&Approbation::cle>("cle"),     json::champ<&Approbation::equipe>("equipe"),
      json::champ<&Approbation::admin>("admin"), json::champ<&Approbation::adresse>("adresse"),
      json::champ<&Approbation::etat>("etat"),   json::champ<&Approbation::vu>("vu"),
  };
  return champs;
}

}  // namespace

std::string empreinte_sha256(std::string_view octets) {
  unsigned char somme[EVP_MAX_MD_SIZE];
  unsigned int taille = 0;
  EVP_Digest(octets.data(), octets.size(), somme, &taille, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string s;
  // High half of the byte first: 0xAF gives "af", and the 32 bytes of SHA-256 give 64 digits.
  for (unsigned int i = 0; i < taille; ++i) {
    s += hex[somme[i] >> 4];
    s += hex[somme[i] & 15];
  }
  return s;
}

noyau::Resultat<Approbation> enregistrer_approbation(const std::filesystem::path& cache, const std::string& cle,
                                                     const json::Valeur& reponse, std::int64_t vu) {
  // Tested before anything is written, so that a bad reply cannot replace a good record.
  if (reponse.sorte != Sorte::objet) return noyau::Erreur{reponse_illisible};
  Approbation a;
  a.cle = empreinte_sha256(cle);
  const json::Valeur* equipe = json::membre(reponse, "equipe");
  // Being in a team means that `equipe` is an object; null or absent means no team. The other
  // fields keep their defaults, false or empty, when the reply lacks them or gives another type.
  a.equipe = equipe != nullptr && equipe->sorte == Sorte::objet;
  if (const json::Valeur* admin = equipe != nullptr ? json::membre(*equipe, "admin") : nullptr;
      admin != nullptr && admin->sorte == Sorte::booleen)
    a.admin = admin->booleen;
  if (const json::Valeur* webhook = json::membre(reponse, "webhook")) {
    if (const json::Valeur* v = json::membre(*webhook, "adresse"); v != nullptr && v->sorte == Sorte::texte)
      a.adresse = v->texte;
    if (const json::Valeur* v = json::membre(*webhook, "etat"); v != nullptr && v->sorte == Sorte::texte)
      a.etat = v->texte;
  }
  a.vu = vu;

  json::Ecrivain e(json::Ecrivain::Mise::compacte);
  json::ecrire_enregistrement(e, a, champs_approbation());
  (void)noyau::ecrire_fichier_prive(cache, e.resultat());
  return a;
}

std::optional<Approbation> lire_approbation(const std::filesystem::path& cache, const std::string& cle) {
  auto lu = lire_approbation_sans_cle(cache);
  // A record left by another key is treated as absent, but its file stays in place until the next
  // successful reply overwrites it.
  if (!lu || lu->cle != empreinte_sha256(cle)) return std::nullopt;
  return lu;
}

std::optional<Approbation> lire_approbation_sans_cle(const std::filesystem::path& cache) {
  auto texte = noyau::lire_texte_utf8(cache);
  // A file that cannot be read and one that does not exist are treated alike.
  if (!texte || !texte->has_value()) return std::nullopt;
  auto lu = json::lire_document<Approbation>(**texte, "struct Approbation", [&](const json::Valeur& v) {
    if (v.sorte != Sorte::objet) json::type_invalide(v, "struct Approbation");
    return json::lire_enregistrement(v, "struct Approbation", champs_approbation(), 0);
  });
  if (!lu) return std::nullopt;
  return std::move(*lu);
}

noyau::Resultat<Approbation> consulter_compte(const AccesRelais& acces, const std::filesystem::path& cache,
                                              const std::string& adresse_locale, std::int64_t maintenant,
                                              const Moyens& m) {
  auto compte = requete_relais(acces, "/v1/compte", std::nullopt, 8, m);
  if (!compte) return noyau::Erreur{compte.message()};
  // Cached before the address is registered, so the account's state is kept even if the second
  // request fails.
  auto a = enregistrer_approbation(cache, acces.cle, *compte, maintenant);
  if (!a) return a;
  const std::string locale = noyau::texte::rogner(adresse_locale);
  // Both sides must match exactly after the local one is trimmed. An empty local address is sent
  // too when the relay holds one.
  if (a->equipe && locale != a->adresse) {
    auto webhook = requete_relais(acces, "/v1/webhook", json::valeur_objet({{"adresse", json::valeur_texte(locale)}}),
                                  8, m);
    if (!webhook) return noyau::Erreur{webhook.message()};
    // The record is rebuilt from this reply alone, so team and administrator status come from it
    // and not from the first one.
    return enregistrer_approbation(cache, acces.cle, *webhook, maintenant);
  }
  return a;
}

// The cache is not touched: the decision concerns a member's address, while the cached record
// describes the caller's own account.
noyau::Resultat<json::Valeur> decider_webhook_membre(const AccesRelais& acces, std::int64_t compte,
                                                     const std::string& adresse, bool approuver, const Moyens& m) {
  const json::Valeur corps = json::valeur_objet({
      {"adresse", json::valeur_texte(adresse)},
      {"compte", json::valeur_entier(compte)},
      {"decision", json::valeur_texte(approuver ? "approuver" : "refuser")},
  });
  return requete_relais(acces, "/v1/equipe/webhooks", corps, 30, m);
}

}  // namespace moteurs::redaction

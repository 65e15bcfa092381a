/*
 * Looks for a newer version, downloads its archive, checks it and passes it to the installer. The
 * manifest read over https only announces a version, an address and a signature; the archive
 * reaches the installer once its signature, its signed comment and the version named in that
 * comment have been checked. Two paths lead there: a request for an immediate install, and a
 * background loop that tries an install on its first pass and otherwise offers the version.
 * Results travel as noyau::Resultat, and what the user sees goes through the callbacks of
 * ServicesMaj.
 */
#include "app/coquille/maj.h"

#include <sodium.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "noyau/json.h"
#include "noyau/texte.h"

namespace app {

using noyau::Erreur;
using noyau::json::Valeur;

namespace {

struct Version {
  std::uint64_t nombres[3] = {0, 0, 0};
  std::string avant;  // pre-release, empty for a release
};

std::optional<Version> lire_version(std::string_view v) {
  Version r;
  const auto tiret = v.find_first_of("-+");
  std::string_view noyau_v = v.substr(0, tiret);
  if (tiret != std::string_view::npos && v[tiret] == '-') {
    auto fin = v.find('+', tiret);
    r.avant = std::string(v.substr(tiret + 1, fin == std::string_view::npos ? fin : fin - tiret - 1));
    if (r.avant.empty()) return std::nullopt;
  }
  for (int i = 0; i < 3; ++i) {
    const auto point = noyau_v.find('.');
    // Refuses a missing dot after the first two numbers and an extra dot after the third.
    if ((i < 2) == (point == std::string_view::npos)) return std::nullopt;
    std::string_view morceau = noyau_v.substr(0, point);
    // Eighteen digits at most always fit in 64 bits, so std::stoull below cannot overflow and
    // throw.
    if (morceau.empty() || morceau.size() > 18) return std::nullopt;
    for (char c : morceau)
      if (c < '0' || c > '9') return std::nullopt;
    r.nombres[i] = std::stoull(std::string(morceau));
    noyau_v = point == std::string_view::npos ? std::string_view{} : noyau_v.substr(point + 1);
  }
  return r;
}

// Empty text decodes to nothing usable: refused here, since an empty output
// buffer has no storage and libsodium takes only real pointers.
std::optional<std::vector<std::uint8_t>> base64(std::string_view texte) {
  if (texte.empty()) return std::nullopt;
  // Decoded bytes are fewer than their base64 characters, so the text's size is enough; n then
  // gives the real length. With no end pointer passed, libsodium fails on trailing characters it
  // cannot decode instead of stopping there quietly.
  std::vector<std::uint8_t> sortie(texte.size());
  std::size_t n = 0;
  if (sodium_base642bin(sortie.data(), sortie.size(), texte.data(), texte.size(), " \r\n", &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  sortie.resize(n);
  return sortie;
}

// Drops empty lines and a final carriage return, so callers can index the lines by position
// whichever line ending was used.
std::vector<std::string> lignes(std::string_view texte) {
  std::vector<std::string> r;
  for (auto& l : noyau::texte::lignes(texte)) {
    std::string s = l;
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (!s.empty()) r.push_back(std::move(s));
  }
  return r;
}

bool https(std::string_view url) { return url.starts_with("https://"); }

// The version a signed trusted comment names ("version:0.2.0" among its
// words).
std::optional<std::string> version_signee(std::string_view commentaire) {
  std::size_t i = 0;
  while (i < commentaire.size()) {
    auto fin = commentaire.find_first_of(" \t", i);
    std::string_view mot = commentaire.substr(i, fin == std::string_view::npos ? fin : fin - i);
    if (mot.starts_with("version:")) return std::string(mot.substr(8));
    if (fin == std::string_view::npos) break;
    // Two separators in a row give an empty word, which is passed over like any other word that
    // does not match.
    i = fin + 1;
  }
  return std::nullopt;
}

}  // namespace

// Numbers are compared as numbers, so 0.10.0 is above 0.9.0. With equal numbers a release ranks
// above its pre-releases: 0.2.0-rc1 comes before 0.2.0. None when either text is not a version,
// which callers must not take for equality.
std::optional<int> comparer_versions(std::string_view a, std::string_view b) {
  auto va = lire_version(a);
  auto vb = lire_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (va->nombres[i] != vb->nombres[i]) return va->nombres[i] < vb->nombres[i] ? -1 : 1;
  if (va->avant == vb->avant) return 0;
  if (va->avant.empty()) return 1;
  if (vb->avant.empty()) return -1;
  return va->avant < vb->avant ? -1 : 1;
}

noyau::Resultat<MiseAJour> lire_manifeste(std::string_view texte) {
  auto arbre = noyau::json::analyser(texte, "manifeste de mise à jour");
  if (!arbre) return Erreur{arbre.message()};
  // The pointers returned by these two lambdas point into arbre and hold only while it lives; the
  // result below copies the strings. A null or a value of the wrong kind gives null, so the
  // lookups chain without a test at each step.
  auto membre = [](const Valeur& v, std::string_view cle) -> const Valeur* {
    if (v.sorte != Valeur::Sorte::objet) return nullptr;
    for (auto& [k, m] : v.membres)
      if (k == cle) return &m;
    return nullptr;
  };
  auto texte_de = [&](const Valeur* v, std::string_view cle) -> const std::string* {
    const Valeur* m = v ? membre(*v, cle) : nullptr;
    return m && m->sorte == Valeur::Sorte::texte ? &m->texte : nullptr;
  };
  const std::string* version = texte_de(&*arbre, "version");
  const Valeur* plateformes = membre(*arbre, "platforms");
  const Valeur* entree = plateformes ? membre(*plateformes, PLATEFORME_MAJ) : nullptr;
  const std::string* url = texte_de(entree, "url");
  const std::string* signature = texte_de(entree, "signature");
  if (!version || !url || !signature)
    return Erreur{"manifeste de mise à jour incomplet pour " + std::string(PLATEFORME_MAJ)};
  // Anyone answering the manifest's address can send an empty one.
  if (signature->empty()) return Erreur{"signature du manifeste illisible"};
  // The manifest carries the whole signature file in base64. This removes that outer layer only;
  // verifier_signature decodes the lines inside.
  auto sig = base64(*signature);
  if (!sig) return Erreur{"signature du manifeste illisible"};
  return MiseAJour{*version, *url, std::string(sig->begin(), sig->end())};
}

// Checks two signatures with one key: the first covers the archive, the second covers the first
// signature and the trusted comment. The comment is returned only when both hold, so the caller
// may rely on the version it names.
noyau::Resultat<std::string> verifier_signature(std::string_view archive, std::string_view signature,
                                                std::string_view cle_publique) {
  if (sodium_init() < 0) return Erreur{"libsodium indisponible"};
  // The public key: base64 of the key file, whose second line is the key.
  auto fichier_cle = base64(cle_publique);
  if (!fichier_cle) return Erreur{"clé publique illisible"};
  auto lignes_cle = lignes(std::string_view(reinterpret_cast<const char*>(fichier_cle->data()), fichier_cle->size()));
  auto cle = lignes_cle.empty() ? std::nullopt : base64(lignes_cle.back());
  // 42 bytes: two letters for the algorithm, eight for the key's identifier, then the 32-byte
  // Ed25519 key.
  if (!cle || cle->size() != 42 || (*cle)[0] != 'E' || (*cle)[1] != 'd') return Erreur{"clé publique illisible"};

  auto l = lignes(signature);
  // Expected lines: an untrusted comment, which is not read, the archive's signature, the trusted
  // comment, and the global signature.
  if (l.size() < 4 || !l[2].starts_with("trusted comment: ")) return Erreur{"signature illisible"};
  auto sig = base64(l[1]);
  auto globale = base64(l[3]);
  if (!sig || sig->size() != 74 || !globale || globale->size() != crypto_sign_BYTES)
    return Erreur{"signature illisible"};
  // Compares the eight identifier bytes, so a signature from another key gets its own message
  // rather than a plain failed check.
  if (!std::equal(cle->begin() + 2, cle->begin() + 10, sig->begin() + 2))
    return Erreur{"signature faite avec une autre clé"};

  const std::uint8_t* pk = cle->data() + 10;
  const std::uint8_t* s = sig->data() + 10;
  const auto* octets = reinterpret_cast<const unsigned char*>(archive.data());
  int ok = -1;
  // "ED" signs the 64-byte BLAKE2b hash of the archive, "Ed" the archive itself. The letters must
  // choose the matching check, since a signature of one form does not verify as the other.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    unsigned char empreinte[crypto_generichash_BYTES_MAX];
    crypto_generichash(empreinte, sizeof empreinte, octets, archive.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(s, empreinte, sizeof empreinte, pk);
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    ok = crypto_sign_verify_detached(s, octets, archive.size(), pk);
  } else {
    return Erreur{"algorithme de signature inconnu"};
  }
  if (ok != 0) return Erreur{"signature de l'archive invalide"};

  // 17 is the length of "trusted comment: ". The signed bytes are the 64 of the signature followed
  // by the comment without that prefix, in this order.
  const std::string commentaire = l[2].substr(17);
  std::vector<unsigned char> signe(s, s + crypto_sign_BYTES);
  signe.insert(signe.end(), commentaire.begin(), commentaire.end());
  if (crypto_sign_verify_detached(globale->data(), signe.data(), signe.size(), pk) != 0)
    return Erreur{"commentaire signé de l'archive invalide"};
  return commentaire;
}

// An empty optional means nothing newer, distinct from an error. The version found here is only
// the manifest's word; telecharger compares it with the signed one.
noyau::Resultat<std::optional<MiseAJour>> verifier_mise_a_jour(const ServicesMaj& s, std::string_view adresse) {
  if (!https(adresse)) return Erreur{"adresse de mise à jour refusée : il faut https://"};
  plateforme::RequeteHttp requete;
  requete.url = std::string(adresse);
  requete.limite = std::chrono::seconds(30);
  auto r = s.http->envoyer(requete);
  if (!r) return Erreur{r.echec().message};
  if (r.reponse().statut != 200)
    return Erreur{"manifeste de mise à jour : statut " + std::to_string(r.reponse().statut)};
  auto maj = lire_manifeste(r.reponse().corps);
  if (!maj) return Erreur{maj.message()};
  auto ordre = comparer_versions(maj->version, s.version_courante);
  if (!ordre) return Erreur{"version de mise à jour illisible : " + maj->version};
  if (*ordre <= 0) return std::optional<MiseAJour>{};
  if (!https(maj->url)) return Erreur{"archive de mise à jour refusée : il faut https://"};
  return std::optional<MiseAJour>{std::move(*maj)};
}

namespace {

// An empty erreur means success; archive is filled only then.
struct Telechargement {
  std::string archive;
  std::string erreur;
};

Telechargement telecharger(const ServicesMaj& s, const MiseAJour& maj) {
  Telechargement t;
  if (!https(maj.url)) {
    t.erreur = "archive de mise à jour refusée : il faut https://";
    return t;
  }
  plateforme::RequeteHttp requete;
  requete.url = maj.url;
  requete.limite = std::chrono::minutes(10);
  // 512 shifted by 20 bits is 536,870,912 bytes, or 512 MiB.
  requete.taille_max = std::size_t(512) << 20;
  auto r = s.http->envoyer(requete);
  if (!r) {
    t.erreur = r.echec().message;
    return t;
  }
  if (r.reponse().statut != 200) {
    t.erreur = "archive de mise à jour : statut " + std::to_string(r.reponse().statut);
    return t;
  }
  auto commentaire = verifier_signature(r.reponse().corps, maj.signature, s.cle_publique);
  if (!commentaire) {
    t.erreur = commentaire.message();
    return t;
  }
  auto signee = version_signee(*commentaire);
  // The manifest itself is not signed. Without this test, a properly signed older archive could be
  // announced under a newer number and be installed.
  if (!signee || *signee != maj.version) {
    t.erreur = "archive de mise à jour : la version signée n'est pas celle annoncée";
    return t;
  }
  // Measured again against the running version, this time from the signed text, so an install does
  // not go back to an older version or repeat the same one.
  auto ordre = comparer_versions(*signee, s.version_courante);
  if (!ordre || *ordre <= 0) {
    t.erreur = "archive de mise à jour : version signée pas plus récente";
    return t;
  }
  t.archive = std::move(r.reponse().corps);
  return t;
}

}  // namespace

noyau::Resultat<void> installer_mise_a_jour(const ServicesMaj& s, const MiseAJour& maj) {
  auto t = telecharger(s, maj);
  if (!t.erreur.empty()) return Erreur{t.erreur};
  // A dictation or a note may have started during the download: the restart
  // would cut it off. The archive goes; the version stays to be chosen.
  if (s.occupe()) return Erreur{std::string(MAJ_REMISE)};
  return s.installateur->installer(maj, t.archive);
}

// False means nothing newer was found; true means the installer returned without an error.
noyau::Resultat<bool> verifier_puis_installer(const ServicesMaj& s, std::string_view adresse) {
  auto trouvee = verifier_mise_a_jour(s, adresse);
  if (!trouvee) return Erreur{trouvee.message()};
  if (!*trouvee) return false;
  if (auto r = installer_mise_a_jour(s, **trouvee); !r) return Erreur{r.message()};
  return true;
}

void fil_installer_maintenant(const ServicesMaj& s, std::string_view adresse) {
  s.afficher_etat("\u2B07", s.traduire("Mise à jour en cours… Quillora va redémarrer"));
  // However the install ends, a throw included, the "⬇" notice does not
  // stay: an install that did not finish says it failed.
  struct Echec {
    const ServicesMaj& s;
    bool fini = false;
    ~Echec() {
      if (!fini) s.afficher_etat("\u26A0", s.traduire("Mise à jour impossible pour l'instant : réessayez plus tard"));
    }
  } echec{s};
  auto r = verifier_puis_installer(s, adresse);
  // Set before the messages below, so the destructor does not show the failure a second time.
  echec.fini = true;
  if (!r) s.afficher_etat("\u26A0", s.traduire("Mise à jour impossible pour l'instant : réessayez plus tard"));
  else if (!*r) s.afficher_repos();  // nothing newer after all: the "⬇" notice would stay forever
}

// A failed check ends the pass without a notice.
void passe_mise_a_jour(const ServicesMaj& s, std::string_view adresse, bool premiere_passe) {
  auto r = verifier_mise_a_jour(s, adresse);
  if (!r || !*r) return;
  const MiseAJour& maj = **r;
  // Any failure of the install at start (an archive refused, the program
  // busy by then) leaves the version offered: choosing it downloads and
  // verifies the archive again.
  if (premiere_passe && !s.occupe() && installer_mise_a_jour(s, maj)) return;
  s.offrir(maj.version);
}

void fil_mise_a_jour(ServicesMaj s, std::string adresse, std::function<bool()> continuer) {
  using namespace std::chrono;
  bool premiere = true;
  std::int64_t derniere = 0;
  while (continuer()) {
    const std::int64_t maintenant = std::max<std::int64_t>(
        0, duration_cast<seconds>(s.horloge->date().time_since_epoch()).count());
    // A clock set back also triggers a pass; otherwise the wait would last until it caught up.
    // With derniere at 100000, the next pass comes at the first wake-up from 186400 on.
    if (premiere || maintenant < derniere || maintenant - derniere >= 86400) {
      passe_mise_a_jour(s, adresse, premiere);
      // Recorded whatever the pass gave, so a failed check also waits a day.
      derniere = maintenant;
    }
    s.horloge->dormir(seconds(3600));
    // Cleared after the first turn, so later passes only offer a version and do not restart the
    // program unasked.
    premiere = false;
  }
}

}  // namespace app

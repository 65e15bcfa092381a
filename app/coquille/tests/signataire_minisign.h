// A throw-away minisign key pair, and signatures made with it by the
// minisign program itself, for the update tests.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "noyau/tests/dossier_temporaire.h"

namespace app::essai {

// A minisign key pair and signatures made by the minisign program itself.
class Signataire {
 public:
  Signataire() {
    if (lancer("minisign -G -W -p '" + (d_ / "cle.pub").string() + "' -s '" + (d_ / "cle.sec").string() + "'") != 0)
      throw std::runtime_error("minisign -G");
    std::string fichier = noyau::essai::lire(d_ / "cle.pub");
    cle_publique.resize(sodium_base64_ENCODED_LEN(fichier.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(cle_publique.data(), cle_publique.size(), reinterpret_cast<const unsigned char*>(fichier.data()),
                      fichier.size(), sodium_base64_VARIANT_ORIGINAL);
    cle_publique.pop_back();  // the terminating NUL
  }
  // The .minisig text of `contenu` with that trusted comment.
  std::string signer(const std::string& contenu, const std::string& commentaire, bool prehache = true) {
    noyau::essai::ecrire(d_ / "archive", contenu);
    // The paths come from mkdtemp and the comments from this file: nothing
    // in them needs quoting beyond the single quotes.
    if (lancer("minisign -S -s '" + (d_ / "cle.sec").string() + "' -m '" + (d_ / "archive").string() + "' -t '" +
               commentaire + "'" + (prehache ? "" : " -l")) != 0)
      throw std::runtime_error("minisign -S");
    return noyau::essai::lire(d_ / "archive.minisig");
  }
  std::string cle_publique;

 private:
  static int lancer(const std::string& commande) {
    return std::system((commande + " </dev/null >/dev/null 2>&1").c_str());
  }
  noyau::essai::DossierTemporaire d_;
};

inline std::string base64(const std::string& s) {
  std::string r(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(r.data(), r.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  r.pop_back();
  return r;
}

}  // namespace app::essai

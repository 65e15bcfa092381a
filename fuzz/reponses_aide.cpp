// Fuzz target: the readers of the helper program's replies (its standard
// output). The first byte chooses the reply ("droits", "lire",
// "selection"), the rest is what the helper printed.
#include <cstdlib>
#include <string>

#include "fuzz/entree.h"
#include "moteurs/client_aide.h"
#include "noyau/texte.h"

namespace {

using quillora::fuzz::verifier;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string sortie(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const moteurs::Droits d = moteurs::droits_de_la_reponse(sortie);
      verifier(noyau::texte::utf8_valide(d.micro));
      break;
    }
    case 1: {
      auto l = moteurs::lecture_de_la_reponse(sortie);
      if (l.ok()) {
        // A reading that loads carries no error code, and only well-formed
        // text reaches the screen context.
        verifier(!l->erreur.has_value());
        verifier(noyau::texte::utf8_valide(l->application) && noyau::texte::utf8_valide(l->identifiant));
        for (const noyau::TexteLu& t : l->textes) verifier(noyau::texte::utf8_valide(t.texte));
      } else {
        verifier(!l.message().empty());
      }
      break;
    }
    case 2: {
      auto t = moteurs::selection_de_la_reponse(sortie);
      if (t) verifier(!noyau::texte::rogner(*t).empty() && noyau::texte::utf8_valide(*t));
      break;
    }
  }
  return 0;
}

/*
 * Turns a reply tree into compact JSON text by recursion, appending to one string: lists and
 * objects call the writer again for their elements, while strings, booleans and integers end the
 * descent. Strings and object keys share one escaping step, and the order of keys comes from the
 * map itself.
 */
#include "aide/reponse.h"

#include "noyau/json.h"

namespace aide {
namespace {

// For example, a/b goes out as a\/b.
void ajouter(std::string& sortie, const std::string& texte) {
  // The shared escaping never writes a solidus of its own, so every "/" left
  // in its output comes from the text.
  std::string echappe;
  noyau::json::ajouter_chaine(echappe, texte);
  for (char c : echappe) {
    if (c == '/') sortie += '\\';
    sortie += c;
  }
}

void ecrire_dans(std::string& sortie, const Reponse& r) {
  if (auto* s = std::get_if<std::string>(&r.valeur)) {
    ajouter(sortie, *s);
  } else if (auto* b = std::get_if<bool>(&r.valeur)) {
    sortie += *b ? "true" : "false";
  } else if (auto* n = std::get_if<std::int64_t>(&r.valeur)) {
    sortie += std::to_string(*n);
  } else if (auto* l = std::get_if<Liste>(&r.valeur)) {
    sortie += '[';
    for (std::size_t i = 0; i < l->size(); ++i) {
      if (i) sortie += ',';
      ecrire_dans(sortie, (*l)[i]);
    }
    sortie += ']';
  } else {
    // The last branch assumes an object: a new alternative in the variant needs its own branch
    // above, or `std::get` throws here.
    const auto& o = std::get<Objet>(r.valeur);
    sortie += '{';
    bool premier = true;
    for (const auto& [cle, valeur] : o) {
      if (!premier) sortie += ',';
      premier = false;
      ajouter(sortie, cle);
      sortie += ':';
      ecrire_dans(sortie, valeur);
    }
    sortie += '}';
  }
}

}  // namespace

std::string ecrire(const Reponse& r) {
  std::string sortie;
  ecrire_dans(sortie, r);
  return sortie;
}

Objet erreur(const std::string& code) { return Objet{{"erreur", code}}; }

}  // namespace aide

// The one strict JSON reader and the one JSON writer of the core records.
//
// Reading: the text is parsed whole (nlohmann's SAX parser under a handler of
// ours) into a tree that remembers where each value ends, then a record
// reader walks it. The rules are those of every record file: white space is
// space, tab, line feed and carriage return; only white space may follow the
// value; in an object a key the record does not know is skipped whatever its
// value, a known key given twice is an error, a value of the wrong type (null
// included) is an error, a missing required key is an error; a record may also
// come as an array of its fields in declaration order. Every error text names
// the record and ends with " at line L column C".
//
// Writing: `Ecrivain` renders either the indented layout of the record files
// ("{", one key per line indented two spaces per level, `"key": value`, an
// empty list as "[]", no line break after the last "}") or compact JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "noyau/resultat.h"

namespace noyau::json {

// --- the parsed tree ------------------------------------------------------------

// One member of an object: its key and its value. Declared ahead, so that the
// value type can hold a list of them (std::pair would need the value type
// complete where the list is declared).
struct Membre;

struct Valeur {
  enum class Sorte { nul, booleen, entier, non_signe, flottant, texte, tableau, objet };

  Sorte sorte = Sorte::nul;
  bool booleen = false;
  std::int64_t entier = 0;             // Sorte::entier (negative integers)
  std::uint64_t non_signe = 0;         // Sorte::non_signe (integers from 0 up)
  double flottant = 0.0;               // Sorte::flottant (a fraction or an exponent)
  std::string texte;                   // Sorte::texte; the written form of a number
  std::vector<Valeur> elements;        // Sorte::tableau
  std::vector<Membre> membres;         // Sorte::objet, in order
  std::vector<std::size_t> fins_cles;  // where each key ends
  std::size_t fin = 0;                 // byte offset just after the value

  bool est_nombre() const { return sorte == Sorte::entier || sorte == Sorte::non_signe || sorte == Sorte::flottant; }
};

struct Membre {
  // A constructor, so that `emplace_back(cle, valeur)` builds one with every
  // compiler (clang 14 has no parenthesised aggregate initialisation).
  Membre() = default;
  Membre(std::string cle, Valeur valeur) : first(std::move(cle)), second(std::move(valeur)) {}
  std::string first;
  Valeur second;
};

// A reading error. Record readers throw it; `lire_document` turns it into the
// failure text.
class ErreurLecture : public std::runtime_error {
 public:
  ErreurLecture(std::string detail, std::size_t position, bool situee = false)
      : std::runtime_error(detail), detail_(std::move(detail)), position_(position), situee_(situee) {}
  const std::string& detail() const { return detail_; }
  std::size_t position() const { return position_; }
  // Whether the record it happened in is already named in `detail`.
  bool situee() const { return situee_; }

 private:
  std::string detail_;
  std::size_t position_;
  bool situee_;
};

// --- reading values ---------------------------------------------------------------

// Each throws ErreurLecture ("invalid type: null, expected a string", ...).
const std::string& lire_texte(const Valeur& v);
bool lire_booleen(const Valeur& v);
std::int64_t lire_i64(const Valeur& v);   // integers only, no fraction or exponent
std::uint64_t lire_u64(const Valeur& v);  // integers from 0 to 2^64-1 only
float lire_f32(const Valeur& v);          // any number, narrowed (may overflow to inf)
double lire_f64(const Valeur& v);         // any number
std::vector<std::string> lire_textes(const Valeur& v);

// The elements of an array, each read by `lire_un`.
template <class T, class F>
std::vector<T> lire_liste(const Valeur& v, F lire_un);

// A short description of what `v` is, as the error texts give it.
std::string decrire(const Valeur& v);

[[noreturn]] void type_invalide(const Valeur& v, std::string_view attendu);

// --- reading records ------------------------------------------------------------------

class Ecrivain;

// One field of a record: its key, whether the reader requires it, how it is
// read and how it is written back. A record's table of fields drives both its
// reader and its writer, so that a key is written once.
template <class T>
struct Champ {
  std::string_view cle;
  bool requis;
  std::function<void(const Valeur&, T&)> lire;
  // Writes the value, its key already written; none for a key that is read
  // and never written again (a legacy one).
  std::function<void(Ecrivain&, const T&)> ecrire = nullptr;
  // Whether this record writes the field at all; none: always.
  std::function<bool(const T&)> ecrit = nullptr;
  // The member the field stands for (`identite_membre`), so that a record's
  // compile-time key table can be checked against this one; none for a
  // field of no one member.
  const void* membre = nullptr;
};

namespace detail {
template <auto membre>
inline constexpr char etiquette_membre = 0;
}  // namespace detail

// One address per member pointer, the same in every file.
template <auto membre>
constexpr const void* identite_membre() {
  return &detail::etiquette_membre<membre>;
}

// When a field made by `champ` is written.
enum class Ecriture { toujours, si_non_vide };

// The field of a member of one of the kinds the records hold (text, boolean,
// 64-bit integer, 32-bit float, list of texts), read and written as that kind.
template <auto membre>
auto champ(std::string_view cle, bool requis = false, Ecriture ecriture = Ecriture::toujours);

// The field of a member that is a record (`lire_un` and `ecrire_un` read and
// write one), or a list of records.
template <auto membre, class Lire, class Ecrire>
auto champ_enregistrement(std::string_view cle, bool requis, Lire lire_un, Ecrire ecrire_un);
template <auto membre, class Lire, class Ecrire>
auto champ_liste(std::string_view cle, bool requis, Lire lire_un, Ecrire ecrire_un,
                 Ecriture ecriture = Ecriture::toujours);

// Reads `v` (an object, or an array of the fields in order) into a copy of
// `depart`. `nom` is "struct Reglages" and so on; an array must hold at least
// `minimum` elements and at most one per field.
template <class T>
T lire_enregistrement(const Valeur& v, std::string_view nom, const std::vector<Champ<T>>& champs, std::size_t minimum,
                      T depart = T{});

// Writes `r` as an object of the fields that have a writer, in table order.
template <class T>
void ecrire_enregistrement(Ecrivain& e, const T& r, const std::vector<Champ<T>>& champs);

// " at line L column C" for a byte offset of `texte` (1-based; the column
// counts bytes from the start of the line).
std::string position_texte(std::string_view texte, std::size_t position);

// Parses `texte` whole and reads the value with `lire`. `nom` names the
// record in the syntax and trailing-character errors.
Resultat<Valeur> analyser(std::string_view texte, std::string_view nom);

template <class T, class F>
Resultat<T> lire_document(std::string_view texte, std::string_view nom, F lire) {
  auto arbre = analyser(texte, nom);
  if (!arbre) return Erreur{arbre.message()};
  try {
    return lire(*arbre);
  } catch (const ErreurLecture& e) {
    return Erreur{e.detail() + position_texte(texte, e.position())};
  }
}

// --- writing ----------------------------------------------------------------------------

// The text as a JSON string: quote, backslash and U+0000–U+001F escaped,
// everything else as UTF-8 (ill-formed bytes become U+FFFD).
void ajouter_chaine(std::string& sortie, std::string_view texte);
// The same, as a text of its own.
std::string chaine(std::string_view texte);

// Shortest decimal that reads back as the same value, always with a fraction
// part or an exponent ("1.0", "12.3", "1e20"); "null" when not finite.
std::string nombre_f32(float x);
std::string nombre_f64(double x);

class Ecrivain {
 public:
  enum class Mise { indentee, compacte };
  explicit Ecrivain(Mise mise) : mise_(mise) {}

  Ecrivain& debut_objet();
  Ecrivain& fin_objet();
  Ecrivain& debut_tableau();
  Ecrivain& fin_tableau();
  Ecrivain& cle(std::string_view cle);

  Ecrivain& texte(std::string_view texte);
  Ecrivain& booleen(bool b);
  Ecrivain& entier(std::int64_t n);
  Ecrivain& non_signe(std::uint64_t n);
  Ecrivain& f32(float x);
  Ecrivain& f64(double x);
  Ecrivain& nul();
  Ecrivain& textes(const std::vector<std::string>& liste);
  // A value already written as JSON (a command's answer), put as it is.
  Ecrivain& brut(std::string_view json);

  // The text written so far.
  const std::string& resultat() const { return sortie_; }
  std::string prendre() { return std::move(sortie_); }

 private:
  void avant_valeur();
  void fin_conteneur(char fermeture);
  void nouvelle_ligne(std::size_t niveau);

  struct Niveau {
    bool vide = true;
  };
  Mise mise_;
  std::string sortie_;
  std::vector<Niveau> niveaux_;
  bool apres_cle_ = false;
};

// --- generic values ---------------------------------------------------------------------

// Values built in code, for request bodies and the like.
Valeur valeur_texte(std::string texte);
Valeur valeur_booleen(bool b);
Valeur valeur_entier(std::int64_t n);
Valeur valeur_f64(double x);
Valeur valeur_objet(std::vector<Membre> membres);
Valeur valeur_tableau(std::vector<Valeur> elements);

// The member of an object under `cle` (the last one when the key is given
// twice, as a map would keep it); null when `v` is no object or lacks it.
const Valeur* membre(const Valeur& v, std::string_view cle);

// Compact JSON text of a generic value: the members of every object in
// ascending byte order of their keys (of a key given twice, the last value),
// integers as integers, other numbers as `nombre_f64` writes them.
std::string ecrire_trie(const Valeur& v);
// Compact JSON text of a generic value as it stands: every member in its
// order, a key given twice written twice (a parsed value goes back out as it
// came in), numbers as `ecrire_trie` writes them.
std::string ecrire_compact(const Valeur& v);

// --- template definitions ----------------------------------------------------------------

template <class T, class F>
std::vector<T> lire_liste(const Valeur& v, F lire_un) {
  if (v.sorte != Valeur::Sorte::tableau) type_invalide(v, "a sequence");
  std::vector<T> liste;
  liste.reserve(v.elements.size());
  for (const Valeur& e : v.elements) liste.push_back(lire_un(e));
  return liste;
}

namespace detail {
[[noreturn]] void champ_en_double(const Valeur& objet, std::size_t index, std::string_view nom);
[[noreturn]] void champ_manquant(const Valeur& objet, std::string_view cle, std::string_view nom);
[[noreturn]] void longueur_invalide(const Valeur& tableau, std::size_t attendus, bool au_plus, std::string_view nom);
[[noreturn]] void situer(const ErreurLecture& e, std::string_view cle, std::string_view nom);
}  // namespace detail

template <class T>
T lire_enregistrement(const Valeur& v, std::string_view nom, const std::vector<Champ<T>>& champs, std::size_t minimum,
                      T depart) {
  T r = std::move(depart);
  auto lire_champ = [&](const Champ<T>& champ, const Valeur& valeur) {
    try {
      champ.lire(valeur, r);
    } catch (const ErreurLecture& e) {
      if (e.situee()) throw;
      detail::situer(e, champ.cle, nom);
    }
  };
  if (v.sorte == Valeur::Sorte::tableau) {
    if (v.elements.size() < minimum) detail::longueur_invalide(v, minimum, false, nom);
    if (v.elements.size() > champs.size()) detail::longueur_invalide(v, champs.size(), true, nom);
    for (std::size_t i = 0; i < v.elements.size(); ++i) lire_champ(champs[i], v.elements[i]);
    return r;
  }
  if (v.sorte != Valeur::Sorte::objet) type_invalide(v, nom);
  std::vector<bool> vus(champs.size(), false);
  for (std::size_t m = 0; m < v.membres.size(); ++m) {
    const auto& [cle, valeur] = v.membres[m];
    for (std::size_t i = 0; i < champs.size(); ++i) {
      if (champs[i].cle != cle) continue;
      if (vus[i]) detail::champ_en_double(v, m, nom);
      vus[i] = true;
      lire_champ(champs[i], valeur);
      break;
    }
  }
  for (std::size_t i = 0; i < champs.size(); ++i)
    if (champs[i].requis && !vus[i]) detail::champ_manquant(v, champs[i].cle, nom);
  return r;
}

namespace detail {
template <class M>
struct membre_de;
template <class C, class V>
struct membre_de<V C::*> {
  using classe = C;
  using valeur = V;
};
template <auto membre>
using classe_de = typename membre_de<decltype(membre)>::classe;
template <auto membre>
using valeur_de = typename membre_de<decltype(membre)>::valeur;

template <auto membre>
std::function<bool(const classe_de<membre>&)> condition(Ecriture ecriture) {
  if constexpr (requires(const valeur_de<membre>& v) { v.empty(); }) {
    if (ecriture == Ecriture::si_non_vide) return [](const classe_de<membre>& r) { return !(r.*membre).empty(); };
  }
  return nullptr;
}
}  // namespace detail

template <auto membre>
auto champ(std::string_view cle, bool requis, Ecriture ecriture) {
  using T = detail::classe_de<membre>;
  using V = detail::valeur_de<membre>;
  Champ<T> c{cle, requis, nullptr, nullptr, detail::condition<membre>(ecriture), identite_membre<membre>()};
  if constexpr (std::is_same_v<V, std::string>) {
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_texte(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.texte(r.*membre); };
  } else if constexpr (std::is_same_v<V, bool>) {
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_booleen(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.booleen(r.*membre); };
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_i64(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.entier(r.*membre); };
  } else if constexpr (std::is_same_v<V, std::uint64_t>) {
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_u64(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.non_signe(r.*membre); };
  } else if constexpr (std::is_same_v<V, float>) {
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_f32(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.f32(r.*membre); };
  } else {
    static_assert(std::is_same_v<V, std::vector<std::string>>, "a field of a kind the records do not hold");
    c.lire = [](const Valeur& v, T& r) { r.*membre = lire_textes(v); };
    c.ecrire = [](Ecrivain& e, const T& r) { e.textes(r.*membre); };
  }
  return c;
}

template <auto membre, class Lire, class Ecrire>
auto champ_enregistrement(std::string_view cle, bool requis, Lire lire_un, Ecrire ecrire_un) {
  using T = detail::classe_de<membre>;
  return Champ<T>{cle,
                  requis,
                  [lire_un](const Valeur& v, T& r) { r.*membre = lire_un(v); },
                  [ecrire_un](Ecrivain& e, const T& r) { ecrire_un(e, r.*membre); },
                  nullptr,
                  identite_membre<membre>()};
}

template <auto membre, class Lire, class Ecrire>
auto champ_liste(std::string_view cle, bool requis, Lire lire_un, Ecrire ecrire_un, Ecriture ecriture) {
  using T = detail::classe_de<membre>;
  using E = typename detail::valeur_de<membre>::value_type;
  return Champ<T>{cle,
                  requis,
                  [lire_un](const Valeur& v, T& r) { r.*membre = lire_liste<E>(v, lire_un); },
                  [ecrire_un](Ecrivain& e, const T& r) {
                    e.debut_tableau();
                    for (const E& element : r.*membre) ecrire_un(e, element);
                    e.fin_tableau();
                  },
                  detail::condition<membre>(ecriture),
                  identite_membre<membre>()};
}

template <class T>
void ecrire_enregistrement(Ecrivain& e, const T& r, const std::vector<Champ<T>>& champs) {
  e.debut_objet();
  for (const Champ<T>& c : champs) {
    if (!c.ecrire || (c.ecrit && !c.ecrit(r))) continue;
    e.cle(c.cle);
    c.ecrire(e, r);
  }
  e.fin_objet();
}

}  // namespace noyau::json

/*
 * Parses JSON text into a `Valeur` tree, reads typed values out of it with located errors, and
 * writes JSON either from calls or from a tree. In `analyser`, `Curseur` and `Constructeur` share
 * one byte count: the first advances it while nlohmann reads, the second stamps it on values and
 * keys as their end offsets. The `lire_*` functions throw `ErreurLecture` carrying such an offset,
 * which `position_texte` turns into a line and column. On the way out, `ajouter_chaine` and
 * `nombre_court` fix how strings and floats look for both `Ecrivain` and `ecrire_dans`. `Ecrivain`
 * keeps a stack of open containers, so its calls must come in document order, each key before its
 * value.
 */
#include "noyau/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "noyau/texte.h"

namespace noyau::json {

namespace {

// Deeper documents are refused before the tree is built: no record file nests
// more than a few levels, and a bound keeps the tree's destruction shallow.
constexpr std::size_t profondeur_maximale = 128;

// An iterator over the text that counts the bytes the lexer has taken, so
// that every parse event knows where in the text it happened.
class Curseur {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Curseur() = default;
  // The count lives outside the cursor because the parser copies its iterators; through the
  // pointer, all copies advance the same total. The end cursor gets a null pointer and counts
  // nothing.
  Curseur(const char* p, std::size_t* lus) : p_(p), lus_(lus) {}
  reference operator*() const { return *p_; }
  Curseur& operator++() {
    ++p_;
    if (lus_ != nullptr) ++*lus_;
    return *this;
  }
  Curseur operator++(int) {
    Curseur avant = *this;
    ++*this;
    return avant;
  }
  // Compares positions and ignores the counters, so the counting cursor can equal the end cursor,
  // which has none.
  bool operator==(const Curseur& autre) const { return p_ == autre.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* lus_ = nullptr;
};

// Tells whether the last byte taken still belongs to a number or is the delimiter read after it;
// `fin_du_jeton` relies on this.
bool fait_partie_d_un_nombre(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Builds the tree from nlohmann's parse events.
class Constructeur {
 public:
  using json = nlohmann::json;

  Constructeur(std::string_view texte, const std::size_t* lus) : texte_(texte), lus_(lus) {}

  bool null() { return placer(Valeur{}); }
  bool boolean(bool b) {
    Valeur v;
    v.sorte = Valeur::Sorte::booleen;
    v.booleen = b;
    return placer(std::move(v));
  }
  // nlohmann reports integers written with a minus sign here and the others through
  // `number_unsigned`. An integer too large for 64 bits arrives in `number_float`, so
  // 18446744073709551616 becomes a `flottant`.
  bool number_integer(json::number_integer_t n) {
    Valeur v;
    v.sorte = Valeur::Sorte::entier;
    v.entier = n;
    v.texte = std::to_string(n);
    return placer(std::move(v), true);
  }
  bool number_unsigned(json::number_unsigned_t n) {
    Valeur v;
    v.sorte = Valeur::Sorte::non_signe;
    v.non_signe = n;
    v.texte = std::to_string(n);
    return placer(std::move(v), true);
  }
  // Keeps the digits as written, since `lire_f32` reads them again at float precision and
  // `decrire` quotes them.
  bool number_float(json::number_float_t x, const json::string_t& ecrit) {
    Valeur v;
    v.sorte = Valeur::Sorte::flottant;
    v.flottant = x;
    v.texte = ecrit;
    return placer(std::move(v), true);
  }
  bool string(json::string_t& s) {
    Valeur v;
    v.sorte = Valeur::Sorte::texte;
    v.texte = std::move(s);
    return placer(std::move(v));
  }
  // Required by nlohmann's event interface; JSON text has no binary values to raise it.
  bool binary(json::binary_t&) { return echouer("binary values are not JSON text", *lus_); }
  bool start_object(std::size_t) { return ouvrir(Valeur::Sorte::objet); }
  // Adds the member with a null placeholder that `attacher` fills when the value arrives.
  // `fins_cles` grows in step with `membres`, so one index serves both.
  bool key(json::string_t& cle) {
    Valeur& objet = pile_.back();
    objet.membres.push_back(Membre{std::move(cle), Valeur{}});
    objet.fins_cles.push_back(*lus_);
    return true;
  }
  bool end_object() { return fermer(); }
  bool start_array(std::size_t) { return ouvrir(Valeur::Sorte::tableau); }
  bool end_array() { return fermer(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    return echouer(message_nlohmann(e.what()), position);
  }

  // An empty message means success, so a failure must come with a non-empty text.
  bool en_echec() const { return !erreur_.empty(); }
  const std::string& erreur() const { return erreur_; }
  std::size_t position_erreur() const { return position_erreur_; }
  Valeur prendre_racine() { return std::move(racine_); }

 private:
  // nlohmann's texts start with "[json.exception.…] parse error at line …,
  // column …: "; the position is given our own way.
  static std::string message_nlohmann(std::string_view m) {
    if (auto p = m.find("] "); m.starts_with("[json.exception.") && p != m.npos) m.remove_prefix(p + 2);
    if (m.starts_with("parse error")) {
      if (auto p = m.find(": "); p != m.npos) m.remove_prefix(p + 2);
    }
    return std::string(m);
  }

  // Keeps the first failure and returns false, which tells nlohmann to stop parsing.
  bool echouer(std::string message, std::size_t position) {
    if (erreur_.empty()) {
      erreur_ = std::move(message);
      position_erreur_ = position;
    }
    return false;
  }

  // Where the value just read ends. A number is only known to have ended
  // once the lexer has read the character after it.
  std::size_t fin_du_jeton(bool nombre) const {
    std::size_t fin = *lus_;
    // In "[12,3]" the lexer has taken 4 bytes when it reports 12, the last being the comma, so the
    // end is put back to 3. In "12" alone the text ran out, the last byte is a digit and the end
    // stays 2.
    if (nombre && fin > 0 && fin <= texte_.size() && !fait_partie_d_un_nombre(texte_[fin - 1])) --fin;
    return fin;
  }

  bool placer(Valeur v, bool nombre = false) {
    v.fin = fin_du_jeton(nombre);
    return attacher(std::move(v));
  }

  // Gives a finished value to the innermost open container, or makes it the root when none is
  // open. In an object it replaces the placeholder left by `key`, so the key event must have come
  // first.
  bool attacher(Valeur v) {
    if (pile_.empty()) {
      racine_ = std::move(v);
      return true;
    }
    Valeur& parent = pile_.back();
    if (parent.sorte == Valeur::Sorte::objet) parent.membres.back().second = std::move(v);
    else parent.elements.push_back(std::move(v));
    return true;
  }

  bool ouvrir(Valeur::Sorte sorte) {
    // Checked before the push: 128 containers may be open at once, and the 129th is refused.
    if (pile_.size() >= profondeur_maximale) return echouer("recursion limit exceeded", *lus_);
    Valeur v;
    v.sorte = sorte;
    pile_.push_back(std::move(v));
    return true;
  }

  // A container stays on the stack while it fills and is moved into its parent once complete. No
  // pointer into a parent's list is kept, so that list may reallocate freely.
  bool fermer() {
    Valeur v = std::move(pile_.back());
    pile_.pop_back();
    v.fin = *lus_;
    return attacher(std::move(v));
  }

  std::string_view texte_;
  const std::size_t* lus_;
  std::vector<Valeur> pile_;
  Valeur racine_;
  std::string erreur_;
  std::size_t position_erreur_ = 0;
};

bool est_blanc_json(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void lever(std::string detail, std::size_t position, bool situee = false) {
  throw ErreurLecture(std::move(detail), position, situee);
}

}  // namespace

// --- reading --------------------------------------------------------------------------

std::string position_texte(std::string_view texte, std::size_t position) {
  position = std::min(position, texte.size());
  std::size_t ligne = 1, debut_ligne = 0;
  for (std::size_t i = 0; i < position; ++i) {
    if (texte[i] == '\n') {
      ++ligne;
      debut_ligne = i + 1;
    }
  }
  std::size_t colonne = std::max<std::size_t>(1, position - debut_ligne);
  return " at line " + std::to_string(ligne) + " column " + std::to_string(colonne);
}

// Syntax errors are returned, not thrown. The returned tree owns its strings and does not refer to
// `texte`.
Resultat<Valeur> analyser(std::string_view texte, std::string_view nom) {
  const std::string pour = " (" + std::string(nom) + ")";
  // nlohmann would skip a byte-order mark; the record files never start
  // with one.
  if (texte.starts_with("\xEF\xBB\xBF")) return Erreur{"expected value" + pour + position_texte(texte, 1)};

  std::size_t lus = 0;
  Constructeur constructeur(texte, &lus);
  Curseur debut(texte.data(), &lus), fin(texte.data() + texte.size(), nullptr);
  // The result is ignored because the handler records the failure itself. Non-strict mode stops
  // nlohmann after the first value, leaving what follows to the loop below, which has its own
  // message.
  nlohmann::json::sax_parse(debut, fin, &constructeur, nlohmann::json::input_format_t::json,
                            /*strict=*/false);
  if (constructeur.en_echec())
    return Erreur{constructeur.erreur() + pour + position_texte(texte, constructeur.position_erreur())};

  Valeur racine = constructeur.prendre_racine();
  // Starts at the root's end, so that offset must exclude the delimiter read after a number. For
  // "{} x" the end is 2, the blank at index 2 passes, and the x at index 3 is reported as column
  // 4.
  for (std::size_t i = racine.fin; i < texte.size(); ++i) {
    if (!est_blanc_json(texte[i]))
      return Erreur{"trailing characters after " + std::string(nom) + position_texte(texte, i + 1)};
  }
  return racine;
}

std::string decrire(const Valeur& v) {
  switch (v.sorte) {
    case Valeur::Sorte::nul: return "null";
    case Valeur::Sorte::booleen: return v.booleen ? "boolean `true`" : "boolean `false`";
    case Valeur::Sorte::entier:
    case Valeur::Sorte::non_signe: return "integer `" + v.texte + "`";
    case Valeur::Sorte::flottant: return "floating point `" + v.texte + "`";
    case Valeur::Sorte::texte: {
      std::string s = "string ";
      // Quoting through `ajouter_chaine` escapes control characters, so a line break in the value
      // cannot split the message. A text longer than 40 by the count of `texte::longueur` is
      // shortened.
      ajouter_chaine(s, texte::longueur(v.texte) > 40 ? texte::debut(v.texte, 40) + "…" : v.texte);
      return s;
    }
    case Valeur::Sorte::tableau: return "sequence";
    case Valeur::Sorte::objet: return "map";
  }
  return "value";
}

void type_invalide(const Valeur& v, std::string_view attendu) {
  // Left unsituated, so that `lire_enregistrement` adds the field and record names while the error
  // passes through it.
  lever("invalid type: " + decrire(v) + ", expected " + std::string(attendu), v.fin);
}

// The reference points into `v` and lasts no longer than that value.
const std::string& lire_texte(const Valeur& v) {
  if (v.sorte != Valeur::Sorte::texte) type_invalide(v, "a string");
  return v.texte;
}

bool lire_booleen(const Valeur& v) {
  if (v.sorte != Valeur::Sorte::booleen) type_invalide(v, "a boolean");
  return v.booleen;
}

// Both integer kinds are accepted because the parser stores positive numbers as `non_signe`.
// 9223372036854775808 is one past the limit and is refused; 1.0 is a `flottant` and is a type
// error, though its value is whole.
std::int64_t lire_i64(const Valeur& v) {
  if (v.sorte == Valeur::Sorte::entier) return v.entier;
  if (v.sorte == Valeur::Sorte::non_signe) {
    if (v.non_signe > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      lever("invalid value: " + decrire(v) + ", expected i64", v.fin);
    return static_cast<std::int64_t>(v.non_signe);
  }
  type_invalide(v, "i64");
}

std::uint64_t lire_u64(const Valeur& v) {
  if (v.sorte == Valeur::Sorte::non_signe) return v.non_signe;
  // A signed value need not be negative: "-0" is parsed as a signed 0 and is accepted here.
  if (v.sorte == Valeur::Sorte::entier) {
    if (v.entier < 0) lever("invalid value: " + decrire(v) + ", expected u64", v.fin);
    return static_cast<std::uint64_t>(v.entier);
  }
  type_invalide(v, "u64");
}

// Integers beyond 2^53 may be rounded to the nearest double.
double lire_f64(const Valeur& v) {
  switch (v.sorte) {
    case Valeur::Sorte::entier: return static_cast<double>(v.entier);
    case Valeur::Sorte::non_signe: return static_cast<double>(v.non_signe);
    case Valeur::Sorte::flottant: return v.flottant;
    default: type_invalide(v, "f64");
  }
}

float lire_f32(const Valeur& v) {
  if (!v.est_nombre()) type_invalide(v, "f32");
  // The written digits are read straight into a float. Read as a double
  // first and then narrowed, a value would be rounded twice, and one float
  // (7.0385306e-26) would not read back as the one its shortest form came
  // from. Out of the float's range, the double's narrowing gives the
  // infinity or the zero.
  float x = 0.0f;
  const char* debut = v.texte.data();
  const char* fin = debut + v.texte.size();
  const auto [arret, erreur] = std::from_chars(debut, fin, x);
  // The float is taken only if the whole text was consumed. A value without usable digits falls
  // back to its numeric member: `valeur_f64` of infinity has the text "null" and still gives
  // infinity.
  if (!v.texte.empty() && erreur == std::errc{} && arret == fin) return x;
  return static_cast<float>(lire_f64(v));
}

std::vector<std::string> lire_textes(const Valeur& v) {
  return lire_liste<std::string>(v, [](const Valeur& e) { return lire_texte(e); });
}

namespace detail {

void champ_en_double(const Valeur& objet, std::size_t index, std::string_view nom) {
  // Blames the second occurrence, at the end of its key. `index` must be valid in both `membres`
  // and `fins_cles`. Like the next two errors, it is marked as situated, so enclosing records pass
  // it on unchanged.
  lever("duplicate field `" + objet.membres[index].first + "` in " + std::string(nom), objet.fins_cles[index], true);
}

void champ_manquant(const Valeur& objet, std::string_view cle, std::string_view nom) {
  lever("missing field `" + std::string(cle) + "` in " + std::string(nom), objet.fin, true);
}

void longueur_invalide(const Valeur& tableau, std::size_t attendus, bool au_plus, std::string_view nom) {
  lever("invalid length " + std::to_string(tableau.elements.size()) + ", expected " + std::string(nom) + " with " +
            (au_plus ? "at most " : "") + std::to_string(attendus) + " elements",
        tableau.fin, true);
}

// Rethrows with the field and record added, at the same position. Marking it situated means that,
// for nested records, the innermost one is named and the outer ones add nothing.
void situer(const ErreurLecture& e, std::string_view cle, std::string_view nom) {
  lever(e.detail() + " (field `" + std::string(cle) + "` of " + std::string(nom) + ")", e.position(), true);
}

}  // namespace detail

// --- writing ----------------------------------------------------------------------------

void ajouter_chaine(std::string& sortie, std::string_view texte) {
  // Declared outside the `if` because `texte` is pointed at it and the loop below still reads from
  // it.
  std::string repare;
  if (!texte::utf8_valide(texte)) {
    repare = texte::vers_utf8(texte::vers_u32(texte));
    texte = repare;
  }
  static constexpr char hex[] = "0123456789abcdef";
  sortie += '"';
  for (char c : texte) {
    // The unsigned copy matters where `char` is signed: bytes from 0x80 up would compare as
    // negative, fall under 0x20 and be escaped, breaking UTF-8 sequences.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': sortie += "\\\""; break;
      case '\\': sortie += "\\\\"; break;
      case '\b': sortie += "\\b"; break;
      case '\f': sortie += "\\f"; break;
      case '\n': sortie += "\\n"; break;
      case '\r': sortie += "\\r"; break;
      case '\t': sortie += "\\t"; break;
      default:
        if (u < 0x20) {
          sortie += "\\u00";
          sortie += hex[u >> 4];
          sortie += hex[u & 0xF];
        } else {
          sortie += c;
        }
    }
  }
  sortie += '"';
}

std::string chaine(std::string_view texte) {
  std::string r;
  ajouter_chaine(r, texte);
  return r;
}

namespace {

// Lays out the shortest digits of a finite value the way serde_json's ryu
// does: plain decimals for moderate exponents ("12.0", "0.0001"), an
// exponent beyond ("1e-7", "1.5e20"); a plain decimal always shows a
// fraction part. `grand` and `petit` bound the plain forms (16 and -5 for
// 64-bit values, 13 and -6 for 32-bit ones).
template <class F>
std::string nombre_court(F x, int grand, int petit) {
  if (!std::isfinite(x)) return "null";
  char tampon[64];
  // The overload for `F` is used, so a float gets the shortest digits for a float: 12.3f gives
  // 1.23e+01, not the longer digits of its double value.
  auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, x, std::chars_format::scientific);
  if (erreur != std::errc{}) return "null";
  std::string_view s(tampon, static_cast<std::size_t>(fin - tampon));
  std::string signe;
  if (s.starts_with('-')) {
    signe = "-";
    s.remove_prefix(1);
  }
  const std::size_t e_pos = s.find('e');
  std::string chiffres;
  for (char c : s.substr(0, e_pos))
    if (c != '.') chiffres += c;
  int exposant = 0;
  std::string_view e_texte = s.substr(e_pos + 1);
  // `std::from_chars` does not accept a leading plus sign, which `std::to_chars` writes for
  // exponents from 0 up.
  if (e_texte.starts_with('+')) e_texte.remove_prefix(1);
  std::from_chars(e_texte.data(), e_texte.data() + e_texte.size(), exposant);

  const int longueur = static_cast<int>(chiffres.size());
  // 12.5 is "1.25e+01": digits 125, exponent 1, so `kk` is 2 and two digits precede the point.
  const int kk = exposant + 1;  // position of the decimal point after the first digit
  std::string r = signe;
  // Whole numbers: 1200 has digits 12 and `kk` 4, so two zeros and ".0" are added. Zero has the
  // digit 0 and `kk` 1, giving "0.0".
  if (longueur <= kk && kk <= grand) {
    r += chiffres;
    r.append(static_cast<std::size_t>(kk - longueur), '0');
    r += ".0";
  } else if (0 < kk && kk <= grand) {
    r += chiffres.substr(0, static_cast<std::size_t>(kk));
    r += '.';
    // Here `longueur` exceeds `kk`, so at least one digit remains after the point.
    r += chiffres.substr(static_cast<std::size_t>(kk));
  } else if (petit < kk && kk <= 0) {
    r += "0.";
    r.append(static_cast<std::size_t>(-kk), '0');
    r += chiffres;
  } else {
    // One digit stands before the point, so the exponent is `kk - 1`. As a double, 1e15 has `kk`
    // 16 and stays plain, while 1e16 has 17 and is written "1e16".
    r += chiffres.substr(0, 1);
    if (longueur > 1) {
      r += '.';
      r += chiffres.substr(1);
    }
    r += 'e';
    r += std::to_string(kk - 1);
  }
  return r;
}

}  // namespace

std::string nombre_f32(float x) { return nombre_court(x, 13, -6); }
std::string nombre_f64(double x) { return nombre_court(x, 16, -5); }

void Ecrivain::nouvelle_ligne(std::size_t niveau) {
  if (mise_ != Mise::indentee) return;
  sortie_ += '\n';
  sortie_.append(2 * niveau, ' ');
}

// Writes what must precede a value. At the root that is nothing; after a key, `cle` has already
// written the comma and line break, so the flag is just cleared; in an array the separator is
// written here. Each method that emits a value calls it first, or goes through one that does.
void Ecrivain::avant_valeur() {
  if (niveaux_.empty()) return;
  if (apres_cle_) {
    apres_cle_ = false;
    return;
  }
  Niveau& n = niveaux_.back();
  if (!n.vide) sortie_ += ',';
  n.vide = false;
  nouvelle_ligne(niveaux_.size());
}

void Ecrivain::fin_conteneur(char fermeture) {
  // Read before the pop removes it. An empty container closes on the same line, as "[]"; otherwise
  // the closing sign goes on its own line at the parent's indentation, which is the stack size
  // after the pop.
  const bool vide = niveaux_.back().vide;
  niveaux_.pop_back();
  if (!vide) nouvelle_ligne(niveaux_.size());
  sortie_ += fermeture;
}

// The separator belongs to the enclosing container, so it is written before the new level is
// pushed. Afterwards it would count as the first item of the object itself.
Ecrivain& Ecrivain::debut_objet() {
  avant_valeur();
  sortie_ += '{';
  niveaux_.push_back({});
  return *this;
}

Ecrivain& Ecrivain::fin_objet() {
  fin_conteneur('}');
  return *this;
}

Ecrivain& Ecrivain::debut_tableau() {
  avant_valeur();
  sortie_ += '[';
  niveaux_.push_back({});
  return *this;
}

Ecrivain& Ecrivain::fin_tableau() {
  fin_conteneur(']');
  return *this;
}

// Needs an open object, since it reads the top of the stack. It must be followed by exactly one
// value, because `apres_cle_` suppresses that value's separator.
Ecrivain& Ecrivain::cle(std::string_view cle) {
  Niveau& n = niveaux_.back();
  if (!n.vide) sortie_ += ',';
  n.vide = false;
  nouvelle_ligne(niveaux_.size());
  ajouter_chaine(sortie_, cle);
  sortie_ += mise_ == Mise::indentee ? ": " : ":";
  apres_cle_ = true;
  return *this;
}

Ecrivain& Ecrivain::texte(std::string_view t) {
  avant_valeur();
  ajouter_chaine(sortie_, t);
  return *this;
}

Ecrivain& Ecrivain::booleen(bool b) {
  avant_valeur();
  sortie_ += b ? "true" : "false";
  return *this;
}

Ecrivain& Ecrivain::entier(std::int64_t n) {
  avant_valeur();
  sortie_ += std::to_string(n);
  return *this;
}

Ecrivain& Ecrivain::non_signe(std::uint64_t n) {
  avant_valeur();
  sortie_ += std::to_string(n);
  return *this;
}

Ecrivain& Ecrivain::f32(float x) {
  avant_valeur();
  sortie_ += nombre_f32(x);
  return *this;
}

Ecrivain& Ecrivain::f64(double x) {
  avant_valeur();
  sortie_ += nombre_f64(x);
  return *this;
}

Ecrivain& Ecrivain::nul() {
  avant_valeur();
  sortie_ += "null";
  return *this;
}

// The text is neither checked nor laid out again, so it must be one complete JSON value; in
// indented mode it keeps its own layout.
Ecrivain& Ecrivain::brut(std::string_view json) {
  avant_valeur();
  sortie_ += json;
  return *this;
}

Ecrivain& Ecrivain::textes(const std::vector<std::string>& liste) {
  debut_tableau();
  for (const auto& t : liste) texte(t);
  return fin_tableau();
}

// --- generic values ---------------------------------------------------------------------------

Valeur valeur_texte(std::string t) {
  Valeur v;
  v.sorte = Valeur::Sorte::texte;
  v.texte = std::move(t);
  return v;
}

Valeur valeur_booleen(bool b) {
  Valeur v;
  v.sorte = Valeur::Sorte::booleen;
  v.booleen = b;
  return v;
}

// Splits by sign as the parser does: -1 becomes `entier`, 0 and 5 become `non_signe`. The text is
// filled in too, because `decrire` and `lire_f32` use it.
Valeur valeur_entier(std::int64_t n) {
  Valeur v;
  if (n < 0) {
    v.sorte = Valeur::Sorte::entier;
    v.entier = n;
  } else {
    v.sorte = Valeur::Sorte::non_signe;
    v.non_signe = static_cast<std::uint64_t>(n);
  }
  v.texte = std::to_string(n);
  return v;
}

// An infinity or NaN is kept in `flottant`, but its text is "null" and the tree writers emit null
// for it.
Valeur valeur_f64(double x) {
  Valeur v;
  v.sorte = Valeur::Sorte::flottant;
  v.flottant = x;
  v.texte = nombre_f64(x);
  return v;
}

// Keeps the given order and any repeated keys; `ecrire_trie` and `membre` settle on the last one.
Valeur valeur_objet(std::vector<Membre> membres) {
  Valeur v;
  v.sorte = Valeur::Sorte::objet;
  v.membres.reserve(membres.size());
  for (auto& [cle, valeur] : membres) v.membres.push_back(Membre{std::move(cle), std::move(valeur)});
  return v;
}

Valeur valeur_tableau(std::vector<Valeur> elements) {
  Valeur v;
  v.sorte = Valeur::Sorte::tableau;
  v.elements = std::move(elements);
  return v;
}

// The pointer refers into `v` and is valid while that object's members are unchanged. A key whose
// value is null still gives a non-null pointer, to a `nul` value.
const Valeur* membre(const Valeur& v, std::string_view cle) {
  if (v.sorte != Valeur::Sorte::objet) return nullptr;
  for (auto it = v.membres.rbegin(); it != v.membres.rend(); ++it)
    if (it->first == cle) return &it->second;
  return nullptr;
}

namespace {

// Sorted: the members of every object in ascending order of their keys, of a
// key given twice the last; otherwise as they stand.
void ecrire_dans(std::string& sortie, const Valeur& v, bool trie) {
  switch (v.sorte) {
    case Valeur::Sorte::nul: sortie += "null"; return;
    case Valeur::Sorte::booleen: sortie += v.booleen ? "true" : "false"; return;
    case Valeur::Sorte::entier: sortie += std::to_string(v.entier); return;
    case Valeur::Sorte::non_signe: sortie += std::to_string(v.non_signe); return;
    // Numbers are rendered from their numeric member, not from the text read, so 1.50 goes out as
    // 1.5 and 1e2 as 100.0.
    case Valeur::Sorte::flottant: sortie += nombre_f64(v.flottant); return;
    case Valeur::Sorte::texte: ajouter_chaine(sortie, v.texte); return;
    case Valeur::Sorte::tableau: {
      sortie += '[';
      for (std::size_t i = 0; i < v.elements.size(); ++i) {
        if (i > 0) sortie += ',';
        ecrire_dans(sortie, v.elements[i], trie);
      }
      sortie += ']';
      return;
    }
    case Valeur::Sorte::objet: {
      // Stable order by key, then the last of each run of equal keys.
      std::vector<std::size_t> ordre(v.membres.size());
      // Indices are sorted rather than members: `v` is const, and this avoids copying subtrees.
      for (std::size_t i = 0; i < ordre.size(); ++i) ordre[i] = i;
      if (trie)
        std::stable_sort(ordre.begin(), ordre.end(),
                         [&](std::size_t a, std::size_t b) { return v.membres[a].first < v.membres[b].first; });
      sortie += '{';
      bool premier = true;
      for (std::size_t k = 0; k < ordre.size(); ++k) {
        const auto& [cle, valeur] = v.membres[ordre[k]];
        // With keys b, a, b the stable order is 1, 0, 2: index 0 is skipped because the next key
        // is also b, and a and the last b are written.
        if (trie && k + 1 < ordre.size() && v.membres[ordre[k + 1]].first == cle) continue;
        // A flag rather than `k > 0`, because the first entry may have been skipped as a duplicate
        // and a comma would then follow the brace.
        if (!premier) sortie += ',';
        premier = false;
        ajouter_chaine(sortie, cle);
        sortie += ':';
        ecrire_dans(sortie, valeur, trie);
      }
      sortie += '}';
      return;
    }
  }
}

}  // namespace

std::string ecrire_trie(const Valeur& v) {
  std::string sortie;
  ecrire_dans(sortie, v, true);
  return sortie;
}

std::string ecrire_compact(const Valeur& v) {
  std::string sortie;
  ecrire_dans(sortie, v, false);
  return sortie;
}

}  // namespace noyau::json

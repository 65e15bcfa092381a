// A value read by pieces. A field may hold megabytes while the reply keeps
// at most LIMITE_TEXTE characters at each place it looks (the start, the
// end, each side of the cursor): only windows around those places are asked
// for, each widened until what the reply keeps is decided by the characters
// read, and the answer is the one the whole text would give. A widening
// reads only what it adds, and a window stops growing at LECTURE_MAX_COTE a
// side: a text that decides nothing there (blanks, combining marks,
// embedded objects) is answered from what was read.
//
// A window that does not reach the start of the text is only trusted from
// a point where a character boundary does not depend on the text before
// (`frontiere_sure`); trimming is decided only where a character that is not
// white space was seen.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "aide/aide.h"
#include "aide/caracteres.h"
#include "noyau/texte.h"

namespace aide {
namespace {

using Texte = std::u16string;

// A value this short is read whole, in one request.
constexpr std::int64_t LECTURE_ENTIERE = 4 * static_cast<std::int64_t>(LIMITE_TEXTE);
// The first window on the side where the kept characters lie, and on the
// other side (where only a boundary is looked for).
constexpr std::int64_t FENETRE = 2 * static_cast<std::int64_t>(LIMITE_TEXTE);
constexpr std::int64_t MARGE = 64;

constexpr char32_t OBJET_INCORPORE = U'\uFFFC';

std::string utf8(std::u16string_view s) { return depuis_utf16(s); }

char32_t point_a(const Texte& t, std::size_t i) {
  UChar32 c;
  U16_GET(t.data(), 0, i, t.size(), c);
  return static_cast<char32_t>(c);
}

// First index at or after `depuis` that is not white space; the size when none.
std::size_t premier_non_blanc(const Texte& t, std::size_t depuis = 0) {
  std::size_t i = depuis;
  while (i < t.size()) {
    std::size_t j = i;
    UChar32 c;
    U16_NEXT(t.data(), j, t.size(), c);
    if (!u_isUWhiteSpace(c)) return i;
    i = j;
  }
  return t.size();
}

// The end of `t` without its trailing white space.
std::size_t fin_non_blanche(const Texte& t) {
  std::size_t i = t.size();
  while (i > 0) {
    std::size_t j = i;
    UChar32 c;
    U16_PREV(t.data(), 0, j, c);
    if (!u_isUWhiteSpace(c)) return i;
    i = j;
  }
  return 0;
}

// The first position q in [de, a] (1 <= q < size) where a boundary is sure.
std::optional<std::size_t> point_sur(const Texte& t, std::size_t de, std::size_t a) {
  de = std::max<std::size_t>(de, 1);
  a = std::min(a, t.size() == 0 ? 0 : t.size() - 1);
  for (std::size_t q = de; q <= a; ++q) {
    if (U16_IS_TRAIL(t[q]) && U16_IS_LEAD(t[q - 1])) continue;
    std::size_t p = q;
    U16_BACK_1(t.data(), 0, p);
    if (frontiere_sure(point_a(t, p), point_a(t, q))) return q;
  }
  return std::nullopt;
}

// The value of one element, each piece asked for once.
class Valeur {
 public:
  explicit Valeur(plateforme::ElementAcc& e) : e_(e) {
    n_ = e_.longueur_valeur();
    if (n_ && *n_ < 0) n_.reset();
    if (n_ && *n_ <= LECTURE_ENTIERE) {
      auto tout = e_.extrait_valeur(0, *n_);
      if (!tout) n_.reset();
      else {
        entiere_ = noyau::texte::vers_u32(*tout);
        n_ = static_cast<std::int64_t>(entiere_->size());
      }
    }
  }

  bool presente() const { return n_.has_value(); }
  std::int64_t longueur() const { return *n_; }

  // Characters [a, b) of the value, clamped, as UTF-16 without the
  // characters that stand for embedded objects; none when a request failed.
  std::optional<Texte> lire(std::int64_t a, std::int64_t b) {
    a = std::clamp<std::int64_t>(a, 0, *n_);
    b = std::clamp<std::int64_t>(b, a, *n_);
    std::u32string points;
    if (entiere_) points = entiere_->substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    else if (a < b) {
      auto piece = e_.extrait_valeur(a, b);
      if (!piece) return std::nullopt;
      points = noyau::texte::vers_u32(*piece);
    }
    Texte r;
    r.reserve(points.size());
    for (char32_t c : points) {
      if (c == OBJET_INCORPORE) continue;
      if (c > 0xFFFF) {
        r.push_back(static_cast<char16_t>(U16_LEAD(c)));
        r.push_back(static_cast<char16_t>(U16_TRAIL(c)));
      } else {
        r.push_back(static_cast<char16_t>(c));
      }
    }
    return r;
  }

 private:
  plateforme::ElementAcc& e_;
  std::optional<std::int64_t> n_;
  std::optional<std::u32string> entiere_;
};

// A window of the value around the position `p`: the text before it and
// after it, and whether it reaches each end of the value.
struct Fenetre {
  Texte texte;
  std::size_t position = 0;  // where `p` falls in `texte`
  bool au_debut = false, a_la_fin = false;
};

enum class Issue { decidee, a_elargir, echec };

// The last character boundary at or before the window's position, as the
// whole text has it; none while the window does not decide it.
std::optional<std::size_t> frontiere_avant_position(const Fenetre& f) {
  if (f.position >= f.texte.size()) {
    if (f.a_la_fin) return f.texte.size();
    return std::nullopt;  // the character at the position is not read yet
  }
  std::size_t q = 0;
  if (!f.au_debut) {
    auto sur = point_sur(f.texte, 1, f.position);
    if (!sur) return std::nullopt;
    q = *sur;
  }
  std::size_t r = q;
  for (std::size_t b : frontieres(std::u16string_view(f.texte).substr(q))) {
    if (q + b > f.position) break;
    r = q + b;
  }
  return r;
}

// The last `n` characters of texte[0, fin) as the whole text's start would
// count them; none while the window does not decide them.
std::optional<std::string> derniers_de(const Fenetre& f, std::size_t fin, std::size_t n) {
  std::u16string_view t(f.texte);
  if (f.au_debut) return derniers_caracteres(utf8(t.substr(0, fin)), n);
  if (fin < 2) return std::nullopt;
  auto q = point_sur(f.texte, 1, fin - 1);
  if (!q) return std::nullopt;
  auto b = frontieres(t.substr(*q, fin - *q));
  if (b.size() - 1 < n) return std::nullopt;
  return utf8(t.substr(*q + b[b.size() - 1 - n], fin - *q - b[b.size() - 1 - n]));
}

// The first `n` characters of texte[debut, ...) counted from `debut`; none
// while the window does not decide them.
std::optional<std::string> premiers_de(const Fenetre& f, std::size_t debut, std::size_t n) {
  std::u16string_view t = std::u16string_view(f.texte).substr(debut);
  if (f.a_la_fin) return premiers_caracteres(utf8(t), n);
  auto b = frontieres(t);
  if (b.size() - 1 <= n) return std::nullopt;
  return utf8(t.substr(0, b[n]));
}

// Widens the window until `decider` answers (a failed request ends it).
// Each widening asks only for the characters it adds. Once each side has
// reached an end of the value or LECTURE_MAX_COTE characters, what was read
// is taken for the whole value, which always decides: what one place costs
// is bounded whatever the value holds.
template <class Decider>
auto elargir(Valeur& v, std::int64_t p, std::int64_t avant, std::int64_t apres, Decider decider)
    -> std::invoke_result_t<Decider, const Fenetre&> {
  const std::int64_t n = v.longueur();
  p = std::clamp<std::int64_t>(p, 0, n);
  Texte gauche, droite;
  std::int64_t de = p, a = p;  // the characters read: [de, a)
  for (;;) {
    const std::int64_t de_voulu = std::max<std::int64_t>(0, p - avant);
    const std::int64_t a_voulu = p >= n - apres ? n : p + apres;
    if (de_voulu < de) {
      auto g = v.lire(de_voulu, de);
      if (!g) return std::nullopt;
      gauche.insert(0, *g);
      de = de_voulu;
    }
    if (a_voulu > a) {
      auto d = v.lire(a, a_voulu);
      if (!d) return std::nullopt;
      droite += *d;
      a = a_voulu;
    }
    Fenetre f{gauche + droite, gauche.size(), de == 0, a == n};
    if (auto r = decider(f)) return r;
    if (f.au_debut && f.a_la_fin) return std::nullopt;
    if ((f.au_debut || avant >= LECTURE_MAX_COTE) && (f.a_la_fin || apres >= LECTURE_MAX_COTE)) {
      f.au_debut = f.a_la_fin = true;
      return decider(f);
    }
    avant = std::min({avant * 2, n, LECTURE_MAX_COTE});
    apres = std::min({apres * 2, n, LECTURE_MAX_COTE});
  }
}

// `texte` of the value: trimmed, none when empty, its first LIMITE_TEXTE
// characters.
std::optional<std::string> debut_de(Valeur& v) {
  if (!v.presente()) return std::nullopt;
  using R = std::optional<std::optional<std::string>>;
  auto r = elargir(v, 0, 0, FENETRE, [](const Fenetre& f) -> R {
    const Texte& t = f.texte;
    if (f.a_la_fin) {
      auto rognee = noyau::texte::rogner(utf8(t));
      if (rognee.empty()) return std::optional<std::string>();
      return premiers_caracteres(rognee, LIMITE_TEXTE);
    }
    const std::size_t debut = premier_non_blanc(t);
    if (debut == t.size()) return std::nullopt;
    auto b = frontieres(std::u16string_view(t).substr(debut));
    if (b.size() - 1 <= LIMITE_TEXTE) return std::nullopt;
    const std::size_t coupe = debut + b[LIMITE_TEXTE];
    // Blanks up to the cut could be the end of the value, trimmed away.
    if (fin_non_blanche(t) < coupe) return std::nullopt;
    return utf8(std::u16string_view(t).substr(debut, coupe - debut));
  });
  return r ? *r : std::nullopt;
}

// The last LIMITE_TEXTE characters of the trimmed value, when it has more.
std::optional<std::string> fin_de(Valeur& v) {
  if (!v.presente()) return std::nullopt;
  using R = std::optional<std::optional<std::string>>;
  auto r = elargir(v, v.longueur(), FENETRE, 0, [](const Fenetre& f) -> R {
    const Texte& t = f.texte;
    if (f.au_debut) {
      auto rognee = noyau::texte::rogner(utf8(t));
      if (nombre_caracteres(rognee) <= LIMITE_TEXTE) return std::optional<std::string>();
      return derniers_caracteres(rognee, LIMITE_TEXTE);
    }
    const std::size_t fin = fin_non_blanche(t);
    const std::size_t debut = premier_non_blanc(t);
    if (debut >= fin) return std::nullopt;
    // From a sure boundary after a character that is not blank: the
    // trimmed value starts before it.
    auto q = point_sur(t, debut + 1, fin - 1);
    if (!q) return std::nullopt;
    auto b = frontieres(std::u16string_view(t).substr(*q, fin - *q));
    if (b.size() - 1 < LIMITE_TEXTE) return std::nullopt;
    const std::size_t coupe = *q + b[b.size() - 1 - LIMITE_TEXTE];
    return utf8(std::u16string_view(t).substr(coupe, fin - coupe));
  });
  return r ? *r : std::nullopt;
}

// The last LIMITE_TEXTE characters before the character holding position
// `p`, from the untrimmed value.
std::optional<std::string> avant_de(Valeur& v, std::int64_t p) {
  return elargir(v, p, FENETRE, MARGE, [](const Fenetre& f) -> std::optional<std::string> {
    auto d = frontiere_avant_position(f);
    if (!d) return std::nullopt;
    return derniers_de(f, *d, LIMITE_TEXTE);
  });
}

// The first LIMITE_TEXTE characters from the start of the character holding
// position `p`, counted from there.
std::optional<std::string> apres_de(Valeur& v, std::int64_t p) {
  return elargir(v, p, MARGE, FENETRE, [](const Fenetre& f) -> std::optional<std::string> {
    auto d = frontiere_avant_position(f);
    if (!d) return std::nullopt;
    return premiers_de(f, *d, LIMITE_TEXTE);
  });
}

}  // namespace

std::optional<std::string> debut_valeur(plateforme::ElementAcc& e) {
  Valeur v(e);
  return debut_de(v);
}

ValeurChamp valeur_champ(plateforme::ElementAcc& e) {
  ValeurChamp r;
  Valeur v(e);
  if (!v.presente()) return r;
  r.valeur = debut_de(v);
  r.valeur_fin = fin_de(v);
  auto plage = e.plage_selectionnee();
  if (!plage) return r;
  // Applications may report any position and length: add without
  // overflow, then clamp to the value.
  const std::int64_t t = v.longueur();
  std::int64_t fin_plage;
  if (__builtin_add_overflow(plage->position, plage->longueur, &fin_plage))
    fin_plage = plage->longueur > 0 ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
  const std::int64_t debut = std::max<std::int64_t>(0, std::min(plage->position, t));
  const std::int64_t fin = std::max(debut, std::min(t, fin_plage));
  auto avant = avant_de(v, debut);
  auto apres = apres_de(v, fin);
  if (avant && apres) r.curseur = Contexte{std::move(*avant), std::move(*apres)};
  return r;
}

}  // namespace aide

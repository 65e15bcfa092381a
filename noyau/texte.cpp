/*
 * Converts, measures, cuts, trims and case-maps UTF-8 text through ICU, keeping no state between
 * calls. The functions that count or cut walk the bytes with U8_NEXT, which moves the offset past
 * one character or one ill-formed sequence and reports the latter as a negative value. Case
 * mapping of whole strings goes through a UTF-16 icu::UnicodeString and back. ICU offsets are
 * int32_t, so a text's byte size has to fit in that type.
 */
#include "texte.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace noyau::texte {
namespace {

constexpr char32_t REMPLACEMENT = 0xFFFD;

icu::UnicodeString depuis_utf8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string en_utf8(const icu::UnicodeString& u) {
  std::string r;
  u.toUTF8String(r);
  return r;
}

std::u32string en_u32(const icu::UnicodeString& u) {
  std::u32string r;
  r.reserve(static_cast<std::size_t>(u.length()));
  // The index counts UTF-16 units, and a character above U+FFFF takes two of them: "a😀" has length
  // 3 and gives 2 values, read at 0 and 1.
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    r.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return r;
}

}  // namespace

bool utf8_valide(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::u32string vers_u32(std::string_view s) {
  std::u32string r;
  r.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    r.push_back(c < 0 ? REMPLACEMENT : static_cast<char32_t>(c));
  }
  return r;
}

std::string vers_utf8(char32_t c) {
  // U8_APPEND_UNSAFE checks nothing, so values without a UTF-8 form are replaced first; what
  // remains needs one to four bytes. U+00E9 writes C3 A9 and leaves i at 2.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REMPLACEMENT;
  char tampon[4];
  int32_t i = 0;
  U8_APPEND_UNSAFE(tampon, i, c);
  return std::string(tampon, static_cast<std::size_t>(i));
}

std::string vers_utf8(std::u32string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char32_t c : s) r += vers_utf8(c);
  return r;
}

// An ill-formed sequence counts as one, which keeps the result equal to the size of vers_u32(s).
std::size_t longueur(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::size_t compte = 0;
  for (int32_t i = 0; i < n; ++compte) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
  }
  return compte;
}

// Walks to two byte offsets and copies the bytes between them, so ill-formed bytes come out
// unchanged. With "été!", depuis 1 and n 2, the offsets are 2 and 5 and the result is "té". A
// start past the end gives an empty string.
std::string sous_texte(std::string_view s, std::size_t depuis, std::size_t n) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto taille = static_cast<int32_t>(s.size());
  int32_t i = 0;
  for (std::size_t k = 0; k < depuis && i < taille; ++k) {
    UChar32 c;
    U8_NEXT(p, i, taille, c);
  }
  const int32_t debut_octets = i;
  for (std::size_t k = 0; k < n && i < taille; ++k) {
    UChar32 c;
    U8_NEXT(p, i, taille, c);
  }
  return std::string(s.substr(static_cast<std::size_t>(debut_octets), static_cast<std::size_t>(i - debut_octets)));
}

std::string debut(std::string_view s, std::size_t n) { return sous_texte(s, 0, n); }

bool est_espace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string rogner(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t debut_octets = 0;
  while (debut_octets < n) {
    int32_t i = debut_octets;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    debut_octets = i;
  }
  int32_t fin = n;
  while (fin > debut_octets) {
    int32_t i = fin;
    UChar32 c;
    // Stepping back is bounded by debut_octets, so it cannot enter the blanks already dropped; a
    // text of blanks alone has fin equal to it and skips this loop.
    U8_PREV(p, debut_octets, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    fin = i;
  }
  return std::string(s.substr(static_cast<std::size_t>(debut_octets), static_cast<std::size_t>(fin - debut_octets)));
}

std::vector<std::string> lignes(std::string_view s) {
  std::vector<std::string> r;
  std::size_t depuis = 0;
  while (true) {
    const std::size_t lf = s.find('\n', depuis);
    std::string_view ligne = s.substr(depuis, lf == std::string_view::npos ? std::string_view::npos : lf - depuis);
    // A carriage return ending the last, unterminated line stays: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && !ligne.empty() && ligne.back() == '\r') ligne.remove_suffix(1);
    r.emplace_back(ligne);
    if (lf == std::string_view::npos) break;
    depuis = lf + 1;
  }
  return r;
}

std::string minuscules(std::string_view s) {
  auto u = depuis_utf8(s);
  // The string is mapped whole because a capital sigma depends on its neighbours; the root locale
  // keeps the result independent of the machine's language settings.
  u.toLower(icu::Locale::getRoot());
  return en_utf8(u);
}

std::string majuscules(std::string_view s) {
  auto u = depuis_utf8(s);
  u.toUpper(icu::Locale::getRoot());
  return en_utf8(u);
}

std::u32string minuscules(char32_t c) {
  icu::UnicodeString u(static_cast<UChar32>(c));
  u.toLower(icu::Locale::getRoot());
  return en_u32(u);
}

std::u32string majuscules(char32_t c) {
  icu::UnicodeString u(static_cast<UChar32>(c));
  u.toUpper(icu::Locale::getRoot());
  return en_u32(u);
}

// Unlike minuscules, this cannot grow: U+0130 gives a plain "i" here and two characters there.
char32_t minuscule_simple(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

bool est_alphabetique(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

// Wider than decimal digits: "½" and "Ⅷ" count too.
bool est_numerique(char32_t c) {
  const auto categorie = u_charType(static_cast<UChar32>(c));
  return categorie == U_DECIMAL_DIGIT_NUMBER || categorie == U_LETTER_NUMBER || categorie == U_OTHER_NUMBER;
}

bool est_alphanumerique(char32_t c) { return est_alphabetique(c) || est_numerique(c); }
bool est_minuscule(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool est_controle(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace noyau::texte

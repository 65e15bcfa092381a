#include "aide/caracteres.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <initializer_list>
#include <memory>

#include "noyau/texte.h"

namespace aide {
namespace {

// Offsets (UTF-16) of every character boundary of `u`, 0 and the end included.
std::vector<std::int32_t> frontieres(const icu::UnicodeString& u) {
  std::vector<std::int32_t> b;
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), e));
  if (U_FAILURE(e)) {
    for (std::int32_t i = 0; i <= u.length(); i = u.moveIndex32(i, 1)) {
      b.push_back(i);
      if (i == u.length()) break;
    }
    return b;
  }
  it->setText(u);
  for (std::int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) b.push_back(p);
  if (b.empty()) b.push_back(0);
  return b;
}

icu::UnicodeString unicode(std::string_view s) {
  std::string propre = noyau::texte::utf8_valide(s) ? std::string(s)
                                                    : noyau::texte::vers_utf8(noyau::texte::vers_u32(s));
  return icu::UnicodeString::fromUTF8(icu::StringPiece(propre.data(), static_cast<std::int32_t>(propre.size())));
}

std::string utf8(const icu::UnicodeString& u) {
  std::string s;
  u.toUTF8String(s);
  return s;
}

}  // namespace

std::size_t nombre_caracteres(std::string_view s) {
  if (s.empty()) return 0;
  return frontieres(unicode(s)).size() - 1;
}

std::string premiers_caracteres(std::string_view s, std::size_t n) {
  auto u = unicode(s);
  auto b = frontieres(u);
  if (b.size() - 1 <= n) return std::string(s);
  return utf8(icu::UnicodeString(u, 0, b[n]));
}

std::string derniers_caracteres(std::string_view s, std::size_t n) {
  auto u = unicode(s);
  auto b = frontieres(u);
  if (b.size() - 1 <= n) return std::string(s);
  return utf8(icu::UnicodeString(u, b[b.size() - 1 - n]));
}

std::string depuis_utf16(std::u16string_view s) {
  return utf8(icu::UnicodeString(s.data(), static_cast<std::int32_t>(s.size())));
}

std::vector<std::size_t> frontieres(std::u16string_view s) {
  auto b = frontieres(icu::UnicodeString(s.data(), static_cast<std::int32_t>(s.size())));
  return {b.begin(), b.end()};
}

bool frontiere_sure(char32_t avant, char32_t apres) {
  // Only the rules that join a character to what follows it, or that look
  // back past one character (emoji sequences after a joiner, pairs of
  // regional indicators, Indic conjuncts after a virama), can hold a break
  // back. None looks back past a character that joins nothing by itself (a
  // letter, a control, a Hangul jamo or syllable), so after one the break
  // depends on the two characters alone: no mark or joiner after it, and no
  // CR LF or Hangul pair.
  auto classe = [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK); };
  const auto a = classe(avant), b = classe(apres);
  auto parmi = [](auto c, std::initializer_list<int> classes) {
    for (int x : classes)
      if (c == x) return true;
    return false;
  };
  if (!parmi(a, {U_GCB_OTHER, U_GCB_CONTROL, U_GCB_CR, U_GCB_LF, U_GCB_L, U_GCB_V, U_GCB_T, U_GCB_LV, U_GCB_LVT}))
    return false;
  if (parmi(b, {U_GCB_EXTEND, U_GCB_ZWJ, U_GCB_SPACING_MARK})) return false;
  if (a == U_GCB_CR && b == U_GCB_LF) return false;
  if (a == U_GCB_L && parmi(b, {U_GCB_L, U_GCB_V, U_GCB_LV, U_GCB_LVT})) return false;
  if (parmi(a, {U_GCB_LV, U_GCB_V}) && parmi(b, {U_GCB_V, U_GCB_T})) return false;
  if (parmi(a, {U_GCB_LVT, U_GCB_T}) && b == U_GCB_T) return false;
  return true;
}

}  // namespace aide

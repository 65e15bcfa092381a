#include "aide/caracteres.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

std::u16string vers_utf16(std::string_view s) {
  auto u = unicode(s);
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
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
  // back; none applies after a character that joins nothing (Other or a
  // control) and before one that does not attach to it.
  auto classe = [](char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK); };
  const auto a = classe(avant), b = classe(apres);
  const bool a_seul = a == U_GCB_OTHER || a == U_GCB_CONTROL || a == U_GCB_CR || a == U_GCB_LF;
  const bool b_lie = b == U_GCB_EXTEND || b == U_GCB_ZWJ || b == U_GCB_SPACING_MARK;
  return a_seul && !b_lie && !(a == U_GCB_CR && b == U_GCB_LF);
}

std::size_t frontiere_avant(const std::u16string& s, std::size_t position) {
  if (position >= s.size()) return s.size();
  icu::UnicodeString u(s.data(), static_cast<std::int32_t>(s.size()));
  auto b = frontieres(u);
  std::size_t r = 0;
  for (auto p : b) {
    if (static_cast<std::size_t>(p) > position) break;
    r = static_cast<std::size_t>(p);
  }
  return r;
}

}  // namespace aide

/*
 * Parses a shortcut text in one left-to-right pass, with no keyboard access and no shared state.
 * Each word between "+" signs is trimmed, then tried as a modifier and otherwise as a key name;
 * the first word that fits neither ends the parse with no result. Key names come out in one
 * canonical spelling, so texts that differ only in case, aliases or modifier order give equal
 * combinations.
 */
#include <algorithm>
#include <array>
#include <cctype>

#include "plateforme/raccourcis.h"

namespace plateforme {

namespace {

// The cast matters: a non-ASCII byte can be a negative char, for which std::tolower is undefined.
std::string minuscule(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

std::optional<std::string> nom_de_touche(std::string_view mot) {
  if (mot.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(mot[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(mot);
    return std::nullopt;
  }
  const std::string m = minuscule(mot);
  // At most two digits reach std::stoi, so it can neither throw nor overflow: "f12" gives "F12",
  // while "f0", "f05" and "f25" are refused.
  if (m.size() >= 2 && m.size() <= 3 && m[0] == 'f' &&
      std::all_of(m.begin() + 1, m.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    const int n = std::stoi(m.substr(1));
    if (n >= 1 && n <= 24 && m[1] != '0') return "F" + std::to_string(n);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> noms{{
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"space", "Space"},
      {"return", "Return"},
      {"enter", "Return"},
      {"tab", "Tab"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "PageUp"},
      {"pagedown", "PageDown"},
      {"up", "Up"},
      {"down", "Down"},
      {"left", "Left"},
      {"right", "Right"},
  }};
  for (const auto& [cle, nom] : noms)
    if (m == cle) return std::string(nom);
  return std::nullopt;
}

}  // namespace

std::optional<Combinaison> analyser_raccourci(std::string_view texte) {
  Combinaison c;
  bool touche = false;
  std::size_t debut = 0;
  for (;;) {
    const auto plus = texte.find('+', debut);
    std::string_view mot = texte.substr(debut, plus == std::string_view::npos ? plus : plus - debut);
    while (!mot.empty() && mot.front() == ' ') mot.remove_prefix(1);
    while (!mot.empty() && mot.back() == ' ') mot.remove_suffix(1);
    // Covers the empty text as well as "Ctrl+" and "Ctrl++D".
    if (mot.empty()) return std::nullopt;
    const std::string m = minuscule(mot);
    bool* modificateur = nullptr;
    if (m == "control" || m == "ctrl") modificateur = &c.controle;
    else if (m == "alt" || m == "option") modificateur = &c.alt;
    else if (m == "shift") modificateur = &c.majuscule;
    else if (m == "super" || m == "meta" || m == "command" || m == "cmd") modificateur = &c.super;
    if (modificateur != nullptr) {
      // Refuses a modifier placed after the key or given twice, as in "D+Ctrl" or
      // "Ctrl+Control+D".
      if (touche || *modificateur) return std::nullopt;
      *modificateur = true;
    } else {
      if (touche) return std::nullopt;
      auto nom = nom_de_touche(mot);
      if (!nom) return std::nullopt;
      c.touche = *nom;
      touche = true;
    }
    if (plus == std::string_view::npos) break;
    debut = plus + 1;
  }
  if (!touche) return std::nullopt;
  return c;
}

}  // namespace plateforme

// The helper program's reading of the window in front, as it arrives. The
// core turns it into the screen context of a dictation; nothing here
// interprets it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace noyau {

// The focused field of a reading.
struct ChampActif {
  std::string role;                          // accessibility role of the element
  std::string valeur;                        // its value, or its beginning when long
  std::optional<std::string> avant_curseur;  // text just before the insertion point
  std::optional<std::string> apres_curseur;  // text just after the insertion point
  std::optional<std::string> valeur_fin;     // end of a value too long to send whole
  bool operator==(const ChampActif&) const = default;
};

// One visible text of a reading.
struct TexteLu {
  std::string role;  // accessibility role of the element the text came from
  std::string texte;
  std::string zone;  // "web" inside a web area, "app" otherwise
  bool operator==(const TexteLu&) const = default;
};

// The reading of the front window.
struct LectureBrute {
  std::string application;  // the application's name
  std::string identifiant;  // its bundle identifier
  std::optional<std::string> titre_fenetre;
  std::optional<ChampActif> champ_actif;
  std::vector<TexteLu> textes;        // visible texts, in reading order
  std::optional<std::string> erreur;  // helper's error code (error replies only)
  bool operator==(const LectureBrute&) const = default;
};

}  // namespace noyau

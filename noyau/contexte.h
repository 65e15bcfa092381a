// The screen context of one dictation: what of the window the user writes in
// may be shown to the language model and used by the draft checks.
//
// Nothing but the application's name and identifier is kept from an
// excluded application or a password manager; a field holding only an
// address is dropped; only the web content of a browser page is kept when
// there is some; repeated texts are dropped and the visible text is capped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "noyau/lecture.h"

namespace noyau {

struct ContexteEcran {
  std::string application;  // as read
  std::string identifiant;  // bundle identifier, as read
  std::string titre;        // window title, empty when none
  std::string champ;        // focused field's value, trimmed
  // Text before the cursor, trimmed; a copy of `champ` when the reading
  // gives no text before the cursor.
  std::string avant;
  // Text after the cursor, untrimmed; absent when the reading gives no text
  // before the cursor.
  std::optional<std::string> apres;
  // Visible texts, one a line, at most 6,000 characters plus "…".
  std::string ecran;
  bool politesse_presente = false;  // the field already holds a closing formula

  bool operator==(const ContexteEcran&) const = default;
};

// Most characters of visible text kept in `ecran`.
inline constexpr std::size_t ECRAN_MAX = 6000;

// The context of `lecture`. `applications_exclues` are the settings' entries
// as stored; an entry (trimmed, lower-cased, at least 3 characters) found in
// the application's name, identifier or window title excludes the window.
ContexteEcran contexte_ecran(const noyau::LectureBrute& lecture, const std::vector<std::string>& applications_exclues);

// The whole text of a field: `valeur`, then a line feed and `valeur_fin`
// when the end of a long value came separately. Nothing is trimmed.
std::string texte_du_champ(const noyau::ChampActif& champ);

}  // namespace noyau

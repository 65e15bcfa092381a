// The user's preferred microphones against the devices plugged in now.
//
// Device names are not stable: the system numbers identical devices with a
// prefix ("2- ") or a suffix (" (2)", " #2"), and names may hold typographic
// apostrophes or no-break spaces. A preferred name resolves first by its exact
// (trimmed) name, then by a normalised name key. From that come the state the
// settings window shows, the lines of the "Micro" submenu, and the gestures
// that edit the list (at most 12 names through them).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/micro.h"

namespace noyau {

inline constexpr std::size_t MICROS_MAX = 12;

struct MicroPrefere {
  std::string nom;         // as stored
  bool branche = false;    // resolved to a device plugged in now
  bool pris = false;       // the preferred name that chose the device in use
  bool bluetooth = false;  // of the resolved device; false when unplugged
  bool operator==(const MicroPrefere&) const = default;
};

struct MicroPropose {
  std::string nom;
  bool bluetooth = false;
  bool operator==(const MicroPropose&) const = default;
};

struct EtatMicros {
  std::vector<MicroPrefere> preferes;   // one per preferred name, in list order
  std::vector<MicroPropose> a_ajouter;  // devices the user can still add
  std::optional<std::string> systeme;   // the system's default device
  std::optional<std::string> pris;      // the device in use
  bool pris_par_systeme = true;         // the device in use comes from no preferred name
  bool operator==(const EtatMicros&) const = default;
};

struct EntreeMenuMicro {
  std::string nom;
  bool branche = false;
  bool pris = false;
  bool operator==(const EntreeMenuMicro&) const = default;
};

struct MenuMicros {
  std::vector<EntreeMenuMicro> lignes;
  bool pris_par_systeme = true;
  bool sans_preferes = true;  // the preferred list is empty
  bool operator==(const MenuMicros&) const = default;
};

enum class GesteMicro { ajouter = 0, retirer = 1, monter = 2, descendre = 3, tete = 4 };

// The gesture named by its exact word ("ajouter", "retirer", "monter",
// "descendre", "tete"); none for any other word.
std::optional<GesteMicro> geste_micro(std::string_view mot);

// The name key of a device or preferred name: lower case, plain apostrophes
// and spaces, numbering prefixes and a final numbering word removed, words
// joined by single spaces. Empty for a blank name.
std::string nom_micro_normalise(std::string_view nom);

// For each preferred name, in order, the index in `micros` of the device it
// resolves to, or none.
std::vector<std::optional<std::size_t>> ordre_des_micros(std::span<const std::string> preferes,
                                                         std::span<const noyau::MicroDispo> micros);

EtatMicros etat_des_micros(std::span<const std::string> preferes, std::span<const noyau::MicroDispo> micros);

MenuMicros entrees_menu_micros(const EtatMicros& etat);

// Applies one gesture for `nom` (trimmed; a blank name changes nothing). A
// gesture that does not apply leaves the list as it is.
void modifier_micros(std::vector<std::string>& preferes, GesteMicro geste, std::string_view nom);

}  // namespace noyau

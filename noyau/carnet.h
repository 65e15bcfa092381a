// The profile book `profils.json`: the user's writing profiles, one of them
// active.
//
// The book is never cached: it is loaded whenever it is needed, and a change
// loads it, changes it in memory and saves it whole. None of the operations
// below saves; the caller saves after a successful change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "noyau/resultat.h"

namespace noyau {

struct Contact {
  std::string prenom;
  std::string nom;
  std::string email;
  bool tutoie = false;  // true: addressed familiarly; false: formally

  bool operator==(const Contact&) const = default;
};

// A content style.
struct Style {
  std::string nom;
  std::vector<std::string> sites;  // words that select the style automatically
  std::vector<std::string> exemples;
  std::string consignes;

  bool operator==(const Style&) const = default;
};

struct Profil {
  std::string prenom;
  std::string nom;
  std::string signature;  // several lines allowed
  bool ajouter_signature = false;
  // The mail application adds the signature itself: no closing formula and
  // no first name at the end. Beats `ajouter_signature`.
  bool formule_par_messagerie = false;
  std::vector<std::string> exemples;  // samples of the user's own writing
  std::vector<Contact> contacts;
  // Legacy: full names addressed familiarly. Emptied by the migration of the
  // old single-profile file, written only when not empty.
  std::vector<std::string> tutoie;
  std::string consignes;      // standing instructions
  std::vector<Style> styles;  // written only when not empty

  bool operator==(const Profil&) const = default;
};

struct Signataire {
  std::string libelle;  // shown in the profile menu
  Profil profil;

  bool operator==(const Signataire&) const = default;
};

// After `lire_carnet`, and after every operation below: at least one entry,
// and `actif` < signataires.size().
struct Carnet {
  std::uint64_t actif = 0;
  std::vector<Signataire> signataires;

  bool operator==(const Carnet&) const = default;
};

// Reads `profils` ("profils.json"); while it does not exist, migrates the
// legacy single profile `ancien` ("profil.json"); with neither, one entry
// "Moi" with an empty profile. A JSON error is the reader's text.
Resultat<Carnet> lire_carnet(const std::filesystem::path& profils, const std::filesystem::path& ancien);

namespace json {
struct Valeur;
}

// A profile as the settings page sends it: an object (every key may be
// missing, unknown keys skipped, a key twice refused) or an array of the
// fields in order. Throws json::ErreurLecture.
Profil lire_profil_json(const json::Valeur& v);

// A profile as compact JSON, its keys in declaration order; `tutoie` and
// `styles` only when not empty.
std::string profil_en_json(const Profil& profil);

// The file's text, two-space indentation.
std::string carnet_en_json(const Carnet& carnet);

// Writes `carnet_en_json` through `ecrire_fichier_prive`.
Resultat<void> ecrire_carnet(const std::filesystem::path& profils, const Carnet& carnet);

// The label to store (the proposal, trimmed), or the French refusal: empty
// label, or one that equals another entry's ignoring letter case. The entry
// `sauf` is left out of the comparison.
Resultat<std::string> valider_libelle(const std::vector<Signataire>& signataires, std::string_view propose,
                                      std::optional<std::size_t> sauf = std::nullopt);

// These change `carnet` only on success; a refusal is a French text.
Resultat<void> carnet_choisir(Carnet& carnet, std::size_t index);
Resultat<void> carnet_renommer(Carnet& carnet, std::size_t index, std::string_view propose);
Resultat<void> carnet_supprimer(Carnet& carnet, std::size_t index);

// A copy of the active entry's profile.
Profil profil_actif(const Carnet& carnet);

// First name, one space, family name, trimmed.
std::string nom_complet(std::string_view prenom, std::string_view nom);

}  // namespace noyau

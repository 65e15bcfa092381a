// Putting a finished text at the cursor: the text goes on the clipboard
// (concealed), the helper presses the paste keys in the application that
// was in front, and the focused field is read again 700 ms later to check
// the text arrived. A verified paste gives the clipboard back its earlier
// text; otherwise, or when no paste may be attempted, the text stays on the
// clipboard for the user to paste by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/flux/moyens.h"

namespace app {

struct RapportCollage {
  std::string champ_role_apres;
  std::uint64_t champ_car_avant = 0;
  std::uint64_t champ_car_apres = 0;
  bool collage_verifie = false;
  bool app_reactivee = false;
  bool touches_tenues = false;
  bool saisie_securisee = false;
  bool operator==(const RapportCollage&) const = default;
};

// The text was left on the clipboard and no paste happened.
struct Depose {};

// The dictation was cancelled before anything was delivered: no key was
// sent and the clipboard holds again what it held before.
struct CollageAnnule {};

// Error: the clipboard itself could not be written (its error text).
using IssueCollage = std::variant<RapportCollage, Depose, std::string, CollageAnnule>;

// What a paste reaches: the rights, the clipboard, the helper's keys and
// reading, and the clock of its waits.
struct MoyensCollage {
  MoyensCollage(Application& app, const MoyensFlux& m);
  const MoyensDroits& droits;
  // The core's cached rights byte (screen 1, keys 2, known 4).
  const std::atomic<std::uint8_t>& droits_connus;
  plateforme::AccesPressePapiers& presse_papiers;
  const MoyensAide& aide;
  plateforme::Horloge& horloge;
};

inline constexpr auto ATTENTE_AVANT_COLLER = std::chrono::milliseconds(120);
inline constexpr auto ATTENTE_AVANT_RELIRE = std::chrono::milliseconds(700);

// On a worker thread. `application` is the bundle identifier of the target
// (none or empty: the application in front); `champ_avant` the focused
// field's whole text when the dictation began, none when it was not read.
// A paste is verified only from two readings of the field: an empty field
// before and after counts as arrived only when both were really read.
//
// `livrer`, when given, is asked once, at the last moment the text can still
// be withheld: right before the paste keys (the text is on the clipboard by
// then), or before the text is left on the clipboard when no key can be
// sent. When it answers false nothing is delivered and the result is
// `CollageAnnule`. `annulee`, when given, tells a cancellation without
// claiming the text: it ends the read of the clipboard's earlier text at
// once, and the result is then `CollageAnnule` with the clipboard untouched.
IssueCollage coller_texte(const MoyensCollage& moyens, const std::string& texte,
                          const std::optional<std::string>& application, const std::optional<std::string>& champ_avant,
                          const std::function<bool()>& livrer = {}, const std::function<bool()>& annulee = {});

}  // namespace app

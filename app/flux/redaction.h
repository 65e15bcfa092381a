// The drafting step of a dictation: the cleaned transcript becomes the text
// to paste. Raw dictation applies the raw-mode text rules and never calls a
// model; a retouch rewrites the selected text by the spoken instruction; any
// other dictation is a publication in a content style or a mail or message,
// written by the chosen language-model service, cleaned, then checked. A
// draft that a check refuses comes back with the refusal, for the caller to
// leave on the clipboard instead of pasting it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/coeur/session_dictee.h"
#include "app/coeur/besoin.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/appel_modele.h"
#include "noyau/carnet.h"
#include "noyau/contexte.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"

namespace app {

inline constexpr const char* FOURNISSEUR_AUCUN = "aucun (dictée brute)";

struct DemandeRedaction {
  const noyau::Profil& profil;
  const noyau::ContexteEcran& contexte;
  std::string selection;
  std::string dictee;
  std::string langue;
  const std::vector<std::string>& lexique;
  std::optional<std::string> style;
  noyau::Mode mode = noyau::Mode::dicter;
};

struct Redaction {
  std::string texte;
  std::optional<std::uint64_t> jetons_entree;
  std::optional<std::uint64_t> jetons_sortie;
};

struct EchecRedaction {
  std::string message;                   // French, untranslated
  std::optional<std::string> brouillon;  // the refused draft, only after a check
  bool sans_service = false;             // no drafting service could be chosen
};

// How the step reaches a language model, and the clock that times the call;
// tests give fakes, and nothing has a value of its own.
struct MoyensRedaction {
  Besoin<noyau::Resultat<moteurs::redaction::Fournisseur>()> choisir{"redaction.choisir"};
  Besoin<noyau::Resultat<moteurs::redaction::ReponseRedaction>(
      const moteurs::redaction::Fournisseur&, const std::string& systeme, const std::string& utilisateur)>
      appeler{"redaction.appeler"};
  ObjetBureau<plateforme::Horloge> horloge{"redaction.horloge"};
};

// `fournisseur` is replaced by the chosen service's label as soon as one is
// chosen; `redaction_s` is set to the length of a successful call.
std::variant<Redaction, EchecRedaction> rediger(const DemandeRedaction& demande, std::string& fournisseur,
                                                float& redaction_s, const MoyensRedaction& moyens);

// Seconds between two instants as a 32-bit float; 0 when `fin` is earlier.
float secondes_entre(plateforme::Horloge::Instant debut, plateforme::Horloge::Instant fin);

}  // namespace app

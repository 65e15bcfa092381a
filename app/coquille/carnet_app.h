// Saving the profile book after a change the user made (the menu's profile
// choice, the profile commands of the settings page), and the summary of the
// book that the pages are sent and answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "noyau/carnet.h"
#include "noyau/resultat.h"

namespace app {

class Application;
struct EtatCoquille;

inline constexpr const char* EVENEMENT_PROFILS = "profils-changes";

// The active index and every entry's label, in the book's order; nothing
// else of the profiles.
struct ResumeCarnet {
  std::uint64_t actif = 0;
  std::vector<std::string> libelles;
  bool operator==(const ResumeCarnet&) const = default;
};

ResumeCarnet resumer_carnet(const noyau::Carnet& carnet);

// {"actif":…,"libelles":[…]}, compact, keys in this order.
std::string resume_en_json(const ResumeCarnet& resume);

// Writes the whole book to "profils.json" of the data folder; on success
// rebuilds the tray menu from this book (on the main thread, when the item
// exists) and sends "profils-changes" to every page. Only the write failure
// is reported, as its own text, and then nothing else happens.
noyau::Resultat<ResumeCarnet> enregistrer_carnet(Application& app, EtatCoquille& coquille, const noyau::Carnet& carnet);

}  // namespace app

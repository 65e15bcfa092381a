// The model manager: makes the speech engine available once per process.
//
// On its own thread, `fil_modele` checks the model file in the data folder
// (a damaged one is removed), downloads it when missing (streamed in 64 KiB
// chunks to a partial file of its own, "<model>.part-" and six letters or
// digits, renamed only once its digest matches; it stops past the announced
// length or the build's maximum, and the partial file goes on any failure),
// clears the
// speech library's switches from the environment, loads the model, publishes
// the engine and runs one warm-up transcription. A failure is published as
// the progress's error and leaves the engine slot empty for the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/progres_modele.h"
#include "moteurs/transcription.h"
#include "plateforme/http.h"

namespace app {

// Where the manager's results go: the application state's slots.
struct PuitsModele {
  std::function<void(const ProgresModele&)> progres;
  std::function<void(std::shared_ptr<moteurs::Moteur>)> moteur;
};

inline constexpr std::string_view fichier_modele = "parakeet-ultra-Q8_0.gguf";

// Where the model comes from and what it must hash to.
struct SourceModele {
  std::string adresse;
  std::string empreinte;  // SHA-256, hexadecimal
};

// "https://{hote}/{organisation}/parakeet-ultra-gguf/resolve/{revision}/{fichier}".
std::string adresse_modele(std::string_view hote, std::string_view organisation, std::string_view revision,
                           std::string_view fichier);

// The release the program was built with.
SourceModele source_modele_integree();

// The largest model file a download accepts, fixed at build time beside the
// release's digest.
std::uint64_t taille_max_modele();

struct ConfigModele {
  std::filesystem::path dossier;  // the application data folder
  SourceModele source = source_modele_integree();
  plateforme::ClientHttp* client = nullptr;  // none: the system's HTTPS client
  // A download that brings fewer than `vitesse_min` bytes a second for
  // `duree_lente` is interrupted rather than left hanging.
  long vitesse_min = 1024;
  std::chrono::seconds duree_lente{60};
  // A download stops past this many bytes (and past the announced length):
  // the build's bound by default.
  std::uint64_t taille_max = taille_max_modele();
};

std::filesystem::path chemin_modele(const std::filesystem::path& dossier);

// What the partial files of a download of `modele` begin with: its name and
// ".part-", then six letters or digits of each download's own.
std::string debut_partiel_modele(const std::filesystem::path& modele);

// Removes from the models folder of the data folder `dossier` the partial
// files of the downloads a killed run left (the single ".part" name of
// earlier versions too): those last changed before `avant`, that no
// download in progress holds.
void retirer_restes_modele(const std::filesystem::path& dossier, std::chrono::system_clock::time_point avant);

// The thread body. Runs once per process.
void fil_modele(const ConfigModele& config, const PuitsModele& puits);

// Removes every environment variable whose name begins with "TRANSCRIBE_" or
// "GGML_", then sets GGML_NO_BACKTRACE=1: the speech library sees none of
// its switches from the user's environment.
void preparer_environnement();

// The announced length of a `content-length` value: visible ASCII, an
// optional "+", then decimal digits; 0 otherwise.
std::uint64_t longueur_annoncee(std::string_view valeur);

}  // namespace app

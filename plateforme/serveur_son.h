// The sound server's input devices and their recording streams, as the
// microphone capture needs them: list the sources with their default format,
// build a stream on one, start it, stop and restart it (pause), release it.
//
// On Linux this is PulseAudio (or PipeWire's PulseAudio server) through one
// threaded main loop for the process; the stream's callbacks run on that
// loop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "noyau/resultat.h"

namespace plateforme {

enum class FormatEchantillon { f32, i16 };

// How a source records by default.
struct ConfigAudio {
  std::uint32_t frequence = 0;  // Hz
  std::uint16_t canaux = 0;
  FormatEchantillon format = FormatEchantillon::f32;
  bool operator==(const ConfigAudio&) const = default;
};

struct SourceAudio {
  std::string id;              // the server's name for it: the stable handle
  std::string description;     // what the user recognises; empty when it has none
  bool bus_bluetooth = false;  // a Bluetooth (or headset) device
  // Its default format; none, with the reason, when it cannot be read.
  std::optional<ConfigAudio> config;
  std::string erreur_config;
};

struct ListeSources {
  std::vector<SourceAudio> sources;  // input devices only (no monitors), server order
  // The description of the server's default source; none when unknown.
  std::optional<std::string> nom_defaut;
};

enum class GenreErreurAudio {
  indisponible,     // the device went away, the stream was moved off it, or it stopped delivering
  config_invalide,  // the stream's format no longer holds
  autre,
};

// Called on the sound server's thread. A throw out of `donnees_*` ends
// the delivery: the stream reports it once through `erreur`, as
// `indisponible`, and delivers nothing more.
struct RappelsAudio {
  std::function<void(std::span<const float>)> donnees_f32;
  std::function<void(std::span<const std::int16_t>)> donnees_i16;
  std::function<void(GenreErreurAudio, const std::string&)> erreur;
};

// A built stream; releasing it stops it and frees the device. No callback
// runs once the destructor has returned.
class FluxAudio {
 public:
  virtual ~FluxAudio() = default;
  virtual noyau::Resultat<void> demarrer() = 0;
  virtual noyau::Resultat<void> suspendre() = 0;  // stops delivering, keeps the stream
  virtual noyau::Resultat<void> reprendre() = 0;
};

class Audio {
 public:
  virtual ~Audio() = default;
  // None when the server cannot be asked.
  virtual std::optional<ListeSources> lister() = 0;
  // The id of the server's default source.
  virtual std::optional<std::string> source_defaut() = 0;
  virtual noyau::Resultat<ConfigAudio> configuration(const std::string& id) = 0;
  // Builds a stream in `config`'s format (float32 or 16-bit), not started.
  virtual noyau::Resultat<std::unique_ptr<FluxAudio>> construire(const std::string& id, const ConfigAudio& config,
                                                                 RappelsAudio rappels) = 0;
};

// The PulseAudio server of the session, for the whole process.
Audio& audio_pulse();

// Test double: sources and failures set by the test; each built stream's
// callbacks and state stay reachable so that the test plays the device.
class AudioDouble final : public Audio {
 public:
  struct Flux {
    std::string id;
    ConfigAudio config;
    RappelsAudio rappels;
    bool demarre = false;
    bool suspendu = false;
    bool libere = false;
  };

  std::optional<ListeSources> lister() override;
  std::optional<std::string> source_defaut() override;
  noyau::Resultat<ConfigAudio> configuration(const std::string& id) override;
  noyau::Resultat<std::unique_ptr<FluxAudio>> construire(const std::string& id, const ConfigAudio& config,
                                                         RappelsAudio rappels) override;

  // What the server answers.
  std::optional<ListeSources> liste = ListeSources{};
  std::optional<std::string> defaut;                                    // the default source's id
  std::vector<std::pair<std::string, std::string>> refus_construction;  // id, reason
  std::vector<std::pair<std::string, std::string>> refus_demarrage;     // id, reason
  std::optional<std::string> refus_suspension;

  // Every stream built, in order, and the ids asked for.
  std::vector<std::shared_ptr<Flux>> flux;
  std::vector<std::string> configurations_demandees;
};

}  // namespace plateforme

// Microphone capture: the input devices, and one of them recorded into a
// shared buffer of 32-bit float samples, with the level of the latest audio
// and a flag set when the device is lost.
//
// Use: `ouvrir_micro` with the user's preferred names, then
// `attendre_premiers_echantillons`, then read `niveau` and `perdu` and take
// the buffer as often as needed; `suspendre`/`reprendre` pause the stream
// without closing it; dropping the `Capture` stops it. The stream's callbacks
// run on the sound server's thread and share the buffer, the level and the
// flag with the capture by reference count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "noyau/micro.h"
#include "noyau/resultat.h"
#include "plateforme/serveur_son.h"
#include "plateforme/horloge.h"

namespace moteurs {

// Every sample delivered since the last take, interleaved, at the device rate.
struct TamponEchantillons {
  std::mutex verrou;
  std::vector<float> echantillons;
};

struct Capture {
  std::string nom;  // the entry's name; empty for the server's default opened unlisted
  std::unique_ptr<plateforme::FluxAudio> flux;
  std::shared_ptr<TamponEchantillons> echantillons;
  std::shared_ptr<std::atomic<std::uint32_t>> niveau;  // bits of a float: RMS of the latest buffer
  std::shared_ptr<std::atomic<bool>> perdu;            // set once, never cleared
  std::uint32_t frequence = 0;
  std::uint16_t canaux = 0;

  // Stops the delivery of samples (pause) and starts it again.
  noyau::Resultat<void> suspendre();
  noyau::Resultat<void> reprendre();
};

struct ListeMicros {
  std::vector<noyau::MicroDispo> micros;
  std::vector<std::string> appareils;  // the handle of each entry, same order
};

// The input devices in the server's order (the default is only marked).
ListeMicros lister_micros(plateforme::Audio& audio = plateforme::audio_pulse());

// Opens the first device that works, in the user's order of preference, then
// the default; one standard-error line per device that fails.
noyau::Resultat<Capture> ouvrir_micro(std::span<const std::string> preferes,
                                      plateforme::Audio& audio = plateforme::audio_pulse());

noyau::Resultat<Capture> ouvrir_flux_micro(plateforme::Audio& audio, const std::string& appareil,
                                           const std::string& nom);

// Returns once the buffer holds a sample, or after 1.5 s.
void attendre_premiers_echantillons(TamponEchantillons& echantillons,
                                    plateforme::Horloge& horloge = plateforme::horloge_systeme());

// Moves the whole buffer out, leaving it empty.
std::vector<float> prendre_echantillons(Capture& capture);

}  // namespace moteurs

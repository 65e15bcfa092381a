/*
 * Lists the input devices, opens one as a running stream and hands over the sound it gathers.
 * `ouvrir_micro` ranks the listed devices and passes them one by one to `ouvrir_flux_micro`, which
 * wires the callbacks and starts the stream. From then on the callbacks append through `recevoir`
 * while the owner empties the buffer with `prendre_echantillons`; the mutex guards the samples,
 * and the level and the loss flag are atomics used without it. Samples keep the device's own rate
 * and channels: nothing here mixes or resamples.
 */
#include "moteurs/audio.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <optional>

#include "noyau/micros.h"

namespace moteurs {
namespace {

using plateforme::GenreErreurAudio;

constexpr std::uint32_t FREQUENCE_ETROITE = 24000;  // at most this: a narrow-band headset

std::string inutilisable(const std::string& cause) {
  return "micro inutilisable (" + cause +
         ") : vérifiez qu'il est branché, ou choisissez-en un autre dans le menu Micro";
}

// The level is worked out before the lock is taken, so that the lock is held
// only for the append: the sound thread must never wait long.
void recevoir(std::span<const float> bloc, TamponEchantillons& tampon, std::atomic<std::uint32_t>& niveau) {
  // An empty block would divide zero by zero and publish NaN as the level; the previous level
  // stands instead.
  if (bloc.empty()) return;
  float somme = 0.0f;
  for (float x : bloc) somme += x * x;
  float rms = std::sqrt(somme / static_cast<float>(bloc.size()));
  // For the block {0.6, -0.8} the mean square is 0.5 and the level about 0.707. Relaxed order is
  // enough, since the level announces no other data.
  niveau.store(std::bit_cast<std::uint32_t>(rms), std::memory_order_relaxed);
  std::lock_guard v(tampon.verrou);
  tampon.echantillons.insert(tampon.echantillons.end(), bloc.begin(), bloc.end());
}

}  // namespace

noyau::Resultat<void> Capture::suspendre() { return flux->suspendre(); }
noyau::Resultat<void> Capture::reprendre() { return flux->reprendre(); }

ListeMicros lister_micros(plateforme::Audio& audio) {
  ListeMicros r;
  auto liste = audio.lister();
  if (!liste) return r;
  for (const auto& s : liste->sources) {
    // Skipped before either list grows, so that `micros[i]` and `appareils[i]` keep describing the
    // same device.
    if (s.description.empty()) continue;
    // A source at 16000 Hz counts as a headset even off the Bluetooth bus; one at 48000 Hz, or
    // without a known configuration, needs the bus to say so.
    bool etroite = s.config && s.config->frequence <= FREQUENCE_ETROITE;
    noyau::MicroDispo m;
    m.nom = s.description;
    m.bluetooth = s.bus_bluetooth || etroite;
    // A source is input only: what is not a headset is built in or plugged.
    m.interne = !m.bluetooth;
    m.systeme = liste->nom_defaut && *liste->nom_defaut == s.description;
    r.micros.push_back(std::move(m));
    r.appareils.push_back(s.id);
  }
  return r;
}

noyau::Resultat<Capture> ouvrir_micro(std::span<const std::string> preferes, plateforme::Audio& audio) {
  ListeMicros liste = lister_micros(audio);
  std::vector<std::size_t> candidats;
  // Keeps the first place of a repeated index: preferences giving 2 then 0, with 0 also the
  // default, yield 2, 0, so no device is tried twice.
  auto ajouter = [&](std::size_t i) {
    for (std::size_t c : candidats)
      if (c == i) return;
    candidats.push_back(i);
  };
  for (const auto& i : noyau::ordre_des_micros(preferes, liste.micros))
    if (i) ajouter(*i);
  std::optional<std::size_t> repli;
  for (std::size_t i = 0; i < liste.micros.size() && !repli; ++i)
    if (liste.micros[i].systeme) repli = i;
  if (!repli && !liste.micros.empty()) repli = 0;
  if (repli) ajouter(*repli);

  std::optional<std::string> premier_echec;
  for (std::size_t i : candidats) {
    const std::string& nom = liste.micros[i].nom;
    auto capture = ouvrir_flux_micro(audio, liste.appareils[i], nom);
    if (capture) return capture;
    std::fprintf(stderr, "micro « %s » : %s\n", nom.c_str(), capture.message().c_str());
    // The caller gets the failure of the best-ranked device; the later ones go to standard error
    // only.
    if (!premier_echec) premier_echec = capture.message();
  }
  if (premier_echec) return noyau::Erreur{*premier_echec};

  // Reached only when the list is empty: any listed device makes a candidate, which has either
  // returned or left a failure.
  auto defaut = audio.source_defaut();
  if (!defaut) return noyau::Erreur{"aucun micro trouvé"};
  return ouvrir_flux_micro(audio, *defaut, "");
}

noyau::Resultat<Capture> ouvrir_flux_micro(plateforme::Audio& audio, const std::string& appareil,
                                           const std::string& nom) {
  auto config = audio.configuration(appareil);
  if (!config) return noyau::Erreur{inutilisable(config.message())};
  if (config->canaux == 0) return noyau::Erreur{inutilisable("channel count must be at least 1")};
  if (config->frequence == 0) return noyau::Erreur{inutilisable("sample rate must be at least 1 Hz")};

  Capture c;
  c.nom = nom;
  c.echantillons = std::make_shared<TamponEchantillons>();
  c.niveau = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f));
  c.perdu = std::make_shared<std::atomic<bool>>(false);
  c.frequence = config->frequence;
  c.canaux = config->canaux;

  plateforme::RappelsAudio rappels;
  if (config->format == plateforme::FormatEchantillon::f32) {
    rappels.donnees_f32 = [tampon = c.echantillons, niveau = c.niveau](std::span<const float> b) {
      recevoir(b, *tampon, *niveau);
    };
  } else {
    // The conversion buffer lives in the callback, hence `mutable`, so its memory is reused from
    // block to block.
    rappels.donnees_i16 = [tampon = c.echantillons, niveau = c.niveau,
                           converti = std::vector<float>()](std::span<const std::int16_t> b) mutable {
      // 32767, not 32768: full scale positive is 1.0, -32768 a hair below -1.
      converti.resize(b.size());
      for (std::size_t i = 0; i < b.size(); ++i) converti[i] = static_cast<float>(b[i]) / 32767.0f;
      recevoir(converti, *tampon, *niveau);
    };
  }
  rappels.erreur = [perdu = c.perdu](GenreErreurAudio genre, const std::string& texte) {
    std::fprintf(stderr, "micro : %s\n", texte.c_str());
    if (genre == GenreErreurAudio::indisponible || genre == GenreErreurAudio::config_invalide)
      perdu->store(true, std::memory_order_release);
  };

  auto flux = audio.construire(appareil, *config, std::move(rappels));
  if (!flux) return noyau::Erreur{inutilisable(flux.message())};
  // Samples may arrive as soon as this succeeds, so the buffer, level and flag have to exist
  // before it.
  if (auto d = (*flux)->demarrer(); !d) return noyau::Erreur{inutilisable(d.message())};
  c.flux = std::move(*flux);
  return c;
}

void attendre_premiers_echantillons(TamponEchantillons& echantillons, plateforme::Horloge& horloge) {
  using namespace std::chrono_literals;
  auto debut = horloge.maintenant();
  for (;;) {
    {
      // The lock ends with this block, before the sleep, or the callback could not append the
      // sample awaited here.
      std::lock_guard v(echantillons.verrou);
      if (!echantillons.echantillons.empty()) return;
    }
    if (horloge.maintenant() - debut >= 1500ms) return;
    horloge.dormir(10ms);
  }
}

std::vector<float> prendre_echantillons(Capture& capture) {
  std::vector<float> pris;
  std::lock_guard v(capture.echantillons->verrou);
  // A swap copies no sample, so the sound thread is held up only briefly.
  pris.swap(capture.echantillons->echantillons);
  return pris;
}

}  // namespace moteurs

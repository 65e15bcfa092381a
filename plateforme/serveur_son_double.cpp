/*
 * Plays the sound server from public fields that the test sets, with no real device behind it.
 * Building a stream creates one state record, shared by the returned stream and the flux list;
 * starting, pausing and releasing the stream only change flags there. The test can therefore call
 * the stored callbacks itself, and still read the flags once the stream is gone.
 */
#include "plateforme/serveur_son.h"

namespace plateforme {
namespace {

// Null means not refused. The pointer leads into the given list, so callers copy the text at once.
const std::string* raison(const std::vector<std::pair<std::string, std::string>>& refus, const std::string& id) {
  for (const auto& [i, r] : refus)
    if (i == id) return &r;
  return nullptr;
}

class FluxDouble final : public FluxAudio {
 public:
  FluxDouble(std::shared_ptr<AudioDouble::Flux> etat, const AudioDouble& audio)
      : etat_(std::move(etat)), audio_(audio) {}
  ~FluxDouble() override {
    etat_->libere = true;
    etat_->demarre = false;
  }
  noyau::Resultat<void> demarrer() override {
    if (const std::string* r = raison(audio_.refus_demarrage, etat_->id)) return noyau::Erreur{*r};
    etat_->demarre = true;
    return {};
  }
  noyau::Resultat<void> suspendre() override {
    if (audio_.refus_suspension) return noyau::Erreur{*audio_.refus_suspension};
    etat_->suspendu = true;
    return {};
  }
  noyau::Resultat<void> reprendre() override {
    if (audio_.refus_suspension) return noyau::Erreur{*audio_.refus_suspension};
    etat_->suspendu = false;
    return {};
  }

 private:
  std::shared_ptr<AudioDouble::Flux> etat_;
  // Refusals are read at each call, so a test may change them after the build; the double must
  // outlive any use of its streams.
  const AudioDouble& audio_;
};

}  // namespace

std::optional<ListeSources> AudioDouble::lister() { return liste; }

std::optional<std::string> AudioDouble::source_defaut() { return defaut; }

noyau::Resultat<ConfigAudio> AudioDouble::configuration(const std::string& id) {
  // Noted before the lookup, so that failed requests are listed too.
  configurations_demandees.push_back(id);
  if (liste)
    for (const auto& s : liste->sources)
      if (s.id == id) {
        if (s.config) return *s.config;
        return noyau::Erreur{s.erreur_config};
      }
  return noyau::Erreur{"No such entity"};
}

noyau::Resultat<std::unique_ptr<FluxAudio>> AudioDouble::construire(const std::string& id, const ConfigAudio& config,
                                                                    RappelsAudio rappels) {
  if (const std::string* r = raison(refus_construction, id)) return noyau::Erreur{*r};
  auto etat = std::make_shared<Flux>();
  etat->id = id;
  etat->config = config;
  etat->rappels = std::move(rappels);
  flux.push_back(etat);
  return std::unique_ptr<FluxAudio>(std::make_unique<FluxDouble>(etat, *this));
}

}  // namespace plateforme

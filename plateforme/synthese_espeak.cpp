// Speech through espeak-ng, played on the default sound output. Every voice
// of espeak has the default quality.
#include <espeak-ng/speak_lib.h>

#include <cstring>

#include "noyau/fils.h"
#include "plateforme/synthese.h"

namespace plateforme {
namespace {

const std::function<void()>* progres_courant = nullptr;

int rappel(short*, int, espeak_EVENT*) {
  // Called, through espeak's frames, as each piece of the text is
  // synthesised and played; what the caller's progress throws stops the
  // speech (1) rather than unwind through espeak.
  if (progres_courant == nullptr) return 0;
  return noyau::rappel_protege("synthèse : progrès", *progres_courant) ? 0 : 1;
}

class SyntheseEspeak final : public Synthese {
 public:
  ~SyntheseEspeak() override { espeak_Terminate(); }

  std::vector<Voix> voix() override {
    std::vector<Voix> r;
    const espeak_VOICE** liste = espeak_ListVoices(nullptr);
    for (; liste && *liste; ++liste) {
      const espeak_VOICE* v = *liste;
      // `languages`: a priority byte then a language name, repeated; the
      // first is the voice's own language.
      if (!v->name || !v->languages || !v->languages[0]) continue;
      r.push_back(Voix{v->name, v->languages + 1, 1});
    }
    return r;
  }

  float debit_normal() const override { return espeakRATE_NORMAL; }
  float debit_maximal() const override { return espeakRATE_MAXIMUM; }

  bool parler(std::string_view texte, const std::optional<Voix>& voix, float debit,
              const std::function<void()>& progres) override {
    if (voix && espeak_SetVoiceByName(voix->nom.c_str()) != EE_OK) {
      espeak_VOICE choix{};
      choix.languages = voix->langue.c_str();
      espeak_SetVoiceByProperties(&choix);
    }
    espeak_SetParameter(espeakRATE, static_cast<int>(debit + 0.5f), 0);
    progres_courant = &progres;
    espeak_SetSynthCallback(rappel);
    std::string t(texte);
    espeak_ERROR e = espeak_Synth(t.c_str(), t.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    espeak_Synchronize();
    progres_courant = nullptr;
    return e == EE_OK;
  }
};

}  // namespace

std::unique_ptr<Synthese> synthese_espeak() {
  if (espeak_Initialize(AUDIO_OUTPUT_SYNCH_PLAYBACK, 200, nullptr, 0) < 0) return nullptr;
  return std::make_unique<SyntheseEspeak>();
}

}  // namespace plateforme

// The helper's media pieces (the M4A export on libavformat/libavcodec, speech
// on espeak-ng) live in a module of their own, `aide-merlodin-media.so`,
// beside the helper: those libraries and the ~120 they pull in are then
// mapped only by the sub-commands that use them, not by every start of the
// helper on the paste path.
#pragma once

#include <memory>
#include <string>

#include "plateforme/export_audio.h"
#include "plateforme/synthese.h"

// The module's entry points, with C linkage so that they are found by name.
// Each returns a new implementation that the caller owns (deleted through the
// interface), or null when it cannot start.
extern "C" {
using QuilloraFabriqueExportAudio = plateforme::ExportAudio* (*)();
using QuilloraFabriqueSynthese = plateforme::Synthese* (*)();
}

namespace plateforme {

inline constexpr const char* MODULE_MEDIA = "aide-merlodin-media.so";
inline constexpr const char* ENTREE_EXPORT_AUDIO = "quillora_media_export_audio";
inline constexpr const char* ENTREE_SYNTHESE = "quillora_media_synthese";

// The module's path: in the folder of the running program (/proc/self/exe),
// never looked for along a search path. Empty when that folder is unknown.
std::string module_media_du_programme();

// Loads the module at `chemin` (every symbol bound now, nothing of it made
// global) and returns what its entry point makes. The module stays loaded for
// the rest of the process, since the objects' code lives in it. Null when the
// module is missing or unloadable, lacks the entry point, or the
// implementation cannot start; `erreur` then says why.
std::unique_ptr<ExportAudio> export_audio_du_module(const std::string& chemin, std::string& erreur);
std::unique_ptr<Synthese> synthese_du_module(const std::string& chemin, std::string& erreur);

}  // namespace plateforme

// Notes made from an audio file: fil_transcription_fichier makes one chosen
// file into a new note, converted to 16 kHz mono first unless the WAV import
// reads it directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"

namespace app {

// The dialog's answer: starts the worker on a thread of the means' `fils`
// with a chosen file; nothing without one.
void fichier_audio_choisi(Application& app, const Moyens& moyens, const std::optional<std::string>& reponse);

// The worker: one audio file into a new note.
void fil_transcription_fichier(Application& app, Moyens moyens, const std::filesystem::path& fichier);

}  // namespace app

// The conversion of an audio file the WAV import cannot read: the converter
// run on the checked file into a 16 kHz mono WAV of the data folder, bounded
// by the disk, the quit, its silence and the file's own bytes, then
// imported.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "noyau/notes.h"
#include "noyau/resultat.h"

namespace app {

// Each conversion's file has a name of its own, "transcription-en-cours-"
// then six letters or digits then ".wav": two sessions of one user
// converting at once never share one. The single name of earlier versions
// is still a leftover to remove.
inline constexpr std::string_view DEBUT_CONVERTI = "transcription-en-cours-";
inline constexpr std::string_view FIN_CONVERTI = ".wav";
inline constexpr std::string_view ANCIEN_CONVERTI = "transcription-en-cours.wav";

// Converts the chosen file to a 16 kHz mono WAV in the data folder and
// imports that. Only a regular file is read (a FIFO or a device could feed
// the converter without end), through the very descriptor that was checked;
// the converted file is a file of its own, which the converter writes and
// the import reads through our descriptor, never by its name. The
// conversion is ended when the disk nears full, when the quit asks, or once
// it makes more audio than the file's size can hold (a header claiming a
// tiny rate, hours of silence in a few bytes), and its file is removed
// whatever the outcome; the converter dies with our process and can make no
// file larger than the source allows, so that a kill of ours leaves no
// converter filling the disk. Once imported, the chosen file becomes the
// note's voice when `extension` is an audio one the file chooser offers
// (kept in lower case) and the note has no file of that name, in place of
// the converted note.wav.
noyau::Resultat<noyau::EntreeNote> convertir_et_importer(
    Application& app, const MoyensConversion& conversion, const std::filesystem::path& fichier,
    const std::optional<std::string>& extension, const std::filesystem::path& dossier_notes,
    const std::function<noyau::Resultat<noyau::EntreeNote>(const std::filesystem::path&)>& importer);

}  // namespace app

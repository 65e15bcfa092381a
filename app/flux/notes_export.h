// A recorded note's export: its timed lyrics from its subtitles, and the M4A
// copy the helper makes of its voice with them, under a mark that a run's
// end may leave behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "moteurs/notes.h"

namespace app {

// In a recorded note's folder from its start until its M4A export has
// ended: a note that holds it with its card had its export cut by the end of
// a run. Imported notes never hold it: they get no M4A.
inline constexpr const char* MARQUE_EXPORT = moteurs::marque_export.data();

// The timed lyrics of a SubRip text, one "[mm:ss.cc]text" line per usable cue.
std::string lrc_depuis_srt(std::string_view srt);

// Writes note.lrc of the folder and has the helper make note.m4a. Every
// failure is silent; true when the helper made it.
bool exporter_note_m4a(const MoyensAide& aide, const std::filesystem::path& dossier, const std::string& titre);

// Makes the note's M4A with its export mark held, so that another run's
// start does not make it too. The mark goes once the export has ended,
// unless a quit ended it (the helper killed with the program): the next
// start makes it then.
void exporter_note_marquee(Application& app, const MoyensAide& aide, const std::filesystem::path& dossier,
                           const std::string& titre);

// Marks a recorded note's folder as owed its M4A.
void marquer_export(const std::filesystem::path& dossier);

}  // namespace app

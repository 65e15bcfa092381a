// The names a note takes: the notes folder it lies in, the date and time its
// folder is named after and its card records, its title in the tray, and the
// extension of the file it was made from.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/table_langue.h"
#include "app/flux/moyens.h"
#include "plateforme/horloge.h"

namespace app {

// The notes folder: the trimmed setting `dossier_notes`, else "Quillora"
// under the home folder's documents folder ("Corvinet" when only that one is
// a directory); without a home folder, under the application data folder.
// The setting is the application's now (`app.reglages`).
// The documents folder is the desktop's (XDG) when one is set, else
// ~/Documents; ~/Documents also while it holds "Quillora" or "Corvinet" and
// the desktop's folder holds neither.
std::filesystem::path resoudre_dossier_notes(const Application& app, const MoyensDossiers& dossiers);

// The file's extension: the text after the last dot of its name; none for
// a name whose only dot leads, "..", or a trailing dot.
std::optional<std::string> extension_fichier(const std::filesystem::path& chemin);

// The audio files the file chooser offers, by their extension in lower case.
inline constexpr std::array<std::string_view, 9> EXTENSIONS_AUDIO = {"wav", "m4a", "mp3", "aiff", "aif",
                                                                     "caf", "mp4", "mov", "flac"};

// The extension the chosen file keeps in its note, "note." and this: its own
// in lower case when it is one of `EXTENSIONS_AUDIO`; none for any other
// (a "reunion.json" is kept under no name of the note's own files).
std::optional<std::string> extension_voix(const std::optional<std::string>& extension);

// `date` in local time, written as strftime's `format` says.
std::string date_locale(plateforme::Horloge::Date date, const char* format);

// A directory (a link to one included); false when it cannot be told.
bool est_dossier(const std::filesystem::path& p);

// The tray's "Note enregistrée : {titre}", translated.
std::string remplacer_titre(const TableLangue& langue, const std::string& titre);

// The creation time for the card, from the name a note's folder has until
// the note ends ("2026-03-01 09h15", or "2026-03-01 09h15 (2)" after a
// clash): "2026-03-01T09:15:00". None for any other name.
std::optional<std::string> creation_du_nom(std::string_view nom);

}  // namespace app

/*
 * Works out where notes are kept and converts between a note's date, its folder name and its
 * card's creation time, with small helpers for titles and file extensions. Nothing is kept between
 * calls: the folder is worked out afresh from the current setting and the disk. The shape
 * creation_du_nom accepts is the one the file import writes through date_locale with "%Y-%m-%d
 * %Hh%M"; the two must change together, or the resume at a start no longer recognises unfinished
 * folders.
 */
#include "app/flux/notes_noms.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/coeur/application.h"
#include "noyau/langues.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The same path, written with or without "." and ".." pieces or a trailing
// separator.
bool meme_chemin(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    // A trailing separator leaves an empty file name, so "/a/b/" is brought back to "/a/b"; the
    // root, which has no relative part, stays as it is. The comparison is on the text alone: links
    // are not resolved.
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

bool chiffres(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string date_locale(plateforme::Horloge::Date date, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  char tampon[64];
  // strftime returns 0 when the text does not fit in the buffer, which gives an empty string.
  const std::size_t n = std::strftime(tampon, sizeof tampon, format, &tm);
  return std::string(tampon, n);
}

bool est_dossier(const fs::path& p) {
  std::error_code e;
  return fs::is_directory(p, e);
}

std::string remplacer_titre(const TableLangue& langue, const std::string& titre) {
  // Translated before it is filled, so the lookup key stays the fixed template whatever the title.
  std::string modele = langue.traduire("Note enregistrée : {titre}");
  const noyau::PaireModele paire{"titre", titre};
  return noyau::remplir_modele(modele, std::span(&paire, 1));
}

std::optional<std::string> creation_du_nom(std::string_view nom) {
  if (nom.size() > 16) {
    // Past the 16 characters of the date, only a clash number of one or two digits without a
    // leading zero passes: " (2)" or " (12)", but not " (02)" or " (123)". The tests on both ends
    // come first and guarantee at least three characters, so the length minus 3 cannot wrap.
    const std::string_view suite = nom.substr(16);
    if (!suite.starts_with(" (") || !suite.ends_with(")") || suite.size() > 5 ||
        !chiffres(suite.substr(2, suite.size() - 3)) || suite[2] == '0')
      return std::nullopt;
    nom = nom.substr(0, 16);
  }
  if (nom.size() != 16 || nom[4] != '-' || nom[7] != '-' || nom[10] != ' ' || nom[13] != 'h') return std::nullopt;
  static constexpr std::pair<std::size_t, std::size_t> nombres[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}};
  for (const auto& [debut, longueur] : nombres)
    if (!chiffres(nom.substr(debut, longueur))) return std::nullopt;
  // The name holds no seconds, so they are written as 00.
  return std::string(nom.substr(0, 10)) + "T" + std::string(nom.substr(11, 2)) + ":" + std::string(nom.substr(14, 2)) +
         ":00";
}

fs::path resoudre_dossier_notes(const Application& app, const MoyensDossiers& dossiers) {
  const std::string choisi = noyau::texte::rogner(app.reglages.actuels().dossier_notes);
  // A chosen folder is returned as it is, with no subfolder added and no test that it exists.
  if (!choisi.empty()) return fs::path(choisi);
  const auto maison = dossiers.maison();
  fs::path base;
  if (maison) {
    // The desktop's documents folder stands for "Documents", unless it is
    // not set (GLib then gives the home) or the notes are already kept in
    // ~/Documents and not there: saved notes never disappear from view.
    const fs::path documents = *maison / "Documents";
    base = documents;
    const std::optional<fs::path> bureau = dossiers.documents();
    if (bureau && !bureau->empty() && !meme_chemin(*bureau, *maison) && !meme_chemin(*bureau, documents)) {
      auto tient_des_notes = [](const fs::path& b) {
        return est_dossier(b / "Quillora") || est_dossier(b / "Corvinet");
      };
      // The desktop's folder loses only when ~/Documents holds notes and it holds none; if both
      // do, it wins.
      if (tient_des_notes(*bureau) || !tient_des_notes(documents)) base = *bureau;
    }
  } else if (const auto dossier_donnees = app.dossier_donnees()) {
    base = *dossier_donnees;
  }
  // The "Corvinet" folder is used only while it stands alone; once "Quillora" exists beside it,
  // that one is taken.
  if (est_dossier(base / "Corvinet") && !est_dossier(base / "Quillora")) return base / "Corvinet";
  return base / "Quillora";
}

std::optional<std::string> extension_fichier(const fs::path& chemin) {
  const std::string nom = chemin.filename().string();
  const auto point = nom.rfind('.');
  // "a.tar.gz" gives "gz", while ".profil" and "note." give none. The case is kept, so callers
  // lower it before comparing.
  if (point == std::string::npos || point == 0 || nom == ".." || point + 1 == nom.size()) return std::nullopt;
  return nom.substr(point + 1);
}

std::optional<std::string> extension_voix(const std::optional<std::string>& extension) {
  if (!extension) return std::nullopt;
  std::string minuscules = noyau::texte::minuscules(*extension);
  if (std::find(EXTENSIONS_AUDIO.begin(), EXTENSIONS_AUDIO.end(), minuscules) == EXTENSIONS_AUDIO.end())
    return std::nullopt;
  return minuscules;
}

}  // namespace app

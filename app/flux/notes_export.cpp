/*
 * Turns a note's subtitles into timed lyrics, has the helper put them with the voice into an M4A,
 * and keeps a mark on disk that tells a later start whether the export is still owed.
 * exporter_note_marquee wraps exporter_note_m4a, which itself goes through lrc_depuis_srt.
 * Failures are not reported to the user: they show only as a missing file or a mark left in the
 * folder.
 */
#include "app/flux/notes_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <vector>

#include "moteurs/notes_sous_titres.h"
#include "noyau/fichiers.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// The unsigned decimal numbers among the pieces of a start time.
std::vector<std::uint64_t> nombres_du_temps(std::string_view temps) {
  std::vector<std::uint64_t> nombres;
  std::size_t debut = 0;
  // Goes one step past the end so that the last piece, which no separator closes, is read too:
  // "00:01:02,500" gives 0, 1, 2 and 500.
  for (std::size_t i = 0; i <= temps.size(); ++i) {
    if (i < temps.size() && temps[i] != ':' && temps[i] != ',') continue;
    std::string piece = noyau::texte::rogner(temps.substr(debut, i - debut));
    debut = i + 1;
    if (!piece.empty() && piece[0] == '+') piece.erase(0, 1);
    // Nineteen digits always fit in 64 bits, so std::stoull below cannot overflow. A skipped piece
    // leaves the count short, and lrc_depuis_srt drops a cue without exactly four numbers.
    if (piece.empty() || piece.size() > 19) continue;
    bool chiffres = true;
    for (char c : piece) chiffres = chiffres && c >= '0' && c <= '9';
    if (chiffres) nombres.push_back(std::stoull(piece));
  }
  return nombres;
}

std::string deux_chiffres(std::uint64_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

}  // namespace

std::string lrc_depuis_srt(std::string_view srt) {
  std::string lrc;
  std::size_t debut = 0;
  while (debut <= srt.size()) {
    std::size_t fin = srt.find("\n\n", debut);
    if (fin == std::string_view::npos) fin = srt.size();
    const auto bloc = srt.substr(debut, fin - debut);
    debut = fin + 2;

    const auto lignes = noyau::texte::lignes(bloc);
    std::size_t minutage = lignes.size();
    // The first arrow line is the timing: a cue number above it is ignored, and a later arrow is
    // plain text.
    for (std::size_t i = 0; i < lignes.size(); ++i)
      if (lignes[i].find(" --> ") != std::string::npos) {
        minutage = i;
        break;
      }
    if (minutage == lignes.size()) continue;
    const auto nombres = nombres_du_temps(std::string_view(lignes[minutage]).substr(0, lignes[minutage].find(" --> ")));
    if (nombres.size() != 4) continue;
    std::string texte;
    for (std::size_t i = minutage + 1; i < lignes.size(); ++i) {
      const std::string l = noyau::texte::rogner(lignes[i]);
      if (l.empty()) continue;
      if (!texte.empty()) texte += ' ';
      texte += l;
    }
    if (texte.empty()) continue;
    // Hours are folded into the minutes and milliseconds cut, not rounded, to hundredths:
    // 01:02:03,456 gives [62:03.45].
    lrc += "[" + deux_chiffres(nombres[0] * 60 + nombres[1]) + ":" + deux_chiffres(nombres[2]) + "." +
           deux_chiffres(nombres[3] / 10) + "]" + texte + "\n";
  }
  return lrc;
}

bool exporter_note_m4a(const MoyensAide& aide, const fs::path& dossier, const std::string& titre) {
  const auto srt = moteurs::lire_sous_titres(dossier / "note.srt");
  if (!srt.ok() || !srt.valeur()) return false;
  const fs::path lrc = dossier / "note.lrc";
  if (!noyau::ecrire_fichier_prive(lrc, lrc_depuis_srt(*srt.valeur())).ok()) return false;
  return aide.incruster(dossier / "note.wav", lrc, titre, dossier / "note.m4a");
}

void exporter_note_marquee(Application& app, const MoyensAide& aide, const fs::path& dossier,
                           const std::string& titre) {
  const fs::path marque = dossier / MARQUE_EXPORT;
  const noyau::FichierEnCours tenue(marque, true);
  if (!tenue.ouvert()) return;
  // Only a failure during a requested exit keeps the mark; any other failure drops it, so a later
  // start does not try again.
  if (!exporter_note_m4a(aide, dossier, titre) && app.etat.sortie_demandee.load()) return;
  std::error_code e;
  fs::remove(marque, e);
}

void marquer_export(const fs::path& dossier) {
  // Without O_TRUNC an existing mark keeps its content and date, and O_NOFOLLOW makes the open
  // fail on a link.
  const int fd = ::open((dossier / MARQUE_EXPORT).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) ::close(fd);
}

}  // namespace app

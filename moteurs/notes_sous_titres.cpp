/*
 * Turns transcribed segments into numbered SubRip text and reads such text back, keeping the cues
 * that are complete. Writing goes from trimmed segment text to pieces of bounded length, then to a
 * list of timed cues, and numbers are given out last so that an empty cue uses none. Reading
 * splits the file at the blank line that closes a cue and tests each piece against the layout the
 * writer produces, so a change to the written format must be matched in the checks.
 */
#include "moteurs/notes_sous_titres.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "moteurs/notes_carte.h"
#include "noyau/fichiers.h"
#include "noyau/texte.h"

namespace moteurs {

namespace tx = noyau::texte;

namespace {

constexpr std::size_t longueur_cue = 84;
constexpr std::size_t longueur_coupure = 42;

// The cue texts of one segment's trimmed text.
std::vector<std::u32string> decouper_cues(const std::u32string& t) {
  // Lengths count code points, not UTF-8 bytes, so accented letters weigh the same as plain ones.
  if (t.size() <= longueur_cue) return {t};
  const std::vector<std::u32string> mots = mots_de(t);
  std::vector<std::u32string> cues;
  std::size_t i = 0;
  while (i < mots.size()) {
    std::size_t longueur = mots[i].size();
    std::size_t dernier = i;
    std::optional<std::size_t> coupure;
    // A break is remembered once the cue has 42 characters, which keeps punctuation near the start
    // from producing a very short cue. The first word is tested here because the inner loop starts
    // at the second.
    if (longueur >= longueur_coupure && marque_coupure(mots[i].back())) coupure = i;
    bool deborde = false;
    for (std::size_t j = i + 1; j < mots.size(); ++j) {
      // The 1 is the joining space. A first word longer than 84 is not tested, so it stays whole
      // in a cue of its own.
      if (longueur + 1 + mots[j].size() > longueur_cue) {
        deborde = true;
        break;
      }
      longueur += 1 + mots[j].size();
      dernier = j;
      if (longueur >= longueur_coupure && marque_coupure(mots[j].back())) coupure = j;
    }
    // The remembered break counts only on overflow: with a mark at 50 characters, 80 reached and a
    // 6-letter word next, 80 + 1 + 6 = 87 passes 84 and the cue ends at 50. Without overflow the
    // rest fits and is kept together. `fin` is at least `i`, so the outer loop advances.
    const std::size_t fin = (deborde && coupure) ? *coupure : dernier;
    std::u32string cue = mots[i];
    for (std::size_t j = i + 1; j <= fin; ++j) cue += U' ' + mots[j];
    cues.push_back(std::move(cue));
    i = fin + 1;
  }
  return cues;
}

}  // namespace

// Negative times become zero. 3723004 ms gives "01:02:03,004"; the width of two is a minimum, so
// 100 hours prints three digits.
std::string temps_srt(std::int64_t ms) {
  ms = std::max<std::int64_t>(ms, 0);
  char texte[48];
  std::snprintf(texte, sizeof texte, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return texte;
}

std::string cues_srt(std::span<const Segment> segments, std::uint64_t premier, std::uint64_t* nombre) {
  std::vector<Segment> cues;
  for (const Segment& s : segments) {
    const std::u32string t = tx::vers_u32(tx::rogner(s.texte));
    if (t.empty()) continue;
    const std::vector<std::u32string> textes = decouper_cues(t);
    if (textes.size() == 1) {
      cues.push_back(Segment{tx::vers_utf8(t), s.debut, s.fin});
      continue;
    }
    std::int64_t total = 0;
    for (const auto& c : textes) total += static_cast<std::int64_t>(c.size());
    total = std::max<std::int64_t>(total, 1);
    const std::int64_t duree = std::max<std::int64_t>(s.fin - s.debut, 0);
    std::int64_t debut = s.debut;
    std::int64_t cumul = 0;
    for (std::size_t k = 0; k < textes.size(); ++k) {
      cumul += static_cast<std::int64_t>(textes[k].size());
      // Ends come from the running total, so rounding does not build up: for 1000 to 5000 ms and
      // pieces of 60 and 40 characters, the first ends at 1000 + 4000 * 60 / 100 = 3400 and the
      // last takes the segment's own end.
      const std::int64_t proportionnelle = k + 1 == textes.size() ? s.fin : s.debut + duree * cumul / total;
      // A piece lasts at least 1 ms, even if a very short segment then runs past its end.
      const std::int64_t fin = std::max(proportionnelle, debut + 1);
      cues.push_back(Segment{tx::vers_utf8(textes[k]), debut, fin});
      debut = fin;
    }
  }
  std::string srt;
  std::uint64_t numero = premier;
  for (const Segment& c : cues) {
    const std::string t = tx::rogner(c.texte);
    if (t.empty()) continue;
    srt += std::to_string(numero++) + "\n" + temps_srt(c.debut) + " --> " + temps_srt(c.fin) + "\n" + t + "\n\n";
  }
  // Cues actually written, so `premier` plus this count is the next free number.
  if (nombre != nullptr) *nombre = numero - premier;
  return srt;
}

namespace {

// "HH:MM:SS,mmm": the hours two digits or more.
bool est_temps_srt(std::string_view t) {
  // Positions are taken from the end because the hours can grow: in "01:02:03,004" the comma is at
  // 8 and the colons at 5 and 2. The length test comes first, or the subtractions would wrap on
  // short text.
  const std::size_t virgule = t.size() >= 4 ? t.size() - 4 : 0;
  if (t.size() < 12 || t[virgule] != ',' || t[virgule - 3] != ':' || t[virgule - 6] != ':') return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != virgule && i != virgule - 3 && i != virgule - 6 && (t[i] < '0' || t[i] > '9')) return false;
  return true;
}

// A cue as `cues_srt` writes it, its end included: a number, its times, at
// least one line of text.
bool cue_entiere(std::string_view cue) {
  const std::size_t numero = cue.find('\n');
  const std::size_t temps = cue.find('\n', numero + 1);
  if (numero == 0 || numero == std::string_view::npos || temps == std::string_view::npos) return false;
  if (!std::all_of(cue.begin(), cue.begin() + static_cast<std::ptrdiff_t>(numero),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const std::string_view ligne = cue.substr(numero + 1, temps - numero - 1);
  const std::size_t fleche = ligne.find(" --> ");
  if (fleche == std::string_view::npos || !est_temps_srt(ligne.substr(0, fleche)) ||
      !est_temps_srt(ligne.substr(fleche + 5)))
    return false;
  // Something must stand between the times line and the closing blank line; a cue with no text
  // fails here.
  return cue.size() > temps + 1 + fin_de_cue.size();
}

}  // namespace

noyau::Resultat<std::optional<std::string>> lire_sous_titres(const std::filesystem::path& chemin) {
  auto lu = noyau::lire_ajouts(chemin, fin_de_cue);
  if (!lu || !*lu) return lu;
  const std::string_view tout = **lu;
  std::string gardees;
  for (std::size_t debut = 0; debut < tout.size();) {
    // The search counts on the text ending with the separator, so that a match exists for the last
    // piece.
    const std::size_t fin = tout.find(fin_de_cue, debut) + fin_de_cue.size();
    const std::string_view cue = tout.substr(debut, fin - debut);
    if (cue_entiere(cue)) gardees += cue;
    debut = fin;
  }
  return std::optional<std::string>{std::move(gardees)};
}

}  // namespace moteurs

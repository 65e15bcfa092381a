/*
 * Converts note cards between the Fiche struct and JSON, gathers notes from a folder, orders and
 * searches them, turns SubRip text into WebVTT and finds where to split a long recording. Cards
 * are written and read through one shared field table. The folder walk is a small state object
 * advanced one entry at a time: opening it comes first, each later call yields a note, and the
 * listing function simply drains it. Search folds the query and the note's text the same way
 * before comparing them.
 */
#include "noyau/notes.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"

namespace noyau {

namespace fs = std::filesystem;

namespace {

using json::Champ;
using json::Valeur;

// Writer and reader share this table, so a key renamed here changes on both sides at once. It is
// built on the first call and reused.
const std::vector<Champ<Fiche>>& champs_fiche() {
  static const std::vector<Champ<Fiche>> champs = {
      json::champ<&Fiche::cree>("cree", true),   json::champ<&Fiche::duree_s>("duree_s", true),
      json::champ<&Fiche::titre>("titre", true), json::champ<&Fiche::langue>("langue", true),
      json::champ<&Fiche::mots>("mots", true),
  };
  return champs;
}

Fiche lire_fiche_json(const Valeur& v) { return json::lire_enregistrement(v, "struct Fiche", champs_fiche(), 5); }

// Text of `chemin`, or none when it cannot be read as UTF-8 (missing
// included).
std::optional<std::string> lire_si_possible(const fs::path& chemin) {
  // Two layers to pass: the read may fail, or succeed without holding a text. Both become none, so
  // callers cannot tell them apart.
  auto lu = lire_texte_utf8(chemin);
  if (!lu || !lu->has_value()) return std::nullopt;
  return std::move(**lu);
}

// Byte order; a prefix is smaller.
bool plus_grand(std::string_view a, std::string_view b) { return a > b; }

}  // namespace

std::string fiche_en_json(const Fiche& f) {
  json::Ecrivain e(json::Ecrivain::Mise::indentee);
  json::ecrire_enregistrement(e, f, champs_fiche());
  return e.prendre();
}

Resultat<Fiche> lire_fiche(std::string_view texte) {
  return json::lire_document<Fiche>(texte, "struct Fiche", lire_fiche_json);
}

// --- the walk ----------------------------------------------------------------------------

struct ParcoursNotes::Etat {
  // The next entry to examine, not the last one returned; equal to the end iterator once the walk
  // is over.
  fs::directory_iterator courant;
};

ParcoursNotes::ParcoursNotes(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}
// Defaulted here rather than in the class because destroying the unique_ptr needs the complete
// Etat, which only this file defines.
ParcoursNotes::~ParcoursNotes() = default;
ParcoursNotes::ParcoursNotes(ParcoursNotes&&) noexcept = default;
ParcoursNotes& ParcoursNotes::operator=(ParcoursNotes&&) noexcept = default;

Resultat<ParcoursNotes> ouvrir_parcours_notes(const fs::path& dossier) {
  std::error_code ec;
  fs::directory_iterator it(dossier, ec);
  if (ec) return Erreur{"lecture du dossier « " + dossier.string() + " » : " + ec.message()};
  return ParcoursNotes(std::make_unique<ParcoursNotes::Etat>(ParcoursNotes::Etat{std::move(it)}));
}

std::optional<EntreeNote> note_suivante(ParcoursNotes& parcours) {
  // A walk that has been moved from holds no state and counts as finished.
  if (!parcours.etat_) return std::nullopt;
  fs::directory_iterator& it = parcours.etat_->courant;
  const fs::directory_iterator fin;
  while (it != fin) {
    // The path is copied before the increment, which invalidates the entry it came from. Moving on
    // before the card is read also lets each `continue` below reach the next entry.
    const fs::path chemin = it->path();
    std::error_code ec;
    it.increment(ec);
    // An entry the listing cannot report ends nothing but itself; a listing
    // that cannot go on ends the walk.
    if (ec) it = fs::directory_iterator();

    // A plain file in the folder has no note.json beneath it, so it drops out here without a type
    // test.
    auto carte = lire_si_possible(chemin / "note.json");
    if (!carte) continue;
    auto fiche = lire_fiche(*carte);
    if (!fiche) continue;
    EntreeNote note;
    note.fiche = std::move(*fiche);
    // Only the card is required: without a readable note.txt the note is still returned, with an
    // empty extract.
    if (auto t = lire_si_possible(chemin / "note.txt")) note.extrait = texte::debut(*t, longueur_extrait);
    const std::string nom = chemin.filename().string();
    note.id = texte::utf8_valide(nom) ? nom : texte::vers_utf8(texte::vers_u32(nom));
    return note;
  }
  return std::nullopt;
}

std::vector<EntreeNote> lister_notes(const fs::path& dossier) {
  std::vector<EntreeNote> notes;
  auto parcours = ouvrir_parcours_notes(dossier);
  if (!parcours) return notes;
  while (auto note = note_suivante(*parcours)) notes.push_back(std::move(*note));
  return notes;
}

void trier_notes(std::vector<EntreeNote>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const EntreeNote& a, const EntreeNote& b) {
    // Comparing strings gives time order as long as the fields stay zero-padded from year to
    // second: "09" sorts before "10", where "9" would not.
    if (a.fiche.cree != b.fiche.cree) return plus_grand(a.fiche.cree, b.fiche.cree);
    return plus_grand(a.id, b.id);
  });
}

// --- search ----------------------------------------------------------------------------

std::string replier_texte(std::string_view t) {
  // Lowering first means the cases need only list small letters. One code point replaces one, so
  // "œ" stays as it is.
  std::u32string s = texte::vers_u32(texte::minuscules(t));
  for (char32_t& c : s) {
    switch (c) {
      case U'à':
      case U'á':
      case U'â':
      case U'ã':
      case U'ä': c = U'a'; break;
      case U'ç': c = U'c'; break;
      case U'è':
      case U'é':
      case U'ê':
      case U'ë': c = U'e'; break;
      case U'í':
      case U'î':
      case U'ï': c = U'i'; break;
      case U'ñ': c = U'n'; break;
      case U'ó':
      case U'ô':
      case U'õ':
      case U'ö': c = U'o'; break;
      case U'ù':
      case U'ú':
      case U'û':
      case U'ü': c = U'u'; break;
      default: break;
    }
  }
  return texte::vers_utf8(s);
}

bool note_correspond(const EntreeNote& note, std::string_view requete, const fs::path& dossier_note) {
  const std::string cherche = replier_texte(texte::rogner(requete));
  // A query made only of blanks is empty once trimmed and matches too.
  if (cherche.empty()) return true;
  if (replier_texte(note.fiche.titre).find(cherche) != std::string::npos) return true;
  // The whole text is read because `extrait` stops at 240 characters and would miss later words.
  auto complet = lire_si_possible(dossier_note / "note.txt");
  return complet && replier_texte(*complet).find(cherche) != std::string::npos;
}

// --- subtitles ----------------------------------------------------------------------------

std::string vtt_depuis_srt(std::string_view srt) {
  std::string vtt = "WEBVTT\n\n";
  std::vector<std::string> morceaux = texte::lignes(srt);
  // A text ending in a line feed gives no extra empty line.
  if (!morceaux.empty() && morceaux.back().empty()) morceaux.pop_back();
  for (std::string& ligne : morceaux) {
    // SubRip puts a comma before the milliseconds, WebVTT a full stop: "00:00:01,500 -->
    // 00:00:02,000" becomes "00:00:01.500 --> 00:00:02.000". Commas in the spoken lines stay.
    if (ligne.find(" --> ") != std::string::npos) std::replace(ligne.begin(), ligne.end(), ',', '.');
    vtt += ligne;
    vtt += '\n';
  }
  return vtt;
}

// --- cut point of long recordings -----------------------------------------------------------

std::optional<std::size_t> point_de_coupe(std::span<const float> e) {
  constexpr std::size_t premier = 192000;  // 12 s
  constexpr std::size_t largeur = 3200;    // 200 ms
  constexpr std::size_t pas = 800;         // 50 ms
  constexpr std::size_t marge = 4000;
  const std::size_t n = e.size();
  // This guard also keeps `n - marge` from wrapping and the first window inside the buffer.
  if (n < echantillons_avant_coupe) return std::nullopt;

  float meilleure = std::numeric_limits<float>::max();
  std::size_t coupe = echantillons_avant_coupe;
  for (std::size_t debut = premier;; debut += pas) {
    float energie = 0.0f;
    for (std::size_t i = debut; i < debut + largeur; ++i) energie += e[i] * e[i];
    // The strict comparison keeps the earliest of equal windows: in pure silence the cut is 192000
    // + 1600 = 193600.
    if (energie < meilleure) {
      meilleure = energie;
      coupe = debut + largeur / 2;
    }
    // Tested after scoring, so one more window may start up to 800 past `n - marge`, and it ends
    // at n at the latest. With n = 448000, 444000 does not stop the loop, 444800 is scored up to
    // 448000, then the loop ends.
    if (debut > n - marge) break;
  }
  return coupe;
}

}  // namespace noyau

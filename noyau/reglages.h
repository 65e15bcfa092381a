// The settings record `reglages.json` and the rules around its fields.
//
// A change loads the file, changes one field and saves the whole record
// again. A reader may keep what it parsed while the file on disk is
// unchanged.
#pragma once

#include <cstddef>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "noyau/json.h"
#include "noyau/remplacement.h"
#include "noyau/resultat.h"

namespace noyau {

// The seven actions, by index. The names are those of the shortcut commands
// and of history entries.
enum class Mode : int {
  dicter = 0,
  brut = 1,
  lire = 2,
  retoucher = 3,
  noter = 4,
  pause = 5,
  recoller = 6,
};

inline constexpr std::size_t nombre_de_modes = 7;

// Every mode, in index order.
inline constexpr Mode tous_les_modes[nombre_de_modes] = {Mode::dicter, Mode::brut,  Mode::lire,    Mode::retoucher,
                                                         Mode::noter,  Mode::pause, Mode::recoller};

// The mode's index in per-mode tables.
constexpr std::size_t indice_du_mode(Mode mode) { return static_cast<std::size_t>(mode); }

// The cancel shortcut: Escape alone, or with Control and Alt when the
// setting `annuler_avec_echap` is off.
inline constexpr const char* ECHAP = "Escape";
inline constexpr const char* ECHAP_CONTROLE = "Control+Alt+Escape";

// Fields in the order of the keys in the file (and of positions when the file
// holds an array). The initialisers are the defaults.
struct Reglages {
  std::string raccourci = "Control+Alt+D";            // mode dicter
  std::string raccourci_brut = "Control+Alt+B";       // mode brut
  std::string raccourci_lire = "Control+Alt+L";       // mode lire
  std::string raccourci_retoucher = "Control+Alt+R";  // mode retoucher
  std::string raccourci_note = "Control+Alt+N";       // mode noter
  std::string raccourci_pause = "Control+Alt+P";      // mode pause
  std::string raccourci_recoller = "Control+Alt+V";   // mode recoller
  bool garder_historique = true;
  std::int64_t historique_jours = 30;  // retention in days
  bool entree_apres_brut = false;      // Return after a pasted raw dictation
  std::string webhook_adresse;
  bool webhook_dictees = false;
  bool texte_en_direct = false;
  bool annuler_avec_echap = true;  // off: `ECHAP_CONTROLE`
  bool baisser_son = false;
  std::vector<Remplacement> remplacements;
  std::string dossier_notes;  // empty: the default notes folder
  std::string langue = "fr";  // dictation-language code
  // Legacy single microphone: read, folded into `micros`, never written.
  // Always empty after loading.
  std::string micro;
  std::vector<std::string> micros;  // preferred microphones, best first
  float vitesse_lecture = 1.0f;     // reading-aloud speed
  bool onboarding_termine = false;
  bool sans_accessibilite = false;  // pasteboard only, no screen reading
  std::vector<std::string> lexique;
  std::vector<std::string> applications_exclues;
  std::string langue_interface;  // empty until one is chosen
  // A dictation language was chosen and stored: a first start then keeps
  // `langue`, even "fr", instead of taking the interface language. Files
  // written before the key existed read false, as they did.
  bool langue_choisie = false;

  bool operator==(const Reglages&) const = default;
};

Reglages reglages_par_defaut();

// The settings of `chemin` (the data folder joined with "reglages.json"); the
// defaults when the file does not exist. Invalid JSON, a wrong type, a
// repeated key or trailing characters give the reader's text with line and
// column. A reading speed that is not finite as a 32-bit float loads as the
// default 1.0.
Resultat<Reglages> charger_reglages(const std::filesystem::path& chemin);

// The file's text: 27 keys (never "micro"), two-space indentation.
std::string reglages_en_json(const Reglages& reglages);

// A member of the settings and its key in the file.
template <class V>
struct CleReglage {
  V Reglages::*membre;
  std::string_view cle;
};
template <class V>
constexpr CleReglage<V> cle_de(V Reglages::*membre, std::string_view cle) {
  return {membre, cle};
}

// The key of each member of the settings, in the file's order: the one place
// that names them. The file's table takes its keys from here, and whoever
// shows a setting under its key asks `cle_reglage`, which the compiler
// answers. The legacy `micro`, read and never written, has no key of its own.
// clang-format off
inline constexpr auto cles_reglages = std::make_tuple(
    cle_de(&Reglages::raccourci, "raccourci"),
    cle_de(&Reglages::raccourci_brut, "raccourci_brut"),
    cle_de(&Reglages::raccourci_lire, "raccourci_lire"),
    cle_de(&Reglages::raccourci_retoucher, "raccourci_retoucher"),
    cle_de(&Reglages::raccourci_note, "raccourci_note"),
    cle_de(&Reglages::raccourci_pause, "raccourci_pause"),
    cle_de(&Reglages::raccourci_recoller, "raccourci_recoller"),
    cle_de(&Reglages::garder_historique, "garder_historique"),
    cle_de(&Reglages::historique_jours, "historique_jours"),
    cle_de(&Reglages::entree_apres_brut, "entree_apres_brut"),
    cle_de(&Reglages::webhook_adresse, "webhook_adresse"),
    cle_de(&Reglages::webhook_dictees, "webhook_dictees"),
    cle_de(&Reglages::texte_en_direct, "texte_en_direct"),
    cle_de(&Reglages::annuler_avec_echap, "annuler_avec_echap"),
    cle_de(&Reglages::baisser_son, "baisser_son"),
    cle_de(&Reglages::remplacements, "remplacements"),
    cle_de(&Reglages::dossier_notes, "dossier_notes"),
    cle_de(&Reglages::langue, "langue"),
    cle_de(&Reglages::micros, "micros"),
    cle_de(&Reglages::vitesse_lecture, "vitesse_lecture"),
    cle_de(&Reglages::onboarding_termine, "onboarding_termine"),
    cle_de(&Reglages::sans_accessibilite, "sans_accessibilite"),
    cle_de(&Reglages::lexique, "lexique"),
    cle_de(&Reglages::applications_exclues, "applications_exclues"),
    cle_de(&Reglages::langue_interface, "langue_interface"),
    cle_de(&Reglages::langue_choisie, "langue_choisie"));
// clang-format on
inline constexpr std::size_t nombre_de_cles = std::tuple_size_v<decltype(cles_reglages)>;

namespace detail {
template <auto membre, class V>
constexpr bool meme_membre(V Reglages::*autre) {
  if constexpr (std::is_same_v<decltype(membre), V Reglages::*>) return membre == autre;
  else return false;
}
// The position of `membre` in `cles_reglages`; `nombre_de_cles` when absent.
template <auto membre, std::size_t... i>
constexpr std::size_t chercher_cle(std::index_sequence<i...>) {
  std::size_t trouve = nombre_de_cles;
  ((trouve = trouve == nombre_de_cles && meme_membre<membre>(std::get<i>(cles_reglages).membre) ? i : trouve), ...);
  return trouve;
}
template <auto membre>
inline constexpr std::size_t indice_de_cle = chercher_cle<membre>(std::make_index_sequence<nombre_de_cles>{});
}  // namespace detail

// A member of the settings that has a key of its own.
template <auto membre>
concept a_une_cle = (detail::indice_de_cle<membre> < nombre_de_cles);

// The key of the settings member `membre`: a member without one does not
// compile.
template <auto membre>
requires a_une_cle<membre>
constexpr std::string_view cle_reglage() { return std::get<detail::indice_de_cle<membre>>(cles_reglages).cle; }

// The fields of the file, in declaration order, each under its key above:
// the reader and the writer walk it, and so does whoever shows the settings
// under their keys.
const std::vector<json::Champ<Reglages>>& champs_reglages();

// Writes `reglages_en_json` through `ecrire_fichier_prive`.
Resultat<void> enregistrer_reglages(const Reglages& reglages, const std::filesystem::path& chemin);

// The mode of one of the seven names (exact comparison), else none.
std::optional<Mode> mode_depuis_nom(std::string_view nom);
// The name of a mode ("dicter" ... "recoller").
std::string_view nom_du_mode(Mode mode);

// The shortcut field of `mode`.
std::string& raccourci_du_mode(Reglages& reglages, Mode mode);
const std::string& raccourci_du_mode(const Reglages& reglages, Mode mode);

// Replaces the shortcut text of `mode`; does not save.
void ranger_raccourci(Reglages& reglages, Mode mode, std::string texte);

// "en", "de", "es", "it", "nl", "pt" or "auto" when `code` is exactly one of
// them; "fr" for anything else.
std::string code_langue_dictee(std::string_view code);

// Entries of a multi-line text: trimmed, blank ones and ones longer than 80
// characters dropped, case-insensitive repeats dropped (first one wins), at
// most 500.
std::vector<std::string> liste_depuis_texte(std::string_view texte);

// `liste_depuis_texte`, then entries shorter than 3 characters dropped.
std::vector<std::string> applications_depuis_texte(std::string_view texte);

}  // namespace noyau

// The settings record `reglages.json` and the rules around its fields.
//
// Settings are never cached: whoever needs a setting loads the file, and a
// change loads it, changes one field and saves the whole record again.
#pragma once

#include <cstddef>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The fields of the file, in declaration order: the one place that names
// each key, which the reader, the writer and whoever shows a setting under
// its key (`cle_reglage`) all walk.
const std::vector<json::Champ<Reglages>>& champs_reglages();

// The key of the settings member `membre`; of the shortcut field of `mode`.
template <auto membre>
std::string_view cle_reglage() {
  return json::cle_du_membre<membre>(champs_reglages());
}
std::string_view cle_raccourci(Mode mode);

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

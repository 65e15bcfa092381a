#include "app/coquille/lancement_auto.h"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "app/coquille/langue.h"
#include "app/coquille/pages.h"
#include "noyau/fichiers.h"

namespace app {
namespace fs = std::filesystem;

namespace {

constexpr const char* NOM_ENTREE = "fr.quillora.desktop";
constexpr const char* COMMENTAIRE = "Quillora : dictez, il écrit votre mail";

// A value as the desktop-entry rules want it: backslash and control
// characters escaped.
std::string echapper(const std::string& texte) {
  std::string valeur;
  for (char c : texte) {
    if (c == '\\') valeur += "\\\\";
    else if (c == '\n') valeur += "\\n";
    else if (c == '\t') valeur += "\\t";
    else if (c == '\r') valeur += "\\r";
    else valeur += c;
  }
  return valeur;
}

// The comment as the windows' table of the language `code` words it; none
// when that table cannot be read or lacks it.
std::optional<std::string> commentaire_en(const char* code) {
  const auto chemin = script_de_langue(code);
  const auto script = chemin ? lire_page(*chemin) : std::nullopt;
  if (!script) return std::nullopt;
  std::string traduit = noyau::chercher_traduction(table_depuis_script(*script), COMMENTAIRE);
  if (traduit.empty() || traduit == COMMENTAIRE) return std::nullopt;
  return traduit;
}

// The comment in each interface language, one "Comment[<locale>]=" line
// each, French among them. The plain one is for a session that names no
// language (the C locale), where the program speaks English: English too,
// French only when the English table cannot be read.
std::string commentaires() {
  std::string lignes = "Comment=" + echapper(commentaire_en("en").value_or(COMMENTAIRE)) + "\n";
  lignes += std::string("Comment[fr]=") + COMMENTAIRE + "\n";
  for (const auto& [code, locale] :
       {std::pair{"en", "en"}, {"es", "es"}, {"de", "de"}, {"pt", "pt"}, {"pt-BR", "pt_BR"}})
    if (const auto traduit = commentaire_en(code))
      lignes += std::string("Comment[") + locale + "]=" + echapper(*traduit) + "\n";
  return lignes;
}

std::optional<fs::path> absolu(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr || *v == '\0') return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> chemin_entree() {
  auto dossier = dossier_lancement_auto();
  if (!dossier) return std::nullopt;
  return *dossier / NOM_ENTREE;
}

// An Exec argument in double quotes, with the four characters the rules
// reserve inside quotes escaped by a backslash; '%' doubled, since a lone one
// would start a field code.
std::string citer_exec(const std::string& argument) {
  std::string sortie = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') sortie += '\\';
    if (c == '%') sortie += '%';
    sortie += c;
  }
  return sortie + "\"";
}

fs::path executable_courant() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "merlodin";
  return p;
}

}  // namespace

std::optional<fs::path> dossier_lancement_auto() {
  if (auto config = absolu("XDG_CONFIG_HOME")) return *config / "autostart";
  if (auto maison = absolu("HOME")) return *maison / ".config" / "autostart";
  return std::nullopt;
}

std::string entree_lancement_auto(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillora\n" +
         commentaires() + "Exec=" + citer_exec(executable.string()) +
         "\n"
         "Icon=fr.quillora\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

noyau::Resultat<bool> lancement_auto_actif() {
  auto chemin = chemin_entree();
  if (!chemin) return noyau::Erreur{"aucun dossier de configuration (ni XDG_CONFIG_HOME ni HOME)"};
  auto texte = noyau::lire_texte_utf8(*chemin);
  if (!texte) return noyau::Erreur{texte.message()};
  if (!texte->has_value()) return false;
  // Hidden=true in the main group means "treat as deleted".
  std::istringstream lignes(**texte);
  std::string ligne;
  bool groupe_principal = false;
  while (std::getline(lignes, ligne)) {
    if (!ligne.empty() && ligne.back() == '\r') ligne.pop_back();
    if (!ligne.empty() && ligne.front() == '[') {
      groupe_principal = ligne == "[Desktop Entry]";
      continue;
    }
    if (groupe_principal && (ligne == "Hidden=true" || ligne == "Hidden = true")) return false;
  }
  return true;
}

noyau::Resultat<bool> changer_lancement_auto(bool actif) {
  auto chemin = chemin_entree();
  if (!chemin) return noyau::Erreur{"aucun dossier de configuration (ni XDG_CONFIG_HOME ni HOME)"};
  if (actif) {
    auto ecrit = noyau::ecrire_fichier_prive(*chemin, entree_lancement_auto(executable_courant()));
    if (!ecrit) return noyau::Erreur{ecrit.message()};
  } else {
    std::error_code ec;
    fs::remove(*chemin, ec);
    if (ec) return noyau::Erreur{"suppression de " + chemin->string() + " : " + ec.message()};
  }
  return lancement_auto_actif();
}

}  // namespace app

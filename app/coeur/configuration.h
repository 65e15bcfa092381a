// The application's fixed configuration: identity, the two windows, the
// content policy of their pages, the grants of each window's page on the
// bridge's built-in and plugin commands, and the updater's public key.
// Nothing of it is read at run time or changes while the program runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr const char* SCHEMA_PAGES = "quillora";
// Pages are addressed as quillora://app/<path>.
inline constexpr const char* ORIGINE_PAGES = "quillora://app";

struct ConfigFenetre {
  std::string label;
  std::string page;  // path in the embedded pages, with its leading "/"
  std::string titre;
  int largeur = 0, hauteur = 0;
  std::optional<std::pair<int, int>> taille_min;
  bool redimensionnable = true;
  bool focus_a_la_creation = true;
  bool sur_tous_les_bureaux = false;
  bool hors_barre_des_taches = false;  // also out of the pager and switcher
  bool accepte_le_focus = true;        // false: never takes the keyboard
  // The title bar laid over the page, without its title text: the page's
  // drag strip moves the window, the window buttons sit over its top right.
  bool barre_superposee = false;
};

// One grant of one built-in or plugin command.
struct Autorisation {
  std::string fenetre;  // "reglages" or "direct"
  bool local = true;    // only pages served from the embedded pages
};

using TableAutorisations = std::map<std::string, std::vector<Autorisation>, std::less<>>;

struct InfoPaquet {
  std::string nom = "Quillora";
  std::string version = "0.1.0";
  std::string description = "Quillora : dictez, il écrit votre mail";
  std::string paquet = "merlodin";
};

struct ContexteApplication {
  std::string nom_produit = "Quillora";
  std::string version = "0.1.0";
  std::string identifiant = "fr.quillora";
  std::vector<ConfigFenetre> fenetres;  // reglages, direct
  std::string politique_contenu;
  InfoPaquet paquet;
  // minisign public key (base64 of its comment line and key line).
  std::string cle_publique_maj;
  TableAutorisations autorisations;
};

// The content policy sent with every page.
std::string politique_contenu();

// The grants: the settings page holds the read-only and basic built-in
// commands and window dragging, the strip only the event commands and
// dragging; no page holds a plugin command.
TableAutorisations table_autorisations();

// Whether `nom` names a built-in or plugin command ("module:command") rather
// than one of the application's own.
bool commande_integree(std::string_view nom);

// Whether the page of `fenetre` (served locally or not) may call `nom`.
bool autorise(const TableAutorisations& table, std::string_view nom, std::string_view fenetre, bool local);

ContexteApplication contexte_genere();

}  // namespace app

/*
 * Builds the fixed settings the application starts from and answers whether a window's page may
 * call a built-in command. `contexte_genere` gathers the two windows, the content policy, the
 * update key and the grants into one value. `autorise` then checks a call against such a table,
 * where anything not granted is refused.
 */
#include "app/coeur/configuration.h"

namespace app {

namespace {

// Minisign public key of the update signing pair.
constexpr const char* CLE_PUBLIQUE_MAJ =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEQ0QzIxNTkzNTBFMzhEOApSV1RZT0E0MVdTRk1qWUtE"
    "TWd0dXppMHYyelpHQkxTQXFkMXQ2a2ZGaFNCQ0d4Z3pha0pwT3c3RAo=";

}  // namespace

std::string politique_contenu() {
  // The literals join into one string, so each directive but the last carries its own "; ".
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: asset: http://asset.localhost; "
         "font-src 'self' data:; "
         "connect-src ipc: http://ipc.localhost; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

TableAutorisations table_autorisations() {
  TableAutorisations t;
  // Grants every name to every window listed, adding to earlier grants: the second call below,
  // with 5 names and 2 windows, adds 10 entries.
  auto accorder = [&t](std::initializer_list<const char*> noms, std::initializer_list<const char*> fenetres) {
    for (const char* nom : noms)
      for (const char* f : fenetres) t[nom].push_back({f, true});
  };
  accorder({"application:nom", "application:version", "application:identifiant", "fenetre:taille_interieure",
            "fenetre:position", "fenetre:visible", "fenetre:titre", "fenetre:agrandie", "fenetre:basculer_agrandie"},
           {"reglages"});
  accorder(
      {"evenements:ecouter", "evenements:cesser", "evenements:emettre", "evenements:emettre_vers", "fenetre:glisser"},
      {"reglages", "direct"});
  return t;
}

// A colon anywhere decides: "fenetre:titre" is built-in, a name without one is the application's
// own.
bool commande_integree(std::string_view nom) { return nom.find(':') != std::string_view::npos; }

bool autorise(const TableAutorisations& table, std::string_view nom, std::string_view fenetre, bool local) {
  auto it = table.find(nom);
  if (it == table.end()) return false;
  // Both the grant and the page must be local. With the table above, "direct" may call
  // "fenetre:glisser" but not "fenetre:titre".
  for (const auto& a : it->second)
    if (a.local && local && a.fenetre == fenetre) return true;
  return false;
}

ContexteApplication contexte_genere() {
  ContexteApplication c;
  ConfigFenetre reglages;
  reglages.label = "reglages";
  reglages.page = "/index.html";
  reglages.titre = "Quillora";
  reglages.largeur = 980;
  reglages.hauteur = 720;
  // Below the starting 980 by 720, so the window can shrink a little.
  reglages.taille_min = std::pair{860, 640};
  reglages.barre_superposee = true;
  ConfigFenetre direct;
  direct.label = "direct";
  direct.page = "/direct.html";
  direct.titre = "Quillora";
  direct.largeur = 640;
  direct.hauteur = 96;
  direct.redimensionnable = false;
  direct.focus_a_la_creation = false;
  direct.sur_tous_les_bureaux = true;
  direct.hors_barre_des_taches = true;
  direct.accepte_le_focus = false;
  c.fenetres = {reglages, direct};
  c.politique_contenu = politique_contenu();
  c.cle_publique_maj = CLE_PUBLIQUE_MAJ;
  c.autorisations = table_autorisations();
  return c;
}

}  // namespace app

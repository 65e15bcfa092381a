// The texts shown from native code (the permission texts, the tray menu and
// tooltip, the update notices): listed with the native texts the page
// tables must hold, translated by every table the program embeds, and the
// permission ones in Linux wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/droits.h"
#include "app/evenements_menu.h"
#include "app/langue.h"
#include "app/lib/application.h"
#include "app/maj.h"
#include "app/menu.h"
#include "app/pages.h"
#include "app/tache.h"
#include "doubles.h"

namespace app {
namespace {

constexpr std::size_t MODE_LIRE = 2, MODE_RETOUCHER = 3;

struct Banc {
  ::essai::BoucleEssai boucle;
  ::essai::ZoneEssai zone;
  Application app{boucle};
  ServicesTache services;

  Banc() { app.poser_zone(&zone); }

  std::string derniere_infobulle() {
    boucle.vider();
    for (auto it = zone.appels.rbegin(); it != zone.appels.rend(); ++it)
      if (it->quoi == "infobulle") return it->valeur.value_or("");
    return "(pas d'infobulle)";
  }
  // The refusal as the tray item's tooltip shows it.
  std::string refus_montre(std::size_t mode) {
    signaler_refus_acces(app, message_refus(mode));
    return derniere_infobulle();
  }

  std::string menu_acces(std::uint8_t octet) {
    droits_connus.store(octet);
    auto e = element_acces(app);
    return e ? e->libelle : "(aucun élément)";
  }
  std::string avis_sans_ecran() {
    const IssueCollage colle = RapportCollage{};
    const IssueDictee issue = avis_apres_collage(Flux{app, services}, colle, true, SorteDictee::dicter, false);
    const auto* avis = std::get_if<Avis>(&issue);
    return avis ? avis->texte : "(pas d'avis)";
  }
  // The menu's labels with every optional part in it (two profiles, a
  // style, an unplugged microphone, an update found), submenus included.
  // Profile and style names are shown as they are and left out; the
  // placeholders are filled with themselves, so a filled text reads as its
  // table key in French.
  std::vector<std::string> libelles_menu() {
    noyau::Carnet carnet;
    carnet.signataires = {{"Moi", {}}, {"Pro", {}}};
    carnet.signataires[0].profil.styles = {noyau::Style{"Formel", {}, {}, {}}};
    ContexteMenu contexte;
    contexte.reglages.micros = {"{nom}"};
    poser_version_trouvee("{version}");
    droits_connus.store(DROITS_CONNUS | DROIT_ECRAN | DROIT_TOUCHES);
    std::vector<std::string> libelles;
    std::function<void(const plateforme::Menu&)> parcourir = [&](const plateforme::Menu& noeuds) {
      for (const auto& n : noeuds) {
        if (!n.libelle.empty() && n.libelle != "Moi" && n.libelle != "Pro" && n.libelle != "Formel")
          libelles.push_back(n.libelle);
        parcourir(n.enfants);
      }
    };
    parcourir(construire_menu(app, carnet, contexte));
    return libelles;
  }
  std::string infobulle_de_repos() {
    app.etat.raccourcis.avec([](auto& t) { t[0] = "{raccourci}"; });
    return texte_infobulle(app);
  }
  // "Install now" from the menu: its notice, then the failure's (the address
  // is refused before any request), translated as the shell's updater does.
  std::vector<std::string> avis_mise_a_jour() {
    std::vector<std::string> avis;
    ServicesMaj s;
    s.traduire = [](std::string_view t) { return traduire(t); };
    s.afficher_etat = [&avis](std::string_view, std::string_view texte) { avis.emplace_back(texte); };
    fil_installer_maintenant(s, "http://exemple.org/maj.json");
    return avis;
  }
  // The update item clicked while a dictation records.
  std::string avis_occupe() {
    ActionsMenu actions;
    actions.occupe = [] { return true; };
    actions.installer_maj = [](const std::string&) { ADD_FAILURE() << "installed while busy"; };
    sur_menu(app, "maj", actions);
    return derniere_infobulle();
  }

  // Every native text, as the code shows it in the loaded language: the
  // permission texts first.
  std::vector<std::string> textes() {
    std::vector<std::string> t{refus_montre(MODE_RETOUCHER), refus_montre(MODE_LIRE),
                               menu_acces(DROITS_CONNUS | DROIT_ECRAN), menu_acces(DROITS_CONNUS | DROIT_TOUCHES),
                               avis_sans_ecran()};
    for (auto& l : libelles_menu()) t.push_back(std::move(l));
    t.push_back(infobulle_de_repos());
    for (auto& a : avis_mise_a_jour()) t.push_back(std::move(a));
    t.push_back(avis_occupe());
    return t;
  }
};

std::set<std::string> lignes_natives() {
  std::ifstream f(QUILLORA_NATIF);
  std::set<std::string> lignes;
  for (std::string l; std::getline(f, l);)
    if (!l.empty() && l[0] != '#') lignes.insert(l);
  return lignes;
}

TEST(TextesNatifs, ListedTranslatedEverywhereAndInLinuxWording) {
  Banc b;
  traduire_menus("fr", lire_page);
  const std::vector<std::string> francais = b.textes();
  const std::set<std::string> natifs = lignes_natives();
  ASSERT_FALSE(natifs.empty()) << QUILLORA_NATIF;
  for (const char* t : {"Quitter Quillora", "Quillora — {raccourci} pour dicter",
                        "Installer la version {version} et redémarrer", "{nom} (débranché)",
                        "Mise à jour en cours… Quillora va redémarrer",
                        "Mise à jour impossible pour l'instant : réessayez plus tard",
                        "Terminez d'abord la dictée en cours, puis relancez la mise à jour"})
    EXPECT_NE(std::find(francais.begin(), francais.end(), t), francais.end()) << "not shown: " << t;
  for (const std::string& t : francais) {
    EXPECT_TRUE(natifs.contains(t)) << "not in natif.txt: " << t;
    for (const char* mac : {"Réglages Système", "Confidentialité", "« Accessibilité »", "⌘", "macOS"})
      EXPECT_EQ(t.find(mac), std::string::npos) << t;
  }
  // The ones that say how to grant the right name the Linux means.
  for (const std::string& t : {francais[0], francais[1], francais[4]})
    EXPECT_NE(t.find("bus d'accessibilité du bureau, dans une session X11"), std::string::npos) << t;

  for (const char* code : {"en", "es", "de", "pt", "pt-BR"}) {
    traduire_menus(code, lire_page);
    const std::vector<std::string> traduits = b.textes();
    ASSERT_EQ(traduits.size(), francais.size()) << code;
    for (std::size_t i = 0; i < francais.size(); ++i) {
      EXPECT_NE(traduits[i], francais[i]) << code << ": untranslated";
      EXPECT_EQ(traduits[i].find("(aucun"), std::string::npos) << code;
      EXPECT_EQ(traduits[i].find("(pas d"), std::string::npos) << code;
    }
  }
  traduire_menus("fr", lire_page);
  droits_connus.store(0);
  autorisations_proposees.store(false);
}

}  // namespace
}  // namespace app

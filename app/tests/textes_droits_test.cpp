// The texts that send the user to a permission: Linux wording, listed with
// the native texts the page tables must hold, and translated by every table
// the program embeds.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/droits.h"
#include "app/langue.h"
#include "app/lib/application.h"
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

  // The refusal as the tray item's tooltip shows it.
  std::string refus_montre(std::size_t mode) {
    signaler_refus_acces(app, message_refus(mode));
    boucle.vider();
    for (auto it = zone.appels.rbegin(); it != zone.appels.rend(); ++it)
      if (it->quoi == "infobulle") return it->valeur.value_or("");
    return "(pas d'infobulle)";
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
  // Every permission text, as the code shows it in the loaded language.
  std::vector<std::string> textes() {
    return {refus_montre(MODE_RETOUCHER), refus_montre(MODE_LIRE),
            menu_acces(DROITS_CONNUS | DROIT_ECRAN), menu_acces(DROITS_CONNUS | DROIT_TOUCHES),
            avis_sans_ecran()};
  }
};

std::set<std::string> lignes_natives() {
  std::ifstream f(QUILLORA_NATIF);
  std::set<std::string> lignes;
  for (std::string l; std::getline(f, l);)
    if (!l.empty() && l[0] != '#') lignes.insert(l);
  return lignes;
}

TEST(TextesDroits, LinuxWordingListedAndTranslatedEverywhere) {
  Banc b;
  traduire_menus("fr", lire_page);
  const std::vector<std::string> francais = b.textes();
  const std::set<std::string> natifs = lignes_natives();
  ASSERT_FALSE(natifs.empty()) << QUILLORA_NATIF;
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

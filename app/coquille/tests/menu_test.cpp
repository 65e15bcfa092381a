/*
 * Builds the tray menu from an address book, settings, rights and a found version, and compares
 * its entries, order, labels and check marks. Most tests change the fixture's state and build a
 * new menu directly. Those on rights and refreshing go through the application instead: a worker
 * asks for the rights, and the rebuild is posted to a loop that runs only when the test empties
 * it. French is the loaded language, so expected labels are the source texts themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "app/coeur/tests/doubles.h"
#include "noyau/tests/dossier_temporaire.h"

namespace {

using plateforme::Menu;
using plateforme::NoeudMenu;
using Sorte = plateforme::NoeudMenu::Sorte;

// The top-level entries by id, or by label for submenus.
std::vector<std::string> sommaire(const Menu& menu) {
  std::vector<std::string> r;
  for (const auto& n : menu) r.push_back(n.sorte == Sorte::sous_menu ? n.libelle : n.id);
  return r;
}

// The pointer leads into `menu`, so callers keep the menu in a named variable for as long as they
// use the result; a temporary would leave it dangling. Null means there is no submenu with that
// label.
const NoeudMenu* sous_menu(const Menu& menu, std::string_view titre) {
  for (const auto& n : menu)
    if (n.sorte == Sorte::sous_menu && n.libelle == titre) return &n;
  return nullptr;
}

noyau::Signataire signataire(std::string libelle, std::vector<std::string> styles = {}) {
  noyau::Signataire s;
  s.libelle = std::move(libelle);
  // Only the name matters to the menu tests; the other parts of a style stay empty.
  for (auto& nom : styles) s.profil.styles.push_back(noyau::Style{nom, {}, {}, {}});
  return s;
}

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No script can be read here, and French needs none.
    app::traduire_menus(a.langue, "fr", [](std::string_view) { return std::nullopt; });
    // Rights that are known and granted add no entry to the menu and start no question on another
    // thread.
    a.etat.droits_connus.store(app::DROIT_ECRAN | app::DROIT_TOUCHES | app::DROITS_CONNUS);
    a.lister_micros = [] { return std::vector<noyau::MicroDispo>{}; };  // no microphone
    contexte.reglages = noyau::reglages_par_defaut();
    carnet.signataires = {signataire("Moi")};
  }
  // Builds anew from the fixture's current state, so a change to the address book or the context
  // shows in the next call and not in a menu already held.
  Menu construire() { return app::construire_menu(a, coquille, carnet, contexte); }

  // Declared before the application, which receives it when constructed, so the loop also outlives
  // it.
  essai::BoucleEssai boucle;
  app::EtatCoquille coquille;
  app::Application a{boucle};
  noyau::Carnet carnet;
  app::ContexteMenu contexte;
};

TEST_F(MenuTest, MenuMinimal) {
  // A single signatory without styles gets neither the "Écrire au nom de" nor the "Écrire comme"
  // submenu. These seven entries are the base that other tests add to.
  EXPECT_EQ(sommaire(construire()), (std::vector<std::string>{"annuler", "recoller", "fichier", "Micro",
                                                              "Langue que vous dictez", "reglages", "quitter"}));
  const auto menu = construire();
  EXPECT_EQ(menu[0].libelle, "Annuler la dictée / arrêter la lecture (Échap)");
  EXPECT_EQ(menu[6].libelle, "Quitter Quillora");
}

TEST_F(MenuTest, StylesEtStyleChoisi) {
  // The blank name must give no entry.
  carnet.signataires = {signataire("Moi", {"  ", "Mail", "Note"})};
  contexte.style_choisi = "Note";
  const auto premier = construire();
  auto* styles = sous_menu(premier, "Écrire comme");
  ASSERT_NE(styles, nullptr);
  std::vector<std::tuple<std::string, std::string, bool>> vus;
  for (const auto& e : styles->enfants) vus.emplace_back(e.id, e.libelle, e.coche);
  // An id with nothing after "style:" is the automatic choice; it loses its check mark once a
  // style is chosen.
  EXPECT_EQ(vus, (decltype(vus){{"style:", "Automatique (selon le site)", false},
                                {"style:Mail", "Mail", false},
                                {"style:Note", "Note", true}}));

  // Styles that are all blank still bring up the submenu, holding the automatic choice alone,
  // whereas a signatory with no style at all has no submenu.
  carnet.signataires = {signataire("Moi", {" ", ""})};  // only blank names
  contexte.style_choisi.reset();
  const auto menu = construire();
  styles = sous_menu(menu, "Écrire comme");
  ASSERT_NE(styles, nullptr);
  ASSERT_EQ(styles->enfants.size(), 1u);
  EXPECT_TRUE(styles->enfants[0].coche);
}

TEST_F(MenuTest, ActifHorsDuCarnetPrisCommeLeDernier) {
  carnet.signataires = {signataire("A"), signataire("B", {"Mail"})};
  // Past the end of a list of two, so it is taken as index 1, which is B. Only B has a style, so
  // the "Écrire comme" submenu shows whose styles were used.
  carnet.actif = 9;
  const auto menu = construire();
  EXPECT_NE(sous_menu(menu, "Écrire comme"), nullptr);  // B's styles
  EXPECT_TRUE(sous_menu(menu, "Écrire au nom de")->enfants[1].coche);
  carnet.signataires.clear();
  // With no signatory there is no last one to fall back on, and the base menu must still come out.
  EXPECT_EQ(construire().size(), 7u);
}

TEST_F(MenuTest, ElementAcces) {
  struct Cas {
    std::uint8_t droits;
    std::optional<std::string> libelle;
  };
  // Each row has the known bit set, so the answer comes from the bits without a question being
  // started. When both rights are missing, as in the third row, the entry about pasting wins; the
  // one about the screen appears only if keys are allowed.
  const Cas cas[] = {
      {app::DROIT_ECRAN | app::DROIT_TOUCHES | app::DROITS_CONNUS, std::nullopt},
      {app::DROIT_ECRAN | app::DROITS_CONNUS, "Mode presse-papier : autoriser le collage automatique…"},
      {app::DROITS_CONNUS, "Mode presse-papier : autoriser le collage automatique…"},
      {app::DROIT_TOUCHES | app::DROITS_CONNUS, "Écran non lu : autoriser la lecture du mail affiché…"},
  };
  for (const auto& c : cas) {
    a.etat.droits_connus.store(c.droits);
    auto e = app::element_acces(a, coquille);
    // The cast prints the bits as a number; a uint8_t would come out as a character.
    EXPECT_EQ(e ? std::optional(e->libelle) : std::nullopt, c.libelle) << int(c.droits);
    if (e) {
      EXPECT_EQ(e->id, "acces");
    }
  }
}

TEST_F(MenuTest, DroitsInconnusDemandesHorsDuFilPrincipal) {
  noyau::essai::DossierTemporaire dossier;
  // The rebuild posted later loads its data from this folder, so it has to be set before the
  // question.
  a.poser_dossier_donnees(dossier.chemin());
  essai::ZoneEssai zone;
  a.poser_zone(&zone);
  std::thread::id fil_question;
  coquille.lire_droits = [&] {
    // Noted on the thread that runs the question, to be compared below with the test's own.
    fil_question = std::this_thread::get_id();
    return app::DroitsAide{true, std::nullopt};  // keys follow the screen right
  };
  a.etat.droits_connus.store(0);
  // The call does not wait for the answer: with the rights still unknown it returns no entry.
  EXPECT_EQ(app::element_acces(a, coquille), std::nullopt);
  // The answer comes from a worker, then a rebuild is posted.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The posted rebuild runs only when this thread empties the loop, so a plain wait would not end.
  // The 20 s limit turns a lost answer into a failed check instead of a hang.
  while (zone.menus == 0 && std::chrono::steady_clock::now() < limite) {
    boucle.vider();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(zone.menus, 1);
  EXPECT_NE(fil_question, std::this_thread::get_id());
  EXPECT_EQ(a.etat.droits_connus.load(), app::DROIT_ECRAN | app::DROIT_TOUCHES | app::DROITS_CONNUS);
  EXPECT_EQ(sommaire(zone.menu)[0], "annuler");
}

// A question that throws (the helper's answer) lowers its flag: the next
// look asks again, and its answer rebuilds the menu.
TEST_F(MenuTest, UneQuestionDesDroitsQuiLeveEstPoseeDeNouveau) {
  noyau::essai::DossierTemporaire dossier;
  a.poser_dossier_donnees(dossier.chemin());
  essai::ZoneEssai zone;
  a.poser_zone(&zone);
  // Raised on the worker and read here, hence atomic.
  std::atomic<int> questions{0};
  coquille.lire_droits = [&] {
    // The counter was 0 only for the first question, so the second one gets an answer.
    if (questions++ == 0) throw std::runtime_error("aide en panne");
    return app::DroitsAide{true, std::nullopt};
  };
  a.etat.droits_connus.store(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app::element_acces(a, coquille), std::nullopt);
  const auto attendre = [&](auto condition) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < limite) {
      boucle.vider();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  };
  // Waits for the flag as well as the count: while a question is marked as under way, the next
  // look would not start another.
  ASSERT_TRUE(attendre([&] { return questions.load() == 1 && !coquille.question_droits_en_cours.load(); }));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("« question des droits » arrêté : aide en panne"),
            std::string::npos);
  EXPECT_EQ(app::element_acces(a, coquille), std::nullopt);
  ASSERT_TRUE(attendre([&] { return zone.menus == 1; }));
  // Exactly two: the one that threw and the one that was answered.
  EXPECT_EQ(questions.load(), 2);
  EXPECT_EQ(a.etat.droits_connus.load(), app::DROIT_ECRAN | app::DROIT_TOUCHES | app::DROITS_CONNUS);
}

TEST_F(MenuTest, SousMenuMicro) {
  auto micro = [](std::string nom, bool systeme = false) {
    noyau::MicroDispo m;
    m.nom = std::move(nom);
    m.systeme = systeme;
    return m;
  };
  struct Ligne {
    std::string id, libelle;
    bool actif, coche;
    // Lets whole lists of lines be compared in one check.
    bool operator==(const Ligne&) const = default;
  };
  auto lignes = [&] {
    std::vector<Ligne> r;
    // A separator becomes one fixed line, so the comparison does not depend on what its other
    // fields hold.
    for (const auto& n : app::sous_menu_micro(a.langue, contexte).enfants)
      r.push_back(n.sorte == Sorte::separateur ? Ligne{"-", "", true, false}
                                               : Ligne{n.id, n.libelle, n.actif, n.coche});
    return r;
  };

  // No preference, no device.
  EXPECT_EQ(lignes(), (std::vector<Ligne>{{"micro:systeme", "Celui du système", true, true},
                                          {"micro:ordre", "Ordre des micros…", true, false}}));

  // A preferred microphone unplugged, another device present.
  contexte.reglages.micros = {"Casque"};
  contexte.micros_presents = {micro("Interne", true)};
  // The missing microphone stays listed but cannot be picked. The system's entry is checked
  // because it is the one used meanwhile, yet it is greyed as long as a preference exists.
  EXPECT_EQ(lignes(), (std::vector<Ligne>{{"micro:nom:Casque", "Casque (débranché)", false, false},
                                          {"micro:nom:Interne", "Interne", true, false},
                                          {"-", "", true, false},
                                          {"micro:systeme", "Celui du système", false, true},
                                          {"micro:ordre", "Ordre des micros…", true, false}}));

  // Plugged in: it is the one in use.
  contexte.micros_presents.push_back(micro("Casque"));
  // The preferred microphone is listed once although it is now both preferred and present, so the
  // system's entry is still at index 3, after the separator.
  auto l = lignes();
  EXPECT_EQ(l[0], (Ligne{"micro:nom:Casque", "Casque", true, true}));
  EXPECT_EQ(l[3], (Ligne{"micro:systeme", "Celui du système", false, false}));
}

TEST_F(MenuTest, LanguesDictees) {
  contexte.reglages.langue = "de";
  const auto menu = construire();
  auto* langues = sous_menu(menu, "Langue que vous dictez");
  ASSERT_EQ(langues->enfants.size(), 8u);
  std::vector<std::string> coches;
  // Gathers all the check marks, so a second one would fail the comparison too.
  for (const auto& e : langues->enfants)
    if (e.coche) coches.push_back(e.id);
  EXPECT_EQ(coches, std::vector<std::string>{"langue:de"});
  EXPECT_EQ(langues->enfants[7].libelle, "Détectée automatiquement");
  EXPECT_EQ(langues->enfants[5].libelle, "Néerlandais");

  contexte.reglages.langue = "ja";  // outside the eight: no check mark
  const auto autre = construire();
  // Loops over children owned by `autre`, which is why the menu is kept in a variable.
  for (const auto& e : sous_menu(autre, "Langue que vous dictez")->enfants) EXPECT_FALSE(e.coche);
  for (const char* code : {"auto", "", "fra", "FR"})
    EXPECT_EQ(app::nom_langue_dictee(a.langue, code), "Détectée automatiquement") << code;
}

TEST_F(MenuTest, InfobulleEtTraduction) {
  // The first slot holds the shortcut that the tooltip shows for dictation.
  coquille.textes_raccourcis.avec([](auto& t) { t[0] = "Control+Alt+D"; });
  EXPECT_EQ(app::texte_infobulle(a, coquille), "Quillora — Control+Alt+D pour dicter");
  app::traduire_menus(a.langue, "en", [](std::string_view chemin) -> std::optional<std::string> {
    if (chemin != "/i18n/en.js") return std::nullopt;
    return "window.I18N_EN = {\"Quitter Quillora\": \"Quit Quillora\", "
           "\"Installer la version {version} et redémarrer\": \"Install {version}\"};";
  });
  // The labels are looked up while the menu is built, so the table just loaded takes effect in the
  // next one.
  EXPECT_EQ(construire().back().libelle, "Quit Quillora");
  // The number goes in after translation, so a translation is free to word the text around
  // {version} differently.
  EXPECT_EQ(app::texte_installer_version(a.langue, "1.2.3"), "Install 1.2.3");
}

TEST_F(MenuTest, RafraichirGardeLeMenuQuandLeCarnetEstIllisible) {
  noyau::essai::DossierTemporaire dossier;
  a.poser_dossier_donnees(dossier.chemin());
  app::rafraichir_menu(a, coquille);  // no tray item yet: nothing
  boucle.vider();
  essai::ZoneEssai zone;
  a.poser_zone(&zone);
  noyau::essai::ecrire(dossier / "reglages.json", R"({"langue":"en"})");
  app::rafraichir_menu(a, coquille);
  EXPECT_EQ(zone.menus, 0);  // posted, not yet run
  boucle.vider();
  ASSERT_EQ(zone.menus, 1);
  // Index 1 is English, so the check mark proves that the settings were read from the file just
  // written.
  EXPECT_TRUE(sous_menu(zone.menu, "Langue que vous dictez")->enfants[1].coche);
  // Broken JSON: the address book cannot be read, and the menu already shown must stay instead of
  // giving way to an empty one, so the count remains 1.
  noyau::essai::ecrire(dossier / "profils.json", "[");
  app::rafraichir_menu(a, coquille);
  boucle.vider();
  EXPECT_EQ(zone.menus, 1);
}

TEST_F(MenuTest, ToutesLesPartiesEnOrdre) {
  carnet.signataires = {signataire("Moi", {"Mail"}), signataire("Bureau")};
  carnet.actif = 0;
  a.etat.droits_connus.store(app::DROIT_ECRAN | app::DROITS_CONNUS);  // keys refused
  app::poser_version_trouvee(coquille, "0.3.0");
  const auto menu = construire();
  // Fixes the order with the optional parts present: the profiles, the update and the access entry
  // come before the base entries, and the styles between the file entry and the microphones.
  EXPECT_EQ(sommaire(menu),
            (std::vector<std::string>{"Écrire au nom de", "maj", "acces", "annuler", "recoller", "fichier",
                                      "Écrire comme", "Micro", "Langue que vous dictez", "reglages", "quitter"}));
  EXPECT_EQ(menu[1].libelle, "Installer la version 0.3.0 et redémarrer");
  EXPECT_EQ(menu[2].libelle, "Mode presse-papier : autoriser le collage automatique…");
  const auto* profils = sous_menu(menu, "Écrire au nom de");
  ASSERT_EQ(profils->enfants.size(), 2u);
  // The ids carry the position in the address book, not the name.
  EXPECT_EQ(profils->enfants[0].id, "profil:0");
  EXPECT_TRUE(profils->enfants[0].coche);
  EXPECT_EQ(profils->enfants[1].libelle, "Bureau");
  EXPECT_FALSE(profils->enfants[1].coche);
  // Once found, the update stays offered (second under the profiles).
  carnet.signataires.pop_back();
  EXPECT_EQ(sommaire(construire())[0], "maj");
}

}  // namespace

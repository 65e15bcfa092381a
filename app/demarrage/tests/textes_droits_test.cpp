// The texts shown from native code (the permission texts, the tray menu and
// tooltip, the update notices, what a dictation's job and the paste-again
// shortcut show, and every literal the shell hands to the lookup): listed
// with the native texts the page tables must hold, translated by every table
// the program embeds, and the permission ones in Linux wording.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/coquille/droits.h"
#include "app/coquille/evenements_menu.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/maj.h"
#include "app/coquille/menu.h"
#include "app/coquille/pages.h"
#include "app/flux/recoller.h"
#include "app/flux/tache.h"
#include "app/flux/tests/banc_flux.h"
#include "app/coeur/tests/doubles.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/relais.h"
#include "noyau/langues.h"

namespace app {
namespace {

struct Banc {
  ::essai::BoucleEssai boucle;
  ::essai::ZoneEssai zone;
  EtatCoquille coquille;
  Application app{boucle};
  Moyens moyens = essais::moyens_inertes();

  Banc() {
    app.poser_zone(&zone);
    coquille.jouer_son = [](std::string_view) {};
    app.ouvrir_reglages = [] {};
  }

  // The flow's texts pass through its application's interface language, as
  // in the program: a flow bench's application is given the language of the
  // bench's own.
  void meme_langue(essai::BancFlux& flux) {
    if (auto code = app.langue.code()) traduire_menus(flux.app.langue, *code, lire_page);
  }

  // The updater's texts pass through the shell's translation, as in the
  // program: the table of the bench's application.
  std::function<std::string(std::string_view)> traduction() {
    return [this](std::string_view texte) { return app.langue.traduire(texte); };
  }

  std::string derniere_infobulle() {
    boucle.vider();
    for (auto it = zone.appels.rbegin(); it != zone.appels.rend(); ++it)
      if (it->quoi == "infobulle") return it->valeur.value_or("");
    return "(pas d'infobulle)";
  }
  // The refusal as the tray item's tooltip shows it.
  std::string refus_montre(noyau::Mode mode) {
    signaler_refus_acces(app, coquille, message_refus(mode));
    return derniere_infobulle();
  }

  std::string menu_acces(std::uint8_t octet) {
    app.etat.droits_connus.store(octet);
    auto e = element_acces(app, coquille);
    return e ? e->libelle : "(aucun élément)";
  }
  std::string avis_sans_ecran() {
    const IssueCollage colle = RapportCollage{};
    const IssueDictee issue = avis_apres_collage(app.langue, moyens->bande, colle, true, noyau::Mode::dicter, false);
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
    poser_version_trouvee(coquille, "{version}");
    app.etat.droits_connus.store(DROITS_CONNUS | DROIT_ECRAN | DROIT_TOUCHES);
    std::vector<std::string> libelles;
    std::function<void(const plateforme::Menu&)> parcourir = [&](const plateforme::Menu& noeuds) {
      for (const auto& n : noeuds) {
        if (!n.libelle.empty() && n.libelle != "Moi" && n.libelle != "Pro" && n.libelle != "Formel")
          libelles.push_back(n.libelle);
        parcourir(n.enfants);
      }
    };
    parcourir(construire_menu(app, coquille, carnet, contexte));
    return libelles;
  }
  std::string infobulle_de_repos() {
    coquille.textes_raccourcis.avec([](auto& t) { t[0] = "{raccourci}"; });
    return texte_infobulle(app, coquille);
  }
  // "Install now" from the menu: its notice, then the failure's (the address
  // is refused before any request), translated as the shell's updater does.
  std::vector<std::string> avis_mise_a_jour() {
    std::vector<std::string> avis;
    ServicesMaj s;
    s.traduire = traduction();
    s.afficher_etat = [&avis](std::string_view, std::string_view texte) { avis.emplace_back(texte); };
    fil_installer_maintenant(s, "http://exemple.org/maj.json");
    return avis;
  }
  // The update item clicked while a dictation records.
  std::string avis_occupe() {
    ActionsMenu actions;
    actions.occupe = [] { return true; };
    actions.installer_maj = [](const std::string&) { ADD_FAILURE() << "installed while busy"; };
    sur_menu(app, coquille, "maj", actions);
    return derniere_infobulle();
  }

  // What the end of a dictation and the paste-again shortcut show, each run
  // against doubles. The paste keys the notices name are put back as their
  // placeholder, so a French notice reads as its table key.
  static std::string avec_touche(std::string texte) {
    const std::string touche = TOUCHE_COLLER;
    for (auto i = texte.find(touche); i != std::string::npos; i = texte.find(touche, i))
      texte.replace(i, touche.size(), "{touche}");
    return texte;
  }
  static void garder_etats(std::vector<std::string>& t, const essai::BancFlux& b) {
    for (const auto& etat : b.etats) t.push_back(avec_touche(etat.second));
  }
  std::vector<std::string> textes_de_tache() {
    std::vector<std::string> t;
    struct Cas {
      double secondes;
      std::optional<std::string> transcription;  // none: no engine yet
      bool arrive;                               // the paste shows in the field
      std::uint64_t autres_redactions;           // earlier jobs still drafting
    };
    // Not verified, too short, nothing heard, no engine, an earlier job left.
    const Cas cas[] = {{1.0, "bonjour", false, 0},
                       {0.2, "bonjour", true, 0},
                       {1.0, " ... ", true, 0},
                       {1.0, std::nullopt, true, 0},
                       {1.0, "bonjour", true, 1}};
    for (const auto& c : cas) {
      essai::BancFlux b;
      meme_langue(b);
      if (c.transcription) b.transcription = noyau::Resultat<std::string>(*c.transcription);
      else b.transcription.reset();
      b.coller_dans_le_champ = c.arrive;
      // Another job in flight, drafted: its count only (the job raises its own).
      b.moyens->etat->redactions_en_attente.fetch_add(c.autres_redactions);
      tache_dictee(essai::entrees(b, noyau::Mode::brut, essai::enregistrement(c.secondes)));
      garder_etats(t, b);
    }
    {  // a closed channel, then a screen reading that crashed
      essai::BancFlux b;
      meme_langue(b);
      auto e = essai::entrees(b, noyau::Mode::brut, essai::enregistrement(1.0));
      auto [perdu, ferme] = canal<noyau::Resultat<Enregistrement>>();
      { auto lache = std::move(perdu); }
      e.resultat = std::move(ferme);
      tache_dictee(std::move(e));
      auto f = essai::entrees(b, noyau::Mode::brut, essai::enregistrement(1.0));
      f.lecture = {};
      tache_dictee(std::move(f));
      garder_etats(t, b);
    }
    // Left on the clipboard for the user to paste.
    const std::pair<noyau::Mode, bool> deposes[] = {
        {noyau::Mode::brut, true}, {noyau::Mode::retoucher, true}, {noyau::Mode::dicter, false}};
    for (const auto& [mode, ecran_lu] : deposes) {
      essai::BancFlux b;
      meme_langue(b);
      const IssueCollage depose = Depose{};
      const IssueDictee issue = avis_apres_collage(b.app.langue, b.moyens->bande, depose, false, mode, ecran_lu);
      const auto* avis = std::get_if<Avis>(&issue);
      t.push_back(avis ? avec_touche(avis->texte) : "(pas d'avis)");
    }
    {  // paste again: an empty history, then a text left on the clipboard
      essai::BancFlux b;
      meme_langue(b);
      recoller_derniere(b.app, b.moyens);
      b.app.etat.droits_connus.store(0);
      b.droits_apres_rafraichissement = 4;
      fil_recoller(b.app, *b.moyens, "merci");
      garder_etats(t, b);
    }
    return t;
  }

  // Every native text, as the code shows it in the loaded language: the
  // permission texts first.
  std::vector<std::string> textes() {
    std::vector<std::string> t{refus_montre(noyau::Mode::retoucher), refus_montre(noyau::Mode::lire),
                               menu_acces(DROITS_CONNUS | DROIT_ECRAN), menu_acces(DROITS_CONNUS | DROIT_TOUCHES),
                               avis_sans_ecran()};
    for (auto& l : libelles_menu()) t.push_back(std::move(l));
    t.push_back(infobulle_de_repos());
    for (auto& a : avis_mise_a_jour()) t.push_back(std::move(a));
    t.push_back(avis_occupe());
    for (auto& a : textes_de_tache()) t.push_back(std::move(a));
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

// The French texts the shell's sources hand to the lookup as they stand:
// `traduire(` (of whatever holds the table: the application's `langue`, or
// a table handed in) or `traduit_avec_touche(` followed by adjacent string literals,
// or by a constant of the same file defined as such. A text assembled before
// the lookup (a literal followed by "+") is left to the lines above.
std::string litteraux(const std::string& s, std::size_t& i) {
  std::string texte;
  for (;;) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size() || s[i] != '"') return texte;
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      texte += s[i];
    }
    ++i;
  }
}

std::vector<std::string> textes_des_sources() {
  std::vector<std::string> textes;
  for (const auto& entree : std::filesystem::recursive_directory_iterator(QUILLORA_SOURCES_APP)) {
    const auto& chemin = entree.path();
    if (chemin.extension() != ".cpp" || chemin.string().find("/tests/") != std::string::npos) continue;
    std::ifstream f(chemin);
    std::stringstream tampon;
    tampon << f.rdbuf();
    const std::string s = tampon.str();
    std::map<std::string, std::string> constantes;
    for (std::size_t i = s.find("const char* const "); i != std::string::npos; i = s.find("const char* const ", i)) {
      i += 18;
      const auto egal = s.find('=', i);
      const std::string nom = s.substr(i, s.find_first_of(" =", i) - i);
      std::size_t j = egal + 1;
      if (auto texte = litteraux(s, j); !texte.empty()) constantes[nom] = texte;
    }
    for (std::string_view appel : {"traduire(", "traduit_avec_touche("}) {
      for (std::size_t i = s.find(appel); i != std::string::npos; i = s.find(appel, i)) {
        i += appel.size();
        std::size_t j = i;
        std::string texte = litteraux(s, j);
        while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (!texte.empty() && j < s.size() && s[j] == '+') continue;
        if (texte.empty()) {
          const auto fin = s.find_first_of(",)", i);
          if (auto c = constantes.find(s.substr(i, fin - i)); c != constantes.end()) texte = c->second;
        }
        if (!texte.empty()) textes.push_back(texte);
      }
    }
  }
  return textes;
}

// The failure texts a module builds, read from its source as it writes
// them: each `Erreur{…}`, `Erreur(…)`, `return …` or `erreur = …` made of
// string literals (`std::string("…")` included, and the file's string
// constants) joined by "+" with other values; each value reads "{}". An
// expression that starts with no literal is not a text of its own.
std::string operande(const std::string& s, std::size_t& i) {
  const std::size_t debut = i;
  int profondeur = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
    } else if (c == '(' || c == '[' || c == '{') {
      ++profondeur;
    } else if (c == ')' || c == ']' || c == '}') {
      if (profondeur-- == 0) break;
    } else if (profondeur == 0 && (c == '+' || c == ';' || c == ',')) {
      break;
    }
  }
  std::string nom = s.substr(debut, i - debut);
  while (!nom.empty() && std::isspace(static_cast<unsigned char>(nom.back()))) nom.pop_back();
  return nom;
}

std::vector<std::string> erreurs_des_sources(const std::filesystem::path& chemin) {
  std::ifstream f(chemin);
  std::stringstream tampon;
  tampon << f.rdbuf();
  const std::string s = tampon.str();
  const auto blancs = [&s](std::size_t& i) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  // A literal, adjacent literals or std::string("…"); empty when none.
  const auto litteral = [&](std::size_t& i, bool& trouve) {
    std::string texte;
    trouve = false;
    for (;;) {
      blancs(i);
      if (s.compare(i, 13, "std::string(\"") == 0) {
        std::size_t j = i + 12;
        texte += litteraux(s, j);
        blancs(j);
        i = j + 1;  // the closing parenthesis
      } else if (i < s.size() && s[i] == '"') {
        texte += litteraux(s, i);
      } else {
        return texte;
      }
      trouve = true;
    }
  };
  std::map<std::string, std::string> constantes;
  for (std::string_view declaration :
       {"const std::string ", "const char* const ", "constexpr const char* ", "constexpr std::string_view "}) {
    for (std::size_t i = s.find(declaration); i != std::string::npos; i = s.find(declaration, i)) {
      i += declaration.size();
      const std::string nom = s.substr(i, s.find_first_of(" =", i) - i);
      std::size_t j = s.find('=', i);
      if (j == std::string::npos || s.find_first_of(";\n", i) < j) continue;
      ++j;
      bool trouve = false;
      if (auto texte = litteral(j, trouve); trouve) constantes[nom] = texte;
    }
  }
  std::vector<std::string> textes;
  for (std::string_view debut : {"Erreur{", "Erreur(", "return ", "erreur_ = ", "erreur = "}) {
    for (std::size_t i = s.find(debut); i != std::string::npos; i = s.find(debut, i)) {
      i += debut.size();
      std::size_t j = i;
      std::string texte;
      bool premier = true, ecrit = false;
      for (;;) {
        bool trouve = false;
        std::string morceau = litteral(j, trouve);
        if (!trouve) {
          std::string nom = operande(s, j);
          // A view constant made a string where it is used.
          if (nom.starts_with("std::string(") && nom.ends_with(")")) nom = nom.substr(12, nom.size() - 13);
          if (auto c = constantes.find(nom); c != constantes.end()) {
            morceau = c->second;
            trouve = true;
          }
        }
        if (trouve) {
          texte += morceau;
          ecrit = true;
        } else if (premier) {
          break;
        } else if (!texte.ends_with("{}")) {
          texte += "{}";
        }
        premier = false;
        blancs(j);
        if (j >= s.size() || s[j] != '+') break;
        ++j;
      }
      // Messages are words on one line: a lone name ("aide-merlodin") is no
      // text shown, nor a file's lines (the start-at-login entry).
      const bool lignes = s.substr(i, j - i).find("\\n") != std::string::npos;
      if (ecrit && !lignes && texte.find(' ') != std::string::npos) textes.push_back(texte);
    }
  }
  return textes;
}

// Whether a text reads as French: an accented letter, or one of the small
// words only French puts between others.
bool francais_dans(const std::string& texte) {
  for (unsigned char c : texte)
    if (c >= 0x80) return true;
  const std::string entoure = " " + texte + " ";
  for (const char* mot : {" de ", " des ", " du ", " la ", " le ", " les ", " pour ", " hors ", " est ", " se "})
    if (entoure.find(mot) != std::string::npos) return true;
  return false;
}

// The model download, the helper and the window reading, the update's check,
// download and install: what they fail with reaches the engine card, the
// tray or the journal, and is translated there like every native text.
TEST(TextesNatifs, ModuleFailuresHaveTheirKeyInEveryTable) {
  const std::filesystem::path racine = std::filesystem::path(QUILLORA_SOURCES_APP).parent_path();
  const std::set<std::string> natifs = lignes_natives();
  std::unordered_map<std::string, std::string> reperes;
  for (const auto& l : natifs) reperes[l] = "\x01";
  const noyau::Traductions liste = noyau::traductions(std::move(reperes));
  std::vector<std::string> textes;
  for (const char* fichier :
       {"app/coquille/modele.cpp", "app/coquille/maj.cpp", "app/coquille/installateur_maj.cpp",
        "moteurs/client_aide.cpp", "moteurs/transcription.cpp", "plateforme/raccourcis_x11.cpp",
        "app/coquille/raccourcis_modes.cpp", "app/coquille/lancement_auto.cpp", "app/coquille/carnet_app.cpp",
        "app/coeur/lecture_carnet.cpp", "app/reglages/commandes_profils.cpp", "app/reglages/commandes_reglages.cpp",
        "app/reglages/commandes_compte.cpp", "noyau/notes.cpp", "app/flux/notes_import.cpp",
        "app/flux/notes_conversion.cpp"}) {
    const auto lus = erreurs_des_sources(racine / fichier);
    EXPECT_FALSE(lus.empty()) << fichier;
    textes.insert(textes.end(), lus.begin(), lus.end());
  }
  for (const char* t :
       {"téléchargement impossible : {}", "téléchargement incomplet ({} / {} octets)",
        "modèle de transcription impossible à enregistrer : {}",
        "fichier téléchargé refusé : empreinte inattendue ({}…)", "aide introuvable ({}) : {}",
        "lecture de la fenêtre : {}", "touche Entrée refusée", "archive de mise à jour refusée : chemin {}",
        "redémarrage impossible : {}", "raccourci déjà pris par une autre application : {}", "suppression de {} : {}",
        "fichier audio illisible : fréquence d'échantillonnage hors des limites (8 000 à 768 000 Hz)",
        "fichier audio illisible : durée impossible pour la taille du fichier",
        "fichier audio non converti : le programme se ferme", "fichier audio non converti : {}"})
    EXPECT_NE(std::find(textes.begin(), textes.end(), t), textes.end()) << "not read from the sources: " << t;
  // The values a text carries: a system text, kept as it reads.
  const std::string brut = "Connection refused";
  const auto exemple = [&brut](std::string t) {
    for (auto i = t.find("{}"); i != std::string::npos; i = t.find("{}", i + brut.size())) t.replace(i, 2, brut);
    return t;
  };
  for (const std::string& t : textes)
    EXPECT_EQ(noyau::chercher_traduction(liste, t), "\x01") << "no line of natif.txt fits: " << t;
  TableLangue langue;
  for (const char* code : {"en", "es", "de", "pt", "pt-BR"}) {
    traduire_menus(langue, code, lire_page);
    for (const std::string& t : textes) {
      const std::string francais = exemple(t), traduit = langue.traduire(francais);
      EXPECT_NE(traduit, francais) << code << ": untranslated";
      if (t.find("{}") != std::string::npos) {
        EXPECT_NE(traduit.find(brut), std::string::npos) << code << ": " << traduit;
      }
      EXPECT_EQ(traduit.find(" : "), std::string::npos) << code << ": French spacing kept: " << traduit;
      // A text of ours alone whose prefix alone is a key keeps its French
      // reason after a translated prefix ("audio file unreadable: durée
      // impossible …"); a reason that is no French (a path's, a variable's
      // name) may stay as it is.
      if (const auto deux_points = t.find(" : ");
          t.find("{}") == std::string::npos && deux_points != std::string::npos) {
        const std::string raison = t.substr(deux_points + 3);
        if (francais_dans(raison)) {
          EXPECT_EQ(traduit.find(raison), std::string::npos) << code << ": French reason kept: " << traduit;
        }
      }
    }
  }
}

TEST(TextesNatifs, ListedTranslatedEverywhereAndInLinuxWording) {
  Banc b;
  traduire_menus(b.app.langue, "fr", lire_page);
  const std::vector<std::string> francais = b.textes();
  const std::set<std::string> natifs = lignes_natives();
  ASSERT_FALSE(natifs.empty()) << QUILLORA_NATIF;
  for (const char* t :
       {"Quitter Quillora", "Quillora — {raccourci} pour dicter", "Installer la version {version} et redémarrer",
        "{nom} (débranché)", "Mise à jour en cours… Quillora va redémarrer",
        "Mise à jour impossible pour l'instant : réessayez plus tard",
        "Terminez d'abord la dictée en cours, puis relancez la mise à jour",
        "Texte prêt dans le presse-papier : faites {touche}", "Rédaction en cours", "rien entendu",
        "lecture de la fenêtre plantée", "Retouche prête : collez avec {touche} par-dessus le texte sélectionné",
        "Aucune dictée à recoller pour l'instant", "Dernière dictée dans le presse-papier : collez avec {touche}"})
    EXPECT_NE(std::find(francais.begin(), francais.end(), t), francais.end()) << "not shown: " << t;
  for (const std::string& t : francais) {
    EXPECT_TRUE(natifs.contains(t)) << "not in natif.txt: " << t;
    for (const char* mac : {"Réglages Système", "Confidentialité", "« Accessibilité »", "⌘", "macOS"})
      EXPECT_EQ(t.find(mac), std::string::npos) << t;
  }
  const std::vector<std::string> sources = textes_des_sources();
  for (const char* t : {"Dictée annulée", "Transcription en cours", "● BRUT", "● RETOUCHE", "● NOTE",
                        "Note enregistrée : {titre}", "Transcription du fichier en cours", "Fichiers audio",
                        "Je vous écoute… rappuyez sur le raccourci pour terminer, Échap pour annuler"})
    EXPECT_NE(std::find(sources.begin(), sources.end(), t), sources.end()) << "not read from the sources: " << t;
  for (const std::string& t : sources) EXPECT_TRUE(natifs.contains(t)) << "not in natif.txt: " << t;
  // Errors the engines and the drafting step build and the shell shows
  // through the lookup: the key of the table, a message as it is written, the
  // system text it carries (kept as it is) and a French piece of a nested
  // text (translated in turn).
  struct ErreurModule {
    std::string cle, exemple, systeme, detail;
  };
  const std::string brut = "Connection refused";
  const std::vector<ErreurModule> erreurs{
      {"aucun micro trouvé", "aucun micro trouvé", "", ""},
      {"micro inutilisable ({cause}) : vérifiez qu'il est branché, ou choisissez-en un autre dans le menu Micro",
       "micro inutilisable (" + brut + ") : vérifiez qu'il est branché, ou choisissez-en un autre dans le menu Micro",
       brut, ""},
      {"transcription impossible : {e}", "transcription impossible : moteur absent", "", "moteur absent"},
      {"moteur absent", "moteur absent", "", ""},
      {"transcription impossible : {e}", "transcription impossible : " + brut, brut, ""},
      {"modèle de transcription illisible : {e}", "modèle de transcription illisible : " + brut, brut, ""},
      {moteurs::redaction::aucun_fournisseur, moteurs::redaction::aucun_fournisseur, "", ""},
      {"aucun service de rédaction configuré : la transcription est dans le presse-papiers (Ctrl+V)",
       "aucun service de rédaction configuré : la transcription est dans le presse-papiers (Ctrl+V)", "", ""},
      {moteurs::redaction::trousseau_verrouille, moteurs::redaction::trousseau_verrouille, "", ""},
      {"trousseau de session verrouillé, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)",
       "trousseau de session verrouillé, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)",
       "", ""},
      {"appel du modèle impossible : {e}", "appel du modèle impossible : Timeout was reached", "Timeout was reached",
       ""},
      {"réponse illisible : {e}", "réponse illisible : " + brut, brut, ""},
      {"réponse inattendue du modèle : {d}", "réponse inattendue du modèle : {\"a\":1}", "{\"a\":1}", ""},
      {"clé du compte de service illisible : {e}", "clé du compte de service illisible : no PEM private key",
       "no PEM private key", ""},
      {"jeton Google refusé : {e}", "jeton Google refusé : HTTP 400", "HTTP 400", ""},
      {"pas de jeton Google", "pas de jeton Google", "", ""},
      {"trousseau inaccessible : {e}", "trousseau inaccessible : " + brut, brut, ""},
      {"trousseau inaccessible : {e}", "trousseau inaccessible : trousseau de session verrouillé", "",
       "trousseau de session verrouillé"},
      {"trousseau inaccessible : {e}",
       std::string("trousseau inaccessible : ") + moteurs::redaction::trousseau_sans_reponse, "",
       moteurs::redaction::trousseau_sans_reponse},
      {moteurs::redaction::trousseau_inaccessible, moteurs::redaction::trousseau_inaccessible, "", ""},
      {"trousseau de session inaccessible, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)",
       "trousseau de session inaccessible, rien n'a été rédigé : la transcription est dans le presse-papiers (Ctrl+V)",
       "", ""},
      {"Webhook : trousseau de session inaccessible, approbation impossible à vérifier, rien n'a été envoyé",
       "Webhook : trousseau de session inaccessible, approbation impossible à vérifier, rien n'a été envoyé", "", ""},
      {moteurs::redaction::relais_injoignable, moteurs::redaction::relais_injoignable, "", ""},
      {"dossier des notes inaccessible : {e}", "dossier des notes inaccessible : Permission denied",
       "Permission denied", ""},
      {"dossier de la note impossible à créer", "dossier de la note impossible à créer", "", ""},
      {"note impossible à enregistrer : {e}", "note impossible à enregistrer : No space left on device",
       "No space left on device", ""},
      {"note impossible à enregistrer : {e}", "note impossible à enregistrer : fréquence d'échantillonnage nulle", "",
       "fréquence d'échantillonnage nulle"},
      {"fréquence d'échantillonnage nulle", "fréquence d'échantillonnage nulle", "", ""},
      {"fichier audio illisible : {e}", "fichier audio illisible : malformed WAV file: no RIFF tag found",
       "malformed WAV file: no RIFF tag found", ""},
      {"fichier audio illisible : format non reconnu", "fichier audio illisible : format non reconnu", "", ""},
      {"fichier audio illisible : conversion interrompue", "fichier audio illisible : conversion interrompue", "", ""},
      {"fichier audio non converti : disque plein", "fichier audio non converti : disque plein", "", ""},
      {"fichier audio illisible : pas un fichier ordinaire", "fichier audio illisible : pas un fichier ordinaire", "",
       ""},
      {"la commande a échoué : {e}", "la commande a échoué : std::bad_alloc", "std::bad_alloc", ""},
      {"aucun texte sélectionné : sélectionnez le passage à retoucher avant d'appuyer",
       "aucun texte sélectionné : sélectionnez le passage à retoucher avant d'appuyer", "", ""},
      {"consigne non comprise : j'ai entendu « {consigne} ». Redites-la après le son",
       "consigne non comprise : j'ai entendu « plus court ». Redites-la après le son", "plus court", ""},
      {"il contient l'adresse de {nom}, que vous n'avez pas dictée",
       "il contient l'adresse de Marie Curie, que vous n'avez pas dictée", "Marie Curie", ""},
      {"il recopie un passage d'un de vos exemples de style", "il recopie un passage d'un de vos exemples de style", "",
       ""},
      {"il contient « {n} », que vous n'avez pas dicté et qui n'est pas à l'écran",
       "il contient « 4200 », que vous n'avez pas dicté et qui n'est pas à l'écran", "4200", ""},
      {"il contient le lien « {l} », recopié de l'écran sans que vous l'ayez demandé",
       "il contient le lien « https://exemple.fr/a », recopié de l'écran sans que vous l'ayez demandé",
       "https://exemple.fr/a", ""},
      {"il contient l'IBAN « {iban} », recopié de l'écran sans que vous l'ayez demandé",
       "il contient l'IBAN « FR7630006000011234567890189 », recopié de l'écran sans que vous l'ayez demandé",
       "FR7630006000011234567890189", ""},
      // A check's reason inside the refusal, and the number inside the reason.
      {"texte non collé : {raison}. Il est dans le presse-papier, relisez-le avant de le coller",
       "texte non collé : il contient « 4200 », que vous n'avez pas dicté et qui n'est pas à l'écran. Il est "
       "dans le presse-papier, relisez-le avant de le coller",
       "4200", "que vous n'avez pas dicté"},
  };
  for (const ErreurModule& e : erreurs) EXPECT_TRUE(natifs.contains(e.cle)) << "not in natif.txt: " << e.cle;
  // The ones that say how to grant the right name the Linux means.
  for (const std::string& t : {francais[0], francais[1], francais[4]})
    EXPECT_NE(t.find("bus d'accessibilité du bureau, dans une session X11"), std::string::npos) << t;

  for (const char* code : {"en", "es", "de", "pt", "pt-BR"}) {
    traduire_menus(b.app.langue, code, lire_page);
    const std::vector<std::string> traduits = b.textes();
    ASSERT_EQ(traduits.size(), francais.size()) << code;
    for (std::size_t i = 0; i < francais.size(); ++i) {
      EXPECT_NE(traduits[i], francais[i]) << code << ": untranslated";
      EXPECT_EQ(traduits[i].find("(aucun"), std::string::npos) << code;
      EXPECT_EQ(traduits[i].find("(pas d"), std::string::npos) << code;
    }
    // An entry of the table, whether or not it reads as the French ("● NOTE").
    const auto chemin = script_de_langue(code);
    ASSERT_TRUE(chemin) << code;
    const auto script = lire_page(*chemin);
    ASSERT_TRUE(script) << *chemin;
    const noyau::Traductions table = table_depuis_script(*script);
    for (const ErreurModule& e : erreurs) {
      EXPECT_TRUE(table.entrees.contains(e.cle)) << code << ": untranslated: " << e.cle;
      const std::string traduit = b.app.langue.traduire(e.exemple);
      EXPECT_NE(traduit, e.exemple) << code;
      if (!e.systeme.empty()) {
        EXPECT_NE(traduit.find(e.systeme), std::string::npos) << code << ": " << traduit;
      }
      if (!e.detail.empty()) {
        EXPECT_EQ(traduit.find(e.detail), std::string::npos) << code << ": " << traduit;
      }
      EXPECT_EQ(traduit.find(" : "), std::string::npos) << code << ": French spacing kept: " << traduit;
    }
    for (const std::string& t : sources) {
      const std::string traduit = b.app.langue.traduire(t);
      EXPECT_TRUE(table.entrees.contains(t)) << code << ": untranslated: " << t;
      // A recording symbol keeps the mark that picks the recording icon.
      if (t.starts_with("●")) {
        EXPECT_TRUE(traduit.starts_with("● ")) << code << ": " << traduit;
      }
    }
  }
}

}  // namespace
}  // namespace app

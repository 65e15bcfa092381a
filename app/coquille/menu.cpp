/*
 * Builds the tray menu as a tree of nodes, each with an id, a translated label and, where needed,
 * a check mark. rafraichir_menu is the way in: it posts a task to the main loop that loads the
 * book, takes the inputs from demarrer_micros, calls construire_menu and sets the result on the
 * tray item. Nothing here keeps the tree between builds, so a change shows only after another
 * refresh. The permission entry can start a thread that ends by asking for such a refresh.
 */
#include "app/coquille/menu.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "app/coquille/droits.h"
#include "app/coeur/application.h"
#include "app/coquille/micros_veille.h"
#include "app/coeur/lecture_carnet.h"
#include "app/coquille/raccourcis_modes.h"
#include "noyau/langues.h"
#include "noyau/micros.h"
#include "noyau/texte.h"
#include "noyau/fils.h"

namespace app {

using plateforme::NoeudMenu;
using Sorte = plateforme::NoeudMenu::Sorte;

namespace {

NoeudMenu element(const TableLangue& langue, std::string id, std::string_view libelle_fr) {
  return NoeudMenu{Sorte::element, std::move(id), langue.traduire(libelle_fr)};
}

NoeudMenu case_a_cocher(const ElementMenu& e) {
  NoeudMenu n{Sorte::coche, e.id, e.libelle};
  n.coche = e.coche;
  return n;
}

NoeudMenu sous_menu(const TableLangue& langue, std::string_view titre_fr, std::vector<NoeudMenu> enfants) {
  NoeudMenu n{Sorte::sous_menu, "", langue.traduire(titre_fr)};
  n.enfants = std::move(enfants);
  return n;
}

}  // namespace

std::optional<std::string> version_disponible(const EtatCoquille& coquille) { return coquille.version_trouvee.copie(); }

void poser_version_trouvee(EtatCoquille& coquille, std::string version) {
  coquille.version_trouvee.poser(std::move(version));
}

// A code outside the table, "auto" included, falls through to the automatic label.
std::string nom_langue_dictee(const TableLangue& langue, std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> noms{{
      {"fr", "Français"},
      {"en", "Anglais"},
      {"de", "Allemand"},
      {"es", "Espagnol"},
      {"it", "Italien"},
      {"nl", "Néerlandais"},
      {"pt", "Portugais"},
  }};
  for (const auto& [c, nom] : noms)
    if (c == code) return langue.traduire(nom);
  return langue.traduire("Détectée automatiquement");
}

// The French template is translated first and filled afterwards, so a translation has to keep the
// {version} placeholder. With "0.2.0" the French text reads "Installer la version 0.2.0 et
// redémarrer".
std::string texte_installer_version(const TableLangue& langue, std::string_view version) {
  const noyau::PaireModele paires[] = {{"version", std::string(version)}};
  return noyau::remplir_modele(langue.traduire("Installer la version {version} et redémarrer"), paires);
}

std::string texte_infobulle(Application& app, const EtatCoquille& coquille) {
  const noyau::PaireModele paires[] = {{"raccourci", raccourci_du_mode(coquille, noyau::Mode::dicter)}};
  return noyau::remplir_modele(app.langue.traduire("Quillora — {raccourci} pour dicter"), paires);
}

// A code that is not one of the eight leaves every entry unchecked, even though nom_langue_dictee
// would name it as automatic.
std::vector<ElementMenu> elements_langue(const TableLangue& langue, std::string_view code) {
  std::vector<ElementMenu> elements;
  for (std::string_view c : {"fr", "en", "de", "es", "it", "nl", "pt", "auto"})
    elements.push_back({"langue:" + std::string(c), nom_langue_dictee(langue, c), c == code});
  return elements;
}

void elements_style(std::vector<ElementMenu>& elements, const std::vector<noyau::Style>& styles,
                    const std::optional<std::string>& choisi) {
  for (const auto& style : styles) {
    // An empty name would also produce the id "style:", which construire_menu gives to the
    // automatic entry.
    if (noyau::texte::rogner(style.nom).empty()) continue;
    elements.push_back({"style:" + style.nom, style.nom, choisi && *choisi == style.nom});
  }
}

NoeudMenu sous_menu_micro(const TableLangue& langue, const ContexteMenu& contexte) {
  const auto etat = noyau::etat_des_micros(contexte.reglages.micros, contexte.micros_presents);
  const auto entrees = noyau::entrees_menu_micros(etat);
  std::vector<NoeudMenu> enfants;
  for (const auto& ligne : entrees.lignes) {
    std::string libelle = ligne.nom;
    if (!ligne.branche) {
      const noyau::PaireModele paires[] = {{"nom", ligne.nom}};
      libelle = noyau::remplir_modele(langue.traduire("{nom} (débranché)"), paires);
    }
    // The id carries the bare device name, never the label, which may be translated and marked as
    // unplugged.
    NoeudMenu n{Sorte::coche, "micro:nom:" + ligne.nom, std::move(libelle)};
    n.actif = ligne.branche;
    n.coche = ligne.pris;
    enfants.push_back(std::move(n));
  }
  // The separator is added only when device lines stand above it.
  if (!enfants.empty()) enfants.push_back(NoeudMenu{Sorte::separateur});
  NoeudMenu systeme{Sorte::coche, "micro:systeme", langue.traduire("Celui du système")};
  systeme.actif = entrees.sans_preferes;
  systeme.coche = entrees.pris_par_systeme;
  enfants.push_back(std::move(systeme));
  enfants.push_back(element(langue, "micro:ordre", "Ordre des micros…"));
  return sous_menu(langue, "Micro", std::move(enfants));
}

// Zero means the permissions are not known yet, so a known answer that grants neither right must
// still be nonzero.
std::optional<NoeudMenu> element_acces(Application& app, EtatCoquille& coquille) {
  const std::uint8_t droits = app.etat.droits_connus.load(std::memory_order_acquire);
  if (droits == 0) {
    // The helper may take its time: never on the event loop's thread.
    if (!coquille.question_droits_en_cours.exchange(true)) {
      // Lowered however the question ends: a flag left up would never ask
      // again, and the menu would stay without its rights entry.
      struct FinQuestion {
        EtatCoquille& coquille;
        ~FinQuestion() { coquille.question_droits_en_cours.store(false); }
      };
      // Shared between this scope and the thread's closure: the flag falls when the last copy
      // goes, including when the question throws or the closure is destroyed without running.
      auto fin = std::shared_ptr<FinQuestion>(new FinQuestion{coquille});
      (void)noyau::lancer_fil("question des droits", [&app, &coquille, fin]() mutable {
        (void)rafraichir_droits(app, coquille);
        // Released before the refresh, since a rebuild that still finds the rights unknown can ask
        // again only once the flag is down.
        fin.reset();
        rafraichir_menu(app, coquille);
      });
    }
    return std::nullopt;
  }
  // Keys come before the screen: with both rights missing, only the clipboard entry shows, and the
  // screen entry can appear once the keys are granted.
  if (!(droits & DROIT_TOUCHES))
    return element(app.langue, "acces", "Mode presse-papier : autoriser le collage automatique…");
  if (!(droits & DROIT_ECRAN))
    return element(app.langue, "acces", "Écran non lu : autoriser la lecture du mail affiché…");
  return std::nullopt;
}

plateforme::Menu construire_menu(Application& app, EtatCoquille& coquille, const noyau::Carnet& carnet,
                                 const ContexteMenu& contexte) {
  plateforme::Menu menu;
  menu.push_back(element(app.langue, "annuler", "Annuler la dictée / arrêter la lecture (Échap)"));
  menu.push_back(element(app.langue, "recoller", "Recoller la dernière dictée"));
  menu.push_back(element(app.langue, "fichier", "Transcrire un fichier audio…"));
  menu.push_back(sous_menu_micro(app.langue, contexte));
  {
    std::vector<NoeudMenu> langues;
    for (const auto& e : elements_langue(app.langue, contexte.reglages.langue)) langues.push_back(case_a_cocher(e));
    menu.push_back(sous_menu(app.langue, "Langue que vous dictez", std::move(langues)));
  }
  menu.push_back(element(app.langue, "reglages", "Réglages et style…"));
  menu.push_back(element(app.langue, "quitter", "Quitter Quillora"));

  // A book that breaks the loader's promise (no entry, index past the end)
  // is read as the loader would have left it: the last entry is active.
  const std::size_t n = carnet.signataires.size();
  // With three entries and a stored index of 7, the last one, 2, is used. The 0 given for an empty
  // book is never used as an index, because the uses below require n > 0 or n > 1.
  const std::size_t actif = n == 0 ? 0 : std::min<std::size_t>(carnet.actif, n - 1);

  if (n > 0 && !carnet.signataires[actif].profil.styles.empty()) {
    std::vector<ElementMenu> styles{
        {"style:", app.langue.traduire("Automatique (selon le site)"), !contexte.style_choisi}};
    elements_style(styles, carnet.signataires[actif].profil.styles, contexte.style_choisi);
    std::vector<NoeudMenu> enfants;
    for (const auto& e : styles) enfants.push_back(case_a_cocher(e));
    // Position 3 falls just after "annuler", "recoller" and "fichier". This must come before the
    // insertions at the front below, which shift every index.
    menu.insert(menu.begin() + 3, sous_menu(app.langue, "Écrire comme", std::move(enfants)));
  }
  if (auto acces = element_acces(app, coquille)) menu.insert(menu.begin(), std::move(*acces));
  if (auto version = version_disponible(coquille)) {
    NoeudMenu maj{Sorte::element, "maj", texte_installer_version(app.langue, *version)};
    menu.insert(menu.begin(), std::move(maj));
  }
  // Inserted last, so it ends up on top. The id holds the entry's position in this book, so it
  // means something only against the same order of entries.
  if (n > 1) {
    std::vector<NoeudMenu> profils;
    for (std::size_t i = 0; i < n; ++i)
      profils.push_back(case_a_cocher({"profil:" + std::to_string(i), carnet.signataires[i].libelle, i == actif}));
    menu.insert(menu.begin(), sous_menu(app.langue, "Écrire au nom de", std::move(profils)));
  }
  return menu;
}

ContexteMenu contexte_menu(Application& app) {
  ContexteMenu contexte;
  contexte.reglages = app.reglages.actuels();
  contexte.micros_presents = app.lister_micros();
  contexte.style_choisi = app.etat.style_choisi.copie();
  return contexte;
}

// The task holds references, so both objects must outlive it.
void rafraichir_menu(Application& app, EtatCoquille& coquille) {
  app.boucle().poster([&app, &coquille] {
    if (app.zone() == nullptr) return;
    auto carnet = charger_carnet(app);
    // Leaving here skips demarrer_micros, so the recorded devices stay as they were and still
    // describe the last menu built.
    if (!carnet) return;
    auto menu = construire_menu(app, coquille, *carnet, demarrer_micros(app, coquille));
    // The item is asked for again instead of keeping the earlier pointer across the build.
    if (auto* zone = app.zone()) zone->definir_menu(menu);
  });
}

}  // namespace app

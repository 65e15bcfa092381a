/*
 * Places a strip window on one of the monitors, shows it, remembers where it was put, and hides it
 * again. A position is worked out from the monitors, the cursor and the pair of numbers saved on
 * disk, then applied by tasks run on the application's loop. Each placement raises a shared
 * generation counter, and a timed hide carries the number it was started with, so it acts only if
 * nothing has raised the counter since.
 */
#include "app/flux/bande.h"

#include "app/flux/etat_flux.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/coeur/application.h"
#include "noyau/fichiers.h"
#include "noyau/json.h"

namespace app {

namespace {

struct Cadre {
  double x, y, largeur, hauteur;
};

// Divides by the monitor's scale to get logical units, the ones saved positions use: at scale 2, a
// monitor at x 3840 and 2560 wide becomes x 1920 and width 1280.
Cadre cadre_logique(const plateforme::Moniteur& m) {
  return {m.x / m.echelle, m.y / m.echelle, m.largeur / m.echelle, m.hauteur / m.echelle};
}

// Works in unscaled units, as the cursor does. The right and bottom edges are excluded, so a point
// on the border between two adjoining monitors belongs to just one.
bool contient_physique(const plateforme::Moniteur& m, plateforme::PointEcran p) {
  const double x = m.x, y = m.y;
  return x <= p.x && p.x < x + m.largeur && y <= p.y && p.y < y + m.hauteur;
}

constexpr const char* FICHIER_POSITION = "bande.json";

std::optional<PositionBande> position_lue(const Application& app) {
  const auto dossier = app.dossier_donnees();
  if (!dossier) return std::nullopt;
  auto lu = noyau::lire_texte_utf8(*dossier / FICHIER_POSITION);
  if (!lu || !*lu) return std::nullopt;
  return lire_position_sauvee(**lu);
}

}  // namespace

// Writes the two-number array that `lire_position_sauvee` accepts. Without a data folder nothing
// is saved, and a failed write is not reported.
void enregistrer_position_bande(const Application& app, PositionBande position) {
  const auto dossier = app.dossier_donnees();
  if (!dossier) return;
  std::string texte = "[";
  texte += noyau::json::nombre_f64(position.x);
  texte += ',';
  texte += noyau::json::nombre_f64(position.y);
  texte += ']';
  (void)noyau::ecrire_fichier_prive(*dossier / FICHIER_POSITION, texte);
}

// Accepts only an array of exactly two numbers; anything else counts as no saved position, so
// placement falls back to the default.
std::optional<PositionBande> lire_position_sauvee(std::string_view contenu) {
  auto valeur = noyau::json::analyser(contenu, FICHIER_POSITION);
  if (!valeur) return std::nullopt;
  const auto& v = *valeur;
  if (v.sorte != noyau::json::Valeur::Sorte::tableau || v.elements.size() != 2) return std::nullopt;
  if (!v.elements[0].est_nombre() || !v.elements[1].est_nombre()) return std::nullopt;
  return PositionBande{noyau::json::lire_f64(v.elements[0]), noyau::json::lire_f64(v.elements[1])};
}

// A saved position wins when the strip's centre still lies on a connected monitor. Otherwise the
// strip is centred near the bottom of the monitor under the cursor, or of the first one when the
// cursor is unknown or outside them all.
std::optional<PositionBande> calculer_position_bande(std::span<const plateforme::Moniteur> moniteurs,
                                                     std::optional<plateforme::PointEcran> curseur,
                                                     std::optional<PositionBande> sauvee) {
  if (moniteurs.empty()) return std::nullopt;

  const plateforme::Moniteur* repli = &moniteurs.front();
  if (curseur) {
    auto sous = std::find_if(moniteurs.begin(), moniteurs.end(),
                             [&](const plateforme::Moniteur& m) { return contient_physique(m, *curseur); });
    if (sous != moniteurs.end()) repli = &*sous;
  }

  if (sauvee) {
    const double cx = sauvee->x + LARGEUR_BANDE / 2, cy = sauvee->y + HAUTEUR_BANDE / 2;
    for (const auto& m : moniteurs) {
      const Cadre c = cadre_logique(m);
      if (c.x <= cx && cx < c.x + c.largeur && c.y <= cy && cy < c.y + c.hauteur) {
        // Pushed back inside; the left and top edges win on a monitor
        // smaller than the strip.
        return PositionBande{std::max(std::min(sauvee->x, c.x + c.largeur - LARGEUR_BANDE), c.x),
                             std::max(std::min(sauvee->y, c.y + c.hauteur - HAUTEUR_BANDE), c.y)};
      }
    }
  }

  const Cadre c = cadre_logique(*repli);
  return PositionBande{c.x + (c.largeur - LARGEUR_BANDE) * 0.5, c.y + c.hauteur - HAUTEUR_BANDE - MARGE_BAS_BANDE};
}

void emettre_bande(const ServicesBande& s, const std::string& evenement, std::string_view texte) {
  std::string json;
  noyau::json::ajouter_chaine(json, texte);
  s.emettre(evenement, json);
}

// Returns nothing without a window. With no monitor it also returns nothing, but the window is
// still shown, without being moved.
std::optional<PositionBande> placer_bande(Application& app, const ServicesBande& s) {
  plateforme::FenetreWeb* f = s.fenetre();
  if (f == nullptr) return std::nullopt;
  // Raised before any task is posted, so a hide still pending from an earlier notice finds a newer
  // number and gives way.
  s.etat->generation_bande.fetch_add(1);
  emettre_bande(s, "texte-direct", "");

  std::optional<plateforme::PointEcran> curseur;
  std::vector<plateforme::Moniteur> moniteurs;
  // The lambda fills locals by reference and they are read just below, so this call must finish
  // first; the posted tasks capture by value because they may outlive this function.
  app.boucle().executer([&] {
    curseur = f->curseur();
    moniteurs = f->moniteurs();
  });
  const auto position = calculer_position_bande(moniteurs, curseur, position_lue(app));

  plateforme::Boucle& boucle = app.boucle();
  if (position) boucle.poster([f, p = *position] { f->deplacer(p.x, p.y); });
  boucle.poster([f] {
    f->sur_tous_les_bureaux(true);
    f->toujours_devant(true);
    f->ignorer_souris(false);
    f->focusable(false);
  });
  boucle.poster([f] { f->sans_activation(); });
  boucle.poster([f] {
    f->decorations(true);
    f->montrer(false);
    f->decorations(false);
  });
  return position;
}

void montrer_avis_bande(Application& app, const ServicesBande& s, std::string_view texte) {
  // The two locks one after the other, never together.
  if (app.etat.dictee_en_cours.avec([](const auto& d) { return d.has_value(); })) return;
  if (app.etat.note_en_cours.avec([](const auto& n) { return n.has_value(); })) return;
  if (s.fenetre() == nullptr) return;
  (void)placer_bande(app, s);
  // Read after `placer_bande`, which raises the counter. If it goes from 4 to 5, this notice holds
  // 5; a later placement makes it 6 and this notice's hide does nothing.
  const std::uint64_t generation = s.etat->generation_bande.load();
  emettre_bande(s, "avis-direct", texte);
  // The notice is taken down however its timer ends, and at once when its
  // thread cannot be made: never left on the screen until the next dictation.
  struct Masque {
    Masque(Application& a, const ServicesBande& services, std::uint64_t g) : app(a), s(services), generation(g) {}
    Masque(const Masque&) = delete;
    Masque& operator=(const Masque&) = delete;
    // Runs when the last owner lets go: at once if the thread's task is dropped unrun, or after a
    // wait that ended early by an exception.
    ~Masque() {
      if (!fait) cacher_avis_bande(app, s, generation);
    }
    Application& app;
    // A copy, since the thread can outlast the caller's reference.
    ServicesBande s;
    std::uint64_t generation;
    bool fait = false;
  };
  auto masque = std::make_shared<Masque>(app, s, generation);
  (void)s.lancer_fil([masque] {
    fil_masquer_bande(masque->app, masque->s, masque->generation);
    masque->fait = true;
  });
}

void fil_masquer_bande(Application& app, const ServicesBande& s, std::uint64_t generation) {
  app.horloge().dormir(DUREE_AVIS_BANDE);
  cacher_avis_bande(app, s, generation);
}

void cacher_avis_bande(Application& app, const ServicesBande& s, std::uint64_t generation) {
  if (s.etat->generation_bande.load() != generation) return;
  plateforme::FenetreWeb* f = s.fenetre();
  if (f == nullptr) return;
  // Checked again where the hide runs: a placement that starts between the
  // check above and the hide posts its show after the hide, but its count
  // comes first, so the hide then gives way.
  app.boucle().poster([&flux = *s.etat, f, generation] {
    if (flux.generation_bande.load() == generation) f->cacher();
  });
}

std::optional<PositionBande> position_bande(Application& app, const ServicesBande& s) {
  plateforme::FenetreWeb* f = s.fenetre();
  if (f == nullptr) return std::nullopt;
  std::optional<plateforme::PointEcran> p;
  app.boucle().executer([&] { p = f->position_logique(); });
  if (!p) return std::nullopt;
  return PositionBande{p->x, p->y};
}

// Hides whatever the generation, unlike `cacher_avis_bande`, and leaves the counter as it is.
void masquer_bande(Application& app, const ServicesBande& s) {
  plateforme::FenetreWeb* f = s.fenetre();
  if (f == nullptr) return;
  app.boucle().poster([f] { f->cacher(); });
}

// Makes pending timed hides stale without placing the strip. It returns the number before the
// increase: from 5 it returns 5 and leaves 6.
std::uint64_t avancer_generation_bande(const ServicesBande& s) { return s.etat->generation_bande.fetch_add(1); }

}  // namespace app

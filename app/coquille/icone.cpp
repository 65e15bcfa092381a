/*
 * Turns progress symbols into the tray item's state, title and tooltip, and animates its icon.
 * `afficher_etat` stores the state byte, which the animation loop reads at each tick along with
 * the shared input level. Titles, tooltips and images are all posted to the event loop, where each
 * task asks for the tray item again before touching it.
 */
#include "app/coquille/icone.h"

#include <bit>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "app/coeur/application.h"
#include "noyau/dessin_icone.h"
#include "noyau/texte.h"
#include "plateforme/horloge.h"

namespace app {

namespace {

constexpr std::string_view ROND = "\u25CF";    // ●
constexpr std::string_view POINTS = "\u2026";  // …
constexpr std::string_view CRAYON = "\u270E";  // ✎

}  // namespace

AspectEtat aspect_du_symbole(std::string_view symbole) {
  AspectEtat aspect;
  if (symbole.starts_with(ROND)) {
    aspect.etat = 1;
  } else if (symbole == POINTS) {
    // Equality, unlike the prefix test above: "…" followed by text stays idle and becomes a title.
    aspect.etat = 2;
  }
  std::string_view reste = symbole;
  while (reste.starts_with(CRAYON)) reste.remove_prefix(CRAYON.size());
  std::string titre = noyau::texte::rogner(reste);
  if (aspect.etat == 0 && !titre.empty()) aspect.titre = std::move(titre);
  return aspect;
}

void afficher_etat(Application& app, std::string_view symbole, std::string_view message) {
  AspectEtat aspect = aspect_du_symbole(symbole);
  // Stored before the test for a tray item, so the animation finds the right state once the item
  // exists.
  app.etat.etat_icone.store(aspect.etat);
  if (app.zone() == nullptr) return;
  app.boucle().poster([&app, titre = std::move(aspect.titre)] {
    if (auto* zone = app.zone()) zone->definir_titre(titre);
  });
  app.boucle().poster([&app, infobulle = std::string(message)] {
    if (auto* zone = app.zone()) zone->definir_infobulle(infobulle);
  });
}

void partager_niveau(EtatCoquille& coquille, NiveauPartage niveau) {
  // The old share is released here, outside the lock.
  const NiveauPartage ancien = coquille.niveau_icone.echanger(std::move(niveau));
}

float niveau_vise(const EtatCoquille& coquille, std::uint8_t etat) {
  if (etat != 1) return 1.0f;
  const NiveauPartage source = coquille.niveau_icone.copie();
  if (!source) return 1.0f;
  const float r = std::bit_cast<float>(source->load());
  // Written as a negation so that NaN ends here too, along with the values that have no logarithm.
  if (!(r > 0.0f)) return 0.0f;
  // An amplitude of 0.1 is -20 dB and gives 1; 0.01 is -40 dB and gives 5 / 25 = 0.2.
  float n = (20.0f * std::log10(r) + 45.0f) / 25.0f;
  return std::clamp(n, 0.0f, 1.0f);
}

float lisser_niveau(float montre, float vise) {
  if (vise > montre) return vise;
  // From 1 to 0 takes four ticks: 0.75, 0.5, 0.25, 0.
  return std::max(montre - 0.25f, vise);
}

AnimationIcone::AnimationIcone(plateforme::Horloge& h) : horloge(h), depart(h.maintenant()) {}

std::optional<AnimationIcone::Dessin> AnimationIcone::tic(Application& app, const EtatCoquille& coquille) {
  const std::uint8_t etat = app.etat.etat_icone.load();
  // Both must be idle: the first tick after a recording still has to draw the idle icon.
  if (etat == 0 && dernier == 0) return std::nullopt;
  if (app.zone() == nullptr) return std::nullopt;
  montre = lisser_niveau(montre, niveau_vise(coquille, etat));
  const auto ecoule = horloge.maintenant() - depart;
  // A clock that reads earlier than `depart` counts as time 0, so the drawing never gets a
  // negative time.
  const float t = ecoule < plateforme::Horloge::Duree::zero() ? 0.0f : std::chrono::duration<float>(ecoule).count();
  auto image = noyau::dessiner_icone(static_cast<noyau::EtatIcone>(etat), t, montre);
  app.boucle().poster([&app, image = std::move(image), etat] {
    if (auto* zone = app.zone()) zone->definir_image(image, noyau::COTE_ICONE, noyau::COTE_ICONE, etat == 0);
  });
  // Updated only on ticks that draw, so a tick skipped for want of a tray item does not count as
  // drawn.
  dernier = etat;
  return Dessin{etat, montre, t};
}

void fil_animation_icone(Application& app, const EtatCoquille& coquille) {
  AnimationIcone animation(app.horloge());
  for (;;) {
    // Sleeps first, so the first tick comes one period after the start. The loop has no exit:
    // `app` and `coquille` must last as long as its thread.
    animation.horloge.dormir(PERIODE_ANIMATION);
    (void)animation.tic(app, coquille);
  }
}

}  // namespace app

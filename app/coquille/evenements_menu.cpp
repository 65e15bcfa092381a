/*
 * Matches the clicked item's identifier, whole or by its prefix, and either calls the matching
 * action or changes a choice itself. Microphone and language choices go through the settings file
 * and the style stays in the state, each followed by a menu rebuild. A profile choice loads the
 * book, changes it and passes it to the action that saves it.
 */
#include "app/coquille/evenements_menu.h"

#include <charconv>
#include <cstdint>

#include "app/coquille/icone.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "app/coeur/lecture_carnet.h"
#include "noyau/micros.h"
#include "noyau/reglages.h"
#include "noyau/webhook.h"

namespace app {

namespace {

// Loads the settings, changes them, saves them; any failure changes nothing.
template <class F>
void modifier_reglages(Application& app, F&& modifier) {
  (void)app.reglages.modifier([&modifier](noyau::Reglages& r) {
    modifier(r);
    return true;
  });
}

}  // namespace

std::optional<std::uint64_t> index_profil(std::string_view reste) {
  // `from_chars` takes no plus sign, so one is removed here; "+3" gives 3, while "++3" still
  // fails.
  if (reste.starts_with('+')) reste.remove_prefix(1);
  if (reste.empty()) return std::nullopt;
  std::uint64_t valeur = 0;
  auto [fin, erreur] = std::from_chars(reste.data(), reste.data() + reste.size(), valeur);
  // The end must be reached as well: "12a" parses as 12 but stops at the "a", and gives none.
  if (erreur != std::errc{} || fin != reste.data() + reste.size()) return std::nullopt;
  return valeur;
}

void sur_menu(Application& app, EtatCoquille& coquille, const std::string& id, const ActionsMenu& actions) {
  std::string_view v = id;
  if (v == "acces") {
    app.etat.montrer_autorisations.store(true);
    actions.ouvrir_reglages();
  } else if (v == "reglages") {
    actions.ouvrir_reglages();
  } else if (v == "recoller") {
    actions.recoller();
  } else if (v == "maj") {
    if (!noyau::adresse_maj_valide()) return;
    if (actions.occupe()) {
      afficher_etat(app, "\u26A0",
                    app.langue.traduire("Terminez d'abord la dictée en cours, puis relancez la mise à jour"));
      return;
    }
    actions.installer_maj(std::string(noyau::adresse_maj));
  } else if (v == "fichier") {
    actions.choisir_fichier();
  } else if (v == "annuler") {
    actions.annuler();
  } else if (v == "quitter") {
    actions.quitter();
  } else if (v.starts_with("micro:")) {
    if (v.starts_with("micro:nom:")) {
      // Ten is the length of "micro:nom:"; the rest is the name as it stands, colons included.
      const std::string nom(v.substr(10));
      modifier_reglages(app,
                        [&nom](noyau::Reglages& r) { noyau::modifier_micros(r.micros, noyau::GesteMicro::tete, nom); });
    } else if (v == "micro:ordre") {
      // Set before the window is asked for, so the request is already there when it opens.
      app.etat.montrer.store(true);
      actions.ouvrir_reglages();
    }
    rafraichir_menu(app, coquille);
  } else if (v.starts_with("langue:")) {
    const std::string code = noyau::code_langue_dictee(v.substr(7));
    modifier_reglages(app, [&code](noyau::Reglages& r) {
      r.langue = code;
      r.langue_choisie = true;
    });
    rafraichir_menu(app, coquille);
  } else if (v.starts_with("style:")) {
    std::optional<std::string> style;
    // "style:" alone is six characters long and clears the choice.
    if (v.size() > 6) style = std::string(v.substr(6));
    app.etat.style_choisi.poser(std::move(style));
    rafraichir_menu(app, coquille);
  } else if (v.starts_with("profil:")) {
    const auto index = index_profil(v.substr(7));
    if (!index) return;
    // Held from the load to the save, so that another holder of this lock cannot change the book
    // in between and have its change overwritten.
    std::lock_guard verrou(app.etat.verrou_carnet);
    auto carnet = charger_carnet(app);
    if (!carnet) return;
    // Compared before the cast below; with three entries, "profil:3" stops here.
    if (*index >= carnet->signataires.size()) return;
    if (!noyau::carnet_choisir(*carnet, static_cast<std::size_t>(*index))) return;
    actions.enregistrer_carnet(*carnet);
  }
}

}  // namespace app

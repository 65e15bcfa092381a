/*
 * Turns requests from the settings page into changes of the stored settings and answers them with
 * JSON text. `brancher_commandes_reglages` fills the command table with bodies; most setters go
 * through `changer_un_champ`, which saves the new value before the answer is built. The general
 * state joins the stored record with live facts such as rights, microphones, engine and provider,
 * and stamps the time it was built. The watcher thread reads that stamp and refreshes the rights
 * itself once the page has stopped asking. Some flags in the answers are cleared as they are read,
 * so building an answer is not free of effects.
 */
#include "app/reglages/commandes_reglages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "app/coquille/droits.h"
#include "app/coquille/evenements_menu.h"
#include "app/flux/journal.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coquille/menu.h"
#include "app/coquille/pages.h"
#include "app/flux/tache.h"
#include "app/coquille/raccourcis_modes.h"
#include "noyau/historique.h"
#include "noyau/json.h"
#include "noyau/micros.h"
#include "noyau/remplacements.h"
#include "noyau/fils.h"

namespace app {

namespace {

using Json = noyau::json::Valeur;

// Ends with a separator because it goes in front of the reason when the stored settings cannot be
// read.
constexpr const char* ILLISIBLES = "réglages illisibles, rien n'a été changé : ";

// Used both for the stamp of the general state and for the watcher's comparison, so their
// difference is real elapsed time on one clock.
std::int64_t instant_ns(Application& app) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(app.horloge().maintenant().time_since_epoch()).count();
}

using noyau::json::chaine;

std::string liste(const std::vector<std::string>& textes) {
  return noyau::json::Ecrivain(noyau::json::Ecrivain::Mise::compacte).textes(textes).prendre();
}

// Gives the JSON literal, so the result can be a whole answer or go into `objet` without quoting.
std::string booleen(bool b) { return b ? "true" : "false"; }

// An object from its members (each already JSON), written in ascending byte
// order of the keys.
std::string objet(const std::map<std::string, std::string>& membres) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet();
  // `brut` takes each value as it is: a plain text passed without `chaine` would break the whole
  // answer.
  for (const auto& [cle, valeur] : membres) e.cle(cle).brut(valeur);
  return e.fin_objet().prendre();
}

using R = noyau::Reglages;

// A setting's key, as the settings file's table names it.
template <auto membre>
std::string cle() {
  return std::string(noyau::cle_reglage<membre>());
}

// The result is a reference, not a copy, so it must not outlive `args`; a body that needs the text
// for longer copies it into its own string.
const std::string& texte_de(const Json& args, std::string_view cle) {
  return noyau::json::lire_texte(argument(args, cle));
}
bool booleen_de(const Json& args, std::string_view cle) { return noyau::json::lire_booleen(argument(args, cle)); }

// Turns a missing data folder into an error a command can answer. Setters that need the folder
// call this before they save, so that this failure leaves the settings as they were.
noyau::Resultat<std::filesystem::path> dossier(Application& app) {
  auto d = app.dossier_donnees();
  if (!d) return noyau::Erreur{"dossier de données introuvable : ni XDG_DATA_HOME ni HOME"};
  return *d;
}

// Load (refusing an unreadable file: the defaults when it is missing),
// change one field, save, answer what `repondre` makes of the record stored.
template <class Changer, class Repondre>
ReponseCommande changer_un_champ(Application& app, Changer changer, Repondre repondre) {
  auto reglages = app.reglages.modifier(
      [&changer](noyau::Reglages& r) {
        // The callback works on the record `modifier` hands it, not on a copy read earlier by the
        // command, so the other fields keep their current values.
        changer(r);
        return true;
      },
      ILLISIBLES);
  // On failure `repondre` is not called, so side effects placed in it, such as a menu rebuild,
  // happen only after a successful change.
  if (!reglages) return noyau::Erreur{reglages.message()};
  return repondre(*reglages);
}

// Keeps only the retention choices listed here; any other number becomes 30. A value of 45 gives
// 30, and so does -1, which the unsigned cast turns into a huge number that matches no case.
std::int64_t jours_normalises(std::int64_t jours) {
  switch (static_cast<std::uint64_t>(jours)) {
    case 0:
    case 1:
    case 7:
    case 30:
    case 90: return jours;
    default: return 30;
  }
}

// Keeps the reading speed within 0.5 to 2.0: 3.0 becomes 2.0 and 0.2 becomes 0.5. NaN and the
// infinities are caught first and give 1.0, since NaN fails both comparisons and would otherwise
// pass through unchanged.
float vitesse_normalisee(float v) {
  if (!std::isfinite(v)) return 1.0f;
  return v < 0.5f ? 0.5f : v > 2.0f ? 2.0f : v;
}

// The commands whose one field is a boolean `actif`.
struct Interrupteur {
  const char* commande;
  bool noyau::Reglages::*champ;
};
// One generic body in `brancher_commandes_reglages` serves these rows; another plain on/off
// setting needs only a row here, provided its command takes `actif` and has no further effect.
constexpr Interrupteur INTERRUPTEURS[] = {
    {"changer_texte_en_direct", &noyau::Reglages::texte_en_direct},
    {"changer_baisser_son", &noyau::Reglages::baisser_son},
    {"changer_entree_apres_brut", &noyau::Reglages::entree_apres_brut},
    {"changer_annuler_avec_echap", &noyau::Reglages::annuler_avec_echap},
};

// Builds the tooltip text at once but sets it from the application's loop. The text is captured by
// value because the local string is gone by the time the posted function runs.
void poser_infobulle(Application& app, const EtatCoquille& coquille) {
  if (app.zone() == nullptr) return;
  const std::string infobulle = texte_infobulle(app, coquille);
  app.boucle().poster([&app, infobulle] {
    // The tray area is looked up again here, since it may have disappeared between the posting and
    // this call.
    if (auto* zone = app.zone()) zone->definir_infobulle(infobulle);
  });
}

// The settings the page does not show under their own key: the notes folder
// has its own page, the preferred microphones come as `micros_preferes`, the
// pasteboard-only switch with the rights (`etat_acces`), and the interface
// language is the one the page is written in.
constexpr std::string_view PAS_SUR_LA_PAGE[] = {
    noyau::cle_reglage<&R::dossier_notes>(),
    noyau::cle_reglage<&R::micros>(),
    noyau::cle_reglage<&R::sans_accessibilite>(),
    noyau::cle_reglage<&R::langue_interface>(),
};

// Every other setting under its file's key, written as the file writes it,
// except that the shortcuts are the ones registered now (the grab's, which a
// refused text left at another), the retention and the dictation language
// are normalised as their commands store them, and the replacement rules
// are the text the page edits.
std::map<std::string, std::string> reglages_de_la_page(const EtatCoquille& coquille, noyau::Reglages r) {
  // `r` was received by value, so putting the live shortcuts and normalised values into it changes
  // only this answer, not the stored settings.
  for (const noyau::Mode mode : noyau::tous_les_modes)
    noyau::ranger_raccourci(r, mode, raccourci_du_mode(coquille, mode));
  r.historique_jours = jours_normalises(r.historique_jours);
  r.langue = noyau::code_langue_dictee(r.langue);
  std::map<std::string, std::string> m;
  for (const auto& champ : noyau::champs_reglages()) {
    // A field without a writer is left out too. A new setting whose table entry can write it
    // therefore reaches the page by itself, unless its key is added to `PAS_SUR_LA_PAGE`.
    if (!champ.ecrire || std::ranges::find(PAS_SUR_LA_PAGE, champ.cle) != std::end(PAS_SUR_LA_PAGE)) continue;
    noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
    champ.ecrire(e, r);
    m[std::string(champ.cle)] = e.prendre();
  }
  // Must come after the loop: it replaces the structured form the loop may have written under the
  // same key with the editable text.
  m[cle<&R::remplacements>()] = chaine(noyau::remplacements_en_texte(r.remplacements));
  return m;
}

// Answers the page's regular poll. Besides reading, it stamps the time, refreshes the rights and
// consumes one-shot requests, so a second caller would take those requests away from the page.
std::string etat_general(Application& app, const ServicesReglages& s, EtatReglages& etat, EtatCoquille& coquille) {
  // Stamped before the rights are refreshed, so that a watcher waking during a slow refresh sees a
  // recent poll and does not start another.
  etat.dernier_etat_general.store(instant_ns(app));
  const DroitsAide droits = rafraichir_droits(app, coquille);
  const noyau::Reglages r = app.reglages.actuels();
  const auto lancement = s.lancement_auto_actif();

  std::map<std::string, std::string> m = reglages_de_la_page(coquille, r);
  // What the page shows beside them.
  m["langues_dictee"] = liste({"fr", "en", "de", "es", "it", "nl", "pt", "auto"});
  m["micros_preferes"] = etat_micros(app, r.micros);
  // A state that could not be read is shown as off; the error itself does not reach the page.
  m["lancement_auto"] = booleen(lancement && *lancement);
  m["systeme"] = chaine("linux");
  // The page receives one of three words: anything other than a plain yes or no from the helper
  // counts as still to be asked.
  m["micro"] = chaine(droits.micro == "autorise" || droits.micro == "refuse" ? droits.micro : "a-demander");
  m["accessibilite"] = booleen(droits.accessibilite);
  m["transcription"] = booleen(app.etat.moteur.copie() != nullptr);
  // Copied once so that the error and both figures come from the same record while a load may
  // still be moving them.
  const ProgresModele progres = app.etat.chargement_modele.copie();
  m["modele"] = objet({{"erreur", progres.erreur ? chaine(*progres.erreur) : "null"},
                       {"fait", std::to_string(progres.fait)},
                       {"total", std::to_string(progres.total)}});
  // Reads and clears the flag in a single step: the answer that carries true is the only one for
  // that request.
  m["montrer_avis"] = booleen(app.etat.montrer_avis.exchange(false));
  // Stays at its default when there is no data folder or the file cannot be loaded, so a missing
  // counter does not fail the whole state.
  noyau::Compteur compteur;
  if (auto d = dossier(app))
    if (auto c = noyau::charger_compteur(*d / "compteur.json")) compteur = *c;
  m["temps_gagne"] = chaine(noyau::temps_gagne_texte(compteur, noyau::mois_courant()));
  const moteurs::redaction::EtatFournisseur fournisseur = s.fournisseur();
  m["fournisseur"] = chaine(fournisseur.libelle);
  m["fournisseur_verrouille"] = booleen(fournisseur.verrouille);
  return objet(m);
}

// Answers from the rights already known, and asks for them only when there are none, which keeps
// this cheaper than the general state. It also consumes the request to show the permissions.
std::string etat_acces(Application& app, EtatCoquille& coquille) {
  std::uint8_t octet = app.etat.droits_connus.load();
  // Zero stands for rights not looked up yet, not for rights refused; only then is a refresh made.
  if (octet == 0) octet = octet_des_droits(rafraichir_droits(app, coquille));
  const bool sans = app.reglages.actuels().sans_accessibilite;
  return objet({{"envoyer_touches", booleen(octet & DROIT_TOUCHES)},
                {"lire_ecran", booleen(octet & DROIT_ECRAN)},
                {"montrer_autorisations", booleen(app.etat.montrer_autorisations.exchange(false))},
                {cle<&R::sans_accessibilite>(), booleen(sans)},
                {"touche_coller", chaine(TOUCHE_COLLER)}});
}

// Registers the shortcut before storing it: a text that registration refuses returns its error
// here and never reaches the settings file.
ReponseCommande changer_raccourci(Application& app, EtatCoquille& coquille, const Json& args) {
  const auto mode = noyau::mode_depuis_nom(texte_de(args, "quoi"));
  if (!mode) return noyau::Erreur{"action inconnue"};
  const std::string texte = texte_de(args, "raccourci");
  if (auto r = enregistrer_raccourci(app, coquille, *mode, texte); !r) return noyau::Erreur{r.message()};
  return changer_un_champ(
      app, [&](noyau::Reglages& r) { noyau::ranger_raccourci(r, *mode, texte); },
      [&](const noyau::Reglages&) { return chaine(texte); });
}

ReponseCommande changer_langue_interface(Application& app, const ServicesReglages& s, EtatCoquille& coquille,
                                         const Json& args) {
  const std::string langue = texte_de(args, "langue");
  auto reglages = app.reglages.modifier(
      [&langue](noyau::Reglages& r) {
        // Returning false reports that nothing changed, for a language already stored; the command
        // still goes on to compare the loaded texts.
        if (r.langue_interface == langue) return false;
        r.langue_interface = langue;
        return true;
      },
      ILLISIBLES);
  if (!reglages) return noyau::Erreur{reglages.message()};
  // Commands run one at a time, so nothing loads another table between the
  // comparison and the load.
  if (app.langue.code() == langue) return std::string("null");
  // The texts are loaded first because the menu and tooltip built next are written with them; the
  // window is told last, once the new language is in place.
  traduire_menus(app.langue, langue, s.lire_page);
  rafraichir_menu(app, coquille);
  poser_infobulle(app, coquille);
  s.langue_changee();
  return std::string("null");
}

// Turning the history off also deletes what was kept. The setting is saved first, so a failed save
// leaves the history file untouched, whereas a failed deletion is reported with the setting
// already off.
ReponseCommande changer_garder_historique(Application& app, const Json& args) {
  const bool actif = booleen_de(args, "actif");
  auto d = dossier(app);
  if (!d) return noyau::Erreur{d.message()};
  auto reglages = app.reglages.modifier([actif](noyau::Reglages& r) {
    r.garder_historique = actif;
    return true;
  });
  if (!reglages) return noyau::Erreur{reglages.message()};
  if (!actif) {
    std::error_code ec;
    std::filesystem::remove(*d / "historique.json", ec);
    // Removing a file that does not exist sets no error, so turning the history off twice
    // succeeds.
    if (ec) return noyau::Erreur{ec.message()};
  }
  return booleen(actif);
}

// Stores the normalised retention, then purges at once. The answer is the number kept, so a
// request for 45 days answers 30.
ReponseCommande changer_historique_jours(Application& app, const Json& args) {
  const std::int64_t jours = jours_normalises(noyau::json::lire_i64(argument(args, "jours")));
  auto d = dossier(app);
  if (!d) return noyau::Erreur{d.message()};
  auto reglages = app.reglages.modifier([jours](noyau::Reglages& r) {
    r.historique_jours = jours;
    return true;
  });
  if (!reglages) return noyau::Erreur{reglages.message()};
  Suivi suivi;
  suivi.dossier = *d;
  suivi.horloge = &app.horloge();
  // The purge is given the settings themselves rather than the number, so it has to run after the
  // save to work with the new retention.
  suivi.reglages = &app.reglages;
  purger_historique(suivi);
  return std::to_string(jours);
}

ReponseCommande changer_micros(Application& app, EtatCoquille& coquille, const Json& args) {
  const auto geste = noyau::geste_micro(texte_de(args, "geste"));
  if (!geste) return noyau::Erreur{"geste inconnu"};
  const std::string nom = texte_de(args, "nom");
  std::vector<std::string> micros;
  // The answer built here is an empty placeholder that matters only on failure. The edited list is
  // copied out to `micros`, because the real answer also needs the menu rebuilt and the devices
  // listed.
  auto fait = changer_un_champ(
      app,
      [&](noyau::Reglages& r) {
        noyau::modifier_micros(r.micros, *geste, nom);
        micros = r.micros;
      },
      [](const noyau::Reglages&) { return std::string(); });
  if (!fait) return fait;
  rafraichir_menu(app, coquille);
  return etat_micros(app, micros);
}

// Any value other than "micro" takes the accessibility path. The helper runs to its end before the
// settings pane is opened, and an exception from either step becomes the command's error.
ReponseCommande demander_droit(const ServicesReglages& s, const Json& args) {
  const std::string quoi = texte_de(args, "quoi");
  try {
    if (quoi == "micro") {
      s.lancer_aide({"demander-micro"});
    } else {
      s.lancer_aide({"droits", "--demander"});
      s.ouvrir_panneau("Privacy_Accessibility");
    }
  } catch (const std::exception& e) {
    return noyau::Erreur{e.what()};
  }
  return std::string("null");
}

}  // namespace

// For example, Control and Shift held with "KeyD" give "Control+Shift+D", "F5" alone gives "F5",
// and "KeyD" alone gives none. The order of the modifiers is fixed, so the same keys yield the
// same text.
std::optional<std::string> texte_raccourci(bool ctrl, bool alt, bool shift, bool meta, std::string_view code) {
  if (code.empty() || code == "OS") return std::nullopt;
  // Compared by prefix because key codes name the side, as in "ControlLeft" or "ShiftRight".
  for (std::string_view modificateur : {"Control", "Alt", "Shift", "Meta", "OS"})
    if (code.starts_with(modificateur)) return std::nullopt;
  std::string_view touche = code;
  if (code.starts_with("Key")) touche = code.substr(3);
  else if (code.size() >= 5 && code.starts_with("Digit")) touche = code.substr(5);
  // A function key is an F followed by digits only. The letter F, cut down from "KeyF", is a
  // single character and so still needs a modifier.
  bool fonction = touche.size() >= 2 && touche[0] == 'F';
  for (std::size_t i = 1; fonction && i < touche.size(); ++i) fonction = touche[i] >= '0' && touche[i] <= '9';
  if (!ctrl && !alt && !shift && !meta && !fonction) return std::nullopt;
  std::string r;
  if (ctrl) r += "Control+";
  if (alt) r += "Alt+";
  if (shift) r += "Shift+";
  if (meta) r += "Super+";
  return r + std::string(touche);
}

// Called both by the general state and by the microphone command, so whichever answers first
// consumes the pending `montrer` request. Either list may be empty and is then written as "[]".
std::string etat_micros(Application& app, const std::vector<std::string>& preferes) {
  const auto listes = app.lister_micros();
  const noyau::EtatMicros e = noyau::etat_des_micros(preferes, listes);
  std::string a_ajouter = "[";
  for (std::size_t i = 0; i < e.a_ajouter.size(); ++i)
    a_ajouter += (i ? "," : "") +
                 objet({{"bluetooth", booleen(e.a_ajouter[i].bluetooth)}, {"nom", chaine(e.a_ajouter[i].nom)}});
  std::string pref = "[";
  for (std::size_t i = 0; i < e.preferes.size(); ++i)
    pref += (i ? "," : "") + objet({{"bluetooth", booleen(e.preferes[i].bluetooth)},
                                    {"branche", booleen(e.preferes[i].branche)},
                                    {"nom", chaine(e.preferes[i].nom)},
                                    {"pris", booleen(e.preferes[i].pris)}});
  // A missing name becomes JSON null rather than an empty text, so the page can tell the two
  // apart.
  auto optionnel = [](const std::optional<std::string>& t) { return t ? chaine(*t) : "null"; };
  return objet({{"a_ajouter", a_ajouter + "]"},
                {"montrer", booleen(app.etat.montrer.exchange(false))},
                {"preferes", pref + "]"},
                {"pris", optionnel(e.pris)},
                {"pris_par_systeme", booleen(e.pris_par_systeme)},
                {"systeme", optionnel(e.systeme)}});
}

// The bodies hold references to `etat` and `coquille`, so both must outlive the table's use of
// them.
void brancher_commandes_reglages(TableCommandes& table, ServicesReglages services, EtatReglages& etat,
                                 EtatCoquille& coquille) {
  // One shared copy of the services is held by the bodies that need it, so it lives as long as
  // they do, after this function has returned.
  auto s = std::make_shared<const ServicesReglages>(std::move(services));
  // `table` is used only while this function runs; the bodies themselves do not capture it.
  auto corps = [&table](const char* nom, CorpsCommande c) { table.remplacer_corps(nom, std::move(c)); };

  corps("etat_general", [s, &etat, &coquille](Application& app, const Json&) -> ReponseCommande {
    return etat_general(app, *s, etat, coquille);
  });
  corps("proposer_raccourci", [](Application&, const Json& a) -> ReponseCommande {
    const auto t = texte_raccourci(booleen_de(a, "ctrl"), booleen_de(a, "alt"), booleen_de(a, "shift"),
                                   booleen_de(a, "meta"), texte_de(a, "code"));
    return t ? chaine(*t) : std::string("null");
  });
  corps("changer_raccourci",
        [&coquille](Application& app, const Json& a) { return changer_raccourci(app, coquille, a); });
  corps("changer_langue", [&coquille](Application& app, const Json& a) {
    const std::string code = noyau::code_langue_dictee(texte_de(a, "langue"));
    // The tray's check mark is the language the next dictation uses: the
    // window sets it by itself on a first start, with nobody at the menu.
    // Stored as chosen: the page's first-start rule never replaces it, "fr"
    // included.
    return changer_un_champ(
        app,
        [&](noyau::Reglages& r) {
          r.langue = code;
          r.langue_choisie = true;
        },
        [&app, &coquille](const noyau::Reglages& r) {
          rafraichir_menu(app, coquille);
          return chaine(r.langue);
        });
  });
  // The text is split into words before the settings are touched, and the answer is the stored
  // list, so the page shows how its input was understood.
  corps("changer_lexique", [](Application& app, const Json& a) {
    auto lexique = noyau::liste_depuis_texte(texte_de(a, "texte"));
    return changer_un_champ(
        app, [&](noyau::Reglages& r) { r.lexique = lexique; },
        [](const noyau::Reglages& r) { return liste(r.lexique); });
  });
  corps("changer_applications_exclues", [](Application& app, const Json& a) {
    auto apps = noyau::applications_depuis_texte(texte_de(a, "texte"));
    return changer_un_champ(
        app, [&](noyau::Reglages& r) { r.applications_exclues = apps; },
        [](const noyau::Reglages& r) { return liste(r.applications_exclues); });
  });
  corps("changer_remplacements", [](Application& app, const Json& a) {
    auto regles = noyau::remplacements_depuis_texte(texte_de(a, "texte"));
    return changer_un_champ(
        app, [&](noyau::Reglages& r) { r.remplacements = regles; },
        [](const noyau::Reglages& r) { return chaine(noyau::remplacements_en_texte(r.remplacements)); });
  });
  for (const Interrupteur& i : INTERRUPTEURS) {
    // The member pointer is copied into the body, which then does not depend on the loop's
    // variable.
    corps(i.commande, [champ = i.champ](Application& app, const Json& a) {
      const bool actif = booleen_de(a, "actif");
      return changer_un_champ(
          app, [&](noyau::Reglages& r) { r.*champ = actif; },
          [&](const noyau::Reglages& r) { return booleen(r.*champ); });
    });
  }
  corps("changer_vitesse_lecture", [](Application& app, const Json& a) {
    const float vitesse = noyau::json::lire_f32(argument(a, "vitesse"));
    // The speed is limited as it is stored and the answer reads the stored field, so a request for
    // 3.5 answers 2.
    return changer_un_champ(
        app, [&](noyau::Reglages& r) { r.vitesse_lecture = vitesse_normalisee(vitesse); },
        [](const noyau::Reglages& r) { return noyau::json::nombre_f32(r.vitesse_lecture); });
  });
  corps("changer_langue_interface",
        [s, &coquille](Application& app, const Json& a) { return changer_langue_interface(app, *s, coquille, a); });
  corps("changer_garder_historique", [](Application& app, const Json& a) { return changer_garder_historique(app, a); });
  corps("changer_historique_jours", [](Application& app, const Json& a) { return changer_historique_jours(app, a); });
  // This switch is not kept in the settings file: the service makes the change and the answer is
  // the state it reports, which may differ from the one requested.
  corps("changer_lancement_auto", [s](Application&, const Json& a) -> ReponseCommande {
    auto actif = s->changer_lancement_auto(booleen_de(a, "actif"));
    if (!actif) return noyau::Erreur{actif.message()};
    return booleen(*actif);
  });

  corps("etat_acces",
        [&coquille](Application& app, const Json&) -> ReponseCommande { return etat_acces(app, coquille); });
  corps("choisir_sans_accessibilite", [](Application& app, const Json& a) {
    const bool sans = booleen_de(a, "sans");
    return changer_un_champ(
        app, [&](noyau::Reglages& r) { r.sans_accessibilite = sans; },
        [](const noyau::Reglages& r) { return booleen(r.sans_accessibilite); });
  });
  corps("terminer_onboarding", [](Application& app, const Json&) {
    return changer_un_champ(
        app, [](noyau::Reglages& r) { r.onboarding_termine = true; },
        [](const noyau::Reglages&) { return std::string("null"); });
  });
  corps("demander_droit", [s](Application&, const Json& a) { return demander_droit(*s, a); });
  corps("ouvrir_reglages_systeme", [s](Application&, const Json& a) -> ReponseCommande {
    const std::string& panneau = texte_de(a, "panneau");
    // Only these two pane names reach the service; any other name opens nothing and still answers
    // null.
    if (panneau == "Privacy_Accessibility" || panneau == "Privacy_Microphone") s->ouvrir_panneau(panneau);
    return std::string("null");
  });

  corps("changer_micros", [&coquille](Application& app, const Json& a) { return changer_micros(app, coquille, a); });
}

// The lists are in order of preference: with both gnome-control-center and pavucontrol accepted
// for the microphone pane, the first is returned. The check is passed in, so the choice can be
// tested without the programs installed.
std::optional<ProgrammeReglages> programme_panneau(std::string_view panneau,
                                                   const std::function<bool(const std::string& chemin)>& executable) {
  static const std::vector<ProgrammeReglages> accessibilite = {
      {"/usr/bin/gnome-control-center", {"universal-access"}},
      {"/usr/bin/systemsettings", {"kcm_access"}},
      {"/usr/bin/xfce4-accessibility-settings", {}},
      {"/usr/bin/mate-at-properties", {}},
  };
  static const std::vector<ProgrammeReglages> son = {
      {"/usr/bin/gnome-control-center", {"sound"}},
      {"/usr/bin/systemsettings", {"kcm_pulseaudio"}},
      {"/usr/bin/pavucontrol", {"--tab=4"}},  // the input devices
      {"/usr/bin/mate-volume-control", {}},
  };
  const std::vector<ProgrammeReglages>* candidats = nullptr;
  if (panneau == "Privacy_Accessibility") candidats = &accessibilite;
  else if (panneau == "Privacy_Microphone") candidats = &son;
  else return std::nullopt;
  for (const auto& p : *candidats)
    if (executable(p.chemin)) return p;
  return std::nullopt;
}

// With a period of 5 seconds, a state built 3 seconds ago makes this return false, and one built
// exactly 5 seconds ago or earlier triggers a refresh.
bool veille_droits_un_tour(Application& app, EtatReglages& etat, EtatCoquille& coquille) {
  const std::int64_t periode = std::chrono::duration_cast<std::chrono::nanoseconds>(PERIODE_VEILLE_DROITS).count();
  const std::int64_t dernier = etat.dernier_etat_general.load();
  // The lowest value means no state was ever built, and is tested first because subtracting it
  // from a positive time would overflow a signed integer.
  if (dernier != INT64_MIN && instant_ns(app) - dernier < periode) return false;
  (void)rafraichir_droits(app, coquille);
  return true;
}

// Sleeps first and looks afterwards, so the first check comes one full period after the start.
void veiller_droits(Application& app, EtatReglages& etat, EtatCoquille& coquille) {
  // Fetched before the loop so that the check after each sleep need not go through `app`, which
  // may be gone by then.
  auto vivante = app.vivante();
  plateforme::Horloge& horloge = app.horloge();
  for (;;) {
    horloge.dormir(PERIODE_VEILLE_DROITS);
    // Has to stay between the sleep and the round: the round uses `app`, `etat` and `coquille` by
    // reference.
    if (!vivante->load()) return;
    // A round that throws (the helper's answer) ends that round alone: the
    // rights are watched on.
    noyau::executer_fil("droits", [&app, &etat, &coquille] { (void)veille_droits_un_tour(app, etat, coquille); });
  }
}

}  // namespace app

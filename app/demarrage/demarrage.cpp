#include "app/demarrage/demarrage.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <iostream>

#include "app/coquille/droits.h"
#include "app/coquille/icone.h"
#include "app/coquille/installateur_maj.h"
#include "app/coeur/arret.h"
#include "app/coquille/langue.h"
#include "app/coquille/carnet_app.h"
#include "app/coquille/menu.h"
#include "app/coquille/micros_veille.h"
#include "app/coquille/pages.h"
#include "app/coeur/lecture_carnet.h"
#include "app/flux/notes_noms.h"
#include "moteurs/audio.h"
#include "noyau/dessin_icone.h"
#include "noyau/fils.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"
#include "plateforme/boucle.h"
#include "plateforme/horloge.h"
#include "plateforme/langues_session.h"
#include "plateforme/session.h"

namespace app {

namespace {

// The configuration is assembled on a thread with a deep stack.
ContexteApplication assembler_contexte() {
  ContexteApplication resultat;
  bool assemble = false;
  const bool lance = noyau::executer_sur_pile("configuration", std::size_t(8) << 20, [&] {
    resultat = contexte_genere();
    assemble = true;
  });
  if (!lance || !assemble) {
    std::cerr << "démarrage de Quillora : configuration impossible\n";
    std::exit(1);
  }
  return resultat;
}

// The window events the shell acts on: a close request of the settings
// window hides it and takes it out of the task bar; the strip is never closed
// by the user. True: the close is cancelled.
bool sur_evenement_fenetre(plateforme::FenetreWeb& fenetre) {
  if (fenetre.label() == "reglages") {
    fenetre.cacher();
    fenetre.dans_la_barre(false);
  }
  return true;
}

ReponseCommande commande_integree(Racine& c, std::string_view label, std::string_view nom,
                                  const noyau::json::Valeur& args) {
  auto it = c.fenetres.find(std::string(label));
  if (it == c.fenetres.end()) return noyau::Erreur{"fenêtre inconnue"};
  plateforme::FenetreWeb& f = *it->second;
  auto argument = [&args](std::string_view cle) -> const noyau::json::Valeur* {
    for (auto& [k, v] : args.membres)
      if (k == cle) return &v;
    return nullptr;
  };
  if (nom == "evenements:ecouter") return std::to_string(c.prochain_ecouteur++);
  if (nom == "evenements:cesser") return std::string("null");
  if (nom == "evenements:emettre" || nom == "evenements:emettre_vers") {
    const auto* ev = argument("evenement");
    if (!ev || ev->sorte != noyau::json::Valeur::Sorte::texte) return noyau::Erreur{"événement sans nom"};
    std::string cible;
    if (nom == "evenements:emettre_vers") {
      const auto* v = argument("cible");
      if (!v || v->sorte != noyau::json::Valeur::Sorte::texte) return noyau::Erreur{"cible manquante"};
      cible = v->texte;
    }
    const auto* d = argument("donnees");
    emettre(c, ev->texte, d ? noyau::json::ecrire_compact(*d) : "null", cible);
    return std::string("null");
  }
  if (nom == "fenetre:glisser") {
    f.glisser();
    return std::string("null");
  }
  if (nom == "fenetre:basculer_agrandie") {
    f.basculer_agrandie();
    return std::string("null");
  }
  if (nom == "fenetre:agrandie") return std::string(f.agrandie() ? "true" : "false");
  if (nom == "fenetre:visible") return std::string(f.visible() ? "true" : "false");
  if (nom == "fenetre:titre") return noyau::json::chaine(c.contexte.nom_produit);
  if (nom == "fenetre:taille_interieure") {
    auto [l, h] = f.taille_interieure();
    noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
    return e.debut_objet().cle("largeur").entier(l).cle("hauteur").entier(h).fin_objet().prendre();
  }
  if (nom == "fenetre:position") {
    auto [x, y] = f.position();
    noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
    return e.debut_objet().cle("x").entier(x).cle("y").entier(y).fin_objet().prendre();
  }
  if (nom == "application:nom") return noyau::json::chaine(c.contexte.nom_produit);
  if (nom == "application:version") return noyau::json::chaine(c.contexte.version);
  if (nom == "application:identifiant") return noyau::json::chaine(c.contexte.identifiant);
  return noyau::Erreur{"commande " + std::string(nom) + " introuvable"};
}

ServicesMaj services_maj(Racine& c) {
  ServicesMaj s;
  s.http = c.http.get();
  s.horloge = &c.app.horloge();
  s.installateur = c.installateur.get();
  s.cle_publique = c.contexte.cle_publique_maj;
  s.version_courante = c.contexte.paquet.version;
  s.occupe = [&c] { return c.occupe(); };
  s.offrir = [&c](const std::string& version) {
    poser_version_trouvee(c.etat_coquille, version);
    rafraichir_menu(c.app, c.etat_coquille);
  };
  s.afficher_etat = [&c](std::string_view symbole, std::string_view texte) { afficher_etat(c.app, symbole, texte); };
  s.traduire = [&c](std::string_view t) { return c.app.langue.traduire(t); };
  s.afficher_repos = [&c] { afficher_etat(c.app, "\u270E", texte_infobulle(c.app, c.etat_coquille)); };
  return s;
}

void demarrer_fil_mise_a_jour(Racine& c) {
  if (!c.http || !c.installateur || !noyau::adresse_maj_valide()) return;
  ServicesMaj s = services_maj(c);
  noyau::lancer_fil("mises à jour", [s = std::move(s)]() mutable {
    fil_mise_a_jour(std::move(s), std::string(noyau::adresse_maj), [] { return true; });
  });
}

void preparer_application(Racine& c) {
  // With no interface language stored yet, the one the settings page will
  // choose from the session: the first menu is in it from the start.
  traduire_menus(c.app.langue,
                 langue_de_depart(c.app.reglages.actuels().langue_interface, plateforme::langues_session()), lire_page);
  nommer_boutons_reglages(c);

  auto carnet = charger_carnet(c.app);
  noyau::Carnet livre;
  if (carnet) livre = *carnet;
  else livre.signataires = {noyau::Signataire{"Moi", {}}};
  const auto menu = construire_menu(c.app, c.etat_coquille, livre, demarrer_micros(c.app, c.etat_coquille));

  c.zone = plateforme::zone_notification_sni(ID_ZONE, c.contexte.nom_produit);
  c.zone->definir_menu(menu);
  c.zone->definir_image(noyau::dessiner_icone(noyau::EtatIcone::repos, 0.0f, 1.0f), noyau::COTE_ICONE,
                        noyau::COTE_ICONE, true);
  c.zone->definir_infobulle(c.contexte.nom_produit);
  c.zone->sur_choix([&c](const std::string& id) { sur_menu(c.app, c.etat_coquille, id, actions_menu(c)); });
  c.app.poser_zone(c.zone.get());

  const noyau::Reglages reglages = c.app.reglages.actuels();
  enregistrer_raccourcis_modes(c.app, c.etat_coquille, reglages, std::cerr);

  noyau::lancer_fil("animation de l'icône", [&c] { fil_animation_icone(c.app, c.etat_coquille); });
  // Once the engine is there, the notes an earlier run left unfinished are
  // completed.
  noyau::lancer_fil("modèle", [&c] {
    c.fil_modele();
    c.reprendre_notes();
  });
  demarrer_fil_mise_a_jour(c);

  c.purger_historique();
  noyau::lancer_fil("nettoyage", [&c] { c.retirer_restes(); });

  if (auto lus = c.app.reglages.lus(); lus && !noyau::texte::rogner(lus->webhook_adresse).empty())
    noyau::lancer_fil("webhook", [&c] { c.fil_etat_webhook(); });

  if (!reglages.onboarding_termine) {
    ouvrir_fenetre_reglages(c);
  } else if (!reglages.sans_accessibilite) {
    if (!acces_de(rafraichir_droits(c.app, c.etat_coquille)).lire_ecran) {
      c.app.etat.autorisations_proposees.store(true);
      c.app.etat.montrer_autorisations.store(true);
      ouvrir_fenetre_reglages(c);
    }
  }
}

}  // namespace

ActionsMenu actions_menu(Racine& c) {
  ActionsMenu a;
  a.ouvrir_reglages = [&c] { ouvrir_fenetre_reglages(c); };
  a.recoller = [&c] { c.recoller(); };
  a.annuler = [&c] { c.annuler(); };
  a.choisir_fichier = [&c] { choisir_fichier_audio(c); };
  a.quitter = [&c] { demander_sortie(c.app, c.finir_boucle); };
  a.occupe = [&c] { return c.occupe(); };
  a.installer_maj = [&c](const std::string& adresse) {
    if (!c.http || !c.installateur) return;
    noyau::lancer_fil("installation", [&c, adresse] { fil_installer_maintenant(services_maj(c), adresse); });
  };
  a.enregistrer_carnet = [&c](const noyau::Carnet& carnet) {
    (void)enregistrer_carnet(c.app, c.etat_coquille, carnet);
  };
  return a;
}

void choisir_fichier_audio(Racine& c) {
  const plateforme::FiltreFichiers filtre{c.app.langue.traduire("Fichiers audio"),
                                          {EXTENSIONS_AUDIO.begin(), EXTENSIONS_AUDIO.end()}};
  c.app.boucle().poster([&c, filtre] {
    if (!c.dialogue) return;
    // The flow starts the file's own thread, and tells the user when it cannot.
    c.dialogue->ouvrir(filtre, [&c](std::optional<std::string> chemin) { c.fichier_audio_choisi(chemin); });
  });
}

void emettre(Racine& c, const std::string& evenement, const std::string& donnees_json, const std::string& fenetre) {
  const std::string script = "return " + script_evenement(evenement, donnees_json);
  c.app.boucle().poster([&c, script, fenetre] {
    for (auto& [label, f] : c.fenetres)
      if (fenetre.empty() || label == fenetre) f->evaluer(script, [](std::optional<std::string>) {});
  });
}

void ouvrir_fenetre_reglages(Racine& c) {
  auto it = c.fenetres.find("reglages");
  if (it == c.fenetres.end()) return;
  it->second->dans_la_barre(true);
  it->second->montrer(true);
}

void nommer_boutons_reglages(Racine& c) {
  c.app.boucle().poster([&c] {
    auto it = c.fenetres.find("reglages");
    if (it == c.fenetres.end()) return;
    const TableLangue& l = c.app.langue;
    it->second->nommer_boutons_titre(plateforme::NomsBoutonsTitre{l.traduire("Réduire"), l.traduire("Agrandir"),
                                                                  l.traduire("Restaurer"), l.traduire("Fermer")});
  });
}

int demarrer_application(Racine& racine, int argc, char** argv, const Crochets& crochets) {
  Racine* c = &racine;
  std::string cle;
  try {
    cle = nouvelle_cle_invocation();
  } catch (const std::exception& e) {
    std::cerr << "démarrage de Quillora : " << e.what() << "\n";
    return 1;
  }
  c->app.lister_micros = [] { return moteurs::lister_micros().micros; };
  c->app.ouvrir_reglages = [c] { c->app.boucle().poster([c] { ouvrir_fenetre_reglages(*c); }); };
  c->http = plateforme::client_http_curl();
  // Updates replace the folder this program was installed in, then start
  // the new program in place of this one, once the exit work has run.
  if (auto dossier = dossier_du_programme())
    c->installateur = std::make_unique<InstallateurArchive>(
        *dossier,
        [c](const std::filesystem::path& p) {
          noyau::Resultat<void> r;
          c->app.boucle().executer([c, &p, &r] {
            sur_evenement_application(c->app, EvenementApplication::sortie);
            r = relancer_programme(p);
          });
          return r;
        },
        [c] { return c->occupe(); });
  c->contexte = assembler_contexte();
  // One program per desktop session: a later start brings the running one's
  // settings window forward and ends there, before any tray item, shortcut
  // or window of its own. The name is the session's alone, whatever the data
  // folder: the tray and the shortcuts are the session's too. Without a
  // session bus nothing can be checked. A holder that does not answer (it
  // hangs, or is another program) ends this start as a failure: nothing was
  // shown, and the user is told why. All of it before the display is opened:
  // a holder stopped while it held the display (GTK holds it a moment to
  // find the window under the pointer) would otherwise hold this start
  // too, past the answer's bound.
  c->instance = plateforme::instance_bus_session(c->contexte.identifiant);
  switch (c->instance->prendre([c] { ouvrir_fenetre_reglages(*c); })) {
    case plateforme::InstanceUnique::Issue::deja_lancee: return 0;
    case plateforme::InstanceUnique::Issue::sans_reponse:
      std::cerr
          << "Quillora : « " << c->contexte.identifiant
          << " » est déjà pris sur le bus de session par un programme qui ne répond pas à la demande de se montrer ("
          << c->instance->raison() << ")\n";
      return 1;
    case plateforme::InstanceUnique::Issue::sans_bus:
      std::cerr << "Quillora : pas de bus de session, un second lancement n'est pas détecté\n";
      break;
    case plateforme::InstanceUnique::Issue::premiere: break;
  }
  gtk_init(&argc, &argv);
  c->dialogue = plateforme::dialogue_fichier_gtk();
  c->raccourcis = plateforme::raccourcis_x11();
  c->etat_coquille.raccourcis = c->raccourcis.get();
  // A logout, `kill` or Ctrl+C in a terminal ends the event loop as the menu's
  // Quit does, so the same exit work follows.
  c->finir_boucle = [] { gtk_main_quit(); };
  plateforme::sur_fin_de_session([c] { demander_sortie(c->app, c->finir_boucle); });
  // The name the desktop shows for the program (and the title GTK gives a
  // window that has none, such as the audio-file chooser): the product's.
  g_set_application_name(c->contexte.nom_produit.c_str());
  c->pont = std::make_unique<Pont>(
      cle, c->contexte.autorisations, c->commandes,
      [c](std::string_view fenetre, std::string_view nom, const noyau::json::Valeur& args) {
        return commande_integree(*c, fenetre, nom, args);
      });

  plateforme::ConfigWeb web{SCHEMA_PAGES, "app", c->contexte.politique_contenu,
                            [](const std::string& chemin) -> std::optional<std::pair<std::string, std::string>> {
                              auto page = lire_page(chemin);
                              if (!page) return std::nullopt;
                              return std::pair{std::move(*page), type_de_page(chemin)};
                            }};
  for (const auto& f : c->contexte.fenetres) {
    plateforme::ProprietesFenetre p{f.label,
                                    f.titre,
                                    f.page,
                                    f.largeur,
                                    f.hauteur,
                                    f.taille_min,
                                    f.redimensionnable,
                                    f.focus_a_la_creation,
                                    f.sur_tous_les_bureaux,
                                    f.hors_barre_des_taches,
                                    f.accepte_le_focus,
                                    f.barre_superposee};
    plateforme::RappelsFenetre rappels;
    rappels.script_debut = script_pont(cle, f.label);
    rappels.sur_message = [c](plateforme::FenetreWeb& fenetre, const std::string& message,
                              std::function<void(std::string)> repondre) {
      c->pont->recevoir(c->app, fenetre.label(), fenetre.page_locale(), message, std::move(repondre));
    };
    rappels.sur_fermeture = sur_evenement_fenetre;
    // The settings window starts out of the task bar too, until it is opened.
    if (f.label == "reglages") p.hors_barre_des_taches = true;
    c->fenetres.emplace(f.label, plateforme::creer_fenetre_web(web, p, std::move(rappels)));
  }

  if (crochets.avant_preparation) crochets.avant_preparation(*c);
  preparer_application(*c);
  if (crochets.apres_preparation) crochets.apres_preparation(*c);
  gtk_main();
  return 0;
}

}  // namespace app

/*
 * Describes the settings commands as rows of name, execution mode, argument list and optional
 * body, then hands the rows one by one to the table it is given. Small helpers build the
 * arguments, and a row without a body gets a stand-by body that rejects with the command's name.
 * The test fixtures first call installer_commandes, then the brancher_commandes_* functions on the
 * same table, and the commands then answer with real results. The profile commands that change
 * something share one EtatCoquille, held by reference in their bodies.
 */
#include "app/reglages/table_commandes.h"

#include "app/reglages/commandes_profils.h"

namespace app {

namespace {

using S = SorteArgument;

// Leaves out the third initializer, the checker that `profil` gives below, so an argument made
// here has its key and its kind and nothing more.
Argument texte(const char* cle) { return {cle, S::texte}; }
Argument booleen(const char* cle) { return {cle, S::booleen}; }
// Used for positions such as `index` and `indice`. The kind takes the full unsigned 64-bit range:
// the history tests pass 18446744073709551615 and are refused by the command, not by the argument
// reading.
Argument non_signe(const char* cle) { return {cle, S::non_signe}; }
// For numbers that may be below zero: the account tests send -42 as `compte` and expect it to
// reach the relay unchanged.
Argument signe(const char* cle) { return {cle, S::signe}; }
Argument nombre(const char* cle) { return {cle, S::nombre}; }

// The name is taken by value and moved into the closure, so the body owns its text and stays
// usable after the row it came from is destroyed.
CorpsCommande indisponible(std::string nom) {
  return [nom = std::move(nom)](Application&, const noyau::json::Valeur&) -> ReponseCommande {
    // For "etat_general" the message is "commande pas encore disponible : etat_general". The
    // addition works because `nom` is a std::string; two plain C strings could not be joined this
    // way.
    return noyau::Erreur{PAS_ENCORE_DISPONIBLE + nom};
  };
}

// Rows are filled by position, so the order of these four members is part of the table's syntax:
// moving one means rewriting the rows below.
struct Ligne {
  const char* nom;
  Execution execution;
  std::vector<Argument> arguments;
  CorpsCommande corps;  // none: not built yet
};

}  // namespace

// Bodies made by avec_coquille keep a reference to `coquille`, so it must outlive any call made
// through `table`, not just this function.
void installer_commandes(TableCommandes& table, EtatCoquille& coquille) {
  constexpr Execution sync = Execution::synchrone;
  constexpr Execution tache = Execution::tache;
  // The one argument with a checker of its own: verifier_profil goes with the object, beyond the
  // test of its kind.
  const Argument profil{"profil", S::objet, verifier_profil};
  // A profile change rebuilds the shell's menu from the book saved.
  const auto avec_coquille =
      [&coquille](ReponseCommande (*cmd)(Application&, EtatCoquille&, const noyau::json::Valeur&)) -> CorpsCommande {
    // `cmd` is copied and `coquille` refers to the caller's object, so nothing here points into
    // avec_coquille, which is gone when the command runs.
    return [&coquille, cmd](Application& app, const noyau::json::Valeur& args) { return cmd(app, coquille, args); };
  };
  // Arguments stand in the order they are read. `tache` marks the rows that run as tasks, among
  // them the account calls and demander_droit; moving a row to `sync` changes how its body runs,
  // not what it answers.
  const std::vector<Ligne> lignes = {
      // General state and settings.
      {"etat_general", sync, {}, nullptr},
      {"proposer_raccourci",
       sync,
       {booleen("ctrl"), booleen("alt"), booleen("shift"), booleen("meta"), texte("code")},
       nullptr},
      {"changer_raccourci", sync, {texte("quoi"), texte("raccourci")}, nullptr},
      {"changer_langue", sync, {texte("langue")}, nullptr},
      {"changer_lexique", sync, {texte("texte")}, nullptr},
      {"changer_texte_en_direct", sync, {booleen("actif")}, nullptr},
      {"changer_garder_historique", sync, {booleen("actif")}, nullptr},
      {"changer_historique_jours", sync, {signe("jours")}, nullptr},
      {"changer_baisser_son", sync, {booleen("actif")}, nullptr},
      {"changer_entree_apres_brut", sync, {booleen("actif")}, nullptr},
      {"changer_annuler_avec_echap", sync, {booleen("actif")}, nullptr},
      {"changer_remplacements", sync, {texte("texte")}, nullptr},
      {"changer_applications_exclues", sync, {texte("texte")}, nullptr},
      {"changer_lancement_auto", sync, {booleen("actif")}, nullptr},
      {"changer_vitesse_lecture", sync, {nombre("vitesse")}, nullptr},
      {"changer_langue_interface", sync, {texte("langue")}, nullptr},
      // Profiles.
      {"lire_profil", sync, {}, cmd_lire_profil},
      {"enregistrer_profil", sync, {non_signe("index"), profil}, avec_coquille(cmd_enregistrer_profil)},
      {"choisir_profil", sync, {non_signe("index")}, avec_coquille(cmd_choisir_profil)},
      {"ajouter_profil", sync, {texte("libelle"), booleen("copier")}, avec_coquille(cmd_ajouter_profil)},
      {"styles_modeles", sync, {}, cmd_styles_modeles},
      {"lister_profils", sync, {}, cmd_lister_profils},
      {"renommer_profil", sync, {non_signe("index"), texte("libelle")}, avec_coquille(cmd_renommer_profil)},
      {"supprimer_profil", sync, {non_signe("index")}, avec_coquille(cmd_supprimer_profil)},
      // Permissions and the first-run assistant.
      {"etat_acces", sync, {}, nullptr},
      {"terminer_onboarding", sync, {}, nullptr},
      {"demander_droit", tache, {texte("quoi")}, nullptr},
      {"ouvrir_reglages_systeme", sync, {texte("panneau")}, nullptr},
      {"choisir_sans_accessibilite", sync, {booleen("sans")}, nullptr},
      // History.
      {"historique_lister", sync, {}, nullptr},
      {"historique_copier", sync, {non_signe("indice")}, nullptr},
      {"historique_vider", sync, {}, nullptr},
      // Microphones.
      {"changer_micros", sync, {texte("geste"), texte("nom")}, nullptr},
      // Notes.
      {"notes_lister", sync, {texte("recherche")}, nullptr},
      {"note_texte", sync, {texte("id")}, nullptr},
      {"note_copier", sync, {texte("id")}, nullptr},
      {"note_ouvrir", sync, {texte("id"), texte("quoi")}, nullptr},
      {"note_supprimer", sync, {texte("id")}, nullptr},
      {"choisir_dossier_notes", sync, {}, nullptr},
      {"note_en_publication", tache, {texte("id"), texte("style")}, nullptr},
      {"transcrire_fichier", sync, {}, nullptr},
      // Account and team.
      {"compte_etat", tache, {}, nullptr},
      {"compte_enregistrer_cle", tache, {texte("cle")}, nullptr},
      {"compte_retirer_cle", tache, {}, nullptr},
      {"compte_supprimer", tache, {}, nullptr},
      {"compte_region", tache, {texte("region")}, nullptr},
      {"compte_fournisseur", tache, {texte("fournisseur")}, nullptr},
      {"compte_creer_equipe", tache, {texte("nom")}, nullptr},
      {"compte_ajouter_membre", tache, {texte("nom")}, nullptr},
      {"compte_region_equipe", tache, {texte("region"), booleen("verrouiller")}, nullptr},
      {"compte_fournisseur_equipe", tache, {texte("fournisseur"), booleen("verrouiller")}, nullptr},
      {"compte_journal_equipe", tache, {}, nullptr},
      {"compte_webhooks_equipe", tache, {}, nullptr},
      {"compte_decider_webhook", tache, {signe("compte"), texte("adresse"), booleen("approuver")}, nullptr},
      {"avis_envoyer", tache, {signe("note"), texte("texte"), booleen("publier"), texte("signature")}, nullptr},
      // Webhooks.
      {"changer_webhook", tache, {texte("adresse"), booleen("dictees")}, nullptr},
      {"webhook_etat", tache, {booleen("relire")}, nullptr},
  };
  // The body is chosen here, once per row, at registration. A nullptr in the row gives an empty
  // CorpsCommande, which tests false and is replaced, so the table receives a callable body for
  // every row.
  for (const Ligne& l : lignes) table.ajouter(l.nom, l.execution, l.arguments, l.corps ? l.corps : indisponible(l.nom));
}

}  // namespace app

// A voice note rewritten as a publication in one of the profile's content
// styles: the same drafting and the same checks as a dictation in that
// style, with the note's text as what was dictated and nothing on screen.
#include <filesystem>
#include <variant>

#include "app/reglages/commandes_notes.h"
#include "app/coquille/langue.h"
#include "app/coeur/application.h"
#include "app/coeur/lecture_carnet.h"
#include "moteurs/depot_presse_papiers.h"
#include "noyau/carnet.h"
#include "noyau/contexte.h"
#include "noyau/fichiers.h"
#include "noyau/historique.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

std::string nom_fichier_publication(std::string_view style) {
  std::u32string garde;
  for (char32_t c : noyau::texte::vers_u32(style))
    if (c == U' ' || noyau::texte::est_alphanumerique(c)) garde += c;
  return std::string(DEBUT_PUBLICATION) + noyau::texte::rogner(noyau::texte::vers_utf8(garde)) +
         std::string(FIN_PUBLICATION);
}

noyau::Resultat<void> rediger_publication(Application& app, const ServicesNotes& services, std::string_view id,
                                          std::string_view style) {
  auto dossier = dossier_de_note(app, services, id);
  if (!dossier) return noyau::Erreur{dossier.message()};
  auto texte_note = lire_texte_note(app, services, id);
  if (!texte_note) return noyau::Erreur{texte_note.message()};

  const auto donnees = app.dossier_donnees();
  noyau::Reglages reglages;
  if (auto lus = app.reglages.lus()) reglages = std::move(*lus);
  noyau::Profil profil;
  if (auto carnet = charger_carnet(app)) profil = noyau::profil_actif(*carnet);

  // The language set now, not the one the note was recorded in.
  const noyau::ContexteEcran sans_ecran;
  const DemandeRedaction demande{profil,
                                 sans_ecran,
                                 "",
                                 *texte_note,
                                 noyau::code_langue_dictee(reglages.langue),
                                 reglages.lexique,
                                 std::string(style),
                                 noyau::Mode::dicter};
  std::string fournisseur = FOURNISSEUR_AUCUN;
  float redaction_s = 0.0f;
  auto resultat = rediger(demande, fournisseur, redaction_s, services.redaction);
  if (auto* echec = std::get_if<EchecRedaction>(&resultat)) {
    // A refused draft is left for the user to read; the note keeps nothing.
    if (echec->brouillon) (void)moteurs::copier_presse_papier(*echec->brouillon, *services.presse_papiers);
    return noyau::Erreur{echec->message};
  }
  const std::string& publication = std::get<Redaction>(resultat).texte;

  (void)noyau::ecrire_fichier_prive(*dossier / nom_fichier_publication(style), publication);
  if (reglages.garder_historique && donnees)
    (void)noyau::ajouter_historique(
        *donnees / "historique.json",
        noyau::Dictee{noyau::heure_locale(app.horloge().date()), "publication", publication});
  if (auto copie = moteurs::copier_presse_papier(publication, *services.presse_papiers); !copie)
    return noyau::Erreur{copie.message()};
  app.emettre_evenement("notes-changees", "null");
  return {};
}

}  // namespace app

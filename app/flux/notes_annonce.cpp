/*
 * Tells of a saved note: the tray's notice, the event for the windows, the webhook call, then the
 * export on a thread of its own. The notice goes through the caller's SuiteAvis when one is given,
 * which shows its whole accumulated text again at each line, else straight to the icon. The
 * webhook's text and subtitles are read back from the note's folder, so they must be on disk
 * before the announcement.
 */
#include "app/flux/notes_annonce.h"

#include "app/flux/etat_flux.h"
#include "app/flux/notes_contexte.h"
#include "app/flux/notes_export.h"
#include "app/flux/notes_noms.h"
#include "moteurs/notes_sous_titres.h"
#include "noyau/fichiers.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"

namespace app {

namespace fs = std::filesystem;

void SuiteAvis::dire(std::string_view symbole, std::string_view ligne) {
  if (!texte_.empty()) texte_ += '\n';
  texte_ += ligne;
  alerte_ = alerte_ || symbole == "⚠";
  // The warning sticks: "⚠" followed by "✎" still shows both lines under "⚠".
  icone_.afficher_etat(alerte_ ? "⚠" : symbole, texte_);
}

void annoncer_note(Application& app, const Moyens& moyens, const noyau::EntreeNote& entree,
                   const std::optional<std::string>& absente, SuiteAvis* suite) {
  const MoyensIcone& icone = moyens->icone;
  const std::string avis = avec_avis_langue(app, *moyens->etat, remplacer_titre(app.langue, entree.fiche.titre),
                                            absente);
  if (suite) suite->dire("✎", avis);
  else icone.afficher_etat("✎", avis);
  app.emettre_evenement("notes-changees", "null");
  publier_note(app, moyens->dossiers, entree, moyens->publier_webhook);
  const fs::path dossier = resoudre_dossier_notes(app, moyens->dossiers) / entree.id;
  // Without its thread the export's mark stays: the next start makes it.
  (void)moyens->fils.lancer("export", [&app, moyens, dossier, titre = entree.fiche.titre] {
    exporter_note_marquee(app, moyens->aide, dossier, titre);
  });
}

void publier_note(Application& app, const MoyensDossiers& dossiers, const noyau::EntreeNote& note,
                  const std::function<void(std::string, std::string)>& publier) {
  const noyau::Reglages reglages = app.reglages.actuels();
  // An address made of blanks counts as none, and an empty `publier` also stops here, before
  // either file is read.
  if (noyau::texte::rogner(reglages.webhook_adresse).empty() || !publier) return;
  const fs::path dossier = resoudre_dossier_notes(app, dossiers) / note.id;
  // A failed read and an absent value both become an empty string, so the payload still leaves
  // with the card's title, date, duration and language.
  const auto texte = [](const noyau::Resultat<std::optional<std::string>>& lu) {
    return lu.ok() && lu.valeur() ? *lu.valeur() : std::string();
  };
  const noyau::Fiche& f = note.fiche;
  publier(reglages.webhook_adresse,
          noyau::charge_webhook_note(f.cree, f.titre, texte(noyau::lire_texte_utf8(dossier / "note.txt")), f.duree_s,
                                     f.langue, texte(moteurs::lire_sous_titres(dossier / "note.srt"))));
}

}  // namespace app

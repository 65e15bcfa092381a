#include "app/flux/notes_import.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "app/coeur/occupation.h"
#include "app/flux/notes_annonce.h"
#include "app/flux/etat_flux.h"
#include "app/flux/notes_contexte.h"
#include "app/flux/notes_conversion.h"
#include "app/flux/notes_noms.h"
#include "app/flux/refus_sortie.h"
#include "app/coeur/fichier_reglages.h"
#include "moteurs/notes_disque.h"
#include "moteurs/wav.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FREQUENCE_IMPOSSIBLE =
    "fichier audio illisible : fréquence d'échantillonnage hors des limites (8 000 à 768 000 Hz)";

}  // namespace

void fichier_audio_choisi(Application& app, const Moyens& moyens, const std::optional<std::string>& reponse) {
  if (!reponse || reponse->empty()) return;
  if (!moyens->fils.lancer("fichier audio", [&app, moyens, fichier = fs::path(*reponse)] {
        fil_transcription_fichier(app, moyens, fichier);
      }))
    signaler_fil_impossible(app, *moyens);
}

void fil_transcription_fichier(Application& app, Moyens moyens, const fs::path& fichier) {
  const MoyensFlux& m = *moyens;
  auto moteur = app.etat.moteur.copie();
  if (!moteur) {
    m.son.jouer("Basso");
    m.icone.afficher_etat("⚠", app.langue.traduire(texte_moteur_absent(app)));
    return;
  }
  {
    // The busy test and the flag are one step: no dictation or note can
    // start in between.
    std::lock_guard demarrages(app.etat.verrou_demarrages);
    if (refuser_pendant_sortie(app, m.son, m.icone)) return;
    if (occupe(app)) {
      m.son.jouer("Funk");
      return;
    }
    app.etat.redaction_en_cours.poser(true);
    // Counted until its note is written: a quit that comes meanwhile waits
    // for it, and its converted file is gone before the wait ends.
    app.etat.notes_en_vol.entrer();
  }
  struct Sortie {
    Application& app;
    ~Sortie() { app.etat.notes_en_vol.sortir(); }
  } sortie{app};
  m.icone.afficher_etat("…", app.langue.traduire("Transcription du fichier en cours"));

  const noyau::Reglages reglages = app.reglages.actuels();
  const std::optional<std::string> absente = langue_absente(m.moteur, reglages, moteur);
  const moteurs::ContexteNote contexte = contexte_note(m.moteur, reglages, std::move(moteur));
  const moteurs::FonctionTranscription transcrire = m.moteur.transcrire_note;
  const auto instant = app.horloge().date();
  const std::string nom = date_locale(instant, "%Y-%m-%d %Hh%M");
  const std::string cree = date_locale(instant, "%Y-%m-%dT%H:%M:%S");
  const fs::path dossier_notes = resoudre_dossier_notes(app, m.dossiers);
  const auto extension = extension_fichier(fichier);

  auto importer = [&](const fs::path& wav) {
    return moteurs::importer_wav_en_note(dossier_notes, nom, wav, contexte, transcrire, cree, contexte.langue, fichier);
  };

  std::optional<noyau::Resultat<noyau::EntreeNote>> issue;
  {
    // Lowered however the import ends, a throw included: a flag left up
    // would refuse every dictation until a restart.
    struct FinImport {
      Application& app;
      ~FinImport() { app.etat.redaction_en_cours.poser(false); }
    } fin_import{app};
    if (extension && noyau::texte::minuscules(*extension) == "wav") {
      auto directe = importer(fichier);
      // A rate no recording has is no format the converter would read
      // better: it would make the same hours of audio of it.
      if (directe.ok()) issue = std::move(directe);
      else if (std::string_view(directe.message()).ends_with(moteurs::frequence_hors_bornes))
        issue = noyau::Erreur{std::string(FREQUENCE_IMPOSSIBLE)};
    }
    if (!issue) issue = convertir_et_importer(app, m.conversion, fichier, extension, dossier_notes, importer);
  }

  if (!issue->ok()) {
    m.son.jouer("Basso");
    m.icone.afficher_etat("⚠", app.langue.traduire(issue->message()));
    return;
  }
  const noyau::EntreeNote& entree = issue->valeur();
  m.son.jouer("Glass");
  m.icone.afficher_etat("✎", avec_avis_langue(app, *m.etat, remplacer_titre(app.langue, entree.fiche.titre), absente));
  publier_note(app, m.dossiers, entree, m.publier_webhook);
  // Not a window that would show for an instant before the program ends.
  if (app.etat.sortie_demandee.load()) return;
  app.ouvrir_reglages();
  app.emettre_evenement("montrer-notes", "null");
}

}  // namespace app

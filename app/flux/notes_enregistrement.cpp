/*
 * Records a note from the microphone to its outcome on one thread. Each tick of fil_note reads the
 * channel, moves the captured sound into the note and transcribes the pieces that are long enough;
 * the message received then decides between removing the folder and finishing the note. NoteEnVol
 * holds what the note borrows from the application (its place in the count, the sending end, the
 * lowered volume, the pause flag, the cancel shortcut) and gives it back even when an exception
 * cuts the thread short. The outcome is shown only after that release.
 */
#include "app/flux/notes_enregistrement.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/flux/etat_flux.h"
#include "app/flux/notes_annonce.h"
#include "app/flux/notes_contexte.h"
#include "app/flux/notes_export.h"
#include "app/flux/notes_noms.h"
#include "app/coeur/fichier_reglages.h"
#include "moteurs/notes_disque.h"
#include "noyau/langues.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr auto TIC_NOTE = std::chrono::milliseconds(250);

// The discarded note's notice when files of the user's stayed in its
// folder, named as they are (bytes that are not UTF-8 shown as U+FFFD).
std::string note_annulee_gardes(const TableLangue& langue, const std::vector<std::string>& gardes) {
  std::string noms;
  for (const std::string& nom : gardes) noms += (noms.empty() ? "" : ", ") + nom;
  std::string modele = langue.traduire("Note annulée ; les autres fichiers du dossier sont restés : {fichiers}");
  const noyau::PaireModele paire{"fichiers", noyau::texte::vers_utf8(noyau::texte::vers_u32(noms))};
  return noyau::remplir_modele(modele, std::span(&paire, 1));
}

}  // namespace

// The count is entered here and left in the destructor, so an exception unwinding fil_note cannot
// leave it raised.
NoteEnVol::NoteEnVol(Application& app, Moyens moyens, std::uint64_t numero)
    : app_(app), moyens_(std::move(moyens)), numero_(numero) {
  app_.etat.notes_en_vol.entrer();
}

NoteEnVol::~NoteEnVol() {
  // Read before relacher() sets the flag. fil_note releases explicitly before it shows an outcome,
  // so a holder still unreleased here belongs to a note that never got that far.
  const bool interrompue = !relachee_;
  relacher();
  if (interrompue) {
    // Not the note's notice left up for ever: the idle one, with the
    // failure's sound, or what stopped the note from starting.
    const MoyensFlux& m = *moyens_;
    if (refusee_) {
      signaler_fil_impossible(app_, m);
    } else {
      m.son.jouer("Basso");
      m.icone.afficher_etat("✎", m.icone.texte_infobulle());
    }
  }
  // Left last, so that whoever waits on the count finds the shared state already given back.
  app_.etat.notes_en_vol.sortir();
}

void NoteEnVol::rendre_volume() {
  // The exchange makes the restoring happen once, although fil_note, relacher and the destructor
  // can all lead here; a volume that was never lowered is not touched.
  if (!std::exchange(volume_baisse_, false)) return;
  moyens_->son.retablir_volume();
}

void NoteEnVol::relacher() {
  if (std::exchange(relachee_, true)) return;
  rendre_volume();
  // The slot may already be empty or hold a newer note's sending end; comparing numbers keeps this
  // note from dropping the other's.
  app_.etat.note_en_cours.avec([this](auto& slot) {
    if (slot && slot->numero() == numero_) slot.reset();
  });
  // Pause, level and shortcut are shared with later notes and with dictation. If this is note 3
  // and notes_lancees is already 4, or a dictation is recording, they are left as they are.
  if (moyens_->etat->notes_lancees.load() == numero_ && !dictee_enregistre(app_)) {
    moyens_->etat->en_pause.store(false);
    moyens_->icone.partager_niveau(nullptr);
    relacher_echap(app_, moyens_->echap);
  }
}

std::size_t coupe_morceau_note(std::span<const float> en_attente) {
  // The scan never looks past the piece's own 28 s, however much is pending.
  const auto tete = en_attente.first(std::min(en_attente.size(), noyau::echantillons_avant_coupe));
  // Without a cut point the piece takes the full length: of 500,000 pending samples it ends at
  // 448,000, leaving 52,000 after it. A shorter buffer could get a cut beyond its end, which the
  // loop condition in fil_note rules out.
  return noyau::point_de_coupe(tete).value_or(noyau::echantillons_avant_coupe);
}

void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::uint64_t numero,
              std::shared_ptr<moteurs::Moteur> moteur) {
  auto en_vol = std::make_shared<NoteEnVol>(app, moyens, numero);
  fil_note(app, std::move(moyens), std::move(canal), std::move(en_vol), std::move(moteur));
}

void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::shared_ptr<NoteEnVol> en_vol,
              std::shared_ptr<moteurs::Moteur> moteur) {
  const MoyensFlux& m = *moyens;
  // The count's end comes once the last holder lets go, after the outcome.
  NoteEnVol& fin = *en_vol;
  enum class Issue { jetee, echouee, enregistree };
  // Failure is the starting value, so the paths where the microphone, the folder or the finishing
  // fails only have to fill `erreur`.
  Issue issue = Issue::echouee;
  std::string erreur;
  std::optional<noyau::EntreeNote> entree;
  std::optional<std::string> absente;
  std::vector<std::string> gardes;

  {
    const noyau::Reglages reglages = app.reglages.actuels();
    // Must come before the next statement, which moves the engine away. Both use the same settings
    // copy, so the notice and the transcription agree on the language.
    absente = langue_absente(m.moteur, reglages, moteur);
    const moteurs::ContexteNote contexte = contexte_note(m.moteur, reglages, std::move(moteur));
    const moteurs::FonctionTranscription transcrire = m.moteur.transcrire_note;
    auto ouverte = m.son.ouvrir_micro(reglages.micros);
    if (!ouverte.ok()) {
      erreur = ouverte.message();
    } else {
      moteurs::Capture& capture = ouverte.valeur();
      moteurs::attendre_premiers_echantillons(*capture.echantillons, app.horloge());
      // Taken once, for the folder's name and later for the card's date, so that a long note
      // carries its starting time in both.
      const auto instant = app.horloge().date();
      auto note = moteurs::ouvrir_note(resoudre_dossier_notes(app, m.dossiers), date_locale(instant, "%Y-%m-%d %Hh%M"),
                                       capture.canaux, capture.frequence);
      if (!note.ok()) {
        capture.flux.reset();
        erreur = note.message();
      } else {
        // Marked at the start of the recording, so that a run ended before the export still leaves
        // the mark for the next start.
        marquer_export(note->dossier_note);
        m.icone.partager_niveau(capture.niveau);
        m.son.jouer("Tink");
        m.icone.afficher_etat(
            app.langue.traduire("● NOTE"),
            app.langue.traduire("Note en cours : la voix, le texte et les sous-titres s'enregistrent. "
                                "Rappuyez sur le raccourci pour terminer, Échap pour jeter"));
        m.son.baisser_volume(reglages.baisser_son);
        // Noted right after the lowering, so that an exception from here on still restores the
        // volume.
        fin.volume_baisse();
        // The strip and the ticks of a dictation's capture (pause, muted
        // microphone, live text).
        TicsEnregistrement tics(app, moyens);

        bool jeter = false;
        for (;;) {
          app.horloge().dormir(TIC_NOTE);
          // Read before the tick's audio is taken: leaving the loop here loses nothing, since the
          // remaining samples are collected after it. The wait before it means a request can take
          // a tick or longer to be seen.
          if (const auto message = recevoir_note(*canal)) {
            jeter = *message;
            break;
          }
          tics.tic(capture);
          moteurs::ajouter_audio_note(*note, moteurs::prendre_echantillons(capture));
          // Transcription runs on this same thread while the capture goes on, so more than one
          // piece may be due afterwards; the loop catches up before the next sleep.
          while (note->a_transcrire.size() >= noyau::echantillons_avant_coupe) {
            const std::size_t n = coupe_morceau_note(note->a_transcrire);
            // A failed piece ends only this round: recording continues, and the condition is
            // tested again at the next tick.
            if (!moteurs::transcrire_morceau_note(*note, n, contexte, transcrire).ok()) break;
          }
        }

        tics.fermer();
        // The last samples must be taken before the capture's stream is closed on the next line.
        moteurs::ajouter_audio_note(*note, moteurs::prendre_echantillons(capture));
        capture.flux.reset();
        m.icone.partager_niveau(nullptr);
        fin.rendre_volume();

        if (jeter) {
          const fs::path dossier = note->dossier_note;
          // The WAV is let go of before its folder is removed.
          note->wav.reset();
          // The files a user put in the folder meanwhile stay, and are
          // named; a failure to remove leaves what it leaves.
          if (auto restes = moteurs::supprimer_note(dossier)) gardes = std::move(*restes);
          issue = Issue::jetee;
        } else {
          m.son.jouer("Pop");
          m.icone.afficher_etat("…", app.langue.traduire("Fin de la note : dernières phrases en cours d'écriture"));
          const std::string cree = date_locale(instant, "%Y-%m-%dT%H:%M:%S");
          auto fini = moteurs::terminer_note(std::move(*note), contexte, transcrire, cree, contexte.langue);
          if (fini.ok()) {
            entree = std::move(fini.valeur());
            issue = Issue::enregistree;
          } else {
            erreur = fini.message();
          }
        }
      }
    }
  }

  // Released before the outcome is shown; otherwise the destructor would take the note for an
  // interrupted one and put the idle notice over the result.
  fin.relacher();
  canal.reset();

  switch (issue) {
    case Issue::jetee:
      m.son.jouer("Bottle");
      m.icone.afficher_etat(
          "✎", gardes.empty() ? app.langue.traduire("Note annulée") : note_annulee_gardes(app.langue, gardes));
      break;
    case Issue::echouee:
      m.son.jouer("Basso");
      m.icone.afficher_etat("⚠", app.langue.traduire(erreur));
      break;
    case Issue::enregistree:
      m.son.jouer("Glass");
      // `entree` is filled wherever the issue becomes `enregistree`, so it can be dereferenced
      // here.
      annoncer_note(app, moyens, *entree, absente);
      break;
  }
  // Its text and card are written: a quit waiting for it may go on once
  // `en_vol` is let go of.
}

}  // namespace app

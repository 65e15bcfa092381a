// The settings page's commands on voice notes: list and search them, read
// or copy a note's text, open its files with the desktop, delete it, choose
// the notes folder, and rewrite a note as a publication in a content style.
//
// A note id comes from the page: it is only ever taken as the name of one
// folder directly inside the notes folder (`dossier_de_note`), never joined
// to a path before that check.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/coeur/commandes.h"
#include "app/coeur/besoin.h"
#include "app/flux/moyens.h"
#include "app/flux/redaction.h"
#include "noyau/notes.h"
#include "noyau/resultat.h"
#include "plateforme/dialogue_fichier.h"
#include "plateforme/presse_papiers.h"

namespace app {

inline constexpr const char* NOTE_INTROUVABLE = "note introuvable";
inline constexpr const char* FICHIER_INTROUVABLE = "fichier introuvable";

struct ServicesNotes {
  // On the desktop's records `bureau`, held as long as the services are;
  // without one, on a blank record of their own, for a test to fill.
  explicit ServicesNotes(std::shared_ptr<BureauDuFlux> bureau = std::make_shared<BureauDuFlux>())
      : bureau_(std::move(bureau)),
        presse_papiers(bureau_->presse_papiers),
        dossiers(bureau_->dossiers),
        redaction(bureau_->redaction) {}

 private:
  // First: the references below are bound into it.
  std::shared_ptr<BureauDuFlux> bureau_;

 public:
  // The general clipboard, for copied notes and publications (ordinary
  // copies: no concealed marker, never cleared later).
  ObjetBureau<plateforme::AccesPressePapiers>& presse_papiers;
  // Opens an absolute path with the desktop, without waiting.
  Besoin<noyau::Resultat<void>(const std::filesystem::path&)> ouvrir{"ouvrir"};
  // The folder dialog, opened on the main thread; none: nothing opens.
  plateforme::DialogueFichier* dialogue = nullptr;
  // The home folder under which the default notes folder lies, and the
  // desktop's documents folder.
  MoyensDossiers& dossiers;
  // How a publication reaches a language model.
  MoyensRedaction& redaction;
};

// The notes folder now in force (created by nothing here).
std::filesystem::path dossier_des_notes(const Application& app, const ServicesNotes& services);

// The folder of the note `id`: "note introuvable" for an id that is not one
// folder name (empty, "." or "..", holding "/", "\" or NUL) or whose folder
// holds no regular file note.json.
noyau::Resultat<std::filesystem::path> dossier_de_note(const Application& app, const ServicesNotes& services,
                                                       std::string_view id);

// The whole of the note's note.txt as UTF-8; the failure is "note
// introuvable" or the system's reading error.
noyau::Resultat<std::string> lire_texte_note(const Application& app, const ServicesNotes& services,
                                             std::string_view id);

// The first entry of the folder, in listing order, named "note" with no
// extension or one that is none of txt, srt, vtt, md, json, lrc: the
// recorded voice or the imported audio file.
std::optional<std::filesystem::path> fichier_voix_note(const std::filesystem::path& dossier_note);

// The notes list the page shows: {"dossier", "notes": [{"extrait", "fiche",
// "id"}...]}, keys sorted, the notes in the order given.
std::string liste_notes_json(const std::filesystem::path& dossier, const std::vector<noyau::EntreeNote>& notes);

// The folder dialog's answer: the chosen folder becomes the setting
// `dossier_notes` and the pages are told. Cancelled, unreadable settings or
// a failed save: nothing happens.
void dossier_notes_choisi(Application& app, const std::optional<std::string>& reponse);

// The cleaned style name of a publication's file name: only the letters,
// digits and spaces of `style`, trimmed, between "publication - " and ".txt".
inline constexpr std::string_view DEBUT_PUBLICATION = "publication - ", FIN_PUBLICATION = ".txt";
std::string nom_fichier_publication(std::string_view style);

// Rewrites the note `id` as a publication in the active profile's style
// `style`, checks it like a drafted dictation, stores it in the note's
// folder and in the history, and puts it on the clipboard. Blocks for the
// model's answer.
noyau::Resultat<void> rediger_publication(Application& app, const ServicesNotes& services, std::string_view id,
                                          std::string_view style);

// Gives the notes commands and `note_en_publication` their bodies.
void brancher_commandes_notes(TableCommandes& table, ServicesNotes services);

}  // namespace app

#include "app/flux/notes_reprise.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/flux/notes_annonce.h"
#include "app/flux/notes_contexte.h"
#include "app/flux/notes_conversion.h"
#include "app/flux/notes_export.h"
#include "app/flux/notes_noms.h"
#include "app/coeur/fichier_reglages.h"
#include "moteurs/notes.h"
#include "noyau/fichiers.h"
#include "noyau/langues.h"
#include "noyau/notes.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// In the folder of a note whose completion at a start failed, with the
// reason: it is not tried again at every start.
constexpr const char* MARQUE_ECHEC = "note.echec";

// The note folders of the notes folder that an earlier run left without a
// card: named as a note is until it ends, holding a voice (a regular file,
// not a link) changed before `debut`, and no card. Folders reached through
// a link are not looked into.
std::vector<std::pair<fs::path, std::string>> notes_inachevees(const fs::path& dossier_notes,
                                                               std::chrono::system_clock::time_point debut) {
  std::vector<std::pair<fs::path, std::string>> trouvees;
  std::error_code e;
  for (fs::directory_iterator it(dossier_notes, e), fin; !e && it != fin; it.increment(e)) {
    const fs::path& dossier = it->path();
    const auto cree = creation_du_nom(dossier.filename().string());
    std::error_code f;
    if (!cree || !fs::is_directory(fs::symlink_status(dossier, f))) continue;
    const fs::path voix = dossier / "note.wav";
    if (!fs::is_regular_file(fs::symlink_status(voix, f)) || fs::exists(fs::symlink_status(dossier / "note.json", f)) ||
        fs::exists(fs::symlink_status(dossier / moteurs::marque_import, f)) ||
        fs::exists(fs::symlink_status(dossier / MARQUE_ECHEC, f)))
      continue;
    const auto modifiee = fs::last_write_time(voix, f);
    if (f || std::chrono::file_clock::to_sys(modifiee) >= debut) continue;
    trouvees.emplace_back(dossier, *cree);
  }
  std::sort(trouvees.begin(), trouvees.end());
  return trouvees;
}

// A regular file (not a link) last changed before `debut`.
bool fichier_d_avant(const fs::path& chemin, std::chrono::system_clock::time_point debut) {
  std::error_code e;
  if (!fs::is_regular_file(fs::symlink_status(chemin, e))) return false;
  const auto modifie = fs::last_write_time(chemin, e);
  return !e && std::chrono::file_clock::to_sys(modifie) < debut;
}

// The folders of the notes folder (not links) for which `garder` holds.
std::vector<fs::path> dossiers_de_notes(const fs::path& dossier_notes,
                                        const std::function<bool(const fs::path&)>& garder) {
  std::vector<fs::path> trouves;
  std::error_code e;
  for (fs::directory_iterator it(dossier_notes, e), fin; !e && it != fin; it.increment(e)) {
    std::error_code f;
    if (fs::is_directory(fs::symlink_status(it->path(), f)) && garder(it->path())) trouves.push_back(it->path());
  }
  std::sort(trouves.begin(), trouves.end());
  return trouves;
}

// Removes the imports an earlier run was cut off in (its folder still says
// which file it was making into a note, and no run is making it) and names
// their files in the tray: the files are where they were, to be chosen again.
void retirer_imports_interrompus(const Moyens& moyens, const fs::path& dossier_notes,
                                 std::chrono::system_clock::time_point debut) {
  std::string fichiers;
  for (const fs::path& dossier : dossiers_de_notes(dossier_notes, [debut](const fs::path& d) {
         return creation_du_nom(d.filename().string()) && fichier_d_avant(d / moteurs::marque_import, debut);
       })) {
    const noyau::FichierEnCours libre(dossier / "note.wav", true);
    if (!libre.ouvert()) continue;
    std::string origine;
    if (const int fd = ::open((dossier / moteurs::marque_import).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
      char tampon[4096];
      const ssize_t n = ::read(fd, tampon, sizeof tampon);
      if (n > 0) origine.assign(tampon, static_cast<std::size_t>(n));
      ::close(fd);
    }
    std::error_code e;
    fs::remove_all(dossier, e);
    if (e) continue;
    if (!fichiers.empty()) fichiers += ", ";
    fichiers += origine.empty() ? dossier.filename().string() : origine;
  }
  if (fichiers.empty()) return;
  const MoyensIcone& icone = moyens->icone;
  std::string modele = icone.traduire(
      "Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite de : {fichier} (le fichier est "
      "toujours à sa place : choisissez-le de nouveau)");
  const noyau::PaireModele paire{"fichier", noyau::texte::vers_utf8(noyau::texte::vers_u32(fichiers))};
  icone.afficher_etat("⚠", noyau::remplir_modele(modele, std::span(&paire, 1)));
}

// Makes again, on a thread of their own, the M4A of the recorded notes whose
// export an earlier run's end cut off: a card, a voice and the export mark
// left before this run began.
void relancer_exports(Application& app, const Moyens& moyens, const fs::path& dossier_notes,
                      std::chrono::system_clock::time_point debut) {
  std::vector<std::pair<fs::path, std::string>> a_faire;
  for (const fs::path& dossier : dossiers_de_notes(dossier_notes, [debut](const fs::path& d) {
         std::error_code e;
         return fichier_d_avant(d / MARQUE_EXPORT, debut) && fs::is_regular_file(fs::symlink_status(d / "note.wav", e));
       })) {
    const auto carte = noyau::lire_texte_utf8(dossier / "note.json");
    if (!carte.ok() || !carte.valeur()) continue;
    auto fiche = noyau::lire_fiche(*carte.valeur());
    if (fiche.ok()) a_faire.emplace_back(dossier, fiche.valeur().titre);
  }
  if (a_faire.empty()) return;
  moyens->fils.lancer([&app, moyens, a_faire = std::move(a_faire)] {
    for (const auto& [dossier, titre] : a_faire) {
      if (app.etat.sortie_demandee.load()) return;
      exporter_note_marquee(app, moyens->aide, dossier, titre);
    }
  });
}

}  // namespace

void retirer_restes(Application& app, const MoyensDossiers& dossiers, std::chrono::system_clock::time_point debut) {
  if (const auto dossier_donnees = app.dossier_donnees())
    (void)noyau::retirer_restes_temporaires(*dossier_donnees, debut, [](std::string_view nom) {
      return noyau::est_reste_temporaire(nom) || noyau::est_nom_unique(nom, DEBUT_CONVERTI, FIN_CONVERTI) ||
             nom == ANCIEN_CONVERTI;
    });
  // The notes folder may be one the user keeps other things in: only the
  // folders that are notes (they hold a note's voice or card) are looked
  // into, and in them only what was being written for one of the note's own
  // files.
  static constexpr std::string_view marques[] = {"note.json", "note.wav"};
  (void)noyau::retirer_restes_temporaires(
      resoudre_dossier_notes(app, dossiers), debut,
      [](std::string_view nom) {
        const auto cible = noyau::cible_temporaire(nom);
        return cible && cible->starts_with("note.");
      },
      marques);
}

void reprendre_notes(Application& app, const Moyens& moyens, std::chrono::system_clock::time_point debut) {
  const fs::path dossier_notes = resoudre_dossier_notes(app, moyens->dossiers);
  retirer_imports_interrompus(moyens, dossier_notes, debut);
  if (app.etat.sortie_demandee.load()) return;
  relancer_exports(app, moyens, dossier_notes, debut);
  auto moteur = app.etat.moteur.copie();
  if (!moteur) return;
  const auto inachevees = notes_inachevees(dossier_notes, debut);
  if (inachevees.empty()) return;
  const noyau::Reglages reglages = app.reglages.actuels();
  const std::optional<std::string> absente = langue_absente(moyens->moteur, reglages, moteur);
  const moteurs::ContexteNote contexte = contexte_note(moyens->moteur, reglages, std::move(moteur));
  const moteurs::FonctionTranscription transcrire = moyens->moteur.transcrire_note;
  for (const auto& [dossier, cree] : inachevees) {
    {
      // Counted as a note under way, unless the program is already ending:
      // the next start will complete it then.
      std::lock_guard demarrages(app.etat.verrou_demarrages);
      if (app.etat.sortie_demandee.load()) return;
      app.etat.notes_en_vol.entrer();
    }
    struct Sortie {
      Application& app;
      ~Sortie() { app.etat.notes_en_vol.sortir(); }
    } sortie{app};
    // A note that cannot be completed (its voice unreadable, a failure on
    // the way, whatever was thrown) is said once and kept as it is, marked
    // so that the next starts leave it: another note still gets its turn.
    std::optional<std::string> echec;
    try {
      auto fini = moteurs::reprendre_note(dossier, contexte, transcrire, cree, contexte.langue);
      if (fini.ok()) annoncer_note(app, moyens, fini.valeur(), absente);
      else if (fini.message() != moteurs::note_en_cours_ailleurs && est_dossier(dossier)) echec = fini.message();
    } catch (const std::exception& e) {
      echec = std::string("erreur interne : ") + e.what();
    } catch (...) {
      echec = "erreur interne : unknown exception";
    }
    if (!echec) continue;
    if (est_dossier(dossier)) (void)noyau::ecrire_fichier_entier(dossier / MARQUE_ECHEC, *echec + "\n", std::nullopt);
    const MoyensIcone& icone = moyens->icone;
    std::string modele = icone.traduire("Note laissée inachevée : {dossier} ({e}) ; sa voix reste dans son dossier");
    const noyau::PaireModele paires[] = {
        {"dossier", noyau::texte::vers_utf8(noyau::texte::vers_u32(dossier.filename().string()))},
        {"e", icone.traduire(*echec)}};
    icone.afficher_etat("⚠", noyau::remplir_modele(modele, paires));
  }
}

}  // namespace app

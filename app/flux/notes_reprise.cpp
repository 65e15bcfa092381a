#include "app/flux/notes_reprise.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
#include "moteurs/notes_disque.h"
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
constexpr const char* MARQUE_ECHEC = moteurs::marque_echec.data();

// In the data folder: the names of the folders the last start left as they
// were because they hold more than a note's files, one a line, so that each
// is said once.
constexpr const char* FICHIER_LAISSES = "dossiers-laisses";

// The longest file name the tray shows, in characters.
constexpr std::size_t longueur_nom_montre = 80;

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
        fs::exists(fs::symlink_status(dossier / MARQUE_ECHEC, f)) || !moteurs::ne_tient_que_la_note(dossier))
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

// A folder an earlier run may have left unfinished: named as a note is until
// it ends and holding, changed before `debut`, an import's mark or a voice
// without a card (unless a failed completion marked it).
bool laisse_inacheve(const fs::path& dossier, std::chrono::system_clock::time_point debut) {
  if (!creation_du_nom(dossier.filename().string())) return false;
  if (fichier_d_avant(dossier / moteurs::marque_import, debut)) return true;
  std::error_code e;
  return fichier_d_avant(dossier / "note.wav", debut) && !fs::exists(fs::symlink_status(dossier / "note.json", e)) &&
         !fs::exists(fs::symlink_status(dossier / MARQUE_ECHEC, e));
}

// The lines of the data folder's list of folders left, none when absent.
std::vector<std::string> laisses_deja_dits(const std::optional<fs::path>& dossier_donnees) {
  if (!dossier_donnees) return {};
  const auto lu = noyau::lire_texte_utf8(*dossier_donnees / FICHIER_LAISSES);
  if (!lu.ok() || !lu.valeur()) return {};
  std::vector<std::string> noms = noyau::texte::lignes(*lu.valeur());
  std::erase(noms, std::string());
  return noms;
}

// Leaves as they are the folders that look unfinished but hold more than a
// note's files (a folder of the user's own named like a note, or a note the
// user put other files in): nothing in them is removed or completed. Each
// is said once in the tray: the data folder keeps the names already said.
void signaler_dossiers_laisses(Application& app, SuiteAvis& avis, const fs::path& dossier_notes,
                               std::chrono::system_clock::time_point debut) {
  std::vector<std::string> laisses;
  for (const fs::path& dossier : dossiers_de_notes(dossier_notes, [debut](const fs::path& d) {
         return laisse_inacheve(d, debut) && !moteurs::ne_tient_que_la_note(d);
       }))
    laisses.push_back(dossier.filename().string());
  const std::optional<fs::path> donnees = app.dossier_donnees();
  const std::vector<std::string> deja = laisses_deja_dits(donnees);
  std::string nouveaux;
  for (const std::string& nom : laisses)
    if (std::find(deja.begin(), deja.end(), nom) == deja.end()) nouveaux += (nouveaux.empty() ? "" : ", ") + nom;
  if (donnees && laisses != deja) {
    std::string liste;
    for (const std::string& nom : laisses) liste += nom + "\n";
    if (laisses.empty()) {
      std::error_code e;
      fs::remove(*donnees / FICHIER_LAISSES, e);
    } else {
      (void)noyau::ecrire_fichier_prive(*donnees / FICHIER_LAISSES, liste);
    }
  }
  if (nouveaux.empty()) return;
  std::string modele = app.langue.traduire(
      "Dossier laissé tel quel (il contient d'autres fichiers que ceux d'une note) : {dossier}");
  const noyau::PaireModele paire{"dossier", nouveaux};
  avis.dire("⚠", noyau::remplir_modele(modele, std::span(&paire, 1)));
}

// The name of the file an import's mark names, as the tray shows it: the
// last component of the path it holds, control characters and bytes that
// are not UTF-8 made U+FFFD, cut to `longueur_nom_montre` characters. Empty
// when the mark cannot be read or names nothing.
std::string nom_du_fichier_importe(const fs::path& marque) {
  auto ouvert = noyau::ouvrir_fichier_ordinaire(marque);
  if (!ouvert) return {};
  // A path is at most PATH_MAX bytes.
  char tampon[4096];
  ssize_t n;
  do n = ::read(*ouvert, tampon, sizeof tampon);
  while (n < 0 && errno == EINTR);
  ::close(*ouvert);
  if (n <= 0) return {};
  const std::string chemin(tampon, static_cast<std::size_t>(n));
  std::u32string nom = noyau::texte::vers_u32(chemin.substr(chemin.rfind('/') + 1));
  for (char32_t& c : nom)
    if (noyau::texte::est_controle(c)) c = U'\uFFFD';
  if (nom.size() > longueur_nom_montre) nom = nom.substr(0, longueur_nom_montre - 1) + U'…';
  return noyau::texte::vers_utf8(nom);
}

// Takes up the imports an earlier run was cut off in (its folder still says
// which file it was making into a note, and no run is making it). One whose
// card was written is a whole note: only its mark goes. Any other holds only
// the part read so far: its files go, and the tray names the files, still
// where they were, to be chosen again. A folder holding more than the
// note's files is left (`signaler_dossiers_laisses` says it).
void retirer_imports_interrompus(Application& app, SuiteAvis& avis, const fs::path& dossier_notes,
                                 std::chrono::system_clock::time_point debut) {
  std::string fichiers;
  for (const fs::path& dossier : dossiers_de_notes(dossier_notes, [debut](const fs::path& d) {
         return creation_du_nom(d.filename().string()) && fichier_d_avant(d / moteurs::marque_import, debut) &&
                moteurs::ne_tient_que_la_note(d);
       })) {
    std::error_code e;
    if (fs::is_regular_file(fs::symlink_status(dossier / "note.json", e))) {
      fs::remove(dossier / moteurs::marque_import, e);
      continue;
    }
    const noyau::FichierEnCours libre(dossier / "note.wav", true);
    if (!libre.ouvert()) continue;
    const std::string origine = nom_du_fichier_importe(dossier / moteurs::marque_import);
    if (!moteurs::retirer_dossier_note(dossier)) continue;
    if (!fichiers.empty()) fichiers += ", ";
    fichiers += origine.empty() ? dossier.filename().string() : origine;
  }
  if (fichiers.empty()) return;
  std::string modele = app.langue.traduire(
      "Transcription interrompue par l'arrêt de Quillora, aucune note n'a été faite de : {fichier} (le fichier est "
      "toujours à sa place : choisissez-le de nouveau)");
  const noyau::PaireModele paire{"fichier", noyau::texte::vers_utf8(noyau::texte::vers_u32(fichiers))};
  avis.dire("⚠", noyau::remplir_modele(modele, std::span(&paire, 1)));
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
  // Without their thread the marks stay: the next start tries again.
  (void)moyens->fils.lancer("exports repris", [&app, moyens, a_faire = std::move(a_faire)] {
    for (const auto& [dossier, titre] : a_faire) {
      if (app.etat.sortie_demandee.load()) return;
      // One note's failure leaves the others their turn.
      try {
        exporter_note_marquee(app, moyens->aide, dossier, titre);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Quillora : export de « %s » arrêté : %s\n", dossier.c_str(), e.what());
      } catch (...) {
        std::fprintf(stderr, "Quillora : export de « %s » arrêté\n", dossier.c_str());
      }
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

namespace {

// The cut recordings of `dossier_notes` completed one by one, each note
// announced as it is done.
void completer_notes_coupees(Application& app, const Moyens& moyens, SuiteAvis& avis, const fs::path& dossier_notes,
                             std::chrono::system_clock::time_point debut) {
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
      if (fini.ok()) annoncer_note(app, moyens, fini.valeur(), absente, &avis);
      else if (fini.message() != moteurs::note_en_cours_ailleurs && est_dossier(dossier)) echec = fini.message();
    } catch (const std::exception& e) {
      echec = std::string("erreur interne : ") + e.what();
    } catch (...) {
      echec = "erreur interne : unknown exception";
    }
    if (!echec) continue;
    if (est_dossier(dossier)) (void)noyau::ecrire_fichier_entier(dossier / MARQUE_ECHEC, *echec + "\n", std::nullopt);
    std::string modele = app.langue.traduire(
        "Note laissée inachevée : {dossier} ({e}) ; sa voix reste dans son dossier");
    const noyau::PaireModele paires[] = {
        {"dossier", noyau::texte::vers_utf8(noyau::texte::vers_u32(dossier.filename().string()))},
        {"e", app.langue.traduire(*echec)}};
    avis.dire("⚠", noyau::remplir_modele(modele, paires));
  }
}

}  // namespace

void reprendre_notes(Application& app, const Moyens& moyens, std::chrono::system_clock::time_point debut) {
  const fs::path dossier_notes = resoudre_dossier_notes(app, moyens->dossiers);
  // Each notice with those before it: the folders left, said last, never
  // cover the file to choose again, nor a note completed.
  SuiteAvis avis(moyens->icone);
  retirer_imports_interrompus(app, avis, dossier_notes, debut);
  if (!app.etat.sortie_demandee.load()) {
    relancer_exports(app, moyens, dossier_notes, debut);
    completer_notes_coupees(app, moyens, avis, dossier_notes, debut);
  }
  signaler_dossiers_laisses(app, avis, dossier_notes, debut);
}

}  // namespace app

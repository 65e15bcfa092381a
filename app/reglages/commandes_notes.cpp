/*
 * Serves the page's requests on voice notes, each note being one folder directly under the notes
 * folder. Reading, copying, opening or deleting a note first turns its id into a checked path
 * through dossier_de_note; a publication hands its id to rediger_publication instead. The bodies
 * share one const ServicesNotes and keep no list between calls, so the disk decides what exists.
 * Deleting a note or choosing another folder ends with an event to the pages. Success is answered
 * as JSON text, "null" when there is nothing to return, and failure as an Erreur.
 */
#include "app/reglages/commandes_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "app/coeur/application.h"
#include "app/flux/moyens.h"
#include "app/flux/notes_noms.h"
#include "moteurs/depot_presse_papiers.h"
#include "moteurs/notes_disque.h"
#include "noyau/fichiers.h"
#include "noyau/json.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"
#include "plateforme/horloge.h"
#include "plateforme/processus.h"
#include "noyau/fils.h"

namespace app {

namespace fs = std::filesystem;
using noyau::json::Valeur;

namespace {

// Sent after a deletion and after a change of folder; it carries no data, so a page that wants the
// new state has to ask for the list again.
constexpr const char* NOTES_CHANGEES = "notes-changees";

std::string texte_systeme(int code) { return std::error_code(code, std::generic_category()).message(); }

// A path as the pages receive it: bytes that are not UTF-8 become U+FFFD.
std::string en_texte(const fs::path& chemin) {
  const std::string brut = chemin.string();
  return noyau::texte::utf8_valide(brut) ? brut : noyau::texte::vers_utf8(noyau::texte::vers_u32(brut));
}

// The length 3 is given explicitly because the set ends in a NUL: built from the bare literal, the
// view would stop before it and ids holding a NUL would pass.
bool nom_de_dossier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The whole file; the failure is the system's reason alone. Only a regular
// file: a FIFO in a note's folder never holds the command.
noyau::Resultat<std::string> lire_tout(const fs::path& chemin) {
  auto ouvert = noyau::ouvrir_fichier_ordinaire(chemin);
  if (!ouvert) return noyau::Erreur{ouvert.message()};
  const int fd = *ouvert;
  std::string contenu;
  std::array<char, 65536> tampon;
  for (;;) {
    const ssize_t n = ::read(fd, tampon.data(), tampon.size());
    // A signal interrupted the read before any byte came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno and the message would then give the wrong
      // reason.
      const int code = errno;
      ::close(fd);
      return noyau::Erreur{texte_systeme(code)};
    }
    if (n == 0) break;
    contenu.append(tampon.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked once on the whole text, not per block: a character of several bytes may straddle two
  // reads of 65536 bytes and each half alone would look invalid.
  if (!noyau::texte::utf8_valide(contenu)) return noyau::Erreur{"stream did not contain valid UTF-8"};
  return contenu;
}

void annoncer(Application& app) { app.emettre_evenement(NOTES_CHANGEES, "null"); }

ReponseCommande lister(Application& app, const ServicesNotes& s, const Valeur& args) {
  const std::string& recherche = noyau::json::lire_texte(argument(args, "recherche"));
  const fs::path dossier = dossier_des_notes(app, s);
  std::vector<noyau::EntreeNote> notes = noyau::lister_notes(dossier);
  noyau::trier_notes(notes);
  // Filtering after the sort keeps the order, as erase_if leaves the remaining entries in
  // sequence. The note's own folder is passed along with its entry and the search text.
  std::erase_if(notes,
                [&](const noyau::EntreeNote& n) { return !noyau::note_correspond(n, recherche, dossier / n.id); });
  return liste_notes_json(dossier, notes);
}

ReponseCommande ouvrir(Application& app, const ServicesNotes& s, const Valeur& args) {
  const std::string& id = noyau::json::lire_texte(argument(args, "id"));
  const std::string& quoi = noyau::json::lire_texte(argument(args, "quoi"));
  fs::path cible;
  if (id.empty()) {
    // An empty id means the notes folder itself. It is created here so that opening it works even
    // before a first note exists; a note's folder, by contrast, is never created by this command.
    cible = dossier_des_notes(app, s);
    std::error_code ec;
    fs::create_directories(cible, ec);
    if (ec) return noyau::Erreur{ec.message()};
  } else {
    auto dossier = dossier_de_note(app, s, id);
    if (!dossier) return noyau::Erreur{dossier.message()};
    // Any other value of `quoi`, the empty one included, opens the note's folder. When no voice
    // file is found the path falls back to note.wav, which the existence test below then normally
    // turns into "fichier introuvable".
    if (quoi == "sous-titres") cible = *dossier / "note.srt";
    else if (quoi == "texte") cible = *dossier / "note.txt";
    else if (quoi == "voix") cible = fichier_voix_note(*dossier).value_or(*dossier / "note.wav");
    else cible = *dossier;
  }
  std::error_code ec;
  if (!fs::exists(cible, ec)) return noyau::Erreur{FICHIER_INTROUVABLE};
  // Absolute, so the opener never reads a relative folder setting as an
  // option or an address.
  const fs::path absolu = fs::absolute(cible, ec);
  if (ec) return noyau::Erreur{ec.message()};
  if (auto r = s.ouvrir(absolu); !r) return noyau::Erreur{r.message()};
  return std::string("null");
}

// What the program writes in a whole note beside the files of a recording:
// the copy of the audio file it was made from ("note." and an audio
// extension, as the import names it) and its publications, each also under
// the temporary name it is written under.
bool ecrit_dans_une_note(std::string_view nom) {
  // A temporary name is judged by the file it was to become, so what an interrupted write left
  // behind is treated like the finished file.
  if (const auto cible = noyau::cible_temporaire(nom)) nom = *cible;
  if (nom.starts_with("note.")) {
    // The 5 skips "note." with its dot, so "note.mp3" is looked up as "mp3". A name starting with
    // "note." is settled here and never reaches the publication test.
    const std::string_view extension = nom.substr(5);
    return std::find(EXTENSIONS_AUDIO.begin(), EXTENSIONS_AUDIO.end(), extension) != EXTENSIONS_AUDIO.end();
  }
  // "publication - Blog.txt" matches, while "plan.txt" does not and so is not claimed as the
  // program's own.
  return nom.starts_with(DEBUT_PUBLICATION) && nom.ends_with(FIN_PUBLICATION);
}

// Deletes the note's own files; the user's, put beside them, stay with the
// folder, and the answer names them: {"gardes": [names...]}.
ReponseCommande supprimer(Application& app, const ServicesNotes& s, const Valeur& args) {
  auto dossier = dossier_de_note(app, s, noyau::json::lire_texte(argument(args, "id")));
  if (!dossier) return noyau::Erreur{dossier.message()};
  // The predicate adds the program's extra files to those supprimer_note deals with; the names it
  // returns are the files kept. A new kind of file written into notes must be added to
  // ecrit_dans_une_note, or it is not recognised here as the program's.
  auto gardes = moteurs::supprimer_note(*dossier, ecrit_dans_une_note);
  if (!gardes) return noyau::Erreur{gardes.message()};
  annoncer(app);
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet().cle("gardes").debut_tableau();
  // File names are raw bytes on Linux, so each is made valid UTF-8 before it enters the JSON.
  for (const std::string& nom : *gardes) e.texte(en_texte(fs::path(nom)));
  e.fin_tableau().fin_objet();
  return e.prendre();
}

}  // namespace

fs::path dossier_des_notes(const Application& app, const ServicesNotes& services) {
  return resoudre_dossier_notes(app, services.dossiers);
}

noyau::Resultat<fs::path> dossier_de_note(const Application& app, const ServicesNotes& services, std::string_view id) {
  const fs::path notes = dossier_des_notes(app, services);
  // Must come before the join: with an absolute right-hand side, operator/ drops the notes folder
  // altogether, and ".." would climb out of it.
  if (!nom_de_dossier(id)) return noyau::Erreur{NOTE_INTROUVABLE};
  fs::path dossier = notes / fs::path(std::string(id));
  std::error_code ec;
  // note.json is what makes a folder a note. An error while looking, such as a denied access,
  // gives the same answer as a missing file.
  if (!fs::is_regular_file(dossier / "note.json", ec)) return noyau::Erreur{NOTE_INTROUVABLE};
  return dossier;
}

noyau::Resultat<std::string> lire_texte_note(const Application& app, const ServicesNotes& services,
                                             std::string_view id) {
  auto dossier = dossier_de_note(app, services, id);
  if (!dossier) return noyau::Erreur{dossier.message()};
  return lire_tout(*dossier / "note.txt");
}

std::optional<fs::path> fichier_voix_note(const fs::path& dossier_note) {
  static constexpr std::array<std::string_view, 6> TEXTES = {".txt", ".srt", ".vtt", ".md", ".json", ".lrc"};
  std::error_code ec;
  fs::directory_iterator it(dossier_note, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path nom = it->path().filename();
    // The stem drops only the last extension: "note.wav" gives "note" and is considered,
    // "note.old.wav" gives "note.old" and is passed over.
    if (nom.stem() != "note") continue;
    const std::string extension = nom.extension().string();
    if (std::find(TEXTES.begin(), TEXTES.end(), extension) == TEXTES.end()) return it->path();
  }
  return std::nullopt;
}

// Keys come out in the order of the calls, so the sorting is kept by hand, in the outer objects
// and inside "fiche": a new key has to be inserted at its alphabetical place.
std::string liste_notes_json(const fs::path& dossier, const std::vector<noyau::EntreeNote>& notes) {
  noyau::json::Ecrivain e(noyau::json::Ecrivain::Mise::compacte);
  e.debut_objet().cle("dossier").texte(en_texte(dossier)).cle("notes").debut_tableau();
  for (const noyau::EntreeNote& n : notes) {
    e.debut_objet().cle("extrait").texte(n.extrait).cle("fiche").debut_objet();
    e.cle("cree").texte(n.fiche.cree);
    e.cle("duree_s").f64(static_cast<double>(n.fiche.duree_s));
    e.cle("langue").texte(n.fiche.langue);
    e.cle("mots").non_signe(n.fiche.mots);
    e.cle("titre").texte(n.fiche.titre);
    e.fin_objet().cle("id").texte(n.id).fin_objet();
  }
  e.fin_tableau().fin_objet();
  return e.prendre();
}

void dossier_notes_choisi(Application& app, const std::optional<std::string>& reponse) {
  if (!reponse || reponse->empty()) return;
  const std::string choisi = en_texte(fs::path(*reponse));
  // The event follows only a change that modifier reports as successful; otherwise the pages keep
  // showing the folder still in force.
  if (!app.reglages.modifier([&choisi](noyau::Reglages& r) {
        r.dossier_notes = choisi;
        return true;
      }))
    return;
  // The notes of the former folder stay where they are.
  annoncer(app);
}

void brancher_commandes_notes(TableCommandes& table, ServicesNotes services) {
  // One copy for all the bodies, kept alive by their closures. It is taken now: a dialogue or
  // opener set on the caller's object afterwards would not be seen here.
  auto s = std::make_shared<const ServicesNotes>(std::move(services));
  // Adapts a plain function taking the services to the two-argument form the table expects.
  auto corps = [s](ReponseCommande (*f)(Application&, const ServicesNotes&, const Valeur&)) {
    return [s, f](Application& app, const Valeur& args) { return f(app, *s, args); };
  };
  auto id_de = [](const Valeur& args) -> const std::string& { return noyau::json::lire_texte(argument(args, "id")); };

  table.remplacer_corps("notes_lister", corps(lister));
  table.remplacer_corps("note_ouvrir", corps(ouvrir));
  table.remplacer_corps("note_supprimer", corps(supprimer));

  table.remplacer_corps("note_texte", [s, id_de](Application& app, const Valeur& args) -> ReponseCommande {
    auto texte = lire_texte_note(app, *s, id_de(args));
    if (!texte) return noyau::Erreur{texte.message()};
    std::string json;
    // The answer is JSON, so the raw text is written as a quoted, escaped string.
    noyau::json::ajouter_chaine(json, *texte);
    return json;
  });

  table.remplacer_corps("note_copier", [s, id_de](Application& app, const Valeur& args) -> ReponseCommande {
    auto texte = lire_texte_note(app, *s, id_de(args));
    if (!texte) return noyau::Erreur{texte.message()};
    if (auto copie = moteurs::copier_presse_papier(*texte, *s->presse_papiers); !copie)
      return noyau::Erreur{copie.message()};
    return std::string("null");
  });

  table.remplacer_corps("choisir_dossier_notes", [s](Application& app, const Valeur&) -> ReponseCommande {
    // The dialog belongs to the main thread; the page has its answer at once.
    app.boucle().poster([s, &app] {
      // Runs later, on the main thread: the task holds the services itself but `app` only by
      // reference, as does the dialog's callback, so `app` must outlive both. The choice is
      // reported by the event, not by this command's answer.
      if (s->dialogue == nullptr) return;
      s->dialogue->choisir_dossier([&app](std::optional<std::string> choix) { dossier_notes_choisi(app, choix); });
    });
    return std::string("null");
  });

  table.remplacer_corps("note_en_publication", [s](Application& app, const Valeur& args) -> ReponseCommande {
    // Returns once the model has answered and the result is stored. The page receives only success
    // or the reason of failure, not the text.
    auto fait = rediger_publication(app, *s, noyau::json::lire_texte(argument(args, "id")),
                                    noyau::json::lire_texte(argument(args, "style")));
    if (!fait) return noyau::Erreur{fait.message()};
    return std::string("null");
  });
}

}  // namespace app

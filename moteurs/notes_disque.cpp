/*
 * Keeps a voice note as a folder on disk and turns its audio into text piece by piece. Recording,
 * import and resumption all fill one NoteOuverte: audio joins a pending queue as 16 kHz mono,
 * pieces leave the front of that queue for the transcription function, and the answers grow
 * note.txt and note.srt. Finishing drains the queue, then writes the card, the derived copies and
 * the final folder name, in that order. Deletion goes by file name and type, so that content
 * foreign to the note is kept.
 */
#include "moteurs/notes_disque.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "moteurs/notes_carte.h"
#include "moteurs/notes_sous_titres.h"
#include "noyau/ecoute.h"
#include "noyau/fichiers.h"
#include "noyau/remplacements.h"
#include "noyau/texte.h"

namespace moteurs {

namespace fs = std::filesystem;
namespace tx = noyau::texte;
using noyau::EntreeNote;
using noyau::Erreur;
using noyau::Fiche;
using noyau::Resultat;

namespace {

const std::string impossible_a_enregistrer = "note impossible à enregistrer : ";

// A path component as text, ill-formed UTF-8 shown as U+FFFD.
std::string nom_lisible(const fs::path& p) { return tx::vers_utf8(tx::vers_u32(p.filename().string())); }

// Writes the whole file through the shared durable sequence (temporary
// neighbour, fsync, rename, fsync of the folder), so that a reader never
// sees half of it and a power cut leaves the old content or the new one.
// Default permissions of new files. The failure is the system's text.
Resultat<void> ecrire_entier(const fs::path& chemin, std::string_view octets) {
  if (auto echec = noyau::ecrire_fichier_entier(chemin, octets, std::nullopt)) return Erreur{echec->raison()};
  return {};
}

// Flushes a file the note wrote piece by piece to the disk; errors ignored
// (what was written stays, and nothing more can be done for it).
void mettre_sur_disque(const fs::path& chemin) {
  auto fd = noyau::ouvrir_fichier_ordinaire(chemin);
  if (!fd) return;
  (void)::fsync(*fd);
  ::close(*fd);
}

bool a_alphanumerique(std::string_view s) {
  for (char32_t c : tx::vers_u32(s))
    if (tx::est_alphanumerique(c)) return true;
  return false;
}

}  // namespace

Resultat<std::vector<Segment>> transcrire_segments_note(const ContexteNote& contexte,
                                                        std::span<const float> echantillons) {
  if (!contexte.moteur) return Erreur{"transcription impossible : moteur absent"};
  auto segments = transcrire_segments(*contexte.moteur, echantillons, contexte.langue, contexte.lexique);
  if (!segments) return segments;
  // The rules see one segment at a time: a phrase split between two segments is not matched.
  for (Segment& s : *segments) s.texte = noyau::appliquer_remplacements(s.texte, contexte.remplacements);
  return segments;
}

// --- the note's folder ---------------------------------------------------------------------

bool est_fichier_de_note(std::string_view nom) {
  static constexpr std::string_view noms[] = {"note.wav",    "note.txt",   "note.srt",   "note.json",
                                              "note.vtt",    "note.md",    "note.lrc",   "note.m4a",
                                              marque_import, marque_echec, marque_export};
  auto parmi = [](std::string_view n) { return std::find(std::begin(noms), std::end(noms), n) != std::end(noms); };
  if (parmi(nom)) return true;
  // A temporary name counts only when the file it stands for is itself one of the note's, so that
  // what an interrupted write left behind does not keep the folder from being removed.
  const auto cible = noyau::cible_temporaire(nom);
  return cible && parmi(*cible);
}

namespace {

// The names in the folder when every one is a file of the note, as a
// regular file; none otherwise, or when the folder cannot be read.
std::optional<std::vector<fs::path>> fichiers_de_la_note(const fs::path& dossier) {
  std::error_code e;
  // symlink_status does not follow links: a link to a folder is not a directory here and gives
  // nothing. The same call on each entry below refuses a link even when it bears a note's file
  // name.
  if (!fs::is_directory(fs::symlink_status(dossier, e))) return std::nullopt;
  std::vector<fs::path> fichiers;
  for (fs::directory_iterator it(dossier, e), fin; it != fin; it.increment(e)) {
    if (e) return std::nullopt;
    std::error_code f;
    if (!est_fichier_de_note(it->path().filename().string()) || !fs::is_regular_file(fs::symlink_status(it->path(), f)))
      return std::nullopt;
    fichiers.push_back(it->path());
  }
  // An iterator that meets an error becomes the end iterator, so the loop stops as if the folder
  // had been read through. This test tells a failed listing from a complete one; without it a
  // partial list would pass for the whole folder.
  if (e) return std::nullopt;
  return fichiers;
}

}  // namespace

bool ne_tient_que_la_note(const fs::path& dossier) { return fichiers_de_la_note(dossier).has_value(); }

bool retirer_dossier_note(const fs::path& dossier) {
  // The whole folder is checked before the first removal, so a foreign entry leaves every file in
  // place. Errors on single files are not looked at: a file that stays makes rmdir fail, and the
  // answer is then false.
  const auto fichiers = fichiers_de_la_note(dossier);
  if (!fichiers) return false;
  std::error_code e;
  for (const fs::path& f : *fichiers) fs::remove(f, e);
  // Anything put there meanwhile keeps the folder.
  return ::rmdir(dossier.c_str()) == 0;
}

Resultat<std::vector<std::string>> supprimer_note(const fs::path& dossier,
                                                  const std::function<bool(std::string_view)>& aussi) {
  std::error_code e;
  const fs::file_status etat = fs::symlink_status(dossier, e);
  if (e) return Erreur{e.message()};
  if (fs::is_symlink(etat)) {
    // fs::remove answers false without an error code when the name is already gone, which is no
    // failure here. Only false with a code set is one; the removal of the files below uses the
    // same test.
    if (!fs::remove(dossier, e) && e) return Erreur{e.message()};
    return std::vector<std::string>{};
  }
  std::vector<std::string> gardes;
  // Names are sorted into two lists before anything is deleted, so a folder that cannot be read to
  // its end loses nothing.
  std::vector<fs::path> siens;
  for (fs::directory_iterator it(dossier, e), fin; !e && it != fin; it.increment(e)) {
    const std::string nom = it->path().filename().string();
    std::error_code f;
    const bool fichier = fs::is_regular_file(fs::symlink_status(it->path(), f));
    if (fichier && (est_fichier_de_note(nom) || (aussi && aussi(nom)))) siens.push_back(it->path());
    else gardes.push_back(nom);
  }
  if (e) return Erreur{e.message()};
  for (const fs::path& f : siens)
    if (!fs::remove(f, e) && e) return Erreur{e.message()};
  std::sort(gardes.begin(), gardes.end());
  if (!gardes.empty()) return gardes;
  // Anything put there meanwhile keeps the folder, and is named.
  if (::rmdir(dossier.c_str()) == 0) return gardes;
  // errno is copied at once, since later calls may change it. POSIX lets rmdir report a folder
  // that is not empty with either ENOTEMPTY or EEXIST; both lead to the second listing, which
  // starts from an empty `gardes` and so names just the newcomers.
  const int code = errno;
  if (code != ENOTEMPTY && code != EEXIST) return Erreur{std::error_code(code, std::generic_category()).message()};
  for (fs::directory_iterator it(dossier, e), fin; !e && it != fin; it.increment(e))
    gardes.push_back(it->path().filename().string());
  std::sort(gardes.begin(), gardes.end());
  return gardes;
}

// --- recording ----------------------------------------------------------------------------

Resultat<NoteOuverte> ouvrir_note(const fs::path& dossier_notes, std::string_view nom, std::uint16_t canaux,
                                  std::uint32_t frequence, const std::optional<fs::path>& import) {
  // The voice's header derives its byte rate from the rate.
  if (frequence == 0) return Erreur{impossible_a_enregistrer + "fréquence d'échantillonnage nulle"};
  std::error_code ec;
  fs::create_directories(dossier_notes, ec);
  if (ec) return Erreur{"dossier des notes inaccessible : " + ec.message()};

  std::optional<fs::path> dossier;
  // mkdir both tests and creates in one step, so two runs asking for the same name cannot be given
  // the same folder. If "2026-03-01 09h15" exists, the next try is "2026-03-01 09h15 (2)". Any
  // failure moves on to the next number, not just a clash, so a refused permission ends in the
  // same error after 99 tries.
  for (int n = 1; n <= 99 && !dossier; ++n) {
    std::string essai(nom);
    if (n > 1) essai += " (" + std::to_string(n) + ")";
    fs::path chemin = dossier_notes / essai;
    if (::mkdir(chemin.c_str(), 0777) == 0) dossier = std::move(chemin);
  }
  if (!dossier) return Erreur{"dossier de la note impossible à créer"};
  // Before the voice: no instant when the folder holds part of a file's
  // audio and does not say so.
  if (import)
    if (auto echec = noyau::ecrire_fichier_entier(*dossier / marque_import, import->string(), std::nullopt)) {
      fs::remove(*dossier, ec);
      return Erreur{impossible_a_enregistrer + echec->raison()};
    }

  NoteOuverte note;
  note.dossier_notes = dossier_notes;
  note.dossier_note = *dossier;
  note.nom_dossier = dossier->has_filename() ? nom_lisible(*dossier) : std::string(nom);
  auto wav = EcrivainWav::creer(*dossier / "note.wav", frequence);
  if (!wav) {
    if (import) fs::remove(*dossier / marque_import, ec);
    return Erreur{impossible_a_enregistrer + wav.message()};
  }
  note.wav.emplace(std::move(*wav));
  note.frequence = frequence;
  // ajouter_audio_note steps through the block by this count and divides by it: with 0 its loop
  // would not advance.
  note.canaux = canaux == 0 ? 1 : canaux;
  note.voix_en_cours = std::make_unique<noyau::FichierEnCours>(*dossier / "note.wav");
  return note;
}

void ajouter_audio_note(NoteOuverte& note, std::span<const float> bloc) {
  if (bloc.empty()) return;
  const std::size_t c = note.canaux;
  if (note.wav) {
    for (std::size_t i = 0; i < bloc.size(); i += c) {
      // A block may end within a frame; the mean is then taken over the samples that are there,
      // hence the division by `fin - i` and not by the channel count.
      const std::size_t fin = std::min(i + c, bloc.size());
      float somme = 0.0f;
      for (std::size_t j = i; j < fin; ++j) somme += bloc[j];
      float v = somme / static_cast<float>(fin - i);
      // NaN is tested first because std::clamp lets it through, and converting it to an integer is
      // undefined. The clamp keeps the product within 16 bits: a frame of 0.5 and 1.0 has mean
      // 0.75 and is written as 24575.
      v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
      note.wav->ecrire(static_cast<std::int16_t>(v * 32767.0f));
    }
    note.wav->mettre_a_jour();
  }
  // Frames at the capture rate, not 16 kHz samples: terminer_note divides them by that rate to get
  // the duration. A stereo block of 96000 samples at 48 kHz adds 48000 frames, one second. They
  // are counted even when there is no writer, as in a resumed note.
  note.trames += bloc.size() / c;
  const std::vector<float> mono = vers_mono_16k(bloc, note.canaux, note.frequence);
  note.a_transcrire.insert(note.a_transcrire.end(), mono.begin(), mono.end());
}

Resultat<void> transcrire_morceau_note(NoteOuverte& note, std::size_t n, const ContexteNote& contexte,
                                       const FonctionTranscription& fonction) {
  n = std::min(n, note.a_transcrire.size());
  const std::vector<float> morceau(note.a_transcrire.begin(),
                                   note.a_transcrire.begin() + static_cast<std::ptrdiff_t>(n));
  note.a_transcrire.erase(note.a_transcrire.begin(), note.a_transcrire.begin() + static_cast<std::ptrdiff_t>(n));
  // The position moves on before the silence test and before anything that can fail, so a silent
  // or failed piece still takes up its time and the cues of later pieces stay in step with the
  // voice.
  const std::uint64_t depart = note.echantillons_transcrits;
  note.echantillons_transcrits += n;

  if (!noyau::parole_presente(morceau)) return {};
  auto segments = fonction(contexte, morceau);
  if (!segments) return Erreur{segments.message()};

  // The function's times start at the piece, the note's at its first sample. At 16 kHz, a piece of
  // 80000 samples taken after 160000 others has an offset of 10000 ms and a length of 5000 ms.
  // Multiplying before dividing keeps the milliseconds.
  const auto decalage = static_cast<std::int64_t>(depart * 1000 / frequence_moteur);
  const auto longueur = static_cast<std::int64_t>(n * 1000 / frequence_moteur);
  std::vector<Segment> gardes;
  for (const Segment& s : *segments) {
    std::string texte = noyau::filtrer_transcription(s.texte);
    // A segment with no letter or digit left, such as a lone "...", gives neither text nor cue.
    if (!a_alphanumerique(texte)) continue;
    const std::int64_t debut = std::clamp<std::int64_t>(s.debut, 0, longueur);
    const std::int64_t fin = std::clamp<std::int64_t>(s.fin, 0, longueur);
    // Each cue lasts at least 1 ms, even when clamping brings both ends together or the end comes
    // before the start. With the offset of 10000 and length of 5000 above, a segment from 5000 to
    // 5200 becomes 15000 to 15001.
    gardes.push_back(Segment{std::move(texte), decalage + debut, decalage + std::max(fin, debut + 1)});
  }
  if (gardes.empty()) return {};

  std::string ajout;
  for (const Segment& s : gardes) {
    if (!ajout.empty()) ajout += ' ';
    ajout += tx::rogner(s.texte);
  }
  if (!note.texte.empty()) note.texte += ' ';
  note.texte += ajout;
  // The file is replaced whole from `note.texte`, which has already grown. If this write fails,
  // the text stays in memory and goes out with the next piece that is written.
  if (auto r = ecrire_entier(note.dossier_note / "note.txt", note.texte); !r)
    return Erreur{impossible_a_enregistrer + r.message()};

  std::uint64_t nombre = 0;
  const std::string srt = cues_srt(gardes, note.sous_titres_ecrits + 1, &nombre);
  const fs::path chemin_srt = note.dossier_note / "note.srt";
  const int fd = ::open(chemin_srt.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return Erreur{impossible_a_enregistrer + std::strerror(errno)};
  // The test is made on the open descriptor, not on the path, so the file checked is the file
  // written. O_NONBLOCK and O_NOCTTY let the open come back from a FIFO or a terminal under this
  // name without waiting or adopting it, and the entry is refused here.
  if (struct stat etat{}; ::fstat(fd, &etat) != 0 || !S_ISREG(etat.st_mode)) {
    ::close(fd);
    return Erreur{impossible_a_enregistrer + std::string(noyau::pas_un_fichier_ordinaire)};
  }
  // After a cue a full disk cut, its own cues: never run into it.
  int erreur = noyau::ajouter_a_la_suite(fd, srt, fin_de_cue);
  // close can report a write error that came late; it counts only when the append itself gave
  // none, so the first cause is the one told.
  if (::close(fd) != 0 && erreur == 0) erreur = errno;
  if (erreur != 0) return Erreur{impossible_a_enregistrer + std::strerror(erreur)};
  // Moves on only after a clean append and close, so a failed piece uses up no cue numbers.
  note.sous_titres_ecrits += nombre;
  return {};
}

// --- completion ---------------------------------------------------------------------------

Resultat<EntreeNote> terminer_note(NoteOuverte note, const ContexteNote& contexte,
                                   const FonctionTranscription& fonction, std::string_view cree,
                                   std::string_view langue) {
  std::optional<std::string> erreur;
  // Full windows are cut at the point found, or whole when there is none, until less than a window
  // is left; that remainder goes as the last piece. The first error ends the loop and leaves the
  // rest of the queue untranscribed, but it is kept aside, since the text already obtained may
  // still make a note.
  while (!note.a_transcrire.empty()) {
    std::size_t n = note.a_transcrire.size();
    const bool dernier = n < noyau::echantillons_avant_coupe;
    if (!dernier) {
      const std::span<const float> tete(note.a_transcrire.data(), noyau::echantillons_avant_coupe);
      n = noyau::point_de_coupe(tete).value_or(noyau::echantillons_avant_coupe);
    }
    if (auto r = transcrire_morceau_note(note, n, contexte, fonction); !r) {
      erreur = r.message();
      break;
    }
    if (dernier) break;
  }
  // The voice and the subtitles reach the disk before the card that lists
  // the note is written.
  if (note.wav) note.wav->terminer();
  note.wav.reset();
  mettre_sur_disque(note.dossier_note / "note.srt");

  std::error_code ec;
  // Text alone decides the outcome. Without it the folder goes, voice included, unless it holds
  // something foreign, and the caller gets the piece's error. With it the note is completed and an
  // earlier piece error is not reported.
  if (tx::rogner(note.texte).empty()) {
    (void)retirer_dossier_note(note.dossier_note);
    return Erreur{erreur.value_or("rien entendu")};
  }

  Fiche fiche;
  fiche.cree = std::string(cree);
  const std::uint32_t frequence = note.frequence == 0 ? 1 : note.frequence;
  // The division is done in double because a float holds whole numbers exactly only up to
  // 16777216, which is under six minutes of frames at 48 kHz.
  fiche.duree_s = static_cast<float>(static_cast<double>(note.trames) / frequence);
  fiche.titre = titre_note(note.texte);
  fiche.langue = std::string(langue);
  fiche.mots = mots_de(tx::vers_u32(note.texte)).size();
  // The card is the one file here whose failure is returned. It is written before the import mark
  // is removed, so a run cut off between the two leaves both, never a folder with neither. The
  // .vtt and .md files below are copies whose write errors are dropped.
  if (auto r = ecrire_entier(note.dossier_note / "note.json", noyau::fiche_en_json(fiche)); !r)
    return Erreur{impossible_a_enregistrer + r.message()};
  // An imported note is whole once it has its card.
  fs::remove(note.dossier_note / marque_import, ec);

  // The cues are read back from disk because the note keeps only their number in memory. If they
  // are missing or unreadable, no note.vtt is written and the note is still completed.
  if (auto srt = lire_sous_titres(note.dossier_note / "note.srt"); srt && *srt)
    (void)ecrire_entier(note.dossier_note / "note.vtt", noyau::vtt_depuis_srt(**srt));
  (void)ecrire_entier(note.dossier_note / "note.md", markdown_note(fiche, note.texte));

  const std::string suffixe = suffixe_dossier(fiche.titre);
  const fs::path nouveau = note.dossier_notes /
                           (suffixe.empty() ? note.nom_dossier : note.nom_dossier + " - " + suffixe);
  if (nouveau != note.dossier_note && !fs::exists(nouveau, ec)) {
    // Never over something that appeared there meanwhile.
    if (::renameat2(AT_FDCWD, note.dossier_note.c_str(), AT_FDCWD, nouveau.c_str(), RENAME_NOREPLACE) == 0) {
      // Changed only after a rename that worked. When the name is taken or the rename is refused,
      // the note keeps its first name, and the entry's id below still matches the folder on disk.
      note.dossier_note = nouveau;
      mettre_sur_disque(note.dossier_notes);
    }
  }

  EntreeNote entree;
  entree.id = note.dossier_note.has_filename() ? nom_lisible(note.dossier_note) : std::string();
  entree.fiche = std::move(fiche);
  entree.extrait = tx::debut(note.texte, noyau::longueur_extrait);
  return entree;
}

Resultat<EntreeNote> reprendre_note(const fs::path& dossier_note, const ContexteNote& contexte,
                                    const FonctionTranscription& fonction, std::string_view cree,
                                    std::string_view langue) {
  const fs::path voix = dossier_note / "note.wav";
  // The lock is taken before the voice is opened and before the old text is removed, so a note
  // still being made elsewhere is not touched. It then moves into the NoteOuverte and stays held
  // through terminer_note.
  auto verrou = std::make_unique<noyau::FichierEnCours>(voix, true);
  if (!verrou->ouvert()) return Erreur{std::string(note_en_cours_ailleurs)};
  const std::string illisible = "fichier audio illisible : ";
  auto lecteur = LecteurWav::ouvrir(voix);
  if (!lecteur) return Erreur{illisible + lecteur.message()};
  // A voice is only ever written mono, 16-bit, at a capture's or an
  // imported file's rate (the reader refuses any other rate): a header
  // claiming another layout is no voice of ours, and nothing is sized or
  // converted by what it claims.
  const FormatWav format = lecteur->format();
  if (format.etiquette != 1 || format.canaux != 1 || format.bits != 16 || format.octets != 2)
    return Erreur{illisible + "not the layout of a note's voice (" + std::to_string(format.canaux) + " channels, " +
                  std::to_string(format.bits) + " bits, " + std::to_string(format.frequence) + " Hz)"};

  // `wav` is left empty on purpose: ajouter_audio_note then counts frames and fills the queue
  // without writing, so the voice being read is not rewritten. The cue counter and the transcribed
  // position start again from 0.
  NoteOuverte note;
  note.dossier_notes = dossier_note.parent_path();
  note.dossier_note = dossier_note;
  note.nom_dossier = dossier_note.has_filename() ? nom_lisible(dossier_note) : std::string();
  note.frequence = format.frequence;
  note.canaux = 1;
  note.voix_en_cours = std::move(verrou);
  // The pieces written while it recorded are made again with the rest.
  std::error_code ec;
  fs::remove(dossier_note / "note.txt", ec);
  // note.srt is only ever appended to, so cues left from the earlier run would stand before the
  // new ones, which are numbered from 1 again.
  fs::remove(dossier_note / "note.srt", ec);

  // One second of audio a block, pieces cut as the recording cuts them; the
  // block grows with the samples actually read. A voice cut short by the end
  // of the run is read up to where it stops.
  const std::size_t par_bloc = note.frequence;
  std::vector<float> bloc;
  std::vector<float> lu(std::min<std::size_t>(65536, par_bloc));
  auto verser = [&]() -> Resultat<void> {
    ajouter_audio_note(note, bloc);
    bloc.clear();
    // A piece is cut only when a full window is pending, and several may go in one call. What is
    // left waits for the next block.
    while (note.a_transcrire.size() >= noyau::echantillons_avant_coupe) {
      const std::span<const float> tete(note.a_transcrire.data(), noyau::echantillons_avant_coupe);
      const std::size_t coupe = noyau::point_de_coupe(tete).value_or(noyau::echantillons_avant_coupe);
      if (auto r = transcrire_morceau_note(note, coupe, contexte, fonction); !r) return r;
    }
    return {};
  };
  for (;;) {
    // Asking for no more than the room left makes the block end exactly at `par_bloc`, which the
    // equality test below relies on. At 96 kHz, full reads bring 65536 samples, then 30464.
    auto n = lecteur->lire(std::span<float>(lu.data(), std::min(lu.size(), par_bloc - bloc.size())));
    if (!n || *n == 0) break;
    bloc.insert(bloc.end(), lu.begin(), lu.begin() + static_cast<std::ptrdiff_t>(*n));
    if (bloc.size() == par_bloc)
      if (auto r = verser(); !r) return Erreur{r.message()};
  }
  if (!bloc.empty())
    if (auto r = verser(); !r) return Erreur{r.message()};
  // The remainder is transcribed here rather than left to terminer_note because of what an error
  // does: here it returns with the folder and voice kept, while terminer_note removes a note that
  // has no text. After this the queue is empty, so terminer_note has no piece left to fail on.
  if (auto r = transcrire_morceau_note(note, note.a_transcrire.size(), contexte, fonction); !r)
    return Erreur{r.message()};
  return terminer_note(std::move(note), contexte, fonction, cree, langue);
}

// --- import -------------------------------------------------------------------------------

Resultat<EntreeNote> importer_wav_en_note(const fs::path& dossier_notes, std::string_view nom, const fs::path& wav,
                                          const ContexteNote& contexte, const FonctionTranscription& fonction,
                                          std::string_view cree, std::string_view langue, const fs::path& origine) {
  const std::string illisible = "fichier audio illisible : ";
  auto lecteur = LecteurWav::ouvrir(wav);
  if (!lecteur) return Erreur{illisible + lecteur.message()};
  const FormatWav format = lecteur->format();
  auto ouverte = ouvrir_note(dossier_notes, nom, format.canaux, format.frequence, origine.empty() ? wav : origine);
  if (!ouverte) return Erreur{ouverte.message()};
  NoteOuverte note = std::move(*ouverte);

  // For failures once the folder exists. The writer is let go before its file is removed, and the
  // folder is deleted only if it holds nothing but the note's files.
  auto abandonner = [&](std::string message) -> Resultat<EntreeNote> {
    note.wav.reset();
    (void)retirer_dossier_note(note.dossier_note);
    return Erreur{std::move(message)};
  };
  auto verser = [&](std::vector<float>& bloc) -> Resultat<void> {
    ajouter_audio_note(note, bloc);
    bloc.clear();
    for (;;) {
      // Unlike a resumed note, an import does not wait for a full window: a piece goes as soon as
      // a cut is found in what is pending, looking no further than one window. Audio with no cut
      // yet waits for the next block, or for terminer_note after the last.
      const std::size_t vu = std::min(note.a_transcrire.size(), noyau::echantillons_avant_coupe);
      const auto coupe = noyau::point_de_coupe(std::span<const float>(note.a_transcrire.data(), vu));
      if (!coupe) return {};
      if (auto r = transcrire_morceau_note(note, *coupe, contexte, fonction); !r) return r;
    }
  };

  // One second of audio a block. The block grows with the data actually
  // read, never with what the header claims.
  const std::uint64_t par_bloc = static_cast<std::uint64_t>(format.frequence) * format.canaux;
  std::vector<float> bloc;
  std::vector<float> lu(65536);
  for (;;) {
    const std::size_t voulu = static_cast<std::size_t>(std::min<std::uint64_t>(lu.size(), par_bloc - bloc.size()));
    auto n = lecteur->lire(std::span<float>(lu.data(), voulu));
    // A read error gives up the import, where reprendre_note treats it as the end of the voice: a
    // part of the chosen file must not pass for the whole of it.
    if (!n) return abandonner(illisible + n.message());
    if (*n == 0) break;
    bloc.insert(bloc.end(), lu.begin(), lu.begin() + static_cast<std::ptrdiff_t>(*n));
    if (bloc.size() == par_bloc)
      if (auto r = verser(bloc); !r) return abandonner(r.message());
  }
  if (!bloc.empty())
    if (auto r = verser(bloc); !r) return abandonner(r.message());
  return terminer_note(std::move(note), contexte, fonction, cree, langue);
}

Resultat<EntreeNote> importer_wav_en_note(const fs::path& dossier_notes, std::string_view nom, const fs::path& wav,
                                          const ContexteNote& contexte, std::string_view cree, std::string_view langue,
                                          const fs::path& origine) {
  return importer_wav_en_note(dossier_notes, nom, wav, contexte, &transcrire_segments_note, cree, langue, origine);
}

}  // namespace moteurs

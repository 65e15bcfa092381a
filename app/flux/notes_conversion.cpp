#include "app/flux/notes_conversion.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>

#include "app/flux/notes_noms.h"
#include "noyau/audio.h"
#include "noyau/fichiers.h"
#include "plateforme/disque.h"
#include "plateforme/processus.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DUREE_IMPOSSIBLE = "fichier audio illisible : durée impossible pour la taille du fichier";
// The converter's demuxers for the file dialog's extensions (wav, m4a, mp3,
// aiff, aif, caf, mp4, mov, flac); "mov" is the one of m4a and mp4 too.
constexpr const char* FORMATS_CONVERTIS = "wav,mp3,aiff,caf,mov,flac";

// The room a conversion leaves on the data folder's disk, so that the
// settings, the history and the notes can still be saved: the larger of
// 200 MB and 5 % of the disk.
bool disque_presque_plein(plateforme::Disque* disque, const fs::path& dossier) {
  if (!disque) return false;
  const auto e = disque->espace(dossier);
  return e && e->libre < std::max<std::uint64_t>(200'000'000, e->total / 20);
}

// Reads the converter's progress report ("key=value" lines): a piece is
// progress only when the output time ("out_time_us") moved on, so that a
// converter that reports without converting (an endless input that never
// decodes) is not taken as busy.
class SuiviConversion {
 public:
  // The output time reached so far.
  std::int64_t temps_us() const { return temps_.value_or(0); }
  bool avance(std::string_view morceau) {
    bool avance = false;
    for (char c : morceau) {
      if (c != '\n') {
        if (ligne_.size() < 256) ligne_ += c;
        continue;
      }
      constexpr std::string_view cle = "out_time_us=";
      if (ligne_.starts_with(cle)) {
        std::int64_t us = 0;
        const char* debut = ligne_.data() + cle.size();
        const auto [fin, erreur] = std::from_chars(debut, ligne_.data() + ligne_.size(), us);
        if (erreur == std::errc{} && fin != debut && (!temps_ || us > *temps_)) {
          temps_ = us;
          avance = true;
        }
      }
      ligne_.clear();
    }
    return avance;
  }

 private:
  std::string ligne_;
  std::optional<std::int64_t> temps_;
};

// The most the converter may write into its file, the bound it carries
// itself, which holds when no one watches it any more (our process killed):
// the sound the source's bytes can hold, as 16-bit samples at 16 kHz, a
// second more and room for a header. A file cut there is always longer than
// the check after the conversion lets through.
std::uint64_t taille_max_convertie(std::uint64_t taille_source) {
  constexpr std::uint64_t octets_par_seconde = 2 * 16000;
  const std::uint64_t secondes = std::min(taille_source / noyau::octets_par_seconde_min_audio + 1,
                                          std::numeric_limits<std::uint64_t>::max() / 2 / octets_par_seconde);
  return secondes * octets_par_seconde + 4096;
}

}  // namespace

noyau::Resultat<noyau::EntreeNote> convertir_et_importer(
    Application& app, const MoyensConversion& conversion, const fs::path& fichier,
    const std::optional<std::string>& extension, const fs::path& dossier_notes,
    const std::function<noyau::Resultat<noyau::EntreeNote>(const fs::path&)>& importer) {
  auto ouvert = noyau::ouvrir_fichier_ordinaire(fichier);
  if (!ouvert)
    return noyau::Erreur{ouvert.message() == noyau::pas_un_fichier_ordinaire
                             ? "fichier audio illisible : pas un fichier ordinaire"
                             : "fichier audio illisible : format non reconnu"};
  struct Fermeture {
    int fd;
    ~Fermeture() { ::close(fd); }
  } source{*ouvert};
  struct stat etat_source {};
  if (::fstat(source.fd, &etat_source) != 0) return noyau::Erreur{"fichier audio illisible : format non reconnu"};
  const auto taille_source = static_cast<std::uint64_t>(etat_source.st_size);

  const fs::path base = app.dossier_donnees().value_or(fs::temp_directory_path());
  std::error_code e;
  fs::create_directories(base, e);
  if (disque_presque_plein(conversion.disque->get(), base))
    return noyau::Erreur{"fichier audio non converti : disque plein"};
  // Locked while it is written and read, so that the start of another run
  // on the same data folder does not take it for a leftover.
  auto cree = noyau::FichierEnCours::creer_unique(base, DEBUT_CONVERTI, FIN_CONVERTI);
  if (!cree) return noyau::Erreur{"fichier audio non converti : " + cree.message()};
  const noyau::FichierEnCours en_cours = std::move(cree.valeur());
  const fs::path converti = en_cours.chemin();
  // Known to the exit, which removes it if the process ends first, and its
  // converter to the quit, which stops it.
  auto arret = std::make_shared<plateforme::Arret>();
  app.etat.fichier_converti.poser(converti);
  app.etat.arret_conversion.poser(arret);
  struct Retrait {
    Application& app;
    const fs::path& chemin;
    ~Retrait() {
      (void)app.etat.arret_conversion.echanger(nullptr);
      (void)app.etat.fichier_converti.echanger(std::nullopt);
      std::error_code e;
      fs::remove(chemin, e);
    }
  } retrait{app, converti};
  if (app.etat.sortie_demandee.load()) arret->arreter();

  // The converter reads the checked file as its descriptor 3 and writes
  // ours as its descriptor 4; "file:" keeps the names from being read as
  // anything but local files, and the protocol list keeps what the file
  // names (a playlist's entries) local too. Only the containers the file
  // dialog offers are read: no playlist, no concat list, nothing that waits
  // on more input. The progress report on standard output shows a long file
  // still converting; a conversion whose output time stands still for
  // `silence_conversion` is ended with its process group, and so is one
  // that would leave the disk nearly full or make more audio than its
  // file's bytes can hold.
  //
  // Those bounds hold only while we watch: the converter also dies with our
  // process (a kill -9, a crash, the out-of-memory killer would leave it
  // writing to the end of the file, the file still locked) and may make no
  // file larger than its source allows, a bound it is held to by the system
  // and asked to keep itself ("-fs"), that one a little further so that it
  // ends by itself first.
  const std::uint64_t taille_max = taille_max_convertie(taille_source);
  SuiviConversion suivi;
  bool disque_plein = false, trop_long = false;
  plateforme::OptionsProcessus options;
  options.silence_max = conversion.silence;
  options.descripteur_3 = source.fd;
  options.descripteur_4 = en_cours.descripteur();
  options.arret = arret;
  options.mourir_avec_nous = true;
  options.taille_max_fichier = taille_max + (1 << 20);
  options.suivre_sortie = [&](std::string_view morceau) {
    if (!suivi.avance(morceau)) return plateforme::Suite::rien;
    trop_long = !noyau::duree_audio_plausible(static_cast<double>(suivi.temps_us()) / 1e6, taille_source);
    if (!trop_long) disque_plein = disque_presque_plein(conversion.disque->get(), base);
    return trop_long || disque_plein ? plateforme::Suite::arreter : plateforme::Suite::progres;
  };
  const auto fin = plateforme::executer(*conversion.programme,
                                        {"-nostdin",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-nostats",
                                         "-progress",
                                         "pipe:1",
                                         "-protocol_whitelist",
                                         "file",
                                         "-format_whitelist",
                                         FORMATS_CONVERTIS,
                                         "-y",
                                         "-i",
                                         "file:/dev/fd/3",
                                         "-vn",
                                         "-ac",
                                         "1",
                                         "-ar",
                                         "16000",
                                         "-c:a",
                                         "pcm_s16le",
                                         "-fs",
                                         std::to_string(taille_max),
                                         "-f",
                                         "wav",
                                         "file:/dev/fd/4"},
                                        options);
  if (!fin.ok()) return noyau::Erreur{fin.message()};
  if (fin->interrompu) return noyau::Erreur{"fichier audio non converti : le programme se ferme"};
  if (disque_plein) return noyau::Erreur{"fichier audio non converti : disque plein"};
  if (trop_long) return noyau::Erreur{std::string(DUREE_IMPOSSIBLE)};
  if (fin->silence_depasse) return noyau::Erreur{"fichier audio illisible : conversion interrompue"};
  if (fin->signal == SIGXFSZ) return noyau::Erreur{std::string(DUREE_IMPOSSIBLE)};
  // A converter that left the file empty made no conversion either.
  struct stat etat_converti {};
  if (fin->statut != 0 || ::fstat(en_cours.descripteur(), &etat_converti) != 0 || etat_converti.st_size == 0) {
    // A converter that stopped on a full disk says so only on its errors.
    if (disque_presque_plein(conversion.disque->get(), base))
      return noyau::Erreur{"fichier audio non converti : disque plein"};
    return noyau::Erreur{"fichier audio illisible : format non reconnu"};
  }
  // The whole result is looked at again, whatever the report said: 16-bit
  // samples at 16 kHz behind a header.
  const double duree = static_cast<double>(etat_converti.st_size) / (2.0 * 16000.0);
  if (!noyau::duree_audio_plausible(duree, taille_source)) return noyau::Erreur{std::string(DUREE_IMPOSSIBLE)};
  auto importee = importer("/proc/self/fd/" + std::to_string(en_cours.descripteur()));
  // The chosen file becomes the note's voice under an audio name only, and
  // never over a file the note has (a converted "memo.WAV" keeps the
  // converted note.wav): a "reunion.json" would have taken the card's place,
  // a "reunion.txt" the text's. Otherwise, or when the copy fails, the note
  // keeps its note.wav.
  const auto voix = extension_voix(extension);
  if (importee.ok() && voix) {
    const fs::path dossier_note = dossier_notes / importee.valeur().id;
    if (!noyau::copier_fichier_nouveau(source.fd, dossier_note / ("note." + *voix)) && *voix != "wav")
      fs::remove(dossier_note / "note.wav", e);
  }
  return importee;
}

}  // namespace app

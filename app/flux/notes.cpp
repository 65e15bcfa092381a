#include "app/flux/notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/coeur/occupation.h"
#include "app/flux/annulation.h"
#include "app/flux/capture.h"
#include "app/flux/reglages_flux.h"
#include "moteurs/notes.h"
#include "moteurs/wav.h"
#include "noyau/audio.h"
#include "noyau/fichiers.h"
#include "noyau/langues.h"
#include "noyau/notes.h"
#include "noyau/texte.h"
#include "noyau/webhook.h"
#include "plateforme/disque.h"
#include "plateforme/processus.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr auto TIC_NOTE = std::chrono::milliseconds(250);
constexpr std::string_view FREQUENCE_IMPOSSIBLE =
    "fichier audio illisible : fréquence d'échantillonnage hors des limites (8 000 à 768 000 Hz)";
constexpr std::string_view DUREE_IMPOSSIBLE = "fichier audio illisible : durée impossible pour la taille du fichier";
// Each conversion's file has a name of its own, "transcription-en-cours-"
// then six letters or digits then ".wav": two sessions of one user
// converting at once never share one. The single name of earlier versions
// is still a leftover to remove.
constexpr std::string_view DEBUT_CONVERTI = "transcription-en-cours-";
constexpr std::string_view FIN_CONVERTI = ".wav";
constexpr std::string_view ANCIEN_CONVERTI = "transcription-en-cours.wav";
// In a recorded note's folder from its start until its M4A export has
// ended: a note that holds it with its card had its export cut by the end of
// a run. Imported notes never hold it: they get no M4A.
constexpr const char* MARQUE_EXPORT = "note.m4a.a-faire";
// In the folder of a note whose completion at a start failed, with the
// reason: it is not tried again at every start.
constexpr const char* MARQUE_ECHEC = "note.echec";
// The converter's demuxers for the file dialog's extensions (wav, m4a, mp3,
// aiff, aif, caf, mp4, mov, flac); "mov" is the one of m4a and mp4 too.
constexpr const char* FORMATS_CONVERTIS = "wav,mp3,aiff,caf,mov,flac";

// A language the model lacks is run with automatic detection, so that the
// note or the file is transcribed all the same.
// The chosen language when the model lacks it.
std::optional<std::string> langue_absente(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                          const std::shared_ptr<moteurs::Moteur>& moteur) {
  const std::string langue = noyau::code_langue_dictee(reglages.langue);
  if (langue == "auto" || langue_connue(moyens, moteur, langue)) return std::nullopt;
  return langue;
}

moteurs::ContexteNote contexte_note(const MoyensMoteur& moyens, const noyau::Reglages& reglages,
                                    std::shared_ptr<moteurs::Moteur> moteur) {
  std::string langue = noyau::code_langue_dictee(reglages.langue);
  if (langue_absente(moyens, reglages, moteur)) langue = "auto";
  return {std::move(moteur), std::move(langue), reglages.remplacements, reglages.lexique};
}

// A success's tray text, with the line naming a language the model lacked
// the first time it is shown.
std::string avec_avis_langue(Application& app, const MoyensIcone& icone, std::string texte,
                             const std::optional<std::string>& absente) {
  if (absente)
    if (auto avis = avis_langue_absente(app, icone, *absente)) texte += "\n" + *avis;
  return texte;
}

std::string date_locale(plateforme::Horloge::Date date, const char* format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(date);
  std::tm tm{};
  localtime_r(&t, &tm);
  char tampon[64];
  const std::size_t n = std::strftime(tampon, sizeof tampon, format, &tm);
  return std::string(tampon, n);
}

bool est_dossier(const fs::path& p) {
  std::error_code e;
  return fs::is_directory(p, e);
}

// The same path, written with or without "." and ".." pieces or a trailing
// separator.
bool meme_chemin(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

std::string remplacer_titre(const MoyensIcone& icone, const std::string& titre) {
  std::string modele = icone.traduire("Note enregistrée : {titre}");
  const noyau::PaireModele paire{"titre", titre};
  return noyau::remplir_modele(modele, std::span(&paire, 1));
}

// The unsigned decimal numbers among the pieces of a start time.
std::vector<std::uint64_t> nombres_du_temps(std::string_view temps) {
  std::vector<std::uint64_t> nombres;
  std::size_t debut = 0;
  for (std::size_t i = 0; i <= temps.size(); ++i) {
    if (i < temps.size() && temps[i] != ':' && temps[i] != ',') continue;
    std::string piece = noyau::texte::rogner(temps.substr(debut, i - debut));
    debut = i + 1;
    if (!piece.empty() && piece[0] == '+') piece.erase(0, 1);
    if (piece.empty() || piece.size() > 19) continue;
    bool chiffres = true;
    for (char c : piece) chiffres = chiffres && c >= '0' && c <= '9';
    if (chiffres) nombres.push_back(std::stoull(piece));
  }
  return nombres;
}

std::string deux_chiffres(std::uint64_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? "0" + s : s;
}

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

// Copies the whole file behind `fd` (from its start) to `vers`.
bool copier_descripteur(int fd, const fs::path& vers) {
  const int sortie = ::open(vers.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (sortie < 0) return false;
  char bloc[65536];
  off_t position = 0;
  bool ok = true;
  for (;;) {
    const ssize_t lu = ::pread(fd, bloc, sizeof bloc, position);
    if (lu < 0 && errno == EINTR) continue;
    if (lu <= 0) {
      ok = lu == 0;
      break;
    }
    position += lu;
    for (ssize_t ecrit = 0; ok && ecrit < lu;) {
      const ssize_t n = ::write(sortie, bloc + ecrit, static_cast<std::size_t>(lu - ecrit));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) ecrit += n;
    }
    if (!ok) break;
  }
  return ::close(sortie) == 0 && ok;
}

// Converts the chosen file to a 16 kHz mono WAV in the data folder and
// imports that. Only a regular file is read (a FIFO or a device could feed
// the converter without end), through the very descriptor that was checked;
// the converted file is a file of its own, which the converter writes and
// the import reads through our descriptor, never by its name. The
// conversion is ended when the disk nears full, when the quit asks, or once
// it makes more audio than the file's size can hold (a header claiming a
// tiny rate, hours of silence in a few bytes), and its file is removed
// whatever the outcome.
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
  SuiviConversion suivi;
  bool disque_plein = false, trop_long = false;
  plateforme::OptionsProcessus options;
  options.silence_max = conversion.silence;
  options.descripteur_3 = source.fd;
  options.descripteur_4 = en_cours.descripteur();
  options.arret = arret;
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
                                         "-f",
                                         "wav",
                                         "file:/dev/fd/4"},
                                        options);
  if (!fin.ok()) return noyau::Erreur{fin.message()};
  if (fin->interrompu) return noyau::Erreur{"fichier audio non converti : le programme se ferme"};
  if (disque_plein) return noyau::Erreur{"fichier audio non converti : disque plein"};
  if (trop_long) return noyau::Erreur{std::string(DUREE_IMPOSSIBLE)};
  if (fin->silence_depasse) return noyau::Erreur{"fichier audio illisible : conversion interrompue"};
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
  if (importee.ok() && extension) {
    const fs::path dossier_note = dossier_notes / importee.valeur().id;
    const fs::path copie = dossier_note / ("note." + *extension);
    if (copier_descripteur(source.fd, copie) && noyau::texte::minuscules(copie.filename().string()) != "note.wav")
      fs::remove(dossier_note / "note.wav", e);
  }
  return importee;
}

// Makes the note's M4A with its export mark held, so that another run's
// start does not make it too. The mark goes once the export has ended,
// unless a quit ended it (the helper killed with the program): the next
// start makes it then.
void exporter_note_marquee(Application& app, const MoyensAide& aide, const fs::path& dossier,
                           const std::string& titre) {
  const fs::path marque = dossier / MARQUE_EXPORT;
  const noyau::FichierEnCours tenue(marque, true);
  if (!tenue.ouvert()) return;
  if (!exporter_note_m4a(aide, dossier, titre) && app.etat.sortie_demandee.load()) return;
  std::error_code e;
  fs::remove(marque, e);
}

// What follows a saved note, but its sound: the tray's notice, the windows
// told, the webhook and the export.
void annoncer_note(Application& app, const Moyens& moyens, const noyau::EntreeNote& entree,
                   const std::optional<std::string>& absente) {
  const MoyensIcone& icone = moyens->icone;
  icone.afficher_etat("✎", avec_avis_langue(app, icone, remplacer_titre(icone, entree.fiche.titre), absente));
  app.emettre_evenement("notes-changees", "null");
  publier_note(app.dossier_donnees(), moyens->dossiers, entree, moyens->publier_webhook);
  const fs::path dossier = resoudre_dossier_notes(app.dossier_donnees(), moyens->dossiers) / entree.id;
  moyens->fils.lancer([&app, moyens, dossier, titre = entree.fiche.titre] {
    exporter_note_marquee(app, moyens->aide, dossier, titre);
  });
}

// Marks a recorded note's folder as owed its M4A.
void marquer_export(const fs::path& dossier) {
  const int fd = ::open((dossier / MARQUE_EXPORT).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0) ::close(fd);
}

bool chiffres(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The creation time for the card, from the name a note's folder has until
// the note ends ("2026-03-01 09h15", or "2026-03-01 09h15 (2)" after a
// clash): "2026-03-01T09:15:00". None for any other name.
std::optional<std::string> creation_du_nom(std::string_view nom) {
  if (nom.size() > 16) {
    const std::string_view suite = nom.substr(16);
    if (!suite.starts_with(" (") || !suite.ends_with(")") || suite.size() > 5 ||
        !chiffres(suite.substr(2, suite.size() - 3)) || suite[2] == '0')
      return std::nullopt;
    nom = nom.substr(0, 16);
  }
  if (nom.size() != 16 || nom[4] != '-' || nom[7] != '-' || nom[10] != ' ' || nom[13] != 'h') return std::nullopt;
  static constexpr std::pair<std::size_t, std::size_t> nombres[] = {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}};
  for (const auto& [debut, longueur] : nombres)
    if (!chiffres(nom.substr(debut, longueur))) return std::nullopt;
  return std::string(nom.substr(0, 10)) + "T" + std::string(nom.substr(11, 2)) + ":" + std::string(nom.substr(14, 2)) +
         ":00";
}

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

fs::path resoudre_dossier_notes(const std::optional<fs::path>& dossier_donnees, const MoyensDossiers& dossiers) {
  const std::string choisi = noyau::texte::rogner(reglages_du_flux(dossier_donnees).dossier_notes);
  if (!choisi.empty()) return fs::path(choisi);
  const auto maison = dossiers.maison();
  fs::path base;
  if (maison) {
    // The desktop's documents folder stands for "Documents", unless it is
    // not set (GLib then gives the home) or the notes are already kept in
    // ~/Documents and not there: saved notes never disappear from view.
    const fs::path documents = *maison / "Documents";
    base = documents;
    const std::optional<fs::path> bureau = dossiers.documents();
    if (bureau && !bureau->empty() && !meme_chemin(*bureau, *maison) && !meme_chemin(*bureau, documents)) {
      auto tient_des_notes = [](const fs::path& b) {
        return est_dossier(b / "Quillora") || est_dossier(b / "Corvinet");
      };
      if (tient_des_notes(*bureau) || !tient_des_notes(documents)) base = *bureau;
    }
  } else if (dossier_donnees) {
    base = *dossier_donnees;
  }
  if (est_dossier(base / "Corvinet") && !est_dossier(base / "Quillora")) return base / "Corvinet";
  return base / "Quillora";
}

std::size_t coupe_morceau_note(std::span<const float> en_attente) {
  // The scan never looks past the piece's own 28 s, however much is pending.
  const auto tete = en_attente.first(std::min(en_attente.size(), noyau::echantillons_avant_coupe));
  return noyau::point_de_coupe(tete).value_or(noyau::echantillons_avant_coupe);
}

std::string lrc_depuis_srt(std::string_view srt) {
  std::string lrc;
  std::size_t debut = 0;
  while (debut <= srt.size()) {
    std::size_t fin = srt.find("\n\n", debut);
    if (fin == std::string_view::npos) fin = srt.size();
    const auto bloc = srt.substr(debut, fin - debut);
    debut = fin + 2;

    const auto lignes = noyau::texte::lignes(bloc);
    std::size_t minutage = lignes.size();
    for (std::size_t i = 0; i < lignes.size(); ++i)
      if (lignes[i].find(" --> ") != std::string::npos) {
        minutage = i;
        break;
      }
    if (minutage == lignes.size()) continue;
    const auto nombres = nombres_du_temps(std::string_view(lignes[minutage]).substr(0, lignes[minutage].find(" --> ")));
    if (nombres.size() != 4) continue;
    std::string texte;
    for (std::size_t i = minutage + 1; i < lignes.size(); ++i) {
      const std::string l = noyau::texte::rogner(lignes[i]);
      if (l.empty()) continue;
      if (!texte.empty()) texte += ' ';
      texte += l;
    }
    if (texte.empty()) continue;
    lrc += "[" + deux_chiffres(nombres[0] * 60 + nombres[1]) + ":" + deux_chiffres(nombres[2]) + "." +
           deux_chiffres(nombres[3] / 10) + "]" + texte + "\n";
  }
  return lrc;
}

void publier_note(const std::optional<fs::path>& dossier_donnees, const MoyensDossiers& dossiers,
                  const noyau::EntreeNote& note, const std::function<void(std::string, std::string)>& publier) {
  const noyau::Reglages reglages = reglages_du_flux(dossier_donnees);
  if (noyau::texte::rogner(reglages.webhook_adresse).empty() || !publier) return;
  const fs::path dossier = resoudre_dossier_notes(dossier_donnees, dossiers) / note.id;
  const auto lire = [&dossier](const char* nom) {
    const auto lu = noyau::lire_texte_utf8(dossier / nom);
    return lu.ok() && lu.valeur() ? *lu.valeur() : std::string();
  };
  const noyau::Fiche& f = note.fiche;
  publier(reglages.webhook_adresse,
          noyau::charge_webhook_note(f.cree, f.titre, lire("note.txt"), f.duree_s, f.langue, lire("note.srt")));
}

bool exporter_note_m4a(const MoyensAide& aide, const fs::path& dossier, const std::string& titre) {
  const auto srt = noyau::lire_texte_utf8(dossier / "note.srt");
  if (!srt.ok() || !srt.valeur()) return false;
  const fs::path lrc = dossier / "note.lrc";
  if (!noyau::ecrire_fichier_prive(lrc, lrc_depuis_srt(*srt.valeur())).ok()) return false;
  return aide.incruster(dossier / "note.wav", lrc, titre, dossier / "note.m4a");
}

std::thread lancer_note(Application& app, const Moyens& moyens, std::shared_ptr<moteurs::Moteur> moteur) {
  auto canal = std::make_shared<CanalNote>();
  const std::uint64_t numero = app.etat.notes_lancees.fetch_add(1) + 1;
  app.etat.notes_en_vol.entrer();
  app.etat.note_en_cours.poser(EmetteurNote(numero, canal));
  app.etat.en_pause.store(false);
  armer_echap(app, moyens->echap);
  return std::thread(
      [&app, moyens, canal, numero, moteur = std::move(moteur)] { fil_note(app, moyens, canal, numero, moteur); });
}

bool demander_fin_note(Application& app, bool jeter) {
  auto emetteur = app.etat.note_en_cours.echanger(std::nullopt);
  if (!emetteur) return false;
  emetteur->envoyer(jeter);
  return true;
}

void fil_note(Application& app, Moyens moyens, std::shared_ptr<CanalNote> canal, std::uint64_t numero,
              std::shared_ptr<moteurs::Moteur> moteur) {
  const MoyensBureau& m = *moyens;
  enum class Issue { jetee, echouee, enregistree };
  Issue issue = Issue::echouee;
  std::string erreur;
  std::optional<noyau::EntreeNote> entree;
  std::optional<std::string> absente;

  {
    const noyau::Reglages reglages = reglages_du_flux(app.dossier_donnees());
    absente = langue_absente(m.moteur, reglages, moteur);
    const moteurs::ContexteNote contexte = contexte_note(m.moteur, reglages, std::move(moteur));
    const moteurs::FonctionTranscription transcrire = m.moteur.transcrire_note;
    auto ouverte = m.son.ouvrir_micro(reglages.micros);
    if (!ouverte.ok()) {
      erreur = ouverte.message();
    } else {
      moteurs::Capture& capture = ouverte.valeur();
      moteurs::attendre_premiers_echantillons(*capture.echantillons, *m.fils.horloge);
      const auto instant = m.fils.horloge->date();
      auto note = moteurs::ouvrir_note(resoudre_dossier_notes(app.dossier_donnees(), m.dossiers),
                                       date_locale(instant, "%Y-%m-%d %Hh%M"), capture.canaux, capture.frequence);
      if (!note.ok()) {
        capture.flux.reset();
        erreur = note.message();
      } else {
        marquer_export(note->dossier_note);
        m.son.partager_niveau(capture.niveau);
        m.son.jouer("Tink");
        m.icone.afficher_etat(m.icone.traduire("● NOTE"),
                              m.icone.traduire("Note en cours : la voix, le texte et les sous-titres s'enregistrent. "
                                               "Rappuyez sur le raccourci pour terminer, Échap pour jeter"));
        m.son.baisser_volume(reglages.baisser_son);
        // The strip and the ticks of a dictation's capture (pause, muted
        // microphone, live text).
        TicsEnregistrement tics(app, moyens);

        bool jeter = false;
        for (;;) {
          m.fils.horloge->dormir(TIC_NOTE);
          if (const auto message = recevoir_note(*canal)) {
            jeter = *message;
            break;
          }
          tics.tic(capture);
          moteurs::ajouter_audio_note(*note, moteurs::prendre_echantillons(capture));
          while (note->a_transcrire.size() >= noyau::echantillons_avant_coupe) {
            const std::size_t n = coupe_morceau_note(note->a_transcrire);
            if (!moteurs::transcrire_morceau_note(*note, n, contexte, transcrire).ok()) break;
          }
        }

        tics.fermer();
        moteurs::ajouter_audio_note(*note, moteurs::prendre_echantillons(capture));
        capture.flux.reset();
        m.son.partager_niveau(nullptr);
        m.son.retablir_volume();

        if (jeter) {
          const fs::path dossier = note->dossier_note;
          note->wav.reset();
          std::error_code e;
          fs::remove_all(dossier, e);
          issue = Issue::jetee;
        } else {
          m.son.jouer("Pop");
          m.icone.afficher_etat("…", m.icone.traduire("Fin de la note : dernières phrases en cours d'écriture"));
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

  // Common end. A newer note or dictation may already record: its channel,
  // pause flag, level and cancel shortcut stay as they are.
  app.etat.note_en_cours.avec([&](auto& slot) {
    if (slot && slot->numero() == numero) slot.reset();
  });
  canal.reset();
  if (app.etat.notes_lancees.load() == numero && !dictee_enregistre(app)) {
    app.etat.en_pause.store(false);
    m.son.partager_niveau(nullptr);
    relacher_echap(app, m.echap);
  }

  switch (issue) {
    case Issue::jetee:
      m.son.jouer("Bottle");
      m.icone.afficher_etat("✎", m.icone.traduire("Note annulée"));
      break;
    case Issue::echouee:
      m.son.jouer("Basso");
      m.icone.afficher_etat("⚠", m.icone.traduire(erreur));
      break;
    case Issue::enregistree:
      m.son.jouer("Glass");
      annoncer_note(app, moyens, *entree, absente);
      break;
  }
  // Its text and card are written: a quit waiting for it may go on.
  app.etat.notes_en_vol.sortir();
}

std::optional<std::string> extension_fichier(const fs::path& chemin) {
  const std::string nom = chemin.filename().string();
  const auto point = nom.rfind('.');
  if (point == std::string::npos || point == 0 || nom == ".." || point + 1 == nom.size()) return std::nullopt;
  return nom.substr(point + 1);
}

void fichier_audio_choisi(Application& app, const Moyens& moyens, const std::optional<std::string>& reponse) {
  if (!reponse || reponse->empty()) return;
  moyens->fils.lancer(
      [&app, moyens, fichier = fs::path(*reponse)] { fil_transcription_fichier(app, moyens, fichier); });
}

void retirer_restes(const std::optional<fs::path>& dossier_donnees, const MoyensDossiers& dossiers,
                    std::chrono::system_clock::time_point debut) {
  if (dossier_donnees)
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
      resoudre_dossier_notes(dossier_donnees, dossiers), debut,
      [](std::string_view nom) {
        const auto cible = noyau::cible_temporaire(nom);
        return cible && cible->starts_with("note.");
      },
      marques);
}

void reprendre_notes(Application& app, const Moyens& moyens, std::chrono::system_clock::time_point debut) {
  const fs::path dossier_notes = resoudre_dossier_notes(app.dossier_donnees(), moyens->dossiers);
  retirer_imports_interrompus(moyens, dossier_notes, debut);
  if (app.etat.sortie_demandee.load()) return;
  relancer_exports(app, moyens, dossier_notes, debut);
  auto moteur = app.etat.moteur.copie();
  if (!moteur) return;
  const auto inachevees = notes_inachevees(dossier_notes, debut);
  if (inachevees.empty()) return;
  const noyau::Reglages reglages = reglages_du_flux(app.dossier_donnees());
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

void fil_transcription_fichier(Application& app, Moyens moyens, const fs::path& fichier) {
  const MoyensBureau& m = *moyens;
  auto moteur = app.etat.moteur.copie();
  if (!moteur) {
    m.son.jouer("Basso");
    m.icone.afficher_etat("⚠", m.icone.traduire(texte_moteur_absent(app)));
    return;
  }
  {
    // The busy test and the flag are one step: no dictation or note can
    // start in between.
    std::lock_guard demarrages(app.etat.verrou_demarrages);
    if (app.etat.sortie_demandee.load() || occupe(app)) {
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
  m.icone.afficher_etat("…", m.icone.traduire("Transcription du fichier en cours"));

  const noyau::Reglages reglages = reglages_du_flux(app.dossier_donnees());
  const std::optional<std::string> absente = langue_absente(m.moteur, reglages, moteur);
  const moteurs::ContexteNote contexte = contexte_note(m.moteur, reglages, std::move(moteur));
  const moteurs::FonctionTranscription transcrire = m.moteur.transcrire_note;
  const auto instant = m.fils.horloge->date();
  const std::string nom = date_locale(instant, "%Y-%m-%d %Hh%M");
  const std::string cree = date_locale(instant, "%Y-%m-%dT%H:%M:%S");
  const fs::path dossier_notes = resoudre_dossier_notes(app.dossier_donnees(), m.dossiers);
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
    m.icone.afficher_etat("⚠", m.icone.traduire(issue->message()));
    return;
  }
  const noyau::EntreeNote& entree = issue->valeur();
  m.son.jouer("Glass");
  m.icone.afficher_etat("✎", avec_avis_langue(app, m.icone, remplacer_titre(m.icone, entree.fiche.titre), absente));
  publier_note(app.dossier_donnees(), m.dossiers, entree, m.publier_webhook);
  // Not a window that would show for an instant before the program ends.
  if (app.etat.sortie_demandee.load()) return;
  if (app.ouvrir_reglages) app.ouvrir_reglages();
  app.emettre_evenement("montrer-notes", "null");
}

}  // namespace app

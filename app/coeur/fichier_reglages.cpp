/*
 * Serves the settings from the last parse as long as the path and the stat fingerprint match, and
 * runs each change as load, callback, save. Readers share the kept parse under verrou_lecture_;
 * changes exclude one another under verrou_modification_ and load the file itself, not the kept
 * parse. Where both locks are held, the change lock is taken first.
 */
#include "app/coeur/fichier_reglages.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

namespace app {

namespace {

constexpr const char* SANS_DOSSIER = "dossier de données introuvable : ni XDG_DATA_HOME ni HOME";

}  // namespace

FichierReglages::FichierReglages(Dossier dossier) : dossier_(std::move(dossier)) {}

std::filesystem::path FichierReglages::chemin_dans(const std::filesystem::path& dossier_donnees) {
  return dossier_donnees / "reglages.json";
}

std::optional<std::filesystem::path> FichierReglages::chemin() const {
  auto dossier = dossier_();
  if (!dossier) return std::nullopt;
  return chemin_dans(*dossier);
}

std::optional<FichierReglages::Empreinte> FichierReglages::empreinte(const std::filesystem::path& chemin) {
  struct stat s {};
  if (::stat(chemin.c_str(), &s) != 0) {
    // A missing file is an answer too: existe stays false, so lus can keep its result and reuse it
    // until the file appears.
    if (errno == ENOENT || errno == ENOTDIR) return Empreinte{};
    return std::nullopt;
  }
  // Seconds and nanoseconds join in one number: 2 s and 5 ns give 2'000'000'005.
  return Empreinte{true, static_cast<std::uintmax_t>(s.st_ino), static_cast<std::uintmax_t>(s.st_size),
                   static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec};
}

noyau::Resultat<noyau::Reglages> FichierReglages::lus() const {
  const auto fichier = chemin();
  if (!fichier) return noyau::Erreur{SANS_DOSSIER};
  std::lock_guard verrou(verrou_lecture_);
  // Taken before the reading: a change made while the file is read is seen
  // by the next one.
  const auto avant = empreinte(*fichier);
  // The kept result may be an error, returned again without a new parse until the fingerprint
  // changes.
  if (avant && derniere_ && derniere_->chemin == *fichier && derniere_->empreinte == *avant) return derniere_->reglages;
  auto reglages = charger(*fichier);
  // Without a fingerprint the next reading has nothing to compare, so nothing is kept.
  if (avant) derniere_ = Lecture{*fichier, *avant, reglages};
  else derniere_.reset();
  return reglages;
}

noyau::Reglages FichierReglages::actuels() const {
  auto r = lus();
  return r ? std::move(r).valeur() : noyau::reglages_par_defaut();
}

noyau::Resultat<noyau::Reglages> FichierReglages::modifier(const std::function<bool(noyau::Reglages&)>& changer,
                                                           std::string_view refus_lecture) {
  const auto fichier = chemin();
  if (!fichier) return noyau::Erreur{SANS_DOSSIER};
  std::lock_guard verrou(verrou_modification_);
  auto reglages = charger(*fichier);
  if (!reglages) return noyau::Erreur{std::string(refus_lecture) + reglages.message()};
  // A false answer skips the save and leaves the kept parse in place.
  if (!changer(*reglages)) return reglages;
  auto ecrit = enregistrer(*reglages, *fichier);
  {
    // Whatever the save did, the next reading reads the file again.
    std::lock_guard lecture(verrou_lecture_);
    derniere_.reset();
  }
  if (!ecrit) return noyau::Erreur{ecrit.message()};
  return reglages;
}

}  // namespace app

// The application's settings: the file `reglages.json` of the data folder,
// its one path, its one reading and its changes. Every part of the
// application reads the settings through here at the moment it needs them,
// so that a change saved from the settings window applies to the next step
// at once; the file is parsed again only when a save went through here or
// the file changed on disk (its modification time, size or inode), so a
// reading at each tick of a recording costs a `stat`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "noyau/reglages.h"
#include "noyau/resultat.h"

namespace app {

class FichierReglages {
 public:
  using Dossier = std::function<std::optional<std::filesystem::path>()>;
  using Charger = std::function<noyau::Resultat<noyau::Reglages>(const std::filesystem::path&)>;
  using Enregistrer = std::function<noyau::Resultat<void>(const noyau::Reglages&, const std::filesystem::path&)>;

  // `dossier` gives the data folder (none without one).
  explicit FichierReglages(Dossier dossier);
  FichierReglages(const FichierReglages&) = delete;
  FichierReglages& operator=(const FichierReglages&) = delete;

  // The load and the save of the file; tests put doubles here before any
  // thread reads the settings.
  Charger charger = [](const std::filesystem::path& p) { return noyau::charger_reglages(p); };
  Enregistrer enregistrer = [](const noyau::Reglages& r, const std::filesystem::path& p) {
    return noyau::enregistrer_reglages(r, p);
  };

  // The settings file of a data folder.
  static std::filesystem::path chemin_dans(const std::filesystem::path& dossier_donnees);

  // The file; none without a data folder.
  std::optional<std::filesystem::path> chemin() const;

  // The file's settings: the defaults when it does not exist, the reader's
  // error when it cannot be read or there is no data folder.
  noyau::Resultat<noyau::Reglages> lus() const;
  // The settings now: the file's, or the defaults whatever went wrong.
  noyau::Reglages actuels() const;

  // Loads the file, lets `changer` change the settings and saves them when
  // it answers true, all under the lock of changes, so that a save never
  // undoes a change saved in between: the record saved (or loaded, when
  // nothing changed), or the failure: `refus_lecture` followed by the
  // reader's error when the file cannot be read (nothing is written then),
  // the writer's when the save failed.
  noyau::Resultat<noyau::Reglages> modifier(const std::function<bool(noyau::Reglages&)>& changer,
                                            std::string_view refus_lecture = {});

 private:
  struct Empreinte {
    bool existe = false;
    std::uintmax_t inode = 0;
    std::uintmax_t taille = 0;
    std::int64_t modifie_ns = 0;
    bool operator==(const Empreinte&) const = default;
  };
  // What `stat` says of the file; none when it cannot say.
  static std::optional<Empreinte> empreinte(const std::filesystem::path& chemin);

  struct Lecture {
    std::filesystem::path chemin;
    Empreinte empreinte;
    noyau::Resultat<noyau::Reglages> reglages;
  };

  Dossier dossier_;
  // Held from a change's load to its save, for file work only: nothing
  // waits on the user or the network under it. Readings take none (the file
  // is replaced whole).
  std::mutex verrou_modification_;
  // The last reading, kept by the readers themselves.
  mutable std::mutex verrou_lecture_;
  mutable std::optional<Lecture> derniere_;  // under verrou_lecture_
};

}  // namespace app

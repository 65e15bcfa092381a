// `incruster`: a voice note's audio as M4A with its title and lyrics.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "aide/aide.h"
#include "aide/veilleur.h"
#include "noyau/fichiers.h"

namespace aide {

void incruster(Services& s, const std::string& audio, const std::string& paroles, const std::string& titre,
               const std::string& sortie) {
  auto lu = noyau::lire_texte_utf8(paroles);
  if (!lu || !lu->has_value()) throw Echec{"paroles-illisibles"};
  if (!s.export_audio) throw Echec{"audio-illisible"};

  // The conversion goes to a file beside the output, renamed over it once
  // whole; a stalled one is given up with its partial file.
  const std::string partiel = sortie + std::string(noyau::marque_partiel) + std::to_string(::getpid());
  std::mutex verrou;
  bool fini = false, abandonne = false;
  auto conclure = [&](bool par_le_veilleur) {
    std::lock_guard<std::mutex> g(verrou);
    if (fini) return false;
    fini = true;
    abandonne = par_le_veilleur;
    return true;
  };
  std::optional<noyau::FichierEnCours> en_cours;
  std::unique_ptr<plateforme::SourceAudio> source;
  bool reussi = false;
  {
    Veilleur veilleur(*s.horloge, s.delai_export, [&] {
      if (!conclure(true)) return;
      std::error_code ec;
      std::filesystem::remove(partiel, ec);
      repondre(s, erreur("export-impossible"));
      s.abandonner(1);
    });
    auto progres = [&] { veilleur.signaler(); };
    source = s.export_audio->ouvrir(audio, progres);
    if (source) {
      std::error_code ec;
      std::filesystem::remove(sortie, ec);
      // Locked while it is written, so that a start of the application
      // meanwhile does not take it for what a killed export left.
      en_cours.emplace(partiel);
      plateforme::EtiquettesM4a etiquettes{titre, **lu, "Quillora"};
      reussi = source->exporter(partiel, etiquettes, progres);
    }
    if (!conclure(false)) throw DejaRepondu{1};
  }
  if (!source) throw Echec{"audio-illisible"};
  std::error_code ec;
  if (reussi) std::filesystem::rename(partiel, sortie, ec);
  if (!reussi || ec) {
    std::filesystem::remove(partiel, ec);
    throw Echec{"export-impossible"};
  }
  repondre(s, Objet{{"incruste", true}});
}

}  // namespace aide

#include "app/demarrage/bureau_systeme.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/coquille/baisse_volume.h"
#include "app/reglages/commandes_notes.h"
#include "moteurs/client_aide.h"
#include "moteurs/notes_disque.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/appel_modele.h"
#include "moteurs/transcription.h"
#include "plateforme/disque.h"
#include "plateforme/documents.h"
#include "plateforme/processus.h"

namespace app {

Bureau bureau_systeme(plateforme::Horloge& horloge) {
  Bureau b;
  b.sons = &plateforme::sons_systeme();
  // One lowering for the process, on the session's sound server (each
  // change opens its own connection): the level it saved is the one a
  // restore puts back.
  struct Volume {
    std::unique_ptr<plateforme::VolumeSortie> sortie = plateforme::volume_pulse();
    BaisseVolume baisse{*sortie};
  };
  auto volume = std::make_shared<Volume>();
  b.baisser_volume = [volume](bool baisser) { volume->baisse.baisser_volume(baisser); };
  b.retablir_volume = [volume] { volume->baisse.retablir_volume(); };
  b.ouvrir_micro = [](std::span<const std::string> preferes) { return moteurs::ouvrir_micro(preferes); };
  b.presse_papiers = &plateforme::presse_papiers_x11();
  b.aide = aide_merlodin(moteurs::chemin_aide());
  b.dossiers = dossiers_de_l_utilisateur();
  b.conversion.programme = std::string("/usr/bin/ffmpeg");
  b.conversion.disque = plateforme::disque_systeme();
  b.moteur = moteur_de_transcription();
  b.modele = source_modele_integree();
  b.moyens_redaction = &moteurs::redaction::moyens_systeme();
  b.redaction = redaction_du_systeme(horloge);
  b.ouvrir = ouvrir_avec_le_bureau;
  return b;
}

MoyensAide aide_merlodin(const std::string& chemin) {
  MoyensAide a;
  a.lire_selection = [chemin] { return moteurs::lire_selection(chemin); };
  a.lire_fenetre = [chemin] { return moteurs::lire_fenetre(chemin); };
  a.coller = [chemin](const std::vector<std::string>& arguments) -> noyau::Resultat<FinCollage> {
    std::vector<std::string> argv{"coller"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    plateforme::OptionsProcessus options;
    options.limite = moteurs::LIMITE_AIDE;
    auto fin = plateforme::executer(chemin, argv, options);
    if (!fin) return noyau::Erreur{fin.message()};
    return FinCollage{fin->statut, std::move(fin->sortie)};
  };
  a.lire_champ = [chemin] { return moteurs::lire_champ(chemin); };
  a.appuyer_entree = [chemin] { static_cast<void>(moteurs::appuyer_entree(chemin)); };
  a.incruster = [chemin](const std::filesystem::path& wav, const std::filesystem::path& lrc, const std::string& titre,
                         const std::filesystem::path& m4a) { return moteurs::incruster(chemin, wav, lrc, titre, m4a); };
  a.dire = [chemin](const std::string& vitesse, const std::string& texte) {
    return moteurs::dire(chemin, vitesse, texte);
  };
  return a;
}

MoyensDossiers dossiers_de_l_utilisateur() {
  MoyensDossiers d;
  d.maison = []() -> std::optional<std::filesystem::path> {
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
      return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
  };
  d.documents = [] { return plateforme::dossier_documents(); };
  return d;
}

MoyensMoteur moteur_de_transcription() {
  MoyensMoteur m;
  m.transcrire = [](const moteurs::Moteur& moteur, std::span<const float> echantillons, std::string_view langue,
                    const std::vector<std::string>& mots) {
    return moteurs::transcrire(moteur, echantillons, langue, mots);
  };
  m.connait_langue = [](const moteurs::Moteur& moteur, std::string_view langue) {
    return moteur.connait_langue(langue);
  };
  m.transcrire_note = moteurs::transcrire_segments_note;
  return m;
}

MoyensRedaction redaction_du_systeme(plateforme::Horloge& horloge) {
  MoyensRedaction m;
  m.choisir = [] { return moteurs::redaction::choisir_fournisseur(moteurs::redaction::moyens_systeme()); };
  m.appeler = [](const moteurs::redaction::Fournisseur& f, const std::string& systeme, const std::string& utilisateur) {
    return moteurs::redaction::appeler_modele(f, systeme, utilisateur, moteurs::redaction::moyens_systeme());
  };
  m.horloge = &horloge;
  return m;
}

}  // namespace app

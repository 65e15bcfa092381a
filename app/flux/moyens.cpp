#include "app/flux/moyens.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "app/coeur/application.h"
#include "moteurs/client_aide.h"
#include "moteurs/transcription.h"
#include "noyau/langues.h"
#include "plateforme/documents.h"
#include "plateforme/processus.h"

namespace app {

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

bool langue_connue(const MoyensMoteur& moyens, const std::shared_ptr<moteurs::Moteur>& moteur,
                   std::string_view langue) {
  return !moteur || moyens.connait_langue(*moteur, langue);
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

std::string texte_moteur_absent(Application& app) {
  if (auto erreur = app.etat.chargement_modele.copie().erreur) return *erreur;
  return "le moteur de transcription se prépare encore (premier lancement)";
}

std::optional<std::string> avis_langue_absente(Application& app, const MoyensIcone& icone, const std::string& langue) {
  const bool nouvelle = app.etat.langues_signalees.avec([&langue](std::vector<std::string>& dites) {
    if (std::find(dites.begin(), dites.end(), langue) != dites.end()) return false;
    dites.push_back(langue);
    return true;
  });
  if (!nouvelle) return std::nullopt;
  const noyau::PaireModele paire{"langue", langue};
  return noyau::remplir_modele(
      icone.traduire(
          "Le modèle de transcription ne connaît pas la langue choisie ({langue}) : langue détectée automatiquement"),
      std::span(&paire, 1));
}

}  // namespace app

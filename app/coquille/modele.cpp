#include "app/coquille/modele.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/coquille/modele_config.h"
#include "noyau/fichiers.h"
#include "noyau/texte.h"
#include "transcribe/transcribe.h"

extern char** environ;

namespace app {

namespace {

constexpr std::size_t taille_morceau = 64 * 1024;

const std::string enregistrement_impossible = "modèle de transcription impossible à enregistrer : ";

std::string texte_errno(int e) { return std::error_code(e, std::generic_category()).message(); }

// The partial file and the one 64 KiB buffer the body goes through. Each
// download has a partial file of its own, "<model>.part-" and six letters or
// digits, made exclusively and locked until the download ends: two first
// starts at once (two sessions of one user) never write into one file, and
// neither's clean-up takes the other's. It goes when the download ends,
// whatever the outcome: a complete one was renamed already, anything else is
// of no use.
class Telechargement {
 public:
  Telechargement(std::filesystem::path chemin, const PuitsModele& puits) : chemin_(std::move(chemin)), puits_(puits) {
    tampon_.reserve(taille_morceau);
  }
  ~Telechargement() {
    fermer();
    if (partiel_ && !renomme_) ::unlink(partiel_->chemin().c_str());
  }

  bool ouvrir() {
    auto cree = noyau::FichierEnCours::creer_unique(chemin_.parent_path(), debut_partiel_modele(chemin_), "");
    if (!cree) {
      erreur_ = enregistrement_impossible + cree.message();
      return false;
    }
    partiel_.emplace(std::move(cree.valeur()));
    // Written through a copy of the descriptor, whose close reports what the
    // writes left to report; the lock stays with the file until the end.
    fd_ = ::fcntl(partiel_->descripteur(), F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) erreur_ = enregistrement_impossible + texte_errno(errno);
    return fd_ >= 0;
  }

  // The partial file's path, once opened.
  std::filesystem::path partiel() const { return partiel_ ? partiel_->chemin() : std::filesystem::path(); }

  // Renames the whole, checked partial file to the model path.
  std::optional<std::string> renommer() {
    std::error_code e;
    std::filesystem::rename(partiel(), chemin_, e);
    if (e) return enregistrement_impossible + e.message();
    renomme_ = true;
    return std::nullopt;
  }

  // Refuses the exchange once the body passes the announced length or the
  // largest file accepted: a server cannot fill the disk.
  bool recevoir(const char* octets, std::size_t n) {
    recus_ += n;
    if (annonce_ != 0 && recus_ > annonce_) {
      erreur_ = "téléchargement refusé : plus de " + std::to_string(annonce_) + " octets annoncés";
      return false;
    }
    if (recus_ > taille_max_) {
      erreur_ = trop_grand(taille_max_);
      return false;
    }
    while (n > 0) {
      const std::size_t pris = std::min(n, taille_morceau - tampon_.size());
      tampon_.insert(tampon_.end(), octets, octets + pris);
      octets += pris;
      n -= pris;
      if (tampon_.size() == taille_morceau && !vider()) return false;
    }
    return true;
  }

  // Writes what the buffer holds as one chunk and publishes the progress.
  bool vider() {
    if (tampon_.empty()) return true;
    if (fd_ < 0) return false;
    if (const int code = noyau::ecrire_tout(fd_, std::string_view(tampon_.data(), tampon_.size())); code != 0) {
      erreur_ = enregistrement_impossible + texte_errno(code);
      return false;
    }
    progres_.fait += tampon_.size();
    progres_.total = std::max(progres_.fait, annonce_);
    tampon_.clear();
    puits_.progres(progres_);
    return true;
  }

  bool fermer() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && !erreur_) erreur_ = enregistrement_impossible + texte_errno(errno);
    return r == 0;
  }

  static std::string trop_grand(std::uint64_t max) {
    return "téléchargement refusé : modèle de plus de " + std::to_string(max) + " octets";
  }

  std::uint64_t annonce_ = 0;
  std::uint64_t taille_max_ = 0;
  ProgresModele progres_;
  std::optional<std::string> erreur_;  // a saving failure, which ends the exchange

 private:
  std::filesystem::path chemin_;  // the model's
  const PuitsModele& puits_;
  std::vector<char> tampon_;
  std::uint64_t recus_ = 0;
  std::optional<noyau::FichierEnCours> partiel_;
  bool renomme_ = false;
  int fd_ = -1;
};

// The download of step "file missing"; none on success, else the failure text.
std::optional<std::string> telecharger(const ConfigModele& config, plateforme::ClientHttp& client,
                                       const std::filesystem::path& chemin, const PuitsModele& puits,
                                       ProgresModele& progres) {
  std::error_code e;
  std::filesystem::create_directories(chemin.parent_path(), e);
  if (e) return enregistrement_impossible + e.message();

  Telechargement t(chemin, puits);
  t.taille_max_ = config.taille_max;

  plateforme::RequeteHttp requete;
  requete.url = config.source.adresse;
  requete.statut_erreur_echec = true;
  // The model is large: no limit on the whole exchange, only on a stall.
  requete.limite = std::chrono::hours(24 * 365);
  requete.vitesse_min = config.vitesse_min;
  requete.duree_lente = config.duree_lente;
  requete.sur_entetes = [&](long, const std::vector<std::pair<std::string, std::string>>& entetes) {
    for (const auto& [nom, valeur] : entetes)
      if (noyau::texte::minuscules(nom) == "content-length") {
        t.annonce_ = longueur_annoncee(valeur);
        break;
      }
    if (t.annonce_ > t.taille_max_) {
      t.erreur_ = Telechargement::trop_grand(t.taille_max_);
      return false;
    }
    return t.ouvrir();
  };
  requete.recevoir = [&](const char* octets, std::size_t n) { return t.recevoir(octets, n); };

  const plateforme::ResultatHttp resultat = client.envoyer(requete);
  // What arrived before the end (complete or not) is written too.
  if (!t.erreur_) t.vider();
  t.fermer();
  progres = t.progres_;
  if (t.erreur_) return t.erreur_;
  if (!resultat) {
    const plateforme::EchecHttp& echec = resultat.echec();
    if (!echec.entetes_recus || echec.statut >= 400) return "téléchargement impossible : " + echec.message;
    // A body that ended early but cleanly is reported by its count below; a
    // stall or a broken connection is an interruption.
    if (echec.limite_depassee || t.annonce_ == 0 || t.progres_.fait >= t.annonce_)
      return "téléchargement interrompu : " + echec.message;
  }
  if (t.annonce_ != 0 && t.annonce_ != t.progres_.fait)
    return "téléchargement incomplet (" + std::to_string(t.progres_.fait) + " / " + std::to_string(t.annonce_) +
           " octets)";

  auto verifie = moteurs::verifier_modele(t.partiel().string(), config.source.empreinte);
  if (!verifie) return verifie.message();
  return t.renommer();
}

std::optional<std::string> preparer_moteur(const ConfigModele& config, const PuitsModele& puits,
                                           ProgresModele& progres) {
  const std::filesystem::path chemin = chemin_modele(config.dossier);
  std::error_code e;
  if (std::filesystem::exists(chemin, e)) {
    // A damaged file is no failure: it is fetched again.
    if (!moteurs::verifier_modele(chemin.string(), config.source.empreinte)) std::filesystem::remove(chemin, e);
  }
  if (!std::filesystem::exists(chemin, e)) {
    std::unique_ptr<plateforme::ClientHttp> client_propre;
    plateforme::ClientHttp* client = config.client;
    if (client == nullptr) client = (client_propre = plateforme::client_http_curl()).get();
    if (auto echec = telecharger(config, *client, chemin, puits, progres)) return echec;
  }

  preparer_environnement();
  transcribe_log_set(nullptr, nullptr);
  const std::string texte_chemin = chemin.string();
  if (texte_chemin.find('\0') != std::string::npos)
    return "modèle de transcription illisible : the model path holds a NUL byte";
  auto moteur = moteurs::Moteur::charger(texte_chemin);
  if (!moteur) return moteur.message();
  std::shared_ptr<moteurs::Moteur> pret = *moteur;
  puits.moteur(pret);
  // The library's own log is silenced; the kernels chosen for this processor
  // are the one fact a user's report on speed needs, so it is said once here.
  std::fprintf(stderr, "merlodin : moteur de transcription prêt, niveau processeur : %s\n",
               transcribe_cpu_level_name(transcribe_cpu_level()));

  // Pays the first run's one-time costs before the user's first dictation;
  // its outcome does not matter.
  const std::vector<float> silence(16000, 0.0f);
  (void)moteurs::transcrire(*pret, silence, "fr", {});
  return std::nullopt;
}

}  // namespace

std::string adresse_modele(std::string_view hote, std::string_view organisation, std::string_view revision,
                           std::string_view fichier) {
  std::string r = "https://";
  for (std::string_view partie :
       {hote, organisation, std::string_view("parakeet-ultra-gguf"), std::string_view("resolve"), revision}) {
    r += partie;
    r += '/';
  }
  r += fichier;
  return r;
}

SourceModele source_modele_integree() {
  return {adresse_modele(config::modele_hote, config::modele_organisation, config::modele_revision, fichier_modele),
          config::modele_empreinte};
}

std::uint64_t taille_max_modele() { return config::modele_taille_max; }

std::filesystem::path chemin_modele(const std::filesystem::path& dossier) {
  return dossier / "modeles" / std::string(fichier_modele);
}

std::string debut_partiel_modele(const std::filesystem::path& modele) { return modele.filename().string() + ".part-"; }

void retirer_restes_modele(const std::filesystem::path& dossier, std::chrono::system_clock::time_point avant) {
  const std::filesystem::path modele = chemin_modele(dossier);
  const std::string debut = debut_partiel_modele(modele), ancien = modele.filename().string() + ".part";
  (void)noyau::retirer_restes_temporaires(modele.parent_path(), avant, [&](std::string_view nom) {
    return noyau::est_nom_unique(nom, debut, "") || nom == ancien;
  });
}

void preparer_environnement() {
  std::vector<std::string> noms;
  for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
    std::string_view entree(*v);
    const std::string_view nom = entree.substr(0, entree.find('='));
    if (!noyau::texte::utf8_valide(nom)) continue;
    if (nom.starts_with("TRANSCRIBE_") || nom.starts_with("GGML_")) noms.emplace_back(nom);
  }
  for (const std::string& nom : noms) ::unsetenv(nom.c_str());
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
}

std::uint64_t longueur_annoncee(std::string_view valeur) {
  if (valeur.empty() || !std::all_of(valeur.begin(), valeur.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
    return 0;
  if (valeur.front() == '+') valeur.remove_prefix(1);
  if (valeur.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : valeur) {
    if (c < '0' || c > '9') return 0;
    const auto chiffre = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - chiffre) / 10) return 0;
    n = n * 10 + chiffre;
  }
  return n;
}

void fil_modele(const ConfigModele& config, const PuitsModele& puits) {
  ProgresModele progres;
  if (auto echec = preparer_moteur(config, puits, progres)) {
    progres.erreur = std::move(echec);
    puits.progres(progres);
  }
}

}  // namespace app

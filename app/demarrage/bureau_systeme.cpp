/*
 * Builds the real desktop behind the records of callbacks that the flow and the commands use.
 * `bureau_systeme` fills one `Bureau` from the smaller makers below it, and
 * `services_reglages_systeme` then derives the settings services from that finished record. Most
 * closures do their work when called, not when built. Several hold references to the clock or to
 * the drafting means, so both must outlive the records and the threads started here.
 */
#include "app/demarrage/bureau_systeme.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/coquille/baisse_volume.h"
#include "app/coquille/lancement_auto.h"
#include "app/coquille/pages.h"
#include "moteurs/client_aide.h"
#include "moteurs/notes_disque.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/redaction/appel_modele.h"
#include "moteurs/transcription.h"
#include "noyau/fils.h"
#include "plateforme/disque.h"
#include "plateforme/documents.h"
#include "plateforme/processus.h"
#include "plateforme/sons.h"

namespace app {

namespace {

// The helper waits for the user's answer to the system's request.
constexpr std::chrono::seconds LIMITE_DEMANDE{120};

// Passed to `programme_panneau` as its test of whether a candidate program can be run by this
// user.
bool executable(const std::string& chemin) { return ::access(chemin.c_str(), X_OK) == 0; }

// Returns silently when no settings program is found, and otherwise without waiting for the one it
// starts.
void ouvrir_panneau(const std::string& panneau) {
  auto programme = programme_panneau(panneau, executable);
  if (!programme) return;
  // Waited for on a thread of its own, so the child is reaped and its
  // outputs drained while the command has long answered.
  (void)noyau::lancer_fil("panneau",
                          [p = std::move(*programme)] { (void)plateforme::executer(p.chemin, p.arguments); });
}

}  // namespace

Bureau bureau_systeme(plateforme::Horloge& horloge) {
  Bureau b;
  b.son.jouer = [](std::string_view nom) { plateforme::sons_systeme().jouer_son(nom); };
  // One lowering for the process, on the session's sound server (each
  // change opens its own connection): the level it saved is the one a
  // restore puts back.
  struct Volume {
    // Must stay declared before `baisse`: members are initialised in declaration order, and
    // `baisse` dereferences this pointer.
    std::unique_ptr<plateforme::VolumeSortie> sortie = plateforme::volume_pulse();
    BaisseVolume baisse{*sortie};
  };
  // Both closures below share this object, which lives until the last of them is gone. Separate
  // objects would leave the restore without the level saved by the lowering.
  auto volume = std::make_shared<Volume>();
  b.son.baisser_volume = [volume](bool baisser) { volume->baisse.baisser_volume(baisser); };
  b.son.retablir_volume = [volume] { volume->baisse.retablir_volume(); };
  b.son.ouvrir_micro = [](std::span<const std::string> preferes) { return moteurs::ouvrir_micro(preferes); };
  b.presse_papiers = &plateforme::presse_papiers_x11();
  b.aide = aide_merlodin(moteurs::chemin_aide());
  b.dossiers = dossiers_de_l_utilisateur();
  b.conversion.programme = std::string("/usr/bin/ffmpeg");
  b.conversion.disque = plateforme::disque_systeme();
  b.moteur = moteur_de_transcription();
  b.modele = source_modele_integree();
  // One object serves twice: the account commands reach it through a pointer, the drafting
  // closures through a reference.
  const moteurs::redaction::Moyens& redaction = moteurs::redaction::moyens_systeme();
  b.moyens_redaction = &redaction;
  b.redaction = redaction_du_systeme(redaction, horloge);
  b.ouvrir = [&horloge](const std::filesystem::path& cible) { return ouvrir_avec_le_bureau(cible, horloge); };
  return b;
}

// Each closure keeps its own copy of the path, so the record does not depend on the caller's
// string.
MoyensAide aide_merlodin(const std::string& chemin) {
  MoyensAide a;
  a.lire_selection = [chemin] { return moteurs::lire_selection(chemin); };
  a.lire_fenetre = [chemin] { return moteurs::lire_fenetre(chemin); };
  a.coller = [chemin](const std::vector<std::string>& arguments) -> noyau::Resultat<FinCollage> {
    // The helper's verb goes first, then the caller's arguments: {"x"} becomes {"coller", "x"}.
    std::vector<std::string> argv{"coller"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    plateforme::OptionsProcessus options;
    options.limite = moteurs::LIMITE_AIDE;
    auto fin = plateforme::executer(chemin, argv, options);
    // Only a failed run becomes an error here. A helper that ran and ended with a non-zero status
    // is returned as a `FinCollage`, whose status the caller must examine.
    if (!fin) return noyau::Erreur{fin.message()};
    return FinCollage{fin->statut, std::move(fin->sortie)};
  };
  a.lire_champ = [chemin] { return moteurs::lire_champ(chemin); };
  // The outcome is dropped on purpose: the caller cannot learn whether the key press succeeded.
  a.appuyer_entree = [chemin] { static_cast<void>(moteurs::appuyer_entree(chemin)); };
  a.incruster = [chemin](const std::filesystem::path& wav, const std::filesystem::path& lrc, const std::string& titre,
                         const std::filesystem::path& m4a) { return moteurs::incruster(chemin, wav, lrc, titre, m4a); };
  a.dire = [chemin](const std::string& vitesse, const std::string& texte) {
    return moteurs::dire(chemin, vitesse, texte);
  };
  a.lire_droits = [chemin] { return moteurs::lire_droits(chemin); };
  // Unlike `coller`, this adds no verb: `arguments` must already hold the whole request. The call
  // can block its thread for up to 120 seconds, and its outcome is dropped.
  a.demander = [chemin](const std::vector<std::string>& arguments) {
    plateforme::OptionsProcessus options;
    options.limite = LIMITE_DEMANDE;
    (void)plateforme::executer(chemin, arguments, options);
  };
  return a;
}

MoyensDossiers dossiers_de_l_utilisateur() {
  MoyensDossiers d;
  d.maison = []() -> std::optional<std::filesystem::path> {
    // An empty HOME counts as unset and falls through to the password database; without this test
    // it would give an empty path.
    if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
    // `getpwuid` returns storage that a later call may overwrite, so the directory is copied into
    // a path at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
      return std::filesystem::path(pw->pw_dir);
    // Neither source gave a directory, and callers must handle having no home folder.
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

MoyensRedaction redaction_du_systeme(const moteurs::redaction::Moyens& moyens, plateforme::Horloge& horloge) {
  MoyensRedaction m;
  // The provider is chosen at each call, and no earlier answer is kept here.
  m.choisir = [&moyens] { return moteurs::redaction::choisir_fournisseur(moyens); };
  m.appeler = [&moyens](const moteurs::redaction::Fournisseur& f, const std::string& systeme,
                        const std::string& utilisateur) {
    return moteurs::redaction::appeler_modele(f, systeme, utilisateur, moyens);
  };
  m.horloge = &horloge;
  return m;
}

// Success means only that the opener started, not that it managed to open `cible`. The waiting
// thread checks every 250 ms: an opener that ends after 600 ms is noticed at the fourth check, at
// about 750 ms. That thread uses `horloge` until then.
noyau::Resultat<void> ouvrir_avec_le_bureau(const std::filesystem::path& cible, plateforme::Horloge& horloge) {
  auto enfant = plateforme::Enfant::demarrer("xdg-open", {cible.string()});
  if (!enfant) return noyau::Erreur{enfant.message()};
  // The opener may live as long as the program it hands the file to: a
  // thread of its own waits for it, so that it never stays a zombie.
  auto e = std::make_shared<plateforme::Enfant>(std::move(*enfant));
  (void)noyau::lancer_fil("ouverture", [e, &horloge] {
    while (e->en_cours()) horloge.dormir(std::chrono::milliseconds(250));
  });
  return {};
}

ServicesReglages services_reglages_systeme(const Bureau& bureau) {
  ServicesReglages s;
  s.lancement_auto_actif = [] { return lancement_auto_actif(); };
  s.changer_lancement_auto = [](bool actif) { return changer_lancement_auto(actif); };
  // Binds to the means themselves, not to `bureau`, so `moyens_redaction` must be set before this
  // function is called.
  s.fournisseur = [&redaction = *bureau.moyens_redaction] { return moteurs::redaction::etat_fournisseur(redaction); };
  s.lancer_aide = bureau.aide.demander;
  s.ouvrir_panneau = ouvrir_panneau;
  s.lire_page = lire_page;
  return s;
}

}  // namespace app

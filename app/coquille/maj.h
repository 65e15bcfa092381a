// Update checks: our own updater.
//
// The manifest (https only, never redirected):
//   {"version": "0.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/quillora-0.2.0.tar.gz",
//                                   "signature": "<base64 of the .minisig text>"}}}
// The manifest itself is not signed, so it is trusted for nothing but where
// to look: an archive is accepted only when its minisign signature verifies
// against the configured public key (the global signature over the trusted
// comment included) and that signed trusted comment names, as
// "version:<v>", the manifest's version, which must be newer than the
// running one. Otherwise a genuine but older archive could be pushed back.
//
// The thread checks at start and then once a day; an update found at start
// while nothing runs is installed at once, any other is offered in the menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/coeur/besoin.h"
#include "noyau/resultat.h"
#include "plateforme/horloge.h"
#include "plateforme/http.h"

namespace app {

inline constexpr const char* PLATEFORME_MAJ = "linux-x86_64";
// Why a verified update was not put in place: a dictation or a note runs.
inline constexpr std::string_view MAJ_REMISE = "mise à jour remise : une dictée ou une note est en cours";

struct MiseAJour {
  std::string version;
  std::string url;
  std::string signature;  // the .minisig text
};

// -1, 0, 1 as `a` is older, the same or newer than `b` (semantic versions:
// numeric major.minor.patch, a pre-release before its release). None when
// either is not such a version.
std::optional<int> comparer_versions(std::string_view a, std::string_view b);

// The manifest's entry for this platform, or why it cannot be read.
noyau::Resultat<MiseAJour> lire_manifeste(std::string_view texte);

// Checks `signature` (.minisig text) of `archive` against `cle_publique`
// (base64 of the public key file, as configured). Success gives the signed
// trusted comment.
noyau::Resultat<std::string> verifier_signature(std::string_view archive, std::string_view signature,
                                                std::string_view cle_publique);

// Unpacks and puts a verified archive in place, then restarts into it; the
// real one does not return on success.
class Installateur {
 public:
  virtual ~Installateur() = default;
  virtual noyau::Resultat<void> installer(const MiseAJour& maj, const std::string& archive) = 0;
};

struct ServicesMaj {
  plateforme::ClientHttp* http = nullptr;
  plateforme::Horloge* horloge = nullptr;
  Installateur* installateur = nullptr;
  std::string cle_publique;
  std::string version_courante;
  // Each of these a need: one the caller did not give stops the program
  // with its name when the updater uses it.
  // Whether a dictation or a note runs.
  Besoin<bool()> occupe{"maj.occupe"};
  // Stores the found version and rebuilds the menu.
  Besoin<void(const std::string& version)> offrir{"maj.offrir"};
  // The tray's notice (symbol, already translated text), the French text's
  // translation, and the idle state with its usual tooltip.
  Besoin<void(std::string_view symbole, std::string_view texte)> afficher_etat{"maj.afficher_etat"};
  Besoin<std::string(std::string_view texte)> traduire{"maj.traduire"};
  Besoin<void()> afficher_repos{"maj.afficher_repos"};
};

// The update named by the manifest at `adresse` when it is newer than the
// running version; none when current; else the error's text.
noyau::Resultat<std::optional<MiseAJour>> verifier_mise_a_jour(const ServicesMaj& s, std::string_view adresse);

// Downloads the archive, verifies it and, unless `occupe` says a dictation
// or a note started meanwhile, hands it to the installer.
noyau::Resultat<void> installer_mise_a_jour(const ServicesMaj& s, const MiseAJour& maj);

// The check, then the installation of what it found. Success: true when an
// update was installed (only a restart stand-in comes back), false when
// there was none.
noyau::Resultat<bool> verifier_puis_installer(const ServicesMaj& s, std::string_view adresse);

// "Install now" from the menu, on a thread of its own: the "⬇" notice, then
// the check and the installation; any failure shows the "⚠" notice (its
// text is not shown), and no update after all goes back to idle.
void fil_installer_maintenant(const ServicesMaj& s, std::string_view adresse);

// One check and what follows it (install on the first pass when idle, else
// offer). Errors are dropped.
void passe_mise_a_jour(const ServicesMaj& s, std::string_view adresse, bool premiere_passe);

// The thread: a check at start, then a wake-up every 3,600 s that checks
// when 86,400 s have passed since the last check (or the wall clock went
// back). `continuer` ends the loop for tests; the application never ends it.
void fil_mise_a_jour(
    ServicesMaj s, std::string adresse, std::function<bool()> continuer = [] { return true; });

}  // namespace app

// The account key of the drafting relay: kept in the keychain (item
// `relais` of service "merlodin"), moved there from the older plain file
// `compte.cle`, checked for its form, and handed out as an `AccesRelais`
// built fresh at every use. Also the configuration-folder rule.
//
// Every call blocks while the keychain or the file system answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "moteurs/redaction/moyens.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

// What a relay call needs: the relay's HTTPS origin and the account key.
struct AccesRelais {
  std::string url;
  std::string cle;
};

inline constexpr std::string_view service_trousseau = "merlodin";
inline constexpr std::string_view compte_relais = "relais";

// The keychain item of `compte` (the account name), read, written, deleted.
// Failure: "trousseau inaccessible : {e}", {e} the keychain's description.
noyau::Resultat<std::optional<std::string>> trousseau_lire(const std::string& compte,
                                                           const Moyens& m = moyens_systeme());
noyau::Resultat<void> trousseau_ecrire(const std::string& compte, const std::string& secret,
                                       const Moyens& m = moyens_systeme());
noyau::Resultat<void> trousseau_supprimer(const std::string& compte, const Moyens& m = moyens_systeme());

// `merlodin/<fichier>` under $XDG_CONFIG_HOME, else under $HOME/.config.
// Only absolute values count (an empty or relative value would make the
// folder depend on where the program was started). None without either.
std::optional<std::filesystem::path> dossier_config(const std::string& fichier, const Moyens& m = moyens_systeme());

std::string url_relais(const Moyens& m = moyens_systeme());

// Whether a keychain read may ask the user to unlock the keyring.
enum class Deverrouillage { permis, jamais };

// The stored credential, or none. Never fails: a keychain or file failure
// counts as no key. A key found only in `compte.cle` is moved into the
// keychain (the file is deleted once the write succeeded). With
// `Deverrouillage::jamais` a locked item counts as no key and nothing is
// written (a write to a locked keyring would prompt too).
std::optional<AccesRelais> acces_relais(const Moyens& m = moyens_systeme(),
                                        Deverrouillage deverrouillage = Deverrouillage::permis);

// The credential for the paths that must never prompt (the webhook's
// publication and approval state): the lookup never unlocks and waits at
// most `limite_etat`; a key behind a locked keyring, or behind a keyring
// daemon that did not answer in time, is `verrouille` rather than no key,
// since what the key would decide is unknown. Nothing is written.
struct AccesSansInvite {
  std::optional<AccesRelais> acces;
  bool verrouille = false;
};
AccesSansInvite acces_relais_sans_invite(const Moyens& m = moyens_systeme());

// The same from a lookup already made (`trouve` failed: the keychain could
// not be read, so the legacy file is consulted, read only).
AccesSansInvite acces_relais_trouve(const noyau::Resultat<plateforme::ElementTrouve>& trouve,
                                    const Moyens& m = moyens_systeme());

// The relay address with `cle` as given (neither trimmed nor checked).
AccesRelais acces_relais_avec_cle(std::string cle, const Moyens& m = moyens_systeme());

// Three-character prefix then 64 hexadecimal digits (either case). The
// caller trims first.
bool cle_compte_valide(std::string_view texte);

// Trims, checks the form, stores; deletes `compte.cle` once stored.
noyau::Resultat<void> enregistrer_cle_compte(std::string_view cle, const Moyens& m = moyens_systeme());

// Deletes the stored key and `compte.cle`; reports nothing.
void retirer_cle_compte(const Moyens& m = moyens_systeme());

}  // namespace moteurs::redaction

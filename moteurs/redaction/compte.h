// The account key of the drafting relay: kept in the keychain (item
// `relais` of service "merlodin"), moved there from the older plain file
// `compte.cle`, checked for its form, and handed out as an `AccesRelais`
// built fresh at every use. Also the configuration-folder rule.
//
// Every call blocks while the keychain or the file system answers; a
// keychain read, never for longer than its bound.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

// What a relay call needs: the relay's HTTPS origin and the account key.
struct AccesRelais {
  std::string url;
  std::string cle;
};

inline constexpr std::string_view service_trousseau = "merlodin";
inline constexpr std::string_view compte_relais = "relais";

// The keychain item of `compte` (the account name), written, deleted.
// Failure: "trousseau inaccessible : {e}", {e} the keychain's description,
// or `trousseau_sans_reponse` when a write or a deletion was given up after
// `limite_etat` (it may still happen later; nothing counts on it).
inline constexpr const char* trousseau_sans_reponse = "le trousseau n'a pas répondu à temps";
noyau::Resultat<void> trousseau_ecrire(const std::string& compte, const std::string& secret, const Moyens& m);
noyau::Resultat<void> trousseau_supprimer(const std::string& compte, const Moyens& m);

// `merlodin/<fichier>` under $XDG_CONFIG_HOME, else under $HOME/.config.
// Only absolute values count (an empty or relative value would make the
// folder depend on where the program was started). None without either.
std::optional<std::filesystem::path> dossier_config(const std::string& fichier, const Moyens& m);

std::string url_relais(const Moyens& m);

// Whether a keychain read may ask the user to unlock the keyring.
enum class Deverrouillage { permis, jamais };

// One search of the items of these accounts, never unlocking, given up once
// `limite_etat` has passed. A failure when the keyring could not be read
// (the keyring's description, or `trousseau_sans_reponse` when it did not
// answer in time): what it holds is then unknown, which is not the same as
// holding nothing.
using Recherche = noyau::Resultat<std::map<std::string, plateforme::ElementTrouve>>;
Recherche chercher_sans_invite(const std::vector<std::string>& comptes, const Moyens& m);
// The same, given up once `limite` has passed.
Recherche chercher_sans_invite(const std::vector<std::string>& comptes, const Moyens& m,
                               std::chrono::milliseconds limite);

// The relay credential and whether it is unknown. `inconnue`: the keyring
// holds the key behind its lock, or could not be read (the legacy file is
// then not consulted: the keyring may hold another key); what the key would decide (the team's approval, the drafting
// service) is then unknown and nothing may go as if there were no key.
// Only a search that succeeds and finds no item means no key. `echec`,
// when the key is unknown because the keyring could not be read (not
// merely locked): the search's failure.
struct AccesSansInvite {
  std::optional<AccesRelais> acces;
  bool inconnue = false;
  std::string echec;
};

// What a command that needs the key says when it is unknown:
// "trousseau inaccessible : {e}", {e} the keyring's failure, or
// "trousseau de session verrouillé" when it is only locked.
std::string texte_cle_inconnue(const AccesSansInvite& a);

// The stored credential. Every keyring read is bounded by `limite_etat`;
// with `Deverrouillage::permis` a locked item asks the user once to unlock
// (that wait bounded by `limite_invite`), and a key found only in
// `compte.cle` is moved into the keychain (the file is deleted once the
// write succeeded). With `Deverrouillage::jamais` nothing prompts and
// nothing is written (a write to a locked keyring would prompt too).
AccesSansInvite lire_acces_relais(const Moyens& m, Deverrouillage deverrouillage = Deverrouillage::permis);

// The credential for the paths that must never prompt (the webhook's
// publication and approval state): `lire_acces_relais` without unlocking.
AccesSansInvite acces_relais_sans_invite(const Moyens& m);

// The same from a search already made (failed: the key is unknown). With
// `Deverrouillage::permis` a key found only in `compte.cle`, the search
// having found no item, is moved into the keychain.
AccesSansInvite acces_relais_trouve(const Recherche& trouves, const Moyens& m,
                                    Deverrouillage deverrouillage = Deverrouillage::jamais);

// The relay address with `cle` as given (neither trimmed nor checked).
AccesRelais acces_relais_avec_cle(std::string cle, const Moyens& m);

// Three-character prefix then 64 hexadecimal digits (either case). The
// caller trims first.
bool cle_compte_valide(std::string_view texte);

// Trims, checks the form, stores; deletes `compte.cle` once stored.
noyau::Resultat<void> enregistrer_cle_compte(std::string_view cle, const Moyens& m);

// Deletes the stored key, then `compte.cle` (whose own failure is ignored).
// A keychain deletion that fails or is given up is the failure, and then
// nothing is deleted that the user would take for the key's removal.
noyau::Resultat<void> retirer_cle_compte(const Moyens& m);

}  // namespace moteurs::redaction

// Which language-model service drafts the text, decided afresh before every
// request from the credentials present at that moment: the relay account
// key first, then an Anthropic API key, a Google service-account file for
// Vertex AI, a Mistral API key. Nothing is remembered between choices.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "moteurs/redaction/compte.h"
#include "noyau/resultat.h"

namespace moteurs::redaction {

// The Google service-account key file, as Google Cloud issues it.
struct CompteService {
  std::string client_email;
  std::string private_key;  // PEM
  std::string token_uri;    // Google's endpoint when the file has none
  std::string project_id;   // empty when the file has none
};

inline constexpr const char* token_uri_google = "https://oauth2.googleapis.com/token";

struct Relais {
  AccesRelais acces;
};
struct Anthropic {
  std::string cle;
  std::string modele;
};
struct VertexGemini {
  CompteService compte;
  std::string modele;
};
struct Mistral {
  std::string cle;
  std::string modele;
};
// Carries secrets: the caller drops it after the request.
using Fournisseur = std::variant<Relais, Anthropic, VertexGemini, Mistral>;

inline constexpr const char* aucun_fournisseur =
    "aucun service de rédaction configuré (la dictée brute reste disponible)";

// The keyring may hold a key the choice would use, and it cannot be read:
// it stayed locked, or (`trousseau_inaccessible`) the keyring failed or did
// not answer, which no unlock would mend and which must not read as a lock.
inline constexpr const char* trousseau_verrouille =
    "trousseau de session verrouillé : déverrouillez-le pour rédiger (la dictée brute reste disponible)";
inline constexpr const char* trousseau_inaccessible =
    "trousseau de session inaccessible : rien ne peut être rédigé tant qu'il ne répond pas (la dictée brute reste "
    "disponible)";

// The choice for a request, which needs the secrets. Every keyring search
// is bounded by `limite_redaction`; when an item it finds is behind a locked
// keyring, the user is asked once to unlock them all (the caller's thread
// waits for the answer, at most `limite_invite`, then the prompt is
// withdrawn). The choice fails when a key that cannot be read comes before
// every usable one, with `trousseau_verrouille` when it is locked and
// `trousseau_inaccessible` when the keyring failed or did not answer: the
// text never goes to a service the user did not pick.
noyau::Resultat<Fournisseur> choisir_fournisseur(const Moyens& m);

// The provider a request would choose, for a status read: the keychain is
// searched once without unlocking, so it never prompts and never waits on
// the user, and for at most `limite_etat`. A key behind a locked keyring
// counts as present (the label is the one it would give) and `verrouille`
// says so. A keyring that fails or does not answer in time leaves its keys
// unknown and `verrouille` set: the label is then what the choice would do,
// the relay with the legacy key file, "aucun" without (the choice fails).
// `libelle` is "aucun" when no provider can be chosen.
struct EtatFournisseur {
  EtatFournisseur(std::string libelle_ = "aucun", bool verrouille_ = false)
      : libelle(std::move(libelle_)), verrouille(verrouille_) {}
  std::string libelle;
  bool verrouille;
};
EtatFournisseur etat_fournisseur(const Moyens& m);

// "relais Quillora", "Anthropic {modele}", "Vertex eu {modele}", "Mistral {modele}".
std::string libelle_fournisseur(const Fournisseur& f);

// The service-account file's text read as a `CompteService`.
noyau::Resultat<CompteService> lire_compte_service(std::string_view texte);

}  // namespace moteurs::redaction

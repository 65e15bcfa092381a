// The settings page's account, team and webhook commands: the account key
// (checked by the relay before it is stored in the keychain), the account
// as the relay describes it, the team's administration, feedback, and the
// personal webhook address with its approval state.
//
// Every body runs as a task and blocks on the relay (30 s per call). The
// account key is never part of an answer, a message or a log; the only key
// a body answers is a new member's, which the relay issues for the
// administrator to hand over.
#pragma once

#include "app/coeur/commandes.h"
#include "app/flux/publication_webhook.h"

namespace app {

inline constexpr const char* SANS_CLE_COMPTE = "aucune clé de compte sur cet ordinateur";
inline constexpr const char* CLE_MAL_FORMEE =
    "cette clé de compte n'a pas la bonne forme : copiez-la en entier depuis le message reçu";
inline constexpr const char* REPONSE_INCOMPLETE = "réponse du serveur incomplète";

// Gives the fourteen account and team commands and the two webhook commands
// their bodies.
void brancher_commandes_compte(TableCommandes& table, MoyensCompte services);

}  // namespace app

/*
 * Sends one request to the relay and turns the outcome into JSON or a message to show. The key is
 * checked before a client is made; then the reply is parsed and its status decides. An error takes
 * the reply's own message, shortened, before falling back on the status code.
 */
#include "moteurs/redaction/relais.h"

#include "noyau/texte.h"

namespace moteurs::redaction {

namespace json = noyau::json;

std::string extrait_reponse(std::string_view texte) {
  std::string extrait = noyau::texte::debut(texte, longueur_extrait);
  // Both sizes are in bytes, the cut is in characters: 300 "é" give 600 bytes on both sides and no
  // mark, 301 give 600 against 602.
  if (extrait.size() < texte.size()) extrait += "…";
  return extrait;
}

std::string erreur_relais(const json::Valeur& reponse, std::uint16_t statut) {
  if (const json::Valeur* message = json::membre(reponse, "message");
      message != nullptr && message->sorte == json::Valeur::Sorte::texte)
    return extrait_reponse(message->texte);
  return "le serveur de Quillora a répondu par une erreur (" + std::to_string(statut) + ")";
}

noyau::Resultat<json::Valeur> requete_relais(const AccesRelais& acces, const std::string& chemin,
                                             const std::optional<json::Valeur>& corps, int secondes, const Moyens& m) {
  if (!identifiant_sain(acces.cle)) return noyau::Erreur{relais_injoignable};
  plateforme::RequeteHttp requete;
  requete.url = acces.url + chemin;
  requete.limite = std::chrono::seconds(secondes);
  requete.entetes.emplace_back("Authorization", "Bearer " + acces.cle);
  if (corps) {
    requete.methode = "POST";
    requete.entetes.emplace_back("Content-Type", "application/json; charset=utf-8");
    requete.corps = json::ecrire_trie(*corps);
  }
  auto client = m.client();
  plateforme::ResultatHttp resultat = client->envoyer(requete);

  json::Valeur valeur;
  std::uint16_t statut = 0;
  if (resultat.ok()) {
    statut = static_cast<std::uint16_t>(resultat.reponse().statut);
    // A body that does not parse leaves `valeur` null without ending the call: status 200 then
    // returns null as a success, another status its error message.
    if (auto lu = json::analyser(resultat.reponse().corps, "reply"); lu) valeur = std::move(*lu);
  } else if (resultat.echec().entetes_recus) {
    // Too long or cut short: the value null, judged by its status.
    statut = static_cast<std::uint16_t>(resultat.echec().statut);
  } else {
    return noyau::Erreur{relais_injoignable};
  }
  if (statut != 200) return noyau::Erreur{erreur_relais(valeur, statut)};
  return valeur;
}

}  // namespace moteurs::redaction

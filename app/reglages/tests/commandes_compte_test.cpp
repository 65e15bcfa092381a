#include "app/reglages/commandes_compte.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "app/flux/tests/banc_compte.h"
#include "app/reglages/tests/coeur.h"
#include "moteurs/redaction/relais.h"
#include "noyau/reglages.h"
#include "noyau/webhook.h"

namespace {

namespace red = moteurs::redaction;
using essai::compte_membre;
using plateforme::essai::ReponseScriptee;

const std::string INJOIGNABLE = std::string("refus: ") + red::relais_injoignable;
const std::string SANS_CLE = std::string("refus: ") + app::SANS_CLE_COMPTE;

class CommandesCompte : public essai::Coeur, public essai::BancCompte {
 protected:
  CommandesCompte() { app::brancher_commandes_compte(commandes, services); }
  std::size_t lectures_relais() const { return banc.serveur.requetes().size(); }
  plateforme::essai::RequeteRecue derniere() const { return banc.serveur.requetes().back(); }
  std::optional<std::string> cle_stockee() {
    auto it = banc.trousseau.elements.find("relais");
    if (it == banc.trousseau.elements.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(CommandesCompte, EtatDuCompte) {
  // No key: no network, `cle` false.
  EXPECT_EQ(appeler("compte_etat"), R"({"cle":false,"compte":null,"erreur":null})");
  EXPECT_EQ(lectures_relais(), 0u);

  poser_cle();
  const std::string compte = compte_membre("https://moi/h", "approuve");
  banc.serveur.ajouter({200, compte});
  EXPECT_EQ(appeler("compte_etat"), R"({"cle":true,"compte":)" + compte + R"(,"erreur":null})");
  EXPECT_EQ(derniere().methode, "GET");
  EXPECT_EQ(derniere().chemin, "/v1/compte");
  EXPECT_EQ(derniere().entete("Authorization"), "Bearer " + cle);
  auto cache = red::lire_approbation(this->cache(), cle);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->etat, "approuve");

  // A failed read resolves with its text and leaves the cache alone.
  banc.serveur.ajouter({500, "{}"});
  EXPECT_EQ(appeler("compte_etat"),
            R"j({"cle":true,"compte":null,"erreur":"le serveur de Quillora a répondu par une erreur (500)"})j");
  relais_injoignable();
  EXPECT_EQ(appeler("compte_etat"),
            std::string(R"({"cle":true,"compte":null,"erreur":")") + red::relais_injoignable + "\"}");
  EXPECT_EQ(red::lire_approbation(this->cache(), cle), cache);
}

TEST_F(CommandesCompte, EnregistrerLaCle) {
  const std::string ancienne = cle;
  poser_cle();
  const std::string neuve = red::essai::cle_exemple('b');

  // Wrong form: refused before any network call.
  for (const std::string& mauvaise : {std::string("  "), std::string("qk_123"), neuve + "0"})
    EXPECT_EQ(appeler("compte_enregistrer_cle", R"({"cle":")" + mauvaise + "\"}"),
              std::string("refus: ") + app::CLE_MAL_FORMEE)
        << mauvaise;
  EXPECT_EQ(lectures_relais(), 0u);

  // The relay refuses the key: nothing stored, the old key stays.
  banc.serveur.ajouter({401, R"({"message":"clé inconnue"})"});
  EXPECT_EQ(appeler("compte_enregistrer_cle", R"({"cle":")" + neuve + "\"}"), "refus: clé inconnue");
  EXPECT_EQ(derniere().entete("Authorization"), "Bearer " + neuve);
  EXPECT_EQ(cle_stockee(), ancienne);

  // The keychain refuses the write: its text, nothing stored.
  banc.trousseau.ecriture_refusee = true;
  banc.serveur.ajouter({200, R"({"equipe":null})"});
  auto refus = appeler("compte_enregistrer_cle", R"({"cle":")" + neuve + "\"}");
  EXPECT_EQ(refus->rfind("refus: trousseau inaccessible : ", 0), 0u) << *refus;
  EXPECT_EQ(cle_stockee(), ancienne);
  banc.trousseau.ecriture_refusee = false;

  // Spaces and line breaks around it: trimmed, checked by the relay, stored,
  // the cache rewritten for the new key.
  banc.serveur.ajouter({200, compte_membre("https://h", "en_attente")});
  EXPECT_EQ(appeler("compte_enregistrer_cle", R"({"cle":" \n)" + neuve + R"(\r\n "})"),
            R"({"cle":true,"compte":)" + compte_membre("https://h", "en_attente") + R"(,"erreur":null})");
  EXPECT_EQ(cle_stockee(), neuve);
  ASSERT_TRUE(red::lire_approbation(cache(), neuve));
  EXPECT_EQ(red::lire_approbation(cache(), neuve)->etat, "en_attente");
}

TEST_F(CommandesCompte, RetirerEtSupprimer) {
  poser_cle();
  poser_cache(compte_membre("https://h", "approuve"));

  // A failed deletion keeps the key.
  banc.serveur.ajouter({403, R"({"message":"administrateur d'une équipe"})"});
  EXPECT_EQ(appeler("compte_supprimer"), "refus: administrateur d'une équipe");
  EXPECT_EQ(derniere().methode, "POST");
  EXPECT_EQ(derniere().chemin, "/v1/compte/suppression");
  EXPECT_EQ(derniere().corps, R"({"confirmer":true})");
  EXPECT_EQ(cle_stockee(), cle);

  // A deletion removes the key, not the cache.
  banc.serveur.ajouter({200, "{}"});
  EXPECT_EQ(appeler("compte_supprimer"), "null");
  EXPECT_EQ(cle_stockee(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(cache()));

  // Removing the key removes the cache too; no network.
  poser_cle();
  const std::size_t avant = lectures_relais();
  EXPECT_EQ(appeler("compte_retirer_cle"), "null");
  EXPECT_EQ(appeler("compte_retirer_cle"), "null");
  EXPECT_EQ(cle_stockee(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(cache()));
  EXPECT_EQ(lectures_relais(), avant);
}

TEST_F(CommandesCompte, AppelsDuRelais) {
  poser_cle();
  struct Cas {
    const char* nom;
    const char* args;
    const char* methode;
    const char* chemin;
    const char* corps;    // sent
    const char* reponse;  // the relay's
    const char* attendu;  // the command's answer
  } cas[] = {
      {"compte_region", R"({"region":" europe"})", "POST", "/v1/region", R"({"region":" europe"})",
       R"({"region":"europe"})", R"({"region":"europe"})"},
      {"compte_fournisseur", R"({"fournisseur":"mistral"})", "POST", "/v1/fournisseur", R"({"fournisseur":"mistral"})",
       R"({"ok":true})", R"({"ok":true})"},
      {"compte_creer_equipe", R"({"nom":"Équipe \"A\""})", "POST", "/v1/equipe", R"({"nom":"Équipe \"A\""})",
       R"({"equipe":{"admin":true}})", R"({"equipe":{"admin":true}})"},
      {"compte_ajouter_membre", R"({"nom":"Lou"})", "POST", "/v1/equipe/membres", R"({"nom":"Lou"})",
       R"({"cle":"qk_nouvelle","nom":"Lou"})", R"("qk_nouvelle")"},
      {"compte_region_equipe", R"({"region":"monde","verrouiller":true})", "POST", "/v1/equipe/region",
       R"({"region":"monde","verrouiller":true})", "{}", "{}"},
      {"compte_fournisseur_equipe", R"({"fournisseur":"anthropic","verrouiller":false})", "POST",
       "/v1/equipe/fournisseur", R"({"fournisseur":"anthropic","verrouiller":false})", "[1]", "[1]"},
      {"compte_journal_equipe", "{}", "GET", "/v1/equipe/journal", "", R"({"changements":[]})",
       R"({"changements":[]})"},
      {"compte_webhooks_equipe", "{}", "GET", "/v1/equipe/webhooks", "", R"({"journal":[],"webhooks":[]})",
       R"({"journal":[],"webhooks":[]})"},
      {"compte_decider_webhook", R"({"compte":-42,"adresse":"https://m/h","approuver":false})", "POST",
       "/v1/equipe/webhooks", R"({"adresse":"https://m/h","compte":-42,"decision":"refuser"})", R"({"webhooks":[]})",
       R"({"webhooks":[]})"},
      {"compte_decider_webhook", R"({"compte":7,"adresse":"","approuver":true})", "POST", "/v1/equipe/webhooks",
       R"({"adresse":"","compte":7,"decision":"approuver"})", "{}", "{}"},
      {"avis_envoyer", R"({"note":5,"texte":"","publier":true,"signature":""})", "POST", "/v1/avis",
       R"({"note":5,"publier":true,"signature":"","texte":""})", "{}", "{}"},
  };
  for (const auto& c : cas) {
    banc.serveur.ajouter({200, c.reponse});
    EXPECT_EQ(appeler(c.nom, c.args), c.attendu) << c.nom;
    const auto r = derniere();
    EXPECT_EQ(r.methode, c.methode) << c.nom;
    EXPECT_EQ(r.chemin, c.chemin) << c.nom;
    EXPECT_EQ(r.corps, c.corps) << c.nom;
    EXPECT_EQ(r.entete("Authorization"), "Bearer " + cle) << c.nom;
  }
  EXPECT_EQ(lectures_relais(), std::size(cas));
}

TEST_F(CommandesCompte, EchecsDesAppels) {
  const char* avec_relais[][2] = {
      {"compte_supprimer", "{}"},
      {"compte_region", R"({"region":"europe"})"},
      {"compte_fournisseur", R"({"fournisseur":"x"})"},
      {"compte_creer_equipe", R"({"nom":"T"})"},
      {"compte_ajouter_membre", R"({"nom":"Lou"})"},
      {"compte_region_equipe", R"({"region":"monde","verrouiller":true})"},
      {"compte_fournisseur_equipe", R"({"fournisseur":"x","verrouiller":true})"},
      {"compte_journal_equipe", "{}"},
      {"compte_webhooks_equipe", "{}"},
      {"compte_decider_webhook", R"({"compte":1,"adresse":"a","approuver":true})"},
      {"avis_envoyer", R"({"note":1,"texte":"","publier":false,"signature":""})"},
  };
  for (const auto& [nom, args] : avec_relais) EXPECT_EQ(appeler(nom, args), SANS_CLE) << nom;
  EXPECT_EQ(lectures_relais(), 0u);

  poser_cle();
  // A member key that is not a string.
  banc.serveur.ajouter({200, R"({"cle":12})"});
  EXPECT_EQ(appeler("compte_ajouter_membre", R"({"nom":"Lou"})"), std::string("refus: ") + app::REPONSE_INCOMPLETE);
  banc.serveur.ajouter({200, R"({"nom":"Lou"})"});
  EXPECT_EQ(appeler("compte_ajouter_membre", R"({"nom":"Lou"})"), std::string("refus: ") + app::REPONSE_INCOMPLETE);
  // Error statuses: the relay's message, else the status.
  banc.serveur.ajouter({409, R"({"message":"région verrouillée"})"});
  EXPECT_EQ(appeler("compte_region", R"({"region":"europe"})"), "refus: région verrouillée");
  banc.serveur.ajouter({502, "<html>"});
  EXPECT_EQ(appeler("compte_decider_webhook", R"({"compte":1,"adresse":"a","approuver":true})"),
            "refus: le serveur de Quillora a répondu par une erreur (502)");
  relais_injoignable();
  EXPECT_EQ(appeler("avis_envoyer", R"({"note":4,"texte":"t","publier":true,"signature":"s"})"), INJOIGNABLE);
}

// A key the keyring holds but cannot give is no missing key: every command
// that needs it fails with what the keyring did (locked after a dismissed
// prompt, a failure, or no answer within the status bound) and nothing
// reaches the relay. They used to say "no key on this computer", and the
// page then offered to enter one. A daemon that does not answer holds each
// command only for the bound.
TEST_F(CommandesCompte, UneCleIllisibleNEstPasUneCleAbsente) {
  poser_cle();
  banc.moyens.limite_etat = std::chrono::milliseconds(50);
  const char* commandes[][2] = {
      {"compte_etat", "{}"},
      {"compte_region", R"({"region":"europe"})"},
      {"compte_ajouter_membre", R"({"nom":"Lou"})"},
      {"compte_decider_webhook", R"({"compte":1,"adresse":"a","approuver":true})"},
  };
  const struct {
    const char* quoi;
    std::function<void()> poser;
    std::string attendu;
  } etats[] = {
      {"locked, prompt dismissed",
       [&] {
         banc.trousseau.verrouilles.insert("relais");
         banc.trousseau.invite_refusee = true;
       },
       "refus: trousseau inaccessible : trousseau de session verrouillé"},
      {"failing", [&] { banc.trousseau.lecture_echoue = true; },
       "refus: trousseau inaccessible : the Secret Service failed"},
      // Last: once answered, the double stays answered.
      {"silent", [&] { banc.trousseau.muet = true; },
       std::string("refus: trousseau inaccessible : ") + red::trousseau_sans_reponse},
  };
  for (const auto& etat : etats) {
    etat.poser();
    auto fini = std::async(std::launch::async, [&] {
      std::vector<std::string> r;
      for (const auto& c : commandes) r.push_back(appeler(c[0], c[1]).value_or("(rien)"));
      return r;
    });
    const bool rendu = fini.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (banc.trousseau.muet) banc.trousseau.repondre();  // lets a read that waited end, so the test ends either way
    ASSERT_TRUE(rendu) << etat.quoi << ": an account command waited on the keyring past its bound";
    const auto reponses = fini.get();
    for (std::size_t i = 0; i < std::size(commandes); ++i)
      EXPECT_EQ(reponses[i], etat.attendu) << etat.quoi << ", " << commandes[i][0];
    banc.trousseau.verrouilles.clear();
    banc.trousseau.invite_refusee = banc.trousseau.lecture_echoue = false;
  }
  EXPECT_EQ(appeler("webhook_etat", R"({"relire":true})"), R"({"equipe":false,"etat":""})");
  EXPECT_EQ(lectures_relais(), 0u);
}

// Saving and removing the key wait on the keyring no longer than a read
// does: a daemon that does not answer fails them with that, and nothing is
// told as saved or removed that was not. The writes used to wait for as
// long as D-Bus let them, holding the command's thread.
TEST_F(CommandesCompte, LesEcrituresDuTrousseauSontBornees) {
  poser_cle();
  poser_cache(compte_membre("https://h", "approuve"));
  const std::string neuve = red::essai::cle_exemple('b');
  banc.moyens.limite_etat = std::chrono::milliseconds(50);
  const std::string sans_reponse = std::string("refus: trousseau inaccessible : ") + red::trousseau_sans_reponse;

  // A refused deletion: the key and its cache stay, and the command says so.
  banc.trousseau.ecriture_refusee = true;
  EXPECT_EQ(appeler("compte_retirer_cle"), "refus: trousseau inaccessible : write refused");
  EXPECT_EQ(cle_stockee(), cle);
  EXPECT_TRUE(std::filesystem::exists(cache()));
  banc.trousseau.ecriture_refusee = false;

  // Behind a lock the user is asked first, the answer awaited for the
  // prompt's own bound rather than the daemon's: a dismissed or unanswered
  // prompt stores nothing and says the keyring is locked.
  banc.moyens.limite_invite = std::chrono::milliseconds(200);
  banc.trousseau.verrouilles.insert("relais");
  const std::string verrouille = "refus: trousseau inaccessible : trousseau de session verrouillé";
  for (bool invite_muette : {false, true}) {
    banc.trousseau.invite_refusee = !invite_muette;
    banc.trousseau.invite_sans_reponse = invite_muette;
    banc.serveur.ajouter({200, compte_membre("https://h", "en_attente")});
    EXPECT_EQ(appeler("compte_enregistrer_cle", R"({"cle":")" + neuve + "\"}"), verrouille) << invite_muette;
    EXPECT_EQ(appeler("compte_retirer_cle"), verrouille) << invite_muette;
    EXPECT_EQ(cle_stockee(), cle);
  }
  EXPECT_EQ(banc.trousseau.invites, 4);
  banc.trousseau.invite_refusee = banc.trousseau.invite_sans_reponse = false;
  banc.serveur.ajouter({200, compte_membre("https://h", "en_attente")});
  EXPECT_EQ(appeler("compte_enregistrer_cle", R"({"cle":")" + neuve + "\"}"),
            R"({"cle":true,"compte":)" + compte_membre("https://h", "en_attente") + R"(,"erreur":null})");
  EXPECT_EQ(cle_stockee(), neuve);
  EXPECT_EQ(banc.trousseau.invites, 5);
  poser_cle();
  poser_cache(compte_membre("https://h", "approuve"));

  banc.trousseau.muet = true;
  banc.serveur.ajouter({200, compte_membre("https://h", "en_attente")});
  auto fini = std::async(std::launch::async, [&] {
    return std::pair{appeler("compte_enregistrer_cle", R"({"cle":")" + neuve + "\"}").value_or("(rien)"),
                     appeler("compte_retirer_cle").value_or("(rien)")};
  });
  const bool rendu = fini.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  banc.trousseau.repondre();
  ASSERT_TRUE(rendu) << "a keyring write waited past its bound";
  const auto [enregistrer, retirer] = fini.get();
  EXPECT_EQ(enregistrer, sans_reponse);
  EXPECT_EQ(retirer, sans_reponse);
  EXPECT_EQ(cle_stockee(), cle);
  const auto garde = red::lire_approbation(cache(), cle);
  ASSERT_TRUE(garde) << "the cache went with a key still stored";
  EXPECT_EQ(garde->etat, "approuve") << "the cache followed a key never stored";
}

class CommandesWebhook : public CommandesCompte {
 protected:
  noyau::Reglages reglages() {
    auto r = noyau::charger_reglages(donnees / "reglages.json");
    EXPECT_TRUE(r) << r.message();
    return r ? *r : noyau::Reglages{};
  }
  std::string changer(const std::string& adresse, bool dictees) {
    std::string args = R"({"adresse":)";
    noyau::json::ajouter_chaine(args, adresse);
    return *appeler("changer_webhook", args + ",\"dictees\":" + (dictees ? "true" : "false") + "}");
  }
};

TEST_F(CommandesWebhook, ChangerLAdresse) {
  // Without a key: saved trimmed, no network, empty state.
  EXPECT_EQ(changer("  https://exemple.fr/h?x=1 \n", true), R"({"equipe":false,"etat":""})");
  EXPECT_EQ(reglages().webhook_adresse, "https://exemple.fr/h?x=1");
  EXPECT_TRUE(reglages().webhook_dictees);

  const std::string refus = "refus: " + std::string(noyau::refus_adresse_webhook);
  for (const std::string a : {"http://exemple.org/h", "https://exemple.fr/a b", "http://localhost:1@exemple.org/"})
    EXPECT_EQ(changer(a, false), refus) << a;
  EXPECT_EQ(reglages().webhook_adresse, "https://exemple.fr/h?x=1");
  EXPECT_TRUE(reglages().webhook_dictees);

  // Only spaces: off, and dictations off whatever was asked.
  EXPECT_EQ(changer("   ", true), R"({"equipe":false,"etat":""})");
  EXPECT_EQ(reglages().webhook_adresse, "");
  EXPECT_FALSE(reglages().webhook_dictees);
  EXPECT_EQ(lectures_relais(), 0u);

  // A team member: the new address is registered and awaits approval.
  poser_cle();
  banc.serveur.ajouter({200, compte_membre("https://ancienne", "approuve")});
  banc.serveur.ajouter({200, compte_membre("http://127.0.0.1:9/h", "en_attente")});
  EXPECT_EQ(changer("http://127.0.0.1:9/h", false), R"({"equipe":true,"etat":"en_attente"})");
  ASSERT_EQ(lectures_relais(), 2u);
  EXPECT_EQ(derniere().chemin, "/v1/webhook");
  EXPECT_EQ(derniere().corps, R"({"adresse":"http://127.0.0.1:9/h"})");

  // The relay gone: the cached state answers.
  relais_injoignable();
  EXPECT_EQ(changer("http://127.0.0.1:9/h", true), R"({"equipe":true,"etat":"en_attente"})");
}

TEST_F(CommandesWebhook, FichierDeReglagesIllisible) {
  {
    std::ofstream f(donnees / "reglages.json");
    f << "{\"webhook_adresse\": 3";
  }
  auto r = changer("https://exemple.fr/h", true);
  EXPECT_EQ(r.rfind("refus: ", 0), 0u);
  EXPECT_NE(r, "refus: " + std::string(noyau::refus_adresse_webhook));
  std::ifstream f(donnees / "reglages.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "{\"webhook_adresse\": 3");
  // The page's state never fails: an unreadable file counts as no address.
  poser_cle();
  EXPECT_EQ(appeler("webhook_etat", R"({"relire":false})"), R"({"equipe":false,"etat":""})");
}

TEST_F(CommandesWebhook, EtatSansRelecture) {
  EXPECT_EQ(appeler("webhook_etat", R"({"relire":false})"), R"({"equipe":false,"etat":""})");
  poser_cle();
  poser_cache(compte_membre("https://h", "refuse"));
  auto r = noyau::reglages_par_defaut();
  r.webhook_adresse = "https://h";
  ASSERT_TRUE(noyau::enregistrer_reglages(r, donnees / "reglages.json"));
  banc.serveur.ajouter({200, compte_membre("https://h", "approuve")});
  const std::size_t avant = lectures_relais();
  EXPECT_EQ(appeler("webhook_etat", R"({"relire":false})"), R"({"equipe":true,"etat":"refuse"})");
  EXPECT_EQ(lectures_relais(), avant);
  EXPECT_EQ(appeler("webhook_etat", R"({"relire":true})"), R"({"equipe":true,"etat":"approuve"})");
  EXPECT_EQ(lectures_relais(), avant + 1);
}

}  // namespace

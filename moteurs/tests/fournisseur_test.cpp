#include "moteurs/redaction/fournisseur.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>

#include "moteurs/tests/banc_redaction.h"

namespace moteurs::redaction {
namespace {

using essai::Banc;

const char* const compte_valide =
    R"({"type":"service_account","project_id":"p1","client_email":"a@p1.iam","private_key":"-----BEGIN PRIVATE KEY-----\nX\n-----END PRIVATE KEY-----\n"})";

TEST(Fournisseur, ChoiceInOrderOfPreference) {
  enum class Vertex { aucun, defaut, variable, variable_absente, variable_vide, casse };
  const struct {
    const char* nom;
    std::optional<std::string> relais, anthropic, mistral;
    Vertex vertex;
    std::string attendu;
  } cas[] = {
      {"relay before Anthropic", essai::cle_exemple(), "sk-ant", "mi", Vertex::defaut, "relais Quillora"},
      {"Anthropic before Vertex", std::nullopt, "sk-ant", "mi", Vertex::defaut, "Anthropic claude-haiku-5-5"},
      {"Vertex before Mistral", std::nullopt, std::nullopt, "mi", Vertex::defaut, "Vertex eu gemini-4-carbon"},
      {"file named by the variable", std::nullopt, std::nullopt, "mi", Vertex::variable, "Vertex eu gemini-4-carbon"},
      {"broken file", std::nullopt, std::nullopt, "mi", Vertex::casse, "Mistral mistral-medium-latest"},
      {"variable names a missing file", std::nullopt, std::nullopt, "mi", Vertex::variable_absente,
       "Mistral mistral-medium-latest"},
      {"variable empty", std::nullopt, std::nullopt, "mi", Vertex::variable_vide, "Mistral mistral-medium-latest"},
      {"blank Anthropic key", std::nullopt, " \n", "mi", Vertex::aucun, "Mistral mistral-medium-latest"},
      {"blank relay key", " ", std::nullopt, "mi", Vertex::aucun, "Mistral mistral-medium-latest"},
      {"Anthropic key with a line break inside", std::nullopt, "sk\nX: y", std::nullopt, Vertex::aucun,
       aucun_fournisseur},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, Vertex::aucun, aucun_fournisseur},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Banc banc;
    if (c.relais) banc.trousseau.elements["relais"] = *c.relais;
    if (c.anthropic) banc.trousseau.elements["anthropic"] = *c.anthropic;
    if (c.mistral) banc.trousseau.elements["mistral"] = *c.mistral;
    const auto defaut = banc.dossier / ".config/merlodin/vertex-compte.json";
    switch (c.vertex) {
      case Vertex::aucun: break;
      case Vertex::defaut: noyau::essai::ecrire(defaut, compte_valide); break;
      case Vertex::variable:
        noyau::essai::ecrire(banc.dossier / "ailleurs.json", compte_valide);
        banc.env["MERLODIN_VERTEX_CLE"] = (banc.dossier / "ailleurs.json").string();
        break;
      case Vertex::variable_absente:
        noyau::essai::ecrire(defaut, compte_valide);
        banc.env["MERLODIN_VERTEX_CLE"] = (banc.dossier / "absent.json").string();
        break;
      case Vertex::variable_vide:
        noyau::essai::ecrire(defaut, compte_valide);
        banc.env["MERLODIN_VERTEX_CLE"] = "";
        break;
      case Vertex::casse: noyau::essai::ecrire(defaut, R"({"client_email":"a@b",)"); break;
    }
    for (int fois = 0; fois < 2; ++fois) {
      auto f = choisir_fournisseur(banc.moyens);
      EXPECT_EQ(f ? libelle_fournisseur(*f) : f.message(), c.attendu);
    }
    // The status read names the same provider.
    const EtatFournisseur etat = etat_fournisseur(banc.moyens);
    EXPECT_EQ(etat.libelle, c.attendu == aucun_fournisseur ? "aucun" : c.attendu);
    EXPECT_FALSE(etat.verrouille);
  }
}

// A locked keyring: a status read never prompts and reports the key as
// present but locked, under the label it gives; the choice for a request
// asks once for all the keys it reads, and a prompt dismissed (or never
// answered, withdrawn after the bound) fails the choice with the keyring's
// text rather than passing over the locked key, even to a service-account
// file that needs no keyring.
TEST(Fournisseur, LockedKeyring) {
  struct Cas {
    const char* nom;
    std::map<std::string, std::string> elements;
    std::string libelle;
    bool vertex;
  };
  const Cas cas[] = {
      {"relay", {{"relais", essai::cle_exemple()}, {"mistral", "mi"}}, "relais Quillora", false},
      {"relay before a Vertex file", {{"relais", essai::cle_exemple()}}, "relais Quillora", true},
      {"Anthropic before a Vertex file",
       {{"anthropic", "sk-ant"}, {"mistral", "mi"}},
       "Anthropic claude-haiku-5-5",
       true},
      {"Mistral", {{"mistral", "mi"}}, "Mistral mistral-medium-latest", false},
  };
  enum class Reponse { refusee, jamais };
  for (const Cas& c : cas) {
    for (Reponse reponse : {Reponse::refusee, Reponse::jamais}) {
      SCOPED_TRACE(std::string(c.nom) + (reponse == Reponse::jamais ? ", prompt never answered" : ", dismissed"));
      Banc banc;
      banc.moyens.limite_invite = std::chrono::milliseconds(50);
      if (c.vertex) noyau::essai::ecrire(banc.dossier / ".config/merlodin/vertex-compte.json", compte_valide);
      banc.trousseau.elements = c.elements;
      for (const auto& [compte, secret] : c.elements) banc.trousseau.verrouilles.insert(compte);
      banc.trousseau.invite_refusee = reponse == Reponse::refusee;
      banc.trousseau.invite_sans_reponse = reponse == Reponse::jamais;
      for (int sondage = 0; sondage < 3; ++sondage) {
        const EtatFournisseur etat = etat_fournisseur(banc.moyens);
        EXPECT_EQ(etat.libelle, c.libelle);
        EXPECT_TRUE(etat.verrouille);
      }
      EXPECT_EQ(banc.trousseau.invites, 0) << "a status read prompted";

      auto ferme = choisir_fournisseur(banc.moyens);
      EXPECT_EQ(ferme ? libelle_fournisseur(*ferme) : ferme.message(), trousseau_verrouille);
      EXPECT_EQ(banc.trousseau.invites, 1);

      banc.trousseau.invite_refusee = false;
      banc.trousseau.invite_sans_reponse = false;
      auto accepte = choisir_fournisseur(banc.moyens);
      ASSERT_TRUE(accepte) << accepte.message();
      EXPECT_EQ(libelle_fournisseur(*accepte), c.libelle);
      EXPECT_EQ(banc.trousseau.invites, 2);
      EXPECT_FALSE(etat_fournisseur(banc.moyens).verrouille);
    }
  }
}

// Only a locked key that would come first stops the choice: with the relay
// key readable, a dismissed prompt for a locked Mistral key changes nothing.
TEST(Fournisseur, LockedLowerKeyDoesNotStopTheChoice) {
  Banc banc;
  banc.trousseau.elements = {{"relais", essai::cle_exemple()}, {"mistral", "mi"}};
  banc.trousseau.verrouilles = {"mistral"};
  banc.trousseau.invite_refusee = true;
  auto f = choisir_fournisseur(banc.moyens);
  ASSERT_TRUE(f) << f.message();
  EXPECT_EQ(libelle_fournisseur(*f), "relais Quillora");
}

// A keyring daemon that never answers holds the status read only for its
// bound, with one search for the three accounts; the keys it holds are then
// unknown, the relay key first, so the drafting would use no service: the
// label says none (not the Vertex file behind them), and the flag is set.
TEST(Fournisseur, StatusReadOfASilentKeyringEndsAtItsBound) {
  Banc banc;
  banc.moyens.limite_etat = std::chrono::milliseconds(50);
  banc.trousseau.elements = {{"relais", essai::cle_exemple()}};
  noyau::essai::ecrire(banc.dossier / ".config/merlodin/vertex-compte.json", compte_valide);
  banc.trousseau.muet = true;
  auto lecture = std::async(std::launch::async, [&] { return etat_fournisseur(banc.moyens); });
  const bool rendu = lecture.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  banc.trousseau.repondre();  // lets a read that waited end, so the test ends either way
  ASSERT_TRUE(rendu) << "the status read waited on the keyring past its bound";
  const EtatFournisseur etat = lecture.get();
  EXPECT_EQ(etat.libelle, "aucun");
  EXPECT_TRUE(etat.verrouille);
}

// A keyring daemon slow to answer its search (a desktop just started, a
// loaded machine), past the status read's bound: the status read gives up
// there, while the drafting's choice, made before the dictation's turn,
// waits longer and drafts with the key the user set up. The shipped bounds.
TEST(Fournisseur, TheDraftingWaitsForASlowKeyringLongerThanAStatusRead) {
  Banc banc;
  banc.trousseau.elements = {{"relais", essai::cle_exemple()}};
  noyau::essai::ecrire(banc.dossier / ".config/merlodin/vertex-compte.json", compte_valide);
  banc.trousseau.delai_recherche = banc.moyens.limite_etat + std::chrono::seconds(1);
  auto lecture = std::async(std::launch::async, [&] { return etat_fournisseur(banc.moyens); });
  auto choix = std::async(std::launch::async, [&] { return choisir_fournisseur(banc.moyens); });
  const EtatFournisseur etat = lecture.get();
  EXPECT_EQ(etat.libelle, "aucun");
  EXPECT_TRUE(etat.verrouille);
  auto f = choix.get();
  EXPECT_EQ(f ? libelle_fournisseur(*f) : f.message(), "relais Quillora");
}

// A keyring that answers with errors, or not within the status bound, hides
// its keys as a locked one does: the choice fails rather than pass over a
// key it cannot read (an error used to read as "no key", and the text went
// to Vertex past the relay the user set up). The failure says the keyring
// is not accessible, never that it is locked: no unlock would help. The
// legacy key file does not stand in for the key the keyring may hold;
// nothing prompts.
TEST(Fournisseur, AKeyringThatFailsOrIsSilentIsNeverPassedOver) {
  enum class Panne { erreurs, muet };
  const struct {
    const char* nom;
    bool relais_stocke, fichier_compte;
    std::string attendu, libelle;
  } cas[] = {
      {"relay key stored, Vertex file", true, false, trousseau_inaccessible, "aucun"},
      {"nothing stored, Vertex file", false, false, trousseau_inaccessible, "aucun"},
      {"legacy key file", false, true, trousseau_inaccessible, "aucun"},
  };
  for (Panne panne : {Panne::erreurs, Panne::muet})
    for (const auto& c : cas) {
      SCOPED_TRACE(std::string(c.nom) + (panne == Panne::muet ? ", silent" : ", errors"));
      Banc banc;
      banc.moyens.limite_etat = banc.moyens.limite_redaction = std::chrono::milliseconds(50);
      noyau::essai::ecrire(banc.dossier / ".config/merlodin/vertex-compte.json", compte_valide);
      if (c.relais_stocke) banc.trousseau.elements["relais"] = essai::cle_exemple();
      if (c.fichier_compte) noyau::essai::ecrire(banc.dossier / ".config/merlodin/compte.cle", essai::cle_exemple('9'));
      banc.trousseau.lecture_echoue = panne == Panne::erreurs;
      banc.trousseau.muet = panne == Panne::muet;
      auto choix = std::async(std::launch::async, [&] { return choisir_fournisseur(banc.moyens); });
      const bool rendu = choix.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      banc.trousseau.repondre();  // lets a read that waited end, so the test ends either way
      ASSERT_TRUE(rendu) << "the choice waited on the keyring past its bound";
      auto f = choix.get();
      EXPECT_EQ(f ? libelle_fournisseur(*f) : f.message(), c.attendu);
      EXPECT_EQ(banc.trousseau.invites, 0);
      EXPECT_EQ(banc.trousseau.ecritures, 0) << "a keyring that cannot be read was written";
      // The status names what the choice does, with the keys unknown.
      const EtatFournisseur etat = etat_fournisseur(banc.moyens);
      EXPECT_EQ(etat.libelle, c.libelle);
      EXPECT_TRUE(etat.verrouille);
    }
}

TEST(Fournisseur, ServiceAccountNeedsAnAbsoluteHome) {
  Banc banc;
  banc.trousseau.elements["mistral"] = "mi";
  // A service-account file under the folder the program starts from, where
  // an empty or relative HOME would point.
  noyau::essai::ecrire(banc.dossier / ".config/merlodin/vertex-compte.json", compte_valide);
  noyau::essai::ecrire(banc.dossier / "maison/.config/merlodin/vertex-compte.json", compte_valide);
  const auto avant = std::filesystem::current_path();
  std::filesystem::current_path(banc.dossier.chemin());
  for (const char* home : {"", "maison", "./maison", "."}) {
    SCOPED_TRACE(home);
    banc.env["HOME"] = home;
    // XDG_CONFIG_HOME plays no part.
    banc.env["XDG_CONFIG_HOME"] = banc.dossier.chemin().string() + "/.config";
    auto f = choisir_fournisseur(banc.moyens);
    EXPECT_EQ(f ? libelle_fournisseur(*f) : f.message(), "Mistral mistral-medium-latest");
  }
  std::filesystem::current_path(avant);
}

TEST(Fournisseur, CredentialsCarriedAsRead) {
  Banc banc;
  banc.trousseau.elements["anthropic"] = "  sk-ant-1\n";
  auto a = choisir_fournisseur(banc.moyens);
  ASSERT_TRUE(a);
  ASSERT_TRUE(std::holds_alternative<Anthropic>(*a));
  EXPECT_EQ(std::get<Anthropic>(*a).cle, "sk-ant-1");

  banc.trousseau.elements = {{"relais", " " + essai::cle_exemple() + "\n"}};
  auto r = choisir_fournisseur(banc.moyens);
  ASSERT_TRUE(r && std::holds_alternative<Relais>(*r));
  EXPECT_EQ(std::get<Relais>(*r).acces.cle, essai::cle_exemple());
  EXPECT_EQ(std::get<Relais>(*r).acces.url, banc.serveur.url());
}

TEST(Fournisseur, ServiceAccountFile) {
  auto complet = lire_compte_service(
      R"({"client_email":"a@b","private_key":"K","token_uri":"https://t/x","project_id":"p","autre":[1]})");
  ASSERT_TRUE(complet) << complet.message();
  EXPECT_EQ(complet->client_email, "a@b");
  EXPECT_EQ(complet->private_key, "K");
  EXPECT_EQ(complet->token_uri, "https://t/x");
  EXPECT_EQ(complet->project_id, "p");

  auto minimal = lire_compte_service(R"({"client_email":"a@b","private_key":"K"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->token_uri, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(minimal->project_id, "");

  for (const char* texte : {R"({"private_key":"K"})", R"({"client_email":"a@b","private_key":3})",
                            R"({"client_email":"a","client_email":"b","private_key":"K"})",
                            R"({"client_email":"a@b","private_key":"K"} x)", "", "[]"})
    EXPECT_FALSE(lire_compte_service(texte)) << texte;
}

}  // namespace
}  // namespace moteurs::redaction

// The real keychain of the desktop session (an unlocked login keyring on the
// session bus), next to `secret-tool`, the user's way of storing API keys.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "moteurs/redaction/compte.h"
#include "moteurs/redaction/fournisseur.h"
#include "moteurs/tests/banc_redaction.h"

namespace moteurs::redaction {
namespace {

// Runs `commande` with `entree` on its standard input; its output and status.
std::pair<std::string, int> outil(const std::string& commande, const std::string& entree = {}) {
  if (!entree.empty()) {
    FILE* p = ::popen(commande.c_str(), "w");
    std::fwrite(entree.data(), 1, entree.size(), p);
    return {"", ::pclose(p)};
  }
  FILE* p = ::popen(commande.c_str(), "r");
  std::string sortie;
  char tampon[256];
  std::size_t n;
  while ((n = std::fread(tampon, 1, sizeof tampon, p)) > 0) sortie.append(tampon, n);
  return {sortie, ::pclose(p)};
}

// The session's login keyring locked, as after a suspend, and unlocked again
// with the session's password (no prompt either way).
void verrouiller() {
  outil(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" "
      ">/dev/null");
}
void deverrouiller() {
  outil("/usr/bin/python3 " QUILLORA_RACINE "/moteurs/tests/deverrouiller_trousseau.py quillora-ci");
}

class TrousseauBureau : public ::testing::Test {
 protected:
  essai::Banc banc;
  std::unique_ptr<plateforme::Trousseau> trousseau = plateforme::trousseau_secret("merlodin");
  void SetUp() override {
    deverrouiller();
    banc.moyens.trousseau = trousseau.get();
    for (const char* compte : {"relais", "anthropic", "mistral"})
      outil(std::string("secret-tool clear service merlodin account ") + compte);
  }
  void TearDown() override { SetUp(); }
};

// A lookup that unlocks would put a prompt on the screen and wait for the
// user; the status read finds the item behind the lock and says so.
TEST_F(TrousseauBureau, LockedKeyringFoundWithoutPrompt) {
  ASSERT_EQ(outil("secret-tool store --label=x service merlodin account anthropic", "sk-ant-bureau").second, 0);
  verrouiller();
  using Etat = plateforme::ElementTrouve::Etat;
  auto trouve = trousseau->chercher("anthropic");
  ASSERT_TRUE(trouve) << trouve.message();
  EXPECT_EQ(trouve->etat, Etat::verrouille);
  EXPECT_TRUE(trouve->secret.empty());
  EXPECT_EQ(trousseau->chercher("mistral")->etat, Etat::absent);
  const EtatFournisseur etat = etat_fournisseur(banc.moyens);
  EXPECT_EQ(etat.libelle, "Anthropic claude-haiku-5-5");
  EXPECT_TRUE(etat.verrouille);

  deverrouiller();
  trouve = trousseau->chercher("anthropic");
  ASSERT_TRUE(trouve) << trouve.message();
  EXPECT_EQ(trouve->etat, Etat::lisible);
  EXPECT_EQ(trouve->secret, "sk-ant-bureau");
  EXPECT_FALSE(etat_fournisseur(banc.moyens).verrouille);
  // Nothing locked: the unlock asks nothing and answers at once.
  auto ouvert = trousseau->deverrouiller({"anthropic", "mistral"});
  ASSERT_TRUE(ouvert) << ouvert.message();
  EXPECT_TRUE(*ouvert);
}

// The relay key behind the locked keyring: the paths that never prompt see
// it as locked (not as no key), and the one search for all accounts finds
// it locked; a withdrawn search answers nothing.
TEST_F(TrousseauBureau, LockedRelayKeyIsLockedNotAbsent) {
  ASSERT_TRUE(enregistrer_cle_compte(essai::cle_exemple('3'), banc.moyens));
  ASSERT_EQ(outil("secret-tool store --label=x service merlodin account mistral", "mi-bureau").second, 0);
  using Etat = plateforme::ElementTrouve::Etat;
  const std::vector<std::string> comptes{"relais", "anthropic", "mistral"};
  auto tous = trousseau->chercher_tous(comptes, {});
  ASSERT_TRUE(tous) << tous.message();
  EXPECT_EQ(tous->size(), 2u);
  EXPECT_EQ(tous->at("relais").secret, essai::cle_exemple('3'));
  EXPECT_EQ(tous->at("mistral").etat, Etat::lisible);
  std::stop_source arrete;
  arrete.request_stop();
  EXPECT_FALSE(trousseau->chercher_tous(comptes, arrete.get_token())) << "a withdrawn search still answered";

  verrouiller();
  const AccesSansInvite cle = acces_relais_sans_invite(banc.moyens);
  EXPECT_TRUE(cle.inconnue);
  EXPECT_FALSE(cle.acces);
  tous = trousseau->chercher_tous(comptes, {});
  ASSERT_TRUE(tous) << tous.message();
  EXPECT_EQ(tous->at("relais").etat, Etat::verrouille);
  EXPECT_EQ(tous->at("mistral").etat, Etat::verrouille);
  EXPECT_EQ(tous->count("anthropic"), 0u);
}

TEST_F(TrousseauBureau, KeyStoredWithSecretToolIsFound) {
  ASSERT_EQ(outil("secret-tool store --label=x service merlodin account anthropic", "  sk-ant-bureau\n").second, 0);
  auto f = choisir_fournisseur(banc.moyens);
  ASSERT_TRUE(f) << f.message();
  EXPECT_EQ(libelle_fournisseur(*f), "Anthropic claude-haiku-5-5");
  ASSERT_TRUE(std::holds_alternative<Anthropic>(*f));
  EXPECT_EQ(std::get<Anthropic>(*f).cle, "sk-ant-bureau");  // trimmed
}

TEST_F(TrousseauBureau, LegacyFileMovedThenKeyReplacedAndRemoved) {
  const auto fichier = banc.dossier / ".config/merlodin/compte.cle";
  noyau::essai::ecrire(fichier, essai::cle_exemple('1') + "\n");
  auto acces = lire_acces_relais(banc.moyens).acces;
  ASSERT_TRUE(acces);
  EXPECT_EQ(acces->cle, essai::cle_exemple('1'));
  EXPECT_FALSE(std::filesystem::exists(fichier));
  auto [lu, statut] = outil("secret-tool lookup service merlodin account relais");
  EXPECT_EQ(statut, 0);
  EXPECT_EQ(lu, essai::cle_exemple('1'));

  ASSERT_TRUE(enregistrer_cle_compte(essai::cle_exemple('2'), banc.moyens));
  EXPECT_EQ(lire_acces_relais(banc.moyens).acces->cle, essai::cle_exemple('2'));
  EXPECT_EQ(outil("secret-tool lookup service merlodin account relais").first, essai::cle_exemple('2'));

  EXPECT_TRUE(retirer_cle_compte(banc.moyens));
  EXPECT_FALSE(lire_acces_relais(banc.moyens).acces);
  EXPECT_NE(outil("secret-tool lookup service merlodin account relais").second, 0);
  EXPECT_TRUE(trousseau_supprimer("relais", banc.moyens));
}

// The README's `secret-tool store` lines, as a user copies them.
std::vector<std::string> lignes_secret_tool() {
  std::ifstream f(QUILLORA_README);
  std::vector<std::string> lignes;
  for (std::string l; std::getline(f, l);) {
    const auto debut = l.find_first_not_of(' ');
    if (debut == std::string::npos || l.compare(debut, 17, "secret-tool store") != 0) continue;
    lignes.push_back(l.substr(debut, l.find_last_not_of(' ') + 1 - debut));
  }
  return lignes;
}

// Each provider key stored exactly as the README says is the one the
// program's own lookup (the process's keychain, not the fixture's) finds and
// drafts with; the line asks for the key on its standard input.
TEST_F(TrousseauBureau, ReadmeLinesStoreTheKeysTheProgramFinds) {
  const auto lignes = lignes_secret_tool();
  struct Cas {
    std::string compte, cle, fournisseur;
  };
  for (const Cas& cas : {Cas{"anthropic", "sk-ant-readme-1", "Anthropic claude-haiku-5-5"},
                         Cas{"mistral", "mistral-readme-2", "Mistral mistral-medium-latest"}}) {
    SCOPED_TRACE(cas.compte);
    SetUp();
    std::vector<std::string> du_compte;
    for (const auto& l : lignes)
      if (l.find(" service merlodin ") != std::string::npos && l.ends_with(" account " + cas.compte))
        du_compte.push_back(l);
    ASSERT_EQ(du_compte.size(), 1u) << "one README line per provider account";
    ASSERT_EQ(outil(du_compte[0], cas.cle + "\n").second, 0) << du_compte[0];
    auto f = choisir_fournisseur(moyens_systeme());
    ASSERT_TRUE(f) << f.message();
    EXPECT_EQ(libelle_fournisseur(*f), cas.fournisseur);
    const auto* anthropic = std::get_if<Anthropic>(&*f);
    const auto* mistral = std::get_if<Mistral>(&*f);
    EXPECT_EQ(anthropic ? anthropic->cle : mistral ? mistral->cle : "", cas.cle);
  }
}

}  // namespace
}  // namespace moteurs::redaction

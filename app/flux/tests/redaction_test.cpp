#include "app/flux/redaction.h"

#include <gtest/gtest.h>

#include "noyau/brut.h"

namespace app {
namespace {

using moteurs::redaction::Fournisseur;
using moteurs::redaction::ReponseRedaction;

// A provider double: a Mistral label, a scripted reply, the prompts it got.
struct Modele {
  plateforme::HorlogeVirtuelle horloge{true};
  std::string reponse;
  std::optional<std::string> echec;
  int choix = 0, appels = 0;
  std::string systeme, utilisateur;
  MoyensRedaction moyens() {
    MoyensRedaction m;
    m.horloge = &horloge;
    m.choisir = [this] {
      ++choix;
      return noyau::Resultat<Fournisseur>(moteurs::redaction::Mistral{"cle", "mistral-large"});
    };
    m.appeler = [this](const Fournisseur&, const std::string& s,
                       const std::string& u) -> noyau::Resultat<ReponseRedaction> {
      ++appels;
      systeme = s;
      utilisateur = u;
      horloge.dormir(std::chrono::milliseconds(1500));
      if (echec) return noyau::Erreur{*echec};
      return ReponseRedaction{reponse, 120, 30};
    };
    return m;
  }
};

struct Cas {
  noyau::Profil profil;
  noyau::ContexteEcran contexte;
  std::vector<std::string> lexique;
  DemandeRedaction demande(noyau::Mode mode, std::string dictee, std::string selection = "",
                           std::optional<std::string> style = std::nullopt) {
    return DemandeRedaction{profil, contexte, std::move(selection), std::move(dictee),
                            "fr",   lexique,  std::move(style),     mode};
  }
};

TEST(Rediger, BrutNeverReachesAProvider) {
  Modele m;
  auto moyens = m.moyens();
  moyens.choisir = [] { return noyau::Resultat<Fournisseur>(noyau::Erreur{"aucun"}); };
  Cas c;
  c.contexte.avant = "Bonjour Marc,";
  std::string fournisseur = FOURNISSEUR_AUCUN;
  float duree = 0;
  auto r = rediger(c.demande(noyau::Mode::brut, "Merci point"), fournisseur, duree, moyens);
  ASSERT_TRUE(std::holds_alternative<Redaction>(r));
  const auto& redaction = std::get<Redaction>(r);
  EXPECT_EQ(redaction.texte, noyau::appliquer_brut("Merci point", "fr", "Bonjour Marc,"));
  EXPECT_FALSE(redaction.jetons_entree || redaction.jetons_sortie);
  EXPECT_EQ(fournisseur, FOURNISSEUR_AUCUN);
  EXPECT_EQ(duree, 0.0f);
  EXPECT_EQ(m.choix + m.appels, 0);
}

TEST(Rediger, FailuresBeforeAndDuringTheCall) {
  Cas c;
  {  // a blank selection stops a retouch before any provider is chosen
    Modele m;
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::retoucher, "plus court", " \n\t"), f, d, m.moyens());
    ASSERT_TRUE(std::holds_alternative<EchecRedaction>(r));
    EXPECT_EQ(std::get<EchecRedaction>(r).message,
              "aucun texte sélectionné : sélectionnez le passage à retoucher avant d'appuyer");
    EXPECT_EQ(f, FOURNISSEUR_AUCUN);
    EXPECT_EQ(m.choix, 0);
  }
  {  // a menu style the profile lacks
    Modele m;
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::dicter, "un billet", "", "Billet"), f, d, m.moyens());
    ASSERT_TRUE(std::holds_alternative<EchecRedaction>(r));
    EXPECT_EQ(std::get<EchecRedaction>(r).message, "style « Billet » introuvable : ajoutez-le dans « Votre style »");
    EXPECT_EQ(m.appels, 0);
  }
  {  // the call fails: the label stays the chosen one, the duration untouched
    Modele m;
    m.echec = "le service de rédaction ne répond pas";
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::dicter, "dis-lui merci"), f, d, m.moyens());
    ASSERT_TRUE(std::holds_alternative<EchecRedaction>(r));
    EXPECT_EQ(std::get<EchecRedaction>(r).message, *m.echec);
    EXPECT_FALSE(std::get<EchecRedaction>(r).brouillon);
    EXPECT_EQ(f, "Mistral mistral-large");
    EXPECT_EQ(d, 0.0f);
  }
}

TEST(Rediger, SuccessTimesTheCallAndKeepsTheTokens) {
  Modele m;
  m.reponse = "Voici le message :\nMerci Marc pour ton aide.";
  Cas c;
  c.lexique = {"Quillora"};
  std::string f = FOURNISSEUR_AUCUN;
  float d = 0;
  auto r = rediger(c.demande(noyau::Mode::dicter, "dis merci à Marc pour son aide"), f, d, m.moyens());
  ASSERT_TRUE(std::holds_alternative<Redaction>(r));
  EXPECT_EQ(std::get<Redaction>(r).texte, "Merci Marc pour ton aide.");
  EXPECT_EQ(std::get<Redaction>(r).jetons_entree, 120u);
  EXPECT_EQ(std::get<Redaction>(r).jetons_sortie, 30u);
  EXPECT_EQ(f, "Mistral mistral-large");
  EXPECT_FLOAT_EQ(d, 1.5f);
  EXPECT_NE(m.systeme.find("Quillora"), std::string::npos) << "vocabulary block";
}

TEST(Rediger, RetouchThatChangedOnlyWhiteSpaceIsRefused) {
  struct Ligne {
    std::string reponse;
    bool refusee;
  };
  const Ligne lignes[] = {
      {"Le rendez-vous\nest  à midi.", true},
      {"  Le rendez-vous est à midi.  ", true},
      {"le rendez-vous est à midi.", false},  // letter case is a change
      {"Le rendez-vous est à 12 h.", false},
  };
  for (const auto& l : lignes) {
    Modele m;
    m.reponse = l.reponse;
    Cas c;
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::retoucher, "  mets midi en chiffres ", "Le rendez-vous est à midi."), f, d,
                     m.moyens());
    if (l.refusee) {
      ASSERT_TRUE(std::holds_alternative<EchecRedaction>(r)) << l.reponse;
      EXPECT_EQ(std::get<EchecRedaction>(r).message,
                "consigne non comprise : j'ai entendu « mets midi en chiffres ». Redites-la après le son");
    } else {
      EXPECT_TRUE(std::holds_alternative<Redaction>(r)) << l.reponse;
    }
  }
}

TEST(Rediger, DraftChecksRefuseWithTheWholeDraft) {
  Cas c;
  {  // a number nobody dictated nor showed
    Modele m;
    m.reponse = "Rendez-vous à 17 h, salle 42.";
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::dicter, "rendez-vous à dix-sept heures"), f, d, m.moyens());
    ASSERT_TRUE(std::holds_alternative<EchecRedaction>(r));
    const auto& e = std::get<EchecRedaction>(r);
    EXPECT_EQ(e.message,
              "texte non collé : il contient « 42 », que vous n'avez pas dicté et qui n'est pas à "
              "l'écran. Il est dans le presse-papier, relisez-le avant de le coller");
    EXPECT_EQ(e.brouillon, m.reponse);
  }
  {  // a number that stands only in the retouched selection is on screen
    Modele m;
    m.reponse = "Salle 42, à 17 h.";
    std::string f = FOURNISSEUR_AUCUN;
    float d = 0;
    auto r = rediger(c.demande(noyau::Mode::retoucher, "mets l'heure d'abord", "À 17 h, salle 42."), f, d, m.moyens());
    EXPECT_TRUE(std::holds_alternative<Redaction>(r));
  }
}

}  // namespace
}  // namespace app

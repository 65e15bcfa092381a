/*
 * Drives the updater with an HTTP client that answers from a map, an installer that only records,
 * and a virtual clock. A pass reads the manifest and, if it names a newer version, either installs
 * it, when this is the first pass and the program is idle, or offers it. The archives are really
 * signed, so the signature checks run in full. Tests judge the outcome by the recorded requests,
 * installs, offers and tray notices. The last test swaps the map for the curl client and a local
 * HTTPS server.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <deque>
#include <map>
#include <stdexcept>

#include "app/coquille/maj.h"
#include "app/coquille/tests/signataire_minisign.h"
#include "noyau/fils.h"

namespace {

using app::essai::base64;
using app::essai::Signataire;

// Answers 200 with the body stored under the exact URL. A URL that is not in the map gives a
// transport failure, not a 404.
class HttpEssai final : public plateforme::ClientHttp {
 public:
  plateforme::ResultatHttp envoyer(const plateforme::RequeteHttp& r) override {
    // Recorded before the lookup, so requests that fail are counted as well.
    demandes.push_back(r.url);
    auto it = reponses.find(r.url);
    if (it == reponses.end()) return plateforme::EchecHttp{"Could not resolve host"};
    plateforme::ReponseHttp rep;
    rep.statut = 200;
    rep.corps = it->second;
    return rep;
  }
  std::map<std::string, std::string> reponses;
  std::vector<std::string> demandes;
};

class InstallateurEssai final : public app::Installateur {
 public:
  noyau::Resultat<void> installer(const app::MiseAJour& maj, const std::string& archive) override {
    // Recorded before the refusal, so an attempt that fails still shows in the list.
    installes.emplace_back(maj.version, archive);
    if (refuser) return noyau::Erreur{"disque plein"};
    return {};
  }
  std::vector<std::pair<std::string, std::string>> installes;
  bool refuser = false;
};

// Both addresses are mere keys into the client's map. Their https scheme matters, since plain http
// is refused for the manifest and for the archive.
constexpr const char* MANIFESTE = "https://maj.essai/maj/latest.json";
constexpr const char* ARCHIVE = "https://maj.essai/quillora-0.2.0.tar.gz";

// Wires the services to the fixture's own members by pointer and by lambdas holding `this`; a test
// changes a member or a service and then runs a pass. The current version is 0.1.0, so a published
// 0.2.0 is an update.
class MajTest : public ::testing::Test {
 public:
  MajTest() : horloge(true) {
    s.http = &http;
    s.horloge = &horloge;
    s.installateur = &installateur;
    s.cle_publique = signataire.cle_publique;
    s.version_courante = "0.1.0";
    // Reads the member at the time of the call, so a test can switch between busy and idle from
    // one pass to the next.
    s.occupe = [this] { return occupe; };
    s.offrir = [this](const std::string& v) { offertes.push_back(v); };
    // Texts pass through untranslated, which lets the tests compare the French wording.
    s.traduire = [](std::string_view t) { return std::string(t); };
    s.afficher_etat = [this](std::string_view symbole, std::string_view texte) {
      notices.push_back(std::string(symbole) + " " + std::string(texte));
    };
    // Leaves a mark of its own in the list, so a return to the idle display would show up in an
    // exact comparison of the notices.
    s.afficher_repos = [this] { notices.push_back("repos"); };
  }
  // Publishes `version` with an archive signed with `commentaire`.
  void publier(const std::string& version, const std::string& commentaire, const std::string& url = ARCHIVE) {
    // The bytes served are the ones signed below; a test that wants a mismatch replaces this reply
    // after publishing.
    http.reponses[url] = archive;
    http.reponses[MANIFESTE] =
        R"({"version":")" + version +
        R"(","notes":"","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" + url +
        R"(","signature":")" + base64(signataire.signer(archive, commentaire)) + "\"}}}";
  }

  Signataire signataire;
  HttpEssai http;
  plateforme::HorlogeVirtuelle horloge;
  InstallateurEssai installateur;
  app::ServicesMaj s;
  bool occupe = false;
  std::vector<std::string> offertes;
  std::vector<std::string> notices;  // the tray's, "symbol text"
  // The explicit length keeps the zero byte in the middle: 7 + 1 + 7 = 15. Without it the string
  // would stop after "archive", and code that cuts data at a zero byte would go unnoticed.
  std::string archive = std::string("archive\0binaire", 15);
};

TEST_F(MajTest, PremierePasseAuReposInstalle) {
  publier("0.2.0", "version:0.2.0");
  app::passe_mise_a_jour(s, MANIFESTE, true);
  ASSERT_EQ(installateur.installes.size(), 1u);
  // Compares the whole archive, zero byte included, so a truncated download would fail here.
  EXPECT_EQ(installateur.installes[0], (std::pair{std::string("0.2.0"), archive}));
  EXPECT_TRUE(offertes.empty());
}

TEST_F(MajTest, OccupeOuPasseSuivanteOffre) {
  // The signed comment may hold more fields after the version.
  publier("0.2.0", "version:0.2.0 fichier:quillora-0.2.0.tar.gz");
  occupe = true;
  // First pass but busy: offered. The next call is idle but not a first pass, and is offered too;
  // installing needs both conditions.
  app::passe_mise_a_jour(s, MANIFESTE, true);
  occupe = false;
  app::passe_mise_a_jour(s, MANIFESTE, false);
  EXPECT_TRUE(installateur.installes.empty());
  EXPECT_EQ(offertes, (std::vector<std::string>{"0.2.0", "0.2.0"}));
  // A failed install at start leaves the update offered.
  installateur.refuser = true;
  app::passe_mise_a_jour(s, MANIFESTE, true);
  EXPECT_EQ(offertes.size(), 3u);
}

TEST_F(MajTest, ArchivesRefuseesNeSontJamaisInstalleesMaisRestentOffertes) {
  struct Cas {
    const char* nom;
    // Runs after the loop has reset the shared state, so it can publish and then spoil one thing.
    std::function<void(MajTest&)> preparer;
    bool offerte = true;  // false: the manifest's entry itself is refused
  };
  // Apart from the http case, each manifest is acceptable and the fault shows only once the
  // archive is checked. The version in the signed comment must equal the manifest's: an archive
  // signed as 0.0.9 is refused under a manifest announcing 0.2.0, even though its signature is
  // valid.
  const Cas cas[] = {
      {"signature d'une autre archive",
       [](MajTest& t) {
         t.publier("0.2.0", "version:0.2.0");
         // Only the bytes change; the manifest keeps the signature of the first archive.
         t.http.reponses[ARCHIVE] = "autre contenu";
       }},
      {"version signée différente", [](MajTest& t) { t.publier("0.2.0", "version:0.1.5"); }},
      {"ancienne archive signée sous un nouveau manifeste", [](MajTest& t) { t.publier("0.2.0", "version:0.0.9"); }},
      {"commentaire sans version", [](MajTest& t) { t.publier("0.2.0", "timestamp:1"); }},
      {"archive en http", [](MajTest& t) { t.publier("0.2.0", "version:0.2.0", "http://maj.essai/a.tgz"); }, false},
      {"autre clé",
       [](MajTest& t) {
         // The archive is still signed with the fixture's key; only the key it is checked against
         // differs.
         Signataire autre;
         t.s.cle_publique = autre.cle_publique;
         t.publier("0.2.0", "version:0.2.0");
       }},
  };
  for (const auto& c : cas) {
    http.reponses.clear();
    http.demandes.clear();
    offertes.clear();
    // Put back before the case is prepared, because a case may replace the key.
    s.cle_publique = signataire.cle_publique;
    c.preparer(*this);
    app::passe_mise_a_jour(s, MANIFESTE, true);
    EXPECT_TRUE(installateur.installes.empty()) << c.nom;
    // A refused archive still leaves its version offered, while a refused manifest entry offers
    // nothing.
    EXPECT_EQ(offertes, c.offerte ? std::vector<std::string>{"0.2.0"} : std::vector<std::string>{}) << c.nom;
    // Chosen from the menu: fetched and verified again, and refused again.
    const auto demandes = http.demandes.size();
    notices.clear();
    app::fil_installer_maintenant(s, MANIFESTE);
    EXPECT_TRUE(installateur.installes.empty()) << c.nom;
    // Two requests are the manifest and the archive. With an http archive address the entry is
    // refused first, so only the manifest is asked for.
    EXPECT_EQ(http.demandes.size() - demandes, c.offerte ? 2u : 1u) << c.nom;
    EXPECT_EQ(notices, (std::vector<std::string>{"\u2B07 Mise à jour en cours… Quillora va redémarrer",
                                                 "\u26A0 Mise à jour impossible pour l'instant : réessayez plus tard"}))
        << c.nom;
  }
}

// An install chosen from the menu that throws on its thread ends with the
// failure's notice, never with "⬇" left up for ever.
TEST_F(MajTest, UneInstallationQuiLeveDitSonEchec) {
  publier("0.2.0", "version:0.2.0");
  // Throws where the fixture's installer would return an error, to cover the path that goes round
  // the normal result.
  class InstallateurEnPanne final : public app::Installateur {
   public:
    noyau::Resultat<void> installer(const app::MiseAJour&, const std::string&) override {
      throw std::runtime_error("panne de l'installateur");
    }
  } en_panne;
  s.installateur = &en_panne;
  ::testing::internal::CaptureStderr();
  // The exception's text has to come out on stderr while the tray still gets the failure notice,
  // so both are checked.
  noyau::executer_fil("installation", [this] { app::fil_installer_maintenant(s, MANIFESTE); });
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("panne de l'installateur"), std::string::npos);
  EXPECT_EQ(notices, (std::vector<std::string>{"\u2B07 Mise à jour en cours… Quillora va redémarrer",
                                               "\u26A0 Mise à jour impossible pour l'instant : réessayez plus tard"}));
}

// The updater's shell services are needs: one the caller did not give stops
// the program naming it, rather than an update found and offered to no one.
using MajDeathTest = MajTest;
// A fixture name ending in DeathTest makes googletest run these tests ahead of the others.
TEST_F(MajDeathTest, AServiceTheCallerDidNotGiveStopsWithItsName) {
  // In this style each expected death runs in a freshly started copy of the test program instead
  // of a bare fork, which matters once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  publier("0.2.0", "version:0.2.0");
  app::ServicesMaj seul;  // the network, clock and installer; none of the shell's
  seul.http = &http;
  seul.horloge = &horloge;
  seul.installateur = &installateur;
  seul.cle_publique = signataire.cle_publique;
  seul.version_courante = "0.1.0";
  // The service named is the first one the path needs. A first pass asks whether the program is
  // busy; a later pass has no use for that answer and goes straight to offering; an install from
  // the menu begins by wording its notice.
  EXPECT_DEATH(app::passe_mise_a_jour(seul, MANIFESTE, true), "moyen du bureau non fourni : maj.occupe");
  EXPECT_DEATH(app::passe_mise_a_jour(seul, MANIFESTE, false), "moyen du bureau non fourni : maj.offrir");
  EXPECT_DEATH(app::fil_installer_maintenant(seul, MANIFESTE), "moyen du bureau non fourni : maj.traduire");
}

TEST_F(MajTest, ManifesteHttpOuCourantNeDonneRien) {
  publier("0.2.0", "version:0.2.0");
  // Plain http is refused before anything is sent, as the empty request list shows.
  auto r = app::verifier_mise_a_jour(s, "http://maj.essai/maj/latest.json");
  ASSERT_FALSE(r);
  EXPECT_TRUE(http.demandes.empty());
  publier("0.1.0", "version:0.1.0");
  // There are three outcomes to tell apart: an error, a success holding an update, and a success
  // holding nothing, which means the program is up to date.
  auto courant = app::verifier_mise_a_jour(s, MANIFESTE);
  ASSERT_TRUE(courant) << courant.message();
  EXPECT_FALSE(courant->has_value());
  http.reponses[MANIFESTE] = "{pas du json";
  EXPECT_FALSE(app::verifier_mise_a_jour(s, MANIFESTE));
}

// The manifest is not signed: whoever answers its address may send any
// signature text, an empty one included.
TEST_F(MajTest, SignatureDuManifesteVideRefusee) {
  publier("0.2.0", "version:0.2.0");
  std::string& manifeste = http.reponses[MANIFESTE];
  // The 13 is the length of "signature":" with its quotes and colon, so this is the first
  // character of the value. The value ends at the next quote, since base64 contains none.
  const auto debut = manifeste.find(R"("signature":")") + 13;
  manifeste.replace(debut, manifeste.find('"', debut) - debut, "");
  auto r = app::verifier_mise_a_jour(s, MANIFESTE);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "signature du manifeste illisible");
  // The verifier must refuse by itself too, not only through the manifest's reading above.
  EXPECT_FALSE(app::verifier_signature(archive, "", signataire.cle_publique));
  EXPECT_FALSE(app::verifier_signature(archive, signataire.signer(archive, "version:0.2.0"), ""));
}

TEST_F(MajTest, SignatureNonPrehachee) {
  // The false asks for a signature made over the archive itself instead of its hash; the verifier
  // has to accept this form as well.
  const std::string sig = signataire.signer(archive, "version:0.2.0", false);
  auto r = app::verifier_signature(archive, sig, signataire.cle_publique);
  ASSERT_TRUE(r) << r.message();
  // Success hands back the signed comment, the text that the version is read from.
  EXPECT_EQ(*r, "version:0.2.0");
  std::string alteree = sig;
  // Skips the 8 characters of "version:" and turns 0.2.0 into 9.2.0. The archive still matches its
  // signature, so only a check that covers the comment can refuse this.
  alteree[alteree.find("version:0.2.0") + 8] = '9';  // the trusted comment changed
  EXPECT_FALSE(app::verifier_signature(archive, alteree, signataire.cle_publique));
}

TEST_F(MajTest, FilUneFoisParJourInstalleSeulementAuDemarrage) {
  publier("0.2.0", "version:0.2.0");
  occupe = true;
  // Counts how often the thread asks whether to go on: the answer is yes for 0 to 29 and no at the
  // next call, which ends it.
  int tours = 0;
  // 30 hourly wake-ups: checks at 0 h and 24 h only.
  app::fil_mise_a_jour(s, MANIFESTE, [&] { return tours++ < 30; });
  // Counts manifest requests alone, so that fetching an archive would not pass for another check.
  EXPECT_EQ(std::count(http.demandes.begin(), http.demandes.end(), MANIFESTE), 2);
  EXPECT_EQ(offertes.size(), 2u);
  EXPECT_TRUE(installateur.installes.empty());
  // Idle later on: a later check never installs.
  occupe = false;
  // Without this reset the counter would already be past its limit and the second thread would
  // stop at its first question.
  tours = 0;
  offertes.clear();
  http.demandes.clear();
  app::fil_mise_a_jour(s, MANIFESTE, [&] { return tours++ < 1; });
  EXPECT_EQ(installateur.installes.size(), 1u);  // a fresh thread's first pass
}

// The wall clock can be put back while the uptime clock goes on.
class HorlogeReculable final : public plateforme::Horloge {
 public:
  // Elapsed time is not shifted, unlike the date below, so the two clocks can disagree.
  Instant maintenant() const override { return base.maintenant(); }
  Date date() const override { return base.date() - recul; }
  void dormir(Duree d) override {
    base.dormir(d);
    // Called once the time has passed, so a change made here is what the sleeper finds on waking.
    if (apres_sommeil) apres_sommeil();
  }
  bool attendre(Duree d, plateforme::Reveil& reveil) override {
    // The result is held back so that the hook can run before the caller goes on.
    const bool signale = base.attendre(d, reveil);
    if (apres_sommeil) apres_sommeil();
    return signale;
  }
  int attendre_descripteurs(std::span<pollfd> descripteurs, std::optional<Instant> echeance) override {
    return base.attendre_descripteurs(descripteurs, echeance);
  }
  plateforme::HorlogeVirtuelle base{true};
  std::chrono::seconds recul{0};
  std::function<void()> apres_sommeil;
};

TEST_F(MajTest, HorlogeReculeeVerifieAuReveilSuivant) {
  publier("0.2.0", "version:0.2.0");
  occupe = true;
  HorlogeReculable h;
  s.horloge = &h;
  int reveils = 0;
  h.apres_sommeil = [&] {
    // At the second wake-up, 2 h after the start, the date reads 2 - 24 = -22 h, earlier than the
    // check made at 0 h. Waiting for 24 h to show would take 46 more hours, so the check is made
    // at once. At the third it reads -21 h, one hour after that check, and nothing is fetched.
    if (++reveils == 2) h.recul = std::chrono::hours(24);  // set back by a day
  };
  int tours = 0;
  app::fil_mise_a_jour(s, MANIFESTE, [&] { return tours++ < 4; });
  // At start, then at the wake-up that finds the clock behind the last check.
  EXPECT_EQ(std::count(http.demandes.begin(), http.demandes.end(), MANIFESTE), 2);
}

TEST(ComparerVersions, Table) {
  struct Cas {
    const char* a;
    const char* b;
    std::optional<int> attendu;
  };
  // Numbers compare by value, so 0.1.0 is below 0.10.0; a pre-release is below its release and
  // build data does not count. A text that is not a full version gives nullopt rather than 0, so
  // it cannot pass for an equal one.
  const Cas cas[] = {
      {"0.2.0", "0.1.0", 1},          {"0.1.0", "0.1.0", 0},
      {"0.1.0", "0.10.0", -1},        {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0", "0.9.9", 1},          {"1.0.0+build", "1.0.0", 0},
      {"1.0", "1.0.0", std::nullopt}, {"v1.0.0", "1.0.0", std::nullopt},
      {"", "1.0.0", std::nullopt},    {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const auto& c : cas) EXPECT_EQ(app::comparer_versions(c.a, c.b), c.attendu) << c.a << " " << c.b;
}

}  // namespace

#include "plateforme/tests/serveur_test.h"

namespace {

// The real client against a local HTTPS manifest server: a validly signed
// newer update reaches the installer, through the same pass the thread runs.
TEST_F(MajTest, BoutEnBoutSurHttpsLocal) {
  plateforme::essai::AutoriteTest autorite;
  plateforme::essai::ServeurTest serveur(&autorite);
  // The address is known only once the server exists, and publier would fill just the map's
  // replies, so the manifest is put together here.
  const std::string url_archive = serveur.url() + "/quillora-0.2.0.tar.gz";
  const std::string manifeste =
      R"({"version":"0.2.0","notes":"","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
      url_archive + R"(","signature":")" + base64(signataire.signer(archive, "version:0.2.0")) + "\"}}}";
  serveur.repondeur([&](const plateforme::essai::RequeteRecue& r) {
    if (r.chemin == "/maj/latest.json") return plateforme::essai::ReponseScriptee(200, manifeste);
    if (r.chemin == "/quillora-0.2.0.tar.gz") return plateforme::essai::ReponseScriptee(200, archive);
    return plateforme::essai::ReponseScriptee(404);
  });
  // The client is given the test authority's certificate; without it the TLS handshake with this
  // server would be refused. The services hold a bare pointer, so `client` has to stay alive until
  // the pass is over.
  auto client = plateforme::client_http_curl(autorite.fichier_ca());
  s.http = client.get();
  app::passe_mise_a_jour(s, serveur.url() + "/maj/latest.json", true);
  ASSERT_EQ(installateur.installes.size(), 1u);
  EXPECT_EQ(installateur.installes[0], (std::pair{std::string("0.2.0"), archive}));
  const auto requetes = serveur.requetes();
  // Exactly two: the manifest, then the archive, with nothing fetched twice.
  ASSERT_EQ(requetes.size(), 2u);
  EXPECT_EQ(requetes[0].chemin, "/maj/latest.json");
}

}  // namespace

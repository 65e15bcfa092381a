/*
 * Runs the model manager, app::fil_modele, to its end and checks what it leaves: the file on disk,
 * the requests the server saw, the progress and the engine it published. Replies are queued on a
 * local test server before the call, while some tests put their own ClientHttp in the
 * configuration to control how the body arrives. A Releve collects the publications through two
 * callbacks and is read once the call has returned. The last tests cover the helpers around the
 * download: removal of leftovers, environment variables, the announced length and the address.
 */
#include "app/coquille/modele.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <functional>
#include <thread>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "moteurs/tests/modele_bon.h"
#include "noyau/fichiers.h"
#include "noyau/tests/dossier_temporaire.h"
#include "plateforme/tests/serveur_test.h"
#include "tests/fixtures/parakeet_fixture.h"
#include "transcribe/transcribe.h"

namespace {

namespace fx = transcribe::fixtures;
using noyau::essai::DossierTemporaire;
using noyau::essai::lire;
using plateforme::essai::ReponseScriptee;
using Fin = ReponseScriptee::Fin;

// Serves twice: appended to the server's URL to form the source address, and compared with the
// path the server received. It must therefore start with a slash.
const std::string chemin_url = "/quillora/parakeet-ultra-gguf/resolve/" + std::string(40, 'a') +
                               "/parakeet-ultra-Q8_0.gguf";

// Lower-case hexadecimal, two digits per byte, so 64 characters in all: the form the manager
// compares with and quotes in its refusal.
std::string sha256(const std::string& octets) {
  // The buffer fits the longest digest OpenSSL has; n receives the length really written, 32 bytes
  // for SHA-256.
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(octets.data(), octets.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    // Two digits and the terminating null. The 02 in the format keeps the leading zero: byte 0x0a
    // gives "0a", not "a".
    char deux[3];
    std::snprintf(deux, sizeof deux, "%02x", d[i]);
    hex += deux;
  }
  return hex;
}

// The generated model file, made once.
const std::string& modele() {
  // A local static is initialised once even if several threads arrive together, and the reference
  // stays valid afterwards. The file is read into memory before the temporary folder is destroyed
  // at the end of the lambda.
  static const std::string octets = [] {
    DossierTemporaire d;
    fx::make_parakeet_fixture(moteurs::essais::modele_bon()).write((d / "m.gguf").string());
    return lire(d / "m.gguf");
  }();
  return octets;
}

// What the manager published.
struct Releve {
  std::mutex verrou;
  std::vector<app::ProgresModele> progres;
  std::shared_ptr<moteurs::Moteur> moteur;
  // Both callbacks hold a pointer to this Releve, so it must outlive the download that uses them.
  // They take the lock, because a download may run on another thread.
  app::PuitsModele puits() {
    return {[this](const app::ProgresModele& p) {
              std::lock_guard l(verrou);
              progres.push_back(p);
            },
            [this](std::shared_ptr<moteurs::Moteur> m) {
              std::lock_guard l(verrou);
              moteur = std::move(m);
            }};
  }
  // Reads without the lock, so call it only after the download has returned. Only the last
  // publication counts, and nullopt means either that it carried no error or that nothing was
  // published.
  std::optional<std::string> erreur() const { return progres.empty() ? std::nullopt : progres.back().erreur; }
};

// Gives each test a fresh data folder, server and client, so neither files nor queued replies pass
// from one test to the next.
class Gestionnaire : public ::testing::Test {
 protected:
  // The default digest is that of the generated model, so a complete download is accepted and
  // loaded. Tests that want a refusal pass another one.
  app::ConfigModele config(std::string empreinte = sha256(modele())) {
    app::ConfigModele c;
    c.dossier = dossier.chemin();
    c.source = {serveur.url() + chemin_url, std::move(empreinte)};
    // A borrowed pointer: the fixture keeps the client, and a test may replace it with a client of
    // its own that lives until the download ends.
    c.client = client.get();
    return c;
  }
  std::filesystem::path fichier() const { return app::chemin_modele(dossier.chemin()); }
  // What the models folder holds beside the model: a partial file left.
  std::vector<std::string> restes() const {
    std::vector<std::string> noms;
    // With an error code, a missing folder gives an empty iteration instead of an exception, so a
    // download that failed early counts as leaving nothing.
    std::error_code e;
    for (const auto& f : std::filesystem::directory_iterator(fichier().parent_path(), e))
      if (f.path() != fichier()) noms.push_back(f.path().filename().string());
    return noms;
  }

  DossierTemporaire dossier;
  // The order of these members matters: the server takes the authority's address and the client
  // reads its certificate file, so the authority is built before them and destroyed after them.
  plateforme::essai::AutoriteTest autorite;
  plateforme::essai::ServeurTest serveur{&autorite};
  std::unique_ptr<plateforme::ClientHttp> client = plateforme::client_http_curl(autorite.fichier_ca());
  Releve releve;
};

// The digest of the file already in place matches, so the engine is loaded from it without any
// reply being queued.
TEST_F(Gestionnaire, FichierIntactSansRequete) {
  noyau::essai::ecrire(fichier(), modele());
  testing::internal::CaptureStderr();
  app::fil_modele(config(), releve.puits());
  const std::string journal = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(serveur.requetes().empty());
  EXPECT_TRUE(releve.progres.empty());  // the progress stays at zero, no error
  EXPECT_TRUE(releve.moteur);
  // The start log names the kernels' level chosen for this processor.
  EXPECT_NE(journal.find(std::string("niveau processeur : ") + transcribe_cpu_level_name(transcribe_cpu_level())),
            std::string::npos)
      << journal;
}

// The file exists but its digest does not match, so its presence alone must not be enough: it is
// fetched again and replaced.
TEST_F(Gestionnaire, FichierAbimeRetelecharge) {
  noyau::essai::ecrire(fichier(), "pas un modèle");
  serveur.ajouter({200, modele()});
  app::fil_modele(config(), releve.puits());
  // Stops here on a wrong count, since the next lines read the first request.
  ASSERT_EQ(serveur.requetes().size(), 1u);
  EXPECT_EQ(serveur.requetes()[0].methode, "GET");
  EXPECT_EQ(serveur.requetes()[0].chemin, chemin_url);
  EXPECT_EQ(releve.erreur(), std::nullopt);
  // Compared inside EXPECT_TRUE so that a failure does not print two whole binary files.
  EXPECT_TRUE(lire(fichier()) == modele());
  EXPECT_EQ(restes(), std::vector<std::string>{});
  EXPECT_TRUE(releve.moteur);
  // One publication per 64 KiB chunk, the total known from the start.
  const std::uint64_t taille = modele().size();
  // Division rounded up: 150000 bytes make (150000 + 65535) / 65536 = 3 publications, while
  // exactly 131072 make 2.
  ASSERT_EQ(releve.progres.size(), (taille + 65535) / 65536);
  for (std::size_t i = 0; i < releve.progres.size(); ++i) {
    // The last chunk is usually short, hence the minimum: for 150000 bytes the values are 65536,
    // 131072, then 150000 rather than 196608.
    EXPECT_EQ(releve.progres[i].fait, std::min<std::uint64_t>((i + 1) * 65536, taille));
    EXPECT_EQ(releve.progres[i].total, taille);
  }
}

// The transfer itself succeeds here; only the check of the finished file fails, because the
// expected digest is not the model's.
TEST_F(Gestionnaire, EmpreinteFausseApresTelechargement) {
  serveur.ajouter({200, modele()});
  app::fil_modele(config(std::string(64, '0')), releve.puits());
  ASSERT_TRUE(releve.erreur());
  // The message quotes the first 12 digits of the digest found, not of the one expected.
  EXPECT_EQ(*releve.erreur(),
            "fichier téléchargé refusé : empreinte inattendue (" + sha256(modele()).substr(0, 12) + "…)");
  EXPECT_EQ(releve.progres.back().fait, modele().size());  // the last progress stays
  EXPECT_EQ(restes(), std::vector<std::string>{});
  // Nothing may stay under the final name either, or the next start would find the refused bytes
  // there.
  EXPECT_FALSE(std::filesystem::exists(fichier()));
  EXPECT_FALSE(releve.moteur);
}

TEST_F(Gestionnaire, CorpsTronqueRetireLePartiel) {
  // The reply announces the whole length but ends early; the message expected below counts the
  // first half of the body as received.
  serveur.ajouter({200, modele(), Fin::coupee});
  app::fil_modele(config(), releve.puits());
  const std::size_t moitie = modele().size() / 2;
  // Comparing the optional directly also fails cleanly when no error was published, with no need
  // to test it first.
  EXPECT_EQ(releve.erreur(), "téléchargement incomplet (" + std::to_string(moitie) + " / " +
                                 std::to_string(modele().size()) + " octets)");
  EXPECT_EQ(restes(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(fichier()));
  EXPECT_FALSE(releve.moteur);
}

TEST_F(Gestionnaire, BlocageArreteParLaLimiteDeVitesse) {
  // This reply leaves the connection open without finishing the body, so only the client's own
  // speed limit can end the wait.
  serveur.ajouter({200, modele(), Fin::bloquee});
  auto c = config();
  // A low floor and a window of one second make the stall count quickly, which keeps the test
  // short.
  c.vitesse_min = 1;
  c.duree_lente = std::chrono::seconds(1);
  const auto debut = std::chrono::steady_clock::now();
  app::fil_modele(c, releve.puits());
  // Generous: the point is that it ends at all, long before any time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(60));
  ASSERT_TRUE(releve.erreur());
  // Only the prefix is fixed; the rest depends on the client, and is printed if the check fails.
  EXPECT_TRUE(releve.erreur()->starts_with("téléchargement interrompu : ")) << *releve.erreur();
  EXPECT_EQ(restes(), std::vector<std::string>{});
}

// A body in chunked transfer coding: its length is known only at its end.
std::string en_morceaux(std::string_view corps) {
  // Each piece is its size in hexadecimal, a line end, the bytes, and another line end. A body of
  // 40000 bytes gives sizes 4000, 4000 and 1c40, that is 16384, 16384 and 7232.
  std::string r;
  for (std::size_t i = 0; i < corps.size(); i += 16384) {
    const auto morceau = corps.substr(i, 16384);
    char taille[16];
    std::snprintf(taille, sizeof taille, "%zx\r\n", morceau.size());
    r += taille;
    r += morceau;
    r += "\r\n";
  }
  // A piece of size zero closes the body; an empty body is made of this alone.
  return r + "0\r\n\r\n";
}

// A server may announce one length and send more (a chunked body beside a
// Content-Length), or send a file of any size: the download stops at the
// announced length and, in every case, at the build's maximum.
TEST_F(Gestionnaire, TailleBornee) {
  const std::uint64_t taille = modele().size();
  // Every case needs a model larger than its limit, 70000 or 100000 bytes; a smaller one would be
  // accepted and prove nothing.
  ASSERT_GT(taille, 100000u);
  struct Cas {
    const char* nom;
    ReponseScriptee reponse;
    std::uint64_t taille_max;
    std::string erreur;
  };
  const plateforme::essai::Entetes morceaux = {{"Transfer-Encoding", "chunked"}};
  const std::string trop_grand = "téléchargement refusé : modèle de plus de 100000 octets";
  const Cas cas[] = {
      {"plus d'octets qu'annoncés",
       {200, en_morceaux(modele()), Fin::complete, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "70000"}}},
       app::taille_max_modele(),
       "téléchargement refusé : plus de 70000 octets annoncés"},
      {"annonce au-delà du maximum", {200, modele()}, 100000, trop_grand},
      {"sans annonce, au-delà du maximum", {200, en_morceaux(modele()), Fin::complete, morceaux}, 100000, trop_grand},
  };
  for (const Cas& c : cas) {
    // One reply per pass, used up by that pass's single request.
    serveur.ajouter(c.reponse);
    auto conf = config();
    conf.taille_max = c.taille_max;
    // A fresh record for each case, so that an error or an engine from the previous one cannot
    // satisfy the checks.
    Releve r;
    app::fil_modele(conf, r.puits());
    EXPECT_EQ(r.erreur(), c.erreur) << c.nom;
    // The bound works out at 70000 in all three cases. Progress moves in steps of 65536, so one
    // step may be published; the next, at 131072 or at the end of the file, would already exceed
    // either limit.
    for (const auto& p : r.progres) EXPECT_LE(p.fait, std::min<std::uint64_t>(70000, c.taille_max)) << c.nom;
    EXPECT_EQ(restes(), std::vector<std::string>{}) << c.nom;
    EXPECT_FALSE(std::filesystem::exists(fichier())) << c.nom;
    EXPECT_FALSE(r.moteur) << c.nom;
  }
  // The build's own bound lies above the model it names.
  EXPECT_GE(app::taille_max_modele(), std::uint64_t(1) << 30);
}

// Two ways to get no file, a refusing status and a server that cannot be reached, share one
// message prefix.
TEST_F(Gestionnaire, RequeteRefusee) {
  serveur.ajouter({404, "absent"});
  app::fil_modele(config(), releve.puits());
  ASSERT_TRUE(releve.erreur());
  EXPECT_TRUE(releve.erreur()->starts_with("téléchargement impossible : ")) << *releve.erreur();
  // The body of the 404 must not be kept as if it were part of a model.
  EXPECT_EQ(restes(), std::vector<std::string>{});

  auto c = config();
  // Nothing listens on this port, so the connection fails before any status exists.
  c.source.adresse = "https://127.0.0.1:" + std::to_string(plateforme::essai::port_ferme()) + chemin_url;
  Releve autre;
  app::fil_modele(c, autre.puits());
  ASSERT_TRUE(autre.erreur());
  EXPECT_TRUE(autre.erreur()->starts_with("téléchargement impossible : ")) << *autre.erreur();
}

TEST_F(Gestionnaire, DossierImpossibleACreer) {
  // A plain file already holds the folder's name, so the folder cannot be created.
  noyau::essai::ecrire(dossier / "modeles", "un fichier à la place du dossier");
  app::fil_modele(config(), releve.puits());
  ASSERT_TRUE(releve.erreur());
  EXPECT_TRUE(releve.erreur()->starts_with("modèle de transcription impossible à enregistrer : ")) << *releve.erreur();
  // The folder is needed before the download: no request goes out for bytes that could not be
  // stored.
  EXPECT_TRUE(serveur.requetes().empty());
}

// A client that streams a body without announcing its length, in pieces
// of its own size, as a server with chunked transfer would.
class ClientSansLongueur final : public plateforme::ClientHttp {
 public:
  explicit ClientSansLongueur(std::string corps) : corps_(std::move(corps)) {}
  plateforme::ResultatHttp envoyer(const plateforme::RequeteHttp& r) override {
    // A callback that returns false asks for the transfer to stop, so the client must give up at
    // once and report a failure.
    if (!r.sur_entetes(200, {{"Content-Type", "application/octet-stream"}}))
      return plateforme::EchecHttp{"stopped", true, 200};
    // Pieces of 10000 do not line up with the 65536 of a publication: the seventh brings the count
    // to 70000, and 4464 bytes belong to the next chunk.
    for (std::size_t i = 0; i < corps_.size(); i += 10000)
      if (!r.recevoir(corps_.data() + i, std::min<std::size_t>(10000, corps_.size() - i)))
        return plateforme::EchecHttp{"stopped", true, 200};
    plateforme::ReponseHttp rep;
    rep.statut = 200;
    return rep;
  }

 private:
  std::string corps_;
};

TEST_F(Gestionnaire, SansLongueurLeTotalSuitLesOctets) {
  ClientSansLongueur sans_longueur(modele());
  // A digest that refuses the file once it is in: the download is what is
  // looked at here, not the loading.
  auto c = config(std::string(64, 'f'));
  c.client = &sans_longueur;
  app::fil_modele(c, releve.puits());
  // A model over 100000 bytes gives at least two chunks, and the error comes as one more
  // publication. The loop leaves out that last entry, which is checked below.
  ASSERT_GE(releve.progres.size(), 3u);
  for (std::size_t i = 0; i + 1 < releve.progres.size(); ++i) {
    EXPECT_EQ(releve.progres[i].fait, std::min<std::uint64_t>((i + 1) * 65536, modele().size()));
    // With no announced length, the total is simply what has arrived so far.
    EXPECT_EQ(releve.progres[i].total, releve.progres[i].fait);
  }
  // No completeness check without a length: the digest check is what ends it.
  ASSERT_TRUE(releve.erreur());
  EXPECT_TRUE(releve.erreur()->starts_with("fichier téléchargé refusé : ")) << *releve.erreur();
  EXPECT_EQ(releve.progres.back().fait, modele().size());
  EXPECT_EQ(releve.progres.back().total, modele().size());
}

// Serves the model whole in two pieces, calling `a_mi_chemin` between them.
class ClientEnDeuxFois : public plateforme::ClientHttp {
 public:
  explicit ClientEnDeuxFois(std::function<void()> a_mi_chemin = [] {}) : a_mi_chemin_(std::move(a_mi_chemin)) {}
  plateforme::ResultatHttp envoyer(const plateforme::RequeteHttp& r) override {
    const std::string& m = modele();
    const std::size_t moitie = m.size() / 2;
    if (!r.sur_entetes(200, {{"Content-Length", std::to_string(m.size())}}) || !r.recevoir(m.data(), moitie))
      return plateforme::EchecHttp{"refusé", true, 200};
    // Runs inside the request, when the outer download has received half its bytes and still has
    // its partial file open.
    a_mi_chemin_();
    if (!r.recevoir(m.data() + moitie, m.size() - moitie)) return plateforme::EchecHttp{"refusé", true, 200};
    plateforme::ReponseHttp reponse;
    reponse.statut = 200;
    return reponse;
  }

 private:
  std::function<void()> a_mi_chemin_;
};

// Two first starts at once (two desktop sessions of one user): the second
// download runs whole while the first is half way. Each writes a partial
// file of its own: both end with the intact model loaded, and no partial
// file is left.
TEST_F(Gestionnaire, DeuxTelechargementsEnMemeTempsOntChacunLeurFichier) {
  Releve second;
  ClientEnDeuxFois direct;
  ClientEnDeuxFois interrompu([&] {
    auto c = config();
    c.client = &direct;
    // Joined at once, so the second download always finishes before the first resumes: the overlap
    // does not depend on timing.
    std::thread([&] { app::fil_modele(c, second.puits()); }).join();
  });
  auto c = config();
  c.client = &interrompu;
  app::fil_modele(c, releve.puits());
  EXPECT_EQ(second.erreur(), std::nullopt);
  EXPECT_EQ(releve.erreur(), std::nullopt);
  EXPECT_TRUE(second.moteur);
  EXPECT_TRUE(releve.moteur);
  // The first download ends last, with the second's file already in place, and must cope with
  // that.
  EXPECT_TRUE(lire(fichier()) == modele());
  EXPECT_EQ(restes(), std::vector<std::string>{});
}

// What a killed download left goes at the next start: its partial file (the
// single name of earlier versions too), unless a download still writes it;
// other names stay.
TEST(RestesModele, SeulsLesPartielsAbandonnesSontRetires) {
  DossierTemporaire d;
  const auto modeles = app::chemin_modele(d.chemin()).parent_path();
  const std::vector<std::string> restes = {"parakeet-ultra-Q8_0.gguf.part-a1B2c3", "parakeet-ultra-Q8_0.gguf.part"};
  // Near misses, each breaking one condition: a suffix of three or seven characters instead of
  // six, another model's name, a dash within the suffix, and the finished model itself.
  const std::vector<std::string> gardes = {
      "parakeet-ultra-Q8_0.gguf", "parakeet-ultra-Q8_0.gguf.part-abc",    "parakeet-ultra-Q8_0.gguf.part-a1B2c3d",
      "autre.gguf.part-a1B2c3",   "parakeet-ultra-Q8_0.gguf.part-a1B-c3", "notes.txt"};
  const auto autrefois = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& nom : restes) noyau::essai::ecrire(modeles / nom, "x");
  for (const auto& nom : gardes) noyau::essai::ecrire(modeles / nom, "x");
  // Stays in scope until the last check, because it stands for a download still writing its file.
  auto en_cours = noyau::FichierEnCours::creer_unique(modeles, "parakeet-ultra-Q8_0.gguf.part-", "");
  ASSERT_TRUE(en_cours.ok()) << en_cours.message();
  // Done after all the writing, which would reset the times. The file in progress is aged as well,
  // so its age cannot be what saves it.
  for (const auto& f : std::filesystem::directory_iterator(modeles)) std::filesystem::last_write_time(f, autrefois);
  app::retirer_restes_modele(d.chemin(), std::chrono::system_clock::now());
  for (const auto& nom : restes) EXPECT_FALSE(std::filesystem::exists(modeles / nom)) << nom;
  for (const auto& nom : gardes) EXPECT_TRUE(std::filesystem::exists(modeles / nom)) << nom;
  EXPECT_TRUE(std::filesystem::exists(en_cours->chemin())) << "a download in progress keeps its file";
}

// Variables beginning with the library's prefixes go, except GGML_NO_BACKTRACE, which is forced to
// 1 whatever it held. QUILLORA_GGML_X contains a prefix, but not at its start, and stays.
TEST(Environnement, VariablesDeLaBibliothequeRetirees) {
  ::setenv("TRANSCRIBE_THREADS", "3", 1);
  ::setenv("GGML_SCHED_DEBUG", "1", 1);
  ::setenv("GGML_NO_BACKTRACE", "0", 1);
  ::setenv("QUILLORA_GGML_X", "garde", 1);
  app::preparer_environnement();
  EXPECT_EQ(std::getenv("TRANSCRIBE_THREADS"), nullptr);
  EXPECT_EQ(std::getenv("GGML_SCHED_DEBUG"), nullptr);
  // Must not be null before the string comparison that follows.
  ASSERT_NE(std::getenv("GGML_NO_BACKTRACE"), nullptr);
  EXPECT_STREQ(std::getenv("GGML_NO_BACKTRACE"), "1");
  EXPECT_STREQ(std::getenv("QUILLORA_GGML_X"), "garde");
  ::unsetenv("QUILLORA_GGML_X");
}

TEST(Adresse, LongueurAnnonceeEtAdresse) {
  struct Cas {
    const char* valeur;
    std::uint64_t longueur;
  };
  // Zero stands for no usable length. One leading plus is accepted, but spaces, a minus sign or
  // trailing letters reject the whole value. The last two rows are the largest 64-bit number and
  // the one after it, which gives 0 rather than wrapping round.
  const Cas cas[] = {{"123", 123},
                     {"+5", 5},
                     {"", 0},
                     {"+", 0},
                     {"12a", 0},
                     {" 12", 0},
                     {"-1", 0},
                     {"1 2", 0},
                     {"18446744073709551615", 18446744073709551615u},
                     {"18446744073709551616", 0}};
  for (const Cas& c : cas) EXPECT_EQ(app::longueur_annoncee(c.valeur), c.longueur) << c.valeur;
  // The host, organisation, revision and file name are passed in; the repository's name is added
  // by the function.
  EXPECT_EQ(app::adresse_modele("hub.example", "org", "abc", "f.gguf"),
            "https://hub.example/org/parakeet-ultra-gguf/resolve/abc/f.gguf");
}

}  // namespace

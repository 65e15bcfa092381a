// Fuzz target: the readers of the drafting services' replies, each reached
// through its real call with an HTTP client double that answers the input.
// The first byte chooses the call (the relay's drafting and account replies,
// Anthropic, Mistral, Gemini on Vertex AI, the Google token exchange, the
// service-account file), the second how the exchange ends (a status, a body
// too large, a failure before the headers); the rest is the reply's body,
// or the service-account file.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/dossier_temporaire.h"
#include "fuzz/entree.h"
#include "moteurs/redaction/approbation.h"
#include "moteurs/redaction/jeton.h"
#include "moteurs/redaction/appel_modele.h"
#include "moteurs/redaction/moyens_redaction.h"
#include "noyau/texte.h"
#include "plateforme/horloge.h"
#include "plateforme/trousseau.h"

namespace {

namespace red = moteurs::redaction;
namespace fs = std::filesystem;

using quillora::fuzz::verifier;

struct Fin {
  long statut = 200;
  bool avant_entetes = false;
  bool trop_gros = false;
};

Fin fin_de(std::uint8_t octet) {
  static constexpr long statuts[] = {200, 200, 200, 201, 400, 401, 403, 404, 429, 500, 503};
  constexpr std::size_t n = sizeof statuts / sizeof statuts[0];
  if (octet % 16 == 14) return Fin{0, true, false};
  if (octet % 16 == 15) return Fin{200, false, true};
  return Fin{statuts[(octet % 16) % n], false, false};
}

// Answers every request with the input, as a real client would hand it on.
class ClientDouble final : public plateforme::ClientHttp {
 public:
  ClientDouble(Fin fin, std::string corps) : fin_(fin), corps_(std::move(corps)) {}
  plateforme::ResultatHttp envoyer(const plateforme::RequeteHttp& r) override {
    if (fin_.avant_entetes) return plateforme::EchecHttp{"Connection refused", false, 0, false, false};
    if (r.statut_erreur_echec && fin_.statut >= 400)
      return plateforme::EchecHttp{"The requested URL returned error", true, fin_.statut, false, false};
    const std::vector<std::pair<std::string, std::string>> entetes = {{"Content-Type", "application/json"}};
    if (r.sur_entetes && !r.sur_entetes(fin_.statut, entetes))
      return plateforme::EchecHttp{"stopped", true, fin_.statut, false, false};
    if (r.recevoir) {
      if (!r.recevoir(corps_.data(), corps_.size()))
        return plateforme::EchecHttp{"stopped", true, fin_.statut, false, false};
      return plateforme::ReponseHttp{fin_.statut, entetes, {}};
    }
    if (fin_.trop_gros || corps_.size() > r.taille_max)
      return plateforme::EchecHttp{"reply body too large", true, fin_.statut, true, false};
    return plateforme::ReponseHttp{fin_.statut, entetes, corps_};
  }

 private:
  Fin fin_;
  std::string corps_;
};

// One RSA key for the process (the token exchange signs with it).
const std::string& cle_pem() {
  static const std::string pem = [] {
    EVP_PKEY* cle = EVP_RSA_gen(2048);
    if (cle == nullptr) std::abort();
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, cle, nullptr, nullptr, 0, nullptr, nullptr);
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<std::size_t>(n));
    BIO_free(b);
    EVP_PKEY_free(cle);
    return s;
  }();
  return pem;
}

void verifier_reponse(const noyau::Resultat<red::ReponseRedaction>& r) {
  if (r.ok()) verifier(noyau::texte::utf8_valide(r->texte));
  else verifier(!r.message().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static quillora::fuzz::DossierTemporaire cache;
  const std::string corps(reinterpret_cast<const char*>(data) + 2, size - 2);
  plateforme::HorlogeVirtuelle horloge(true);
  plateforme::TrousseauMemoire trousseau;
  red::EmplacementJeton jeton;
  red::Moyens m;
  m.trousseau = &trousseau;
  m.variable = [](const std::string&) { return std::nullopt; };
  const Fin fin = fin_de(data[1]);
  m.client = [&] { return std::make_unique<ClientDouble>(fin, corps); };
  m.horloge = &horloge;
  m.jeton = &jeton;
  m.url_relais = m.url_anthropic = m.url_mistral = m.url_vertex = "https://127.0.0.1:9";
  const red::AccesRelais acces{m.url_relais, "qk_" + std::string(64, 'a')};
  red::CompteService compte{"robot@exemple.iam.gserviceaccount.com", cle_pem(), "https://127.0.0.1:9/token", "projet"};

  switch (data[0] % 7) {
    case 0: verifier_reponse(red::appeler_modele(red::Relais{acces}, "système", "utilisateur", m)); break;
    case 1: {
      auto a = red::consulter_compte(acces, cache.chemin / "webhook_equipe.json", "http://127.0.0.1:8080/x", 1700000000,
                                     m);
      if (a.ok()) verifier(a->cle.size() == 64);
      break;
    }
    case 2: verifier_reponse(red::appeler_modele(red::Anthropic{"cle", "claude"}, "système", "utilisateur", m)); break;
    case 3: verifier_reponse(red::appeler_modele(red::Mistral{"cle", "mistral"}, "système", "utilisateur", m)); break;
    case 4:
      // A token already in the slot: the reply read is the model's.
      jeton.remplacer({"jeton", UINT64_MAX});
      verifier_reponse(red::appeler_modele(red::VertexGemini{compte, "gemini"}, "système", "utilisateur", m));
      break;
    case 5: {
      auto j = red::jeton_vertex(compte, m);
      if (j.ok()) verifier(red::identifiant_sain(*j) && jeton.lire().has_value());
      break;
    }
    case 6: {
      // The service-account file the user puts in place: read, then signed
      // with the key it holds.
      auto c = red::lire_compte_service(corps);
      if (c.ok()) (void)red::assertion_jwt(*c, 1700000000);
      break;
    }
  }
  return 0;
}

// Fuzz target: the text rules of a dictation on arbitrary UTF-8. The input
// gives a language (first byte), then up to three texts separated by NUL
// bytes: the replacement rules as typed in the settings, the transcript,
// and the text before the insertion point. Ill-formed bytes are first made
// well-formed, as every text reaching these rules is. Every rule must give
// well-formed UTF-8 back, and the rules' text form must read back as the
// same rules.
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/entree.h"
#include "noyau/brut.h"
#include "noyau/controle.h"
#include "noyau/ecoute.h"
#include "noyau/notes.h"
#include "noyau/remplacements.h"
#include "noyau/texte.h"

namespace {

namespace t = noyau::texte;

using quillora::fuzz::verifier;

void utf8(const std::string& s) { verifier(t::utf8_valide(s)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  constexpr std::array<std::string_view, 9> kLangues = {"fr", "en", "es", "de", "pt", "it", "nl", "pt-br", "auto"};
  const std::string_view langue = kLangues[data[0] % kLangues.size()];
  std::string_view reste(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::array<std::string, 3> textes;
  for (std::string& texte : textes) {
    const std::size_t nul = reste.find('\0');
    const std::string_view brut = reste.substr(0, nul);
    texte = t::vers_utf8(t::vers_u32(brut));
    utf8(texte);
    reste = nul == std::string_view::npos ? std::string_view() : reste.substr(nul + 1);
  }
  const std::string& saisie = textes[0];
  const std::string& transcription = textes[1];
  const std::string& avant = textes[2];

  // Replacement rules: read, written as text, read back.
  const std::vector<noyau::Remplacement> regles = noyau::remplacements_depuis_texte(saisie);
  verifier(regles.size() <= noyau::REMPLACEMENTS_MAX);
  const std::string forme = noyau::remplacements_en_texte(regles);
  utf8(forme);
  verifier(noyau::remplacements_depuis_texte(forme) == regles);
  verifier(noyau::appliquer_remplacements(transcription, {}) == transcription);

  // The dictation's road: filter, replacements, raw rules.
  const std::string filtree = noyau::filtrer_transcription(transcription);
  utf8(filtree);
  const std::string remplacee = noyau::appliquer_remplacements(filtree, regles);
  utf8(remplacee);
  utf8(noyau::appliquer_brut(remplacee, langue, avant));
  utf8(noyau::ajuster_insertion(remplacee, avant));
  utf8(noyau::normaliser_phrase(transcription));

  // Reply clean-up and draft checks, the transcript standing for the draft.
  utf8(noyau::nettoyer_reponse(transcription));
  utf8(noyau::normaliser_espaces(transcription));
  const std::vector<std::string> sources = {saisie, avant};
  if (auto refus = noyau::controle_nombres(transcription, sources)) utf8(*refus);
  if (auto refus = noyau::controle_liens(transcription, saisie, sources)) utf8(*refus);
  (void)noyau::extraire_nombres(transcription, true);
  (void)noyau::extraire_nombres(transcription, false);
  for (const std::string& lien : noyau::extraire_liens(transcription)) utf8(noyau::normaliser_lien(lien));
  for (const std::string& iban : noyau::extraire_ibans(transcription)) utf8(iban);

  // Notes and the Unicode helpers underneath.
  utf8(noyau::replier_texte(transcription));
  utf8(noyau::vtt_depuis_srt(transcription));
  const std::string rognee = t::rogner(transcription);
  utf8(rognee);
  if (!rognee.empty()) {
    const std::u32string u = t::vers_u32(rognee);
    verifier(!t::est_espace(u.front()) && !t::est_espace(u.back()));
  }
  utf8(t::minuscules(transcription));
  utf8(t::majuscules(transcription));
  const std::size_t n = t::longueur(transcription);
  utf8(t::debut(transcription, n / 2));
  utf8(t::sous_texte(transcription, n / 3, n / 2));
  verifier(t::debut(transcription, n) == transcription);
  return 0;
}

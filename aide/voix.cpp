// `dire`: speaks standard input in a voice chosen for its language.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "aide/aide.h"
#include "aide/caracteres.h"
#include "aide/veilleur.h"
#include "noyau/texte.h"

namespace aide {
namespace {

// The regional variant preferred among voices of equal quality.
const std::pair<const char*, const char*> VARIANTES[] = {
    {"fr", "fr-FR"}, {"en", "en-GB"}, {"es", "es-ES"}, {"de", "de-DE"},
    {"it", "it-IT"}, {"pt", "pt-PT"}, {"nl", "nl-NL"},
};

std::string minus(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool commence_par(std::string_view s, std::string_view debut) {
  return minus(s.substr(0, std::min(s.size(), debut.size()))) == minus(debut);
}

bool egal(std::string_view a, std::string_view b) { return minus(a) == minus(b); }

// The engine's voice for a language tag, of whatever quality: the tag itself,
// else its base language ("de-DE" finds "de"), else any variant of the base.
std::optional<plateforme::Voix> voix_de_langue(const std::vector<plateforme::Voix>& catalogue, const std::string& tag) {
  for (const auto& v : catalogue)
    if (egal(v.langue, tag)) return v;
  std::string base = tag.substr(0, tag.find('-'));
  for (const auto& v : catalogue)
    if (egal(v.langue, base)) return v;
  for (const auto& v : catalogue)
    if (commence_par(v.langue, base + "-")) return v;
  return std::nullopt;
}

}  // namespace

float debit_pour(float v, float d, float m) {
  if (!(v < 2.0f)) return d + (m - d) * 0.5f;
  if (v < 0.5f) return d * 0.5f;
  if (v >= 1.0f) return d + (v - 1.0f) * (m - d) * 0.5f;
  return d * v;
}

std::optional<plateforme::Voix> voix_pour(const std::vector<plateforme::Voix>& catalogue, const std::string& code) {
  std::string prefere = code;
  for (const auto& [c, variante] : VARIANTES)
    if (code == c) prefere = variante;
  std::vector<plateforme::Voix> candidates;
  std::copy_if(catalogue.begin(), catalogue.end(), std::back_inserter(candidates),
               [&](const plateforme::Voix& v) { return commence_par(v.langue, code) && v.qualite > 1; });
  std::stable_sort(candidates.begin(), candidates.end(), [&](const plateforme::Voix& a, const plateforme::Voix& b) {
    if (a.qualite != b.qualite) return a.qualite > b.qualite;
    return egal(a.langue, prefere) && !egal(b.langue, prefere);
  });
  if (!candidates.empty()) return candidates.front();
  return voix_de_langue(catalogue, prefere);
}

int dire(Services& s, float vitesse) {
  std::string brut(std::istreambuf_iterator<char>(*s.entree), {});
  std::string texte = noyau::texte::utf8_valide(brut) ? noyau::texte::rogner(brut) : std::string();
  if (texte.empty()) throw Echec{"rien-a-lire"};
  if (!s.synthese) {
    *s.erreurs << "aide-merlodin: no speech engine\n";
    return 1;
  }
  std::string code = "fr";
  if (s.langue)
    if (auto l = s.langue(premiers_caracteres(texte, 2000))) code = *l;
  auto catalogue = s.synthese->voix();
  auto voix = voix_pour(catalogue, code);
  if (!voix) voix = voix_pour(catalogue, "fr");
  float debit = debit_pour(vitesse, s.synthese->debit_normal(), s.synthese->debit_maximal());

  // A long text takes minutes: only a speech that stops moving is given up.
  std::atomic<bool> abandon{false};
  {
    Veilleur veilleur(*s.horloge, s.delai_parole, [&] {
      abandon = true;
      s.abandonner(1);
    });
    s.synthese->parler(texte, voix, debit, [&] { veilleur.signaler(); });
  }
  return abandon ? 1 : 0;
}

}  // namespace aide

/*
 * Puts text on the clipboard, wipes it after a delay, and judges whether a paste reached its
 * target field. Both ways of writing share one helper that obtains the clipboard and words the
 * failures; the temporary deposit also starts a thread that sleeps, then clears the clipboard if
 * it still holds the deposited text. The paste check is separate and works purely on the field's
 * text before and after, with whitespace evened out.
 */
#include "moteurs/presse_papiers.h"

#include "noyau/texte.h"
#include "noyau/fils.h"

namespace moteurs {
namespace {

constexpr std::size_t BORD = 40;         // characters compared at each end
constexpr std::size_t TEXTE_LONG = 400;  // from this length on, the end counts too

noyau::Erreur inaccessible(std::string_view e) {
  return noyau::Erreur{"presse-papier inaccessible : " + std::string(e)};
}

// A failed write carries both prefixes, the French one here and the English one from
// `ecrire_texte_presse_papier`.
noyau::Resultat<void> ecrire(const std::string& texte, bool masque, plateforme::AccesPressePapiers& acces) {
  plateforme::PressePapiers* pp = acces.prendre();
  if (pp == nullptr) return inaccessible(PRESSE_PAPIER_NON_PRIS_EN_CHARGE);
  auto r = ecrire_texte_presse_papier(*pp, texte, masque);
  if (!r) return inaccessible(r.message());
  return {};
}

bool contient(const std::u32string& dans, const std::u32string& quoi) {
  return dans.find(quoi) != std::u32string::npos;
}

}  // namespace

std::optional<std::string> lire_texte_presse_papier(plateforme::PressePapiers& pp) { return pp.lire_texte(); }

void vider_presse_papier(plateforme::PressePapiers& pp) { pp.vider(); }

noyau::Resultat<void> ecrire_texte_presse_papier(plateforme::PressePapiers& pp, const std::string& texte, bool masque) {
  auto r = pp.ecrire_texte(texte, masque);
  if (!r) return noyau::Erreur{"Unknown error while interacting with the clipboard: " + r.message()};
  return {};
}

noyau::Resultat<void> deposer_presse_papier(const std::string& texte, plateforme::AccesPressePapiers& acces,
                                            plateforme::Horloge& horloge, plateforme::Horloge::Duree delai) {
  auto r = ecrire(texte, true, acces);
  if (!r) return r;
  // With no thread, the text is on the clipboard; it only stays longer than it should.
  (void)noyau::lancer_fil("effacement du presse-papiers", [texte, &acces, &horloge, delai] {
    effacer_presse_papier_plus_tard(texte, acces, horloge, delai);
  });
  return {};
}

noyau::Resultat<void> copier_presse_papier(const std::string& texte, plateforme::AccesPressePapiers& acces) {
  return ecrire(texte, false, acces);
}

void effacer_presse_papier_plus_tard(std::string texte, plateforme::AccesPressePapiers& acces,
                                     plateforme::Horloge& horloge, plateforme::Horloge::Duree delai) {
  horloge.dormir(delai);
  // The clipboard is obtained after the sleep, so the check sees its state at wiping time.
  plateforme::PressePapiers* pp = acces.prendre();
  if (pp == nullptr) return;
  auto present = lire_texte_presse_papier(*pp);
  // Whatever was copied in the meantime survives: the wipe needs readable content, the same text,
  // and `proprietaire()` still true.
  if (!present || *present != texte || !pp->proprietaire()) return;
  vider_presse_papier(*pp);
}

std::string normaliser_blancs(std::string_view texte) {
  std::u32string sortie;
  bool en_mot = false;
  for (char32_t c : noyau::texte::vers_u32(texte)) {
    // The zero-width space separates words too. Runs of blanks shrink to one space and the ends
    // are dropped, so "  a\n b " becomes "a b".
    if (noyau::texte::est_espace(c) || c == U'\u200B') {
      en_mot = false;
      continue;
    }
    if (!en_mot && !sortie.empty()) sortie.push_back(U' ');
    en_mot = true;
    sortie.push_back(c);
  }
  return noyau::texte::vers_utf8(sortie);
}

bool collage_verifie(std::string_view texte_avant, std::string_view texte_apres, std::string_view texte_colle,
                     bool valeur_coupee) {
  using noyau::texte::vers_u32;
  std::u32string a = vers_u32(normaliser_blancs(texte_avant));
  std::u32string b = vers_u32(normaliser_blancs(texte_apres));
  std::u32string t = vers_u32(normaliser_blancs(texte_colle));
  // With no visible text on either side there is nothing to compare, and the paste is given the
  // benefit of the doubt.
  if (a.empty() && b.empty()) return true;
  // The start of the pasted text proves nothing if the field did not change, since it may have
  // been there already. Text that is blank after normalising matches any changed field.
  if (contient(b, t.substr(0, BORD)) && b != a) return true;
  if (b == a) return false;
  // For a long text whose start is not found, a changed field suffices if its value was cut;
  // otherwise the last 40 characters must appear, so 500 characters are searched from index 460.
  if (t.size() >= TEXTE_LONG) return valeur_coupee || contient(b, t.substr(t.size() - BORD));
  return false;
}

}  // namespace moteurs

#include "app/flux/collage.h"

#include "app/coeur/application.h"
#include "moteurs/depot_presse_papiers.h"
#include "noyau/contexte.h"
#include "noyau/marques.h"
#include "noyau/texte.h"

namespace app {

namespace {

bool booleen_de(const noyau::json::Valeur& reponse, std::string_view cle) {
  const noyau::json::Valeur* v = noyau::json::membre(reponse, cle);
  return v != nullptr && v->sorte == noyau::json::Valeur::Sorte::booleen && v->booleen;
}

std::optional<std::string> code_erreur(const noyau::json::Valeur& reponse) {
  const noyau::json::Valeur* v = noyau::json::membre(reponse, "erreur");
  if (v == nullptr || v->sorte != noyau::json::Valeur::Sorte::texte) return std::nullopt;
  return v->texte;
}

// The text left on the clipboard for the user: `Depose`, or the error text.
IssueCollage deposer(plateforme::AccesPressePapiers& presse_papiers, const std::string& texte) {
  plateforme::PressePapiers* pp = presse_papiers.prendre();
  if (pp == nullptr) return std::string(moteurs::PRESSE_PAPIER_NON_PRIS_EN_CHARGE);
  auto ecrit = moteurs::ecrire_texte_presse_papier(*pp, texte, true);
  if (!ecrit) return ecrit.message();
  return Depose{};
}

IssueCollage echec(const MoyensDroits& droits, plateforme::AccesPressePapiers& presse_papiers, const std::string& texte,
                   bool acces_refuse) {
  if (acces_refuse) droits.rafraichir();
  return deposer(presse_papiers, texte);
}

}  // namespace

MoyensCollage::MoyensCollage(Application& app, const MoyensFlux& m)
    : droits(m.droits),
      droits_connus(app.etat.droits_connus),
      presse_papiers(*m.presse_papiers),
      aide(m.aide),
      horloge(app.horloge()) {}

IssueCollage coller_texte(const MoyensCollage& s, const std::string& texte,
                          const std::optional<std::string>& application, const std::optional<std::string>& champ_avant,
                          const std::function<bool()>& livrer, const std::function<bool()>& annulee) {
  const auto peut_livrer = [&livrer] { return !livrer || livrer(); };

  // Keys must be allowed, from the cached rights or asked afresh; without
  // them the text is only left on the clipboard.
  const std::uint8_t cache = s.droits_connus.load();
  constexpr std::uint8_t ECRAN = 1, TOUCHES = 2;
  if ((cache & (ECRAN | TOUCHES)) != (ECRAN | TOUCHES)) {
    const std::uint8_t frais = s.droits.rafraichir();
    if ((frais & TOUCHES) == 0) {
      if (!peut_livrer()) return CollageAnnule{};
      return deposer(s.presse_papiers, texte);
    }
  }

  // Our text goes on the clipboard, concealed, after noting what it held so
  // that a verified paste, or a cancellation, can give it back.
  plateforme::PressePapiers* pp = s.presse_papiers.prendre();
  if (pp == nullptr) {
    if (!peut_livrer()) return CollageAnnule{};
    return echec(s.droits, s.presse_papiers, texte, false);
  }
  // Read within the clipboard's bounds, and given up at a cancellation:
  // then nothing was touched yet.
  const std::optional<std::string> ancien = pp->lire_texte_sauf(annulee).texte;
  if (annulee && annulee()) return CollageAnnule{};
  // A password manager's entry must come back concealed, never as a plain copy.
  const bool ancien_masque = ancien && pp->est_masque();
  const auto rendre_ancien = [&] {
    if (ancien) static_cast<void>(moteurs::ecrire_texte_presse_papier(*pp, *ancien, ancien_masque));
    else pp->vider();
  };
  if (!moteurs::ecrire_texte_presse_papier(*pp, texte, true)) {
    if (!peut_livrer()) {
      rendre_ancien();
      return CollageAnnule{};
    }
    return echec(s.droits, s.presse_papiers, texte, false);
  }
  noyau::marquer("collage:presse_papiers");

  // A short fixed wait between our clipboard write and the keys, so that the
  // target finds our text when the keys arrive.
  s.horloge.dormir(ATTENTE_AVANT_COLLER);
  // The last moment the dictation can still be withheld: a cancellation up
  // to here leaves no trace, not even on the clipboard.
  if (!peut_livrer()) {
    rendre_ancien();
    return CollageAnnule{};
  }
  std::vector<std::string> arguments;
  if (application && !application->empty()) arguments = {"--bundle", *application};
  noyau::marquer("collage:aide_lancee");
  auto fin = s.aide.coller(arguments);
  noyau::marquer("collage:aide_finie");
  if (!fin) return echec(s.droits, s.presse_papiers, texte, false);
  noyau::json::Valeur reponse;
  if (auto lu = noyau::json::analyser(fin->sortie, "reponse")) reponse = std::move(*lu);
  if (fin->statut != 0) {
    const auto code = code_erreur(reponse);
    return echec(s.droits, s.presse_papiers, texte, code == std::optional<std::string>("accessibilite-refusee"));
  }

  // The field is read once, 700 ms after the keys, to see whether the text
  // arrived; it is never polled.
  s.horloge.dormir(ATTENTE_AVANT_RELIRE);
  RapportCollage r;
  std::optional<std::string> apres;
  bool coupee = false;
  {
    noyau::marquer("collage:relecture_debut");
    auto lecture = s.aide.lire_champ();
    noyau::marquer("collage:relecture_fin");
    if (lecture && lecture->champ_actif) {
      apres = noyau::texte_du_champ(*lecture->champ_actif);
      coupee = lecture->champ_actif->valeur_fin.has_value();
      r.champ_role_apres = lecture->champ_actif->role;
    }
  }
  // Without a reading after the paste, or of the field before it, an empty
  // field proves nothing: it is not verified.
  const bool vide_des_deux = noyau::texte::rogner(champ_avant.value_or("")).empty() &&
                             noyau::texte::rogner(apres.value_or("")).empty();
  if (apres && !(vide_des_deux && !champ_avant))
    r.collage_verifie = moteurs::collage_verifie(champ_avant.value_or(""), *apres, texte, coupee);

  if (r.collage_verifie && ancien) static_cast<void>(moteurs::ecrire_texte_presse_papier(*pp, *ancien, ancien_masque));
  noyau::marquer(r.collage_verifie ? "collage:verifie" : "collage:non_verifie");

  r.app_reactivee = booleen_de(reponse, "reactive");
  r.touches_tenues = booleen_de(reponse, "touches_tenues");
  r.saisie_securisee = booleen_de(reponse, "saisie_securisee");
  r.champ_car_avant = noyau::texte::longueur(champ_avant.value_or(""));
  r.champ_car_apres = noyau::texte::longueur(apres.value_or(""));
  return r;
}

}  // namespace app

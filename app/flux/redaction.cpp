/*
 * Turns a dictation into the text to paste, or into a failure message. The request passes through
 * guards that need no service, then prompt building, the choice of a service, the timed call,
 * cleaning and the checks. The first step that fails ends the run, so the output parameters keep
 * the caller's values for whatever was not reached.
 */
#include "app/flux/redaction.h"

#include <chrono>

#include "noyau/brut.h"
#include "noyau/controle.h"
#include "noyau/prompt.h"
#include "noyau/reglages.h"
#include "noyau/texte.h"

namespace app {

namespace {

std::string joindre(const std::vector<std::string>& lignes) {
  std::string r;
  for (std::size_t i = 0; i < lignes.size(); ++i) {
    if (i) r += '\n';
    r += lignes[i];
  }
  return r;
}

// The words of `texte` (runs between white space) joined by single spaces.
std::string mots_joints(std::string_view texte) {
  std::string r;
  std::string mot;
  for (char32_t c : noyau::texte::vers_u32(texte)) {
    if (noyau::texte::est_espace(c)) {
      if (!mot.empty()) {
        if (!r.empty()) r += ' ';
        r += mot;
        mot.clear();
      }
    } else {
      mot += noyau::texte::vers_utf8(c);
    }
  }
  if (!mot.empty()) {
    if (!r.empty()) r += ' ';
    r += mot;
  }
  return r;
}

// Runs the copy, number and link checks in that order and returns the first reason found, or none
// when the draft passes all three.
std::optional<std::string> premier_refus(const DemandeRedaction& d, const std::string& texte) {
  const noyau::ContexteEcran& c = d.contexte;
  // The line break keeps the two texts apart: a screen ending in "12" and a selection starting
  // with "34" must not read as 1234.
  const std::string ecran_et_selection = c.ecran + "\n" + d.selection;

  // The copy check takes a context, so the selection is passed to it as part of the screen text,
  // in a copy that leaves the request untouched.
  noyau::ContexteEcran avec_selection = c;
  avec_selection.ecran = ecran_et_selection;
  if (auto raison = noyau::controle_copies(texte, d.dictee, d.profil, avec_selection)) return raison;

  // The profile's examples are left out here, while the link check below gets them but not the
  // screen, the title or the lexicon.
  const std::vector<std::string> sources{
      d.dictee,           ecran_et_selection, c.champ,           c.avant, c.apres.value_or(""), c.titre,
      d.profil.signature, d.profil.consignes, joindre(d.lexique)};
  if (auto raison = noyau::controle_nombres(texte, sources)) return raison;

  const std::vector<std::string> textes{
      d.selection, c.champ, c.avant, d.profil.signature, d.profil.consignes, joindre(d.profil.exemples)};
  return noyau::controle_liens(texte, d.dictee, textes);
}

}  // namespace

float secondes_entre(plateforme::Horloge::Instant debut, plateforme::Horloge::Instant fin) {
  if (fin < debut) return 0.0f;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(fin - debut).count();
  // Whole seconds and the remainder are converted separately: 2,500,000,000 ns gives 2 + 0.5 =
  // 2.5.
  return static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
}

std::variant<Redaction, EchecRedaction> rediger(const DemandeRedaction& d, std::string& fournisseur, float& redaction_s,
                                                const MoyensRedaction& moyens) {
  // Returns before a service is chosen, so `fournisseur` and `redaction_s` stay as the caller set
  // them.
  if (d.mode == noyau::Mode::brut)
    return Redaction{noyau::appliquer_brut(d.dictee, d.langue, d.contexte.avant), {}, {}};

  if (d.mode == noyau::Mode::retoucher && noyau::texte::rogner(d.selection).empty())
    return EchecRedaction{"aucun texte sélectionné : sélectionnez le passage à retoucher avant d'appuyer", {}};

  // A style, a message or a retouch, the vocabulary block after the system text.
  std::optional<std::string_view> style;
  // A style given with another mode is ignored. The view points into `d`, which outlives the
  // prompt building.
  if (d.mode == noyau::Mode::dicter && d.style) style = *d.style;
  const noyau::DemandeRedaction pour_prompt{d.mode,   d.profil,  d.contexte, d.dictee,
                                            d.langue, d.lexique, style,      d.selection};
  auto prompt = noyau::choisir_prompt(pour_prompt);
  if (!prompt) return EchecRedaction{prompt.message(), {}};

  auto choisi = moyens.choisir();
  if (!choisi) return EchecRedaction{choisi.message(), {}, true};
  // Set before the call, so a failed call still leaves the service's name with the caller.
  fournisseur = moteurs::redaction::libelle_fournisseur(*choisi);

  const auto debut = moyens.horloge->maintenant();
  auto reponse = moyens.appeler(*choisi, prompt->systeme, prompt->utilisateur);
  if (!reponse) return EchecRedaction{reponse.message(), {}};
  redaction_s = secondes_entre(debut, moyens.horloge->maintenant());

  std::string texte = noyau::nettoyer_reponse(reponse->texte);

  // Compared word by word, so a reply that only changes spacing or line breaks counts as
  // unchanged: "a  b" equals "a b".
  if (d.mode == noyau::Mode::retoucher && mots_joints(d.selection) == mots_joints(texte))
    return EchecRedaction{
        "consigne non comprise : j'ai entendu « " + noyau::texte::rogner(d.dictee) + " ». Redites-la après le son", {}};

  // The cleaned draft travels with the refusal; the earlier failures carry none.
  if (auto raison = premier_refus(d, texte))
    return EchecRedaction{
        "texte non collé : " + *raison + ". Il est dans le presse-papier, relisez-le avant de le coller",
        std::move(texte)};

  return Redaction{std::move(texte), reponse->jetons_entree, reponse->jetons_sortie};
}

}  // namespace app

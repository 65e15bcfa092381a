// `lire`: the front (or named) application's window, focused field and
// visible texts.
#include "aide/aide.h"
#include "aide/caracteres.h"
#include "noyau/texte.h"

namespace aide {
namespace {

using Attribut = plateforme::ElementAcc::Attribut;
using ElementPtr = std::shared_ptr<plateforme::ElementAcc>;

bool est_enregistre(const std::string& role) {
  return role == "AXStaticText" || role == "AXTextArea" || role == "AXTextField" || role == "AXHeading" ||
         role == "AXLink" || role == "AXCell";
}

bool est_ferme(const std::string& role) { return role == "AXTextArea" || role == "AXTextField" || role == "AXHeading"; }

// An element without a sub-role compares as different, so it counts as not secret.
bool est_secret(plateforme::ElementAcc& e) { return texte(e, Attribut::sous_role) == "AXSecureTextField"; }

// With an identifier, the first window carrying it wins, and no match gives none: the active
// window is never taken in its place, so a caller naming an absent application gets an error and
// not another application's texts.
std::optional<plateforme::Fenetre> application_cible(Services& s, const std::optional<std::string>& bundle) {
  if (!s.fenetres) return std::nullopt;
  if (bundle) {
    for (auto& f : s.fenetres->toutes())
      if (f.identifiant == *bundle) return f;
    return std::nullopt;
  }
  return s.fenetres->active();
}

Objet champ_actif(plateforme::ElementAcc& e) {
  // Tested before `valeur_champ`, so the value of a password field is not even asked for; the
  // fixed reply has no cursor keys either.
  if (est_secret(e)) return Objet{{"libelle", ""}, {"role", "AXTextField"}, {"valeur", ""}};
  ValeurChamp v = valeur_champ(e);
  Objet champ{{"role", texte(e, Attribut::role).value_or("")},
              {"valeur", v.valeur.value_or("")},
              {"libelle", texte(e, Attribut::description).value_or(texte(e, Attribut::titre).value_or(""))}};
  if (v.valeur_fin) champ.emplace("valeur_fin", std::move(*v.valeur_fin));
  if (v.curseur) {
    champ.emplace("avant_curseur", std::move(v.curseur->avant));
    champ.emplace("apres_curseur", std::move(v.curseur->apres));
  }
  return champ;
}

struct Parcours {
  Liste textes;
  std::int64_t compte = 0;
};

// Walks depth first on an explicit stack, so a deep tree costs no call stack. A null `fenetre`
// gives an empty list and a count of 0.
Parcours parcourir(const ElementPtr& fenetre, const ElementPtr& focalise, plateforme::Horloge& horloge,
                   plateforme::Horloge::Instant limite) {
  struct Entree {
    ElementPtr element;
    int profondeur;
    bool web;
  };
  Parcours p;
  std::vector<Entree> pile;
  if (fenetre) pile.push_back({fenetre, 0, false});
  while (!pile.empty()) {
    Entree e = std::move(pile.back());
    pile.pop_back();
    // Checked before the node is counted, so the count stops at exactly 6000: the next node taken
    // off the stack is dropped.
    if (p.compte >= static_cast<std::int64_t>(LIMITE_NOEUDS)) break;
    // An application that stops answering must not hold the dictation:
    // past the deadline the walk answers what it has.
    if (horloge.maintenant() >= limite) break;
    std::string role = texte(*e.element, Attribut::role).value_or("");
    // The focused field is already in the reply as "champ_actif". It is counted, but neither it
    // nor its children are read again.
    if (focalise && focalise->meme(*e.element)) {
      ++p.compte;
      continue;
    }
    if (role == "AXTextField" && est_secret(*e.element)) {
      ++p.compte;
      continue;
    }
    // Inherited through the stack: a node below a web area stays "web" however deep it lies.
    bool web = e.web || role == "AXWebArea";
    if (est_enregistre(role)) {
      auto t = debut_valeur(*e.element);
      if (!t) t = texte(*e.element, Attribut::titre);
      if (!t) t = texte(*e.element, Attribut::description);
      if (t) {
        p.textes.push_back(Objet{{"role", role}, {"texte", *t}, {"zone", web ? "web" : "app"}});
        // A text area, text field or heading that gave a text is not entered. Without a text it
        // is, and links, cells and static texts are entered either way.
        if (est_ferme(role)) {
          ++p.compte;
          continue;
        }
      }
    }
    // The window has depth 0, so a node at depth 80 is still read but its children are not.
    if (e.profondeur < LIMITE_PROFONDEUR) {
      auto enfants = e.element->enfants();
      // Pushed last to first, so that the first child comes off the stack first and the texts keep
      // the order of the tree.
      for (auto it = enfants.rbegin(); it != enfants.rend(); ++it)
        if (*it) pile.push_back({*it, e.profondeur + 1, web});
    }
    ++p.compte;
  }
  return p;
}

}  // namespace

std::optional<std::string> texte(plateforme::ElementAcc& e, Attribut a) {
  auto brut = e.attribut(a);
  if (!brut) return std::nullopt;
  // Trimmed before the cut, so leading blanks do not use up the limit and a text of blanks counts
  // as absent.
  auto rogne = noyau::texte::rogner(*brut);
  if (rogne.empty()) return std::nullopt;
  return premiers_caracteres(rogne, LIMITE_TEXTE);
}

void lire(Services& s, const std::optional<std::string>& bundle, bool champ_seul) {
  if (!s.accessibilite || !s.accessibilite->approuvee()) throw Echec{"accessibilite-refusee"};
  auto cible = application_cible(s, bundle);
  if (!cible) throw Echec{"aucune-application"};
  // Taken before the application is contacted: time spent on its window and focused field leaves
  // less for the walk, which is what checks the limit.
  auto limite = s.horloge->maintenant() + s.delai_lecture;

  auto app = cible->pid > 0 ? s.accessibilite->application(cible->pid) : nullptr;
  ElementPtr fenetre = app ? app->fenetre() : nullptr;
  ElementPtr focalise = app ? app->element_focalise() : nullptr;

  std::string nom = cible->nom_application;
  if (nom.empty() && app) nom = app->nom();
  if (nom.empty()) nom = cible->instance;

  Objet reponse{{"systeme", "linux"}, {"application", nom}, {"identifiant", cible->identifiant}};
  if (fenetre) reponse.emplace("titre_fenetre", texte(*fenetre, Attribut::titre).value_or(""));
  if (focalise) reponse.emplace("champ_actif", champ_actif(*focalise));
  if (!champ_seul) {
    auto p = parcourir(fenetre, focalise, *s.horloge, limite);
    reponse.emplace("textes", std::move(p.textes));
    reponse.emplace("noeuds_parcourus", p.compte);
  }
  repondre(s, reponse);
}

}  // namespace aide

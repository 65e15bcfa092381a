/*
 * Runs the helper program and turns what it prints into rights, window readings, selected text or
 * plain success. The bounded calls go through `lancer_aide_avec`, and the `..._de_la_reponse`
 * functions then interpret the output without starting anything, so they can be used on any
 * string. Readings are decoded by tables that tie each JSON key to a member, nested as the
 * reading, its active field and its texts. The selection has a second path, a copy through the
 * clipboard, which empties the clipboard and then restores its text. `incruster` and `dire` go
 * straight to the process layer, without the bound.
 */
#include "moteurs/client_aide.h"

#include <unistd.h>

#include <filesystem>

#include "moteurs/depot_presse_papiers.h"
#include "noyau/json.h"
#include "noyau/texte.h"
#include "plateforme/processus.h"

namespace moteurs {
namespace {

namespace json = noyau::json;
using json::Champ;
using json::Valeur;

constexpr const char* NOM_AIDE = "aide-merlodin";
constexpr int LECTURES_COPIE = 8;
// Slept before each of the 8 reads, so a copy that brings nothing costs 480 ms of sleep.
constexpr std::chrono::milliseconds PAS_COPIE{60};

noyau::Erreur introuvable(const std::string& chemin, const std::string& e) {
  return noyau::Erreur{"aide introuvable (" + chemin + ") : " + e};
}

// A reply that is one JSON object, or none.
std::optional<Valeur> objet_json(const std::string& sortie) {
  auto v = json::analyser(sortie, "reply");
  // Malformed JSON and a valid array, number or string all end the same way, so callers handle a
  // single case of unusable reply.
  if (!v || v->sorte != Valeur::Sorte::objet) return std::nullopt;
  return std::move(*v);
}

// Makes the reader for one table entry: it remembers which member to fill, and the record is
// supplied only when the table is applied.
template <class T>
auto texte(std::string T::*champ) {
  return [champ](const Valeur& v, T& r) { r.*champ = json::lire_texte(v); };
}

template <class T>
auto texte_optionnel(std::optional<std::string> T::*champ) {
  return [champ](const Valeur& v, T& r) {
    // An explicit null gives the same empty member as a key left out.
    if (v.sorte == Valeur::Sorte::nul) r.*champ = std::nullopt;
    else r.*champ = json::lire_texte(v);
  };
}

// The helper writes its reading as objects only; the array form of a record
// is for stored records, so an array here is a value of the wrong kind.
template <class T>
T lire_objet(const Valeur& v, std::string_view nom, const std::vector<Champ<T>>& champs, std::size_t minimum) {
  if (v.sorte != Valeur::Sorte::objet) json::type_invalide(v, nom);
  return json::lire_enregistrement(v, nom, champs, minimum);
}

noyau::ChampActif lire_champ_actif(const Valeur& v) {
  // Built on the first call and reused for each later reading; the entries hold member pointers,
  // never a record, so sharing the table is harmless.
  static const std::vector<Champ<noyau::ChampActif>> champs = {
      {"role", false, texte(&noyau::ChampActif::role)},
      {"valeur", false, texte(&noyau::ChampActif::valeur)},
      {"avant_curseur", false, texte_optionnel(&noyau::ChampActif::avant_curseur)},
      {"apres_curseur", false, texte_optionnel(&noyau::ChampActif::apres_curseur)},
      {"valeur_fin", false, texte_optionnel(&noyau::ChampActif::valeur_fin)},
  };
  return lire_objet(v, "struct ChampActif", champs, 0);
}

noyau::TexteLu lire_texte_lu(const Valeur& v) {
  static const std::vector<Champ<noyau::TexteLu>> champs = {
      {"role", false, texte(&noyau::TexteLu::role)},
      {"texte", true, texte(&noyau::TexteLu::texte)},
      {"zone", false, texte(&noyau::TexteLu::zone)},
  };
  return lire_objet(v, "struct TexteLu", champs, 1);
}

noyau::LectureBrute lire_lecture(const Valeur& v) {
  static const std::vector<Champ<noyau::LectureBrute>> champs = {
      {"application", false, texte(&noyau::LectureBrute::application)},
      {"identifiant", false, texte(&noyau::LectureBrute::identifiant)},
      {"titre_fenetre", false, texte_optionnel(&noyau::LectureBrute::titre_fenetre)},
      {"champ_actif", false,
       [](const Valeur& x, noyau::LectureBrute& r) {
         // Null means no field has the focus, which must stay distinct from a field whose strings
         // are all empty.
         if (x.sorte == Valeur::Sorte::nul) r.champ_actif = std::nullopt;
         else r.champ_actif = lire_champ_actif(x);
       }},
      {"textes", false,
       [](const Valeur& x, noyau::LectureBrute& r) { r.textes = json::lire_liste<noyau::TexteLu>(x, lire_texte_lu); }},
      {"erreur", false, texte_optionnel(&noyau::LectureBrute::erreur)},
  };
  return lire_objet(v, "struct LectureBrute", champs, 0);
}

bool non_blanc(const std::string& s) { return !noyau::texte::rogner(s).empty(); }

// Copies the selection through the clipboard and puts the clipboard back.
std::optional<std::string> selection_par_copie(const std::string& chemin, const OptionsAide& options) {
  // Without a clipboard there is nothing to copy through, so the helper is not even started.
  plateforme::PressePapiers* pp = options.presse_papiers->prendre();
  if (pp == nullptr) return std::nullopt;
  std::optional<std::string> ancien = lire_texte_presse_papier(*pp);
  // Emptied first so that any text found afterwards comes from the copy. Otherwise, with nothing
  // selected, the old clipboard text would be returned as the selection.
  vider_presse_papier(*pp);

  std::optional<std::string> resultat;
  auto copie = lancer_aide(chemin, "copier", options.limite);
  // A helper ended by a signal has no status, which does not equal 0, so polling is skipped and
  // control goes straight to putting the clipboard back.
  if (copie && copie->statut == 0) {
    for (int i = 0; i < LECTURES_COPIE && !resultat; ++i) {
      options.horloge->dormir(PAS_COPIE);
      auto lu = lire_texte_presse_papier(*pp);
      // Blank text counts as not there yet: polling goes on, and if nothing better comes the
      // result stays none.
      if (lu && non_blanc(*lu)) resultat = std::move(lu);
    }
  }
  // Only the text survives the detour, and it comes back concealed: it may
  // have been a password.
  if (ancien) static_cast<void>(ecrire_texte_presse_papier(*pp, *ancien, true));
  else vider_presse_papier(*pp);
  return resultat;
}

}  // namespace

std::string chemin_aide() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // With the application at /opt/app/bin/main the helper is /opt/app/bin/aide-merlodin. The
  // `error_code` overload makes an unreadable link end in the bare name instead of an exception.
  if (ec || !exe.has_parent_path()) return NOM_AIDE;
  return (exe.parent_path() / NOM_AIDE).string();
}

namespace {

noyau::Resultat<FinAide> lancer_aide_avec(const std::string& chemin, const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds limite) {
  plateforme::OptionsProcessus options;
  options.limite = limite;
  auto fin = plateforme::executer(chemin, arguments, options);
  if (!fin) return noyau::Erreur{fin.message()};
  FinAide r;
  r.statut = fin->statut;
  // Output cut off at the bound may be half a reply, so it is left empty rather than handed to a
  // parser.
  if (!fin->limite_depassee) r.sortie = std::move(fin->sortie);
  return r;
}

noyau::Resultat<noyau::LectureBrute> lecture_de(const std::string& chemin, const std::vector<std::string>& arguments,
                                                const OptionsAide& options) {
  auto fin = lancer_aide_avec(chemin, arguments, options.limite);
  if (!fin) return introuvable(chemin, fin.message());
  // The exit status is not consulted: the reply alone decides, and it can carry the helper's own
  // error text.
  return lecture_de_la_reponse(fin->sortie);
}

}  // namespace

noyau::Resultat<FinAide> lancer_aide(const std::string& chemin, const std::string& sous_commande,
                                     std::chrono::milliseconds limite) {
  return lancer_aide_avec(chemin, {sous_commande}, limite);
}

Droits lire_droits(const std::string& chemin, const OptionsAide& options) {
  auto fin = lancer_aide(chemin, "droits", options.limite);
  // A helper that cannot start gives the same values as a reply with no usable key.
  if (!fin) return Droits{};
  return droits_de_la_reponse(fin->sortie);
}

Droits droits_de_la_reponse(const std::string& sortie) {
  Droits d;
  auto objet = objet_json(sortie);
  if (!objet) return d;
  // Each key is checked by itself, so one of the wrong kind spoils only its own member:
  // {"accessibilite": true, "micro": 3} gives true, `touches` absent and `micro` still
  // "a-demander".
  if (const Valeur* v = membre(*objet, "accessibilite"); v && v->sorte == Valeur::Sorte::booleen)
    d.accessibilite = v->booleen;
  if (const Valeur* v = membre(*objet, "touches"); v && v->sorte == Valeur::Sorte::booleen) d.touches = v->booleen;
  if (const Valeur* v = membre(*objet, "micro"); v && v->sorte == Valeur::Sorte::texte) d.micro = v->texte;
  return d;
}

noyau::Resultat<noyau::LectureBrute> lire_fenetre(const std::string& chemin, const OptionsAide& options) {
  return lecture_de(chemin, {"lire"}, options);
}

noyau::Resultat<noyau::LectureBrute> lire_champ(const std::string& chemin, const OptionsAide& options) {
  return lecture_de(chemin, {"lire", "--champ"}, options);
}

noyau::Resultat<noyau::LectureBrute> lecture_de_la_reponse(const std::string& sortie) {
  auto lecture = json::lire_document<noyau::LectureBrute>(sortie, "struct LectureBrute", lire_lecture);
  if (!lecture) return noyau::Erreur{"lecture de la fenêtre illisible : " + lecture.message()};
  // A well-formed reply that reports an error is a failure even if it also holds texts, so a
  // successful result never has `erreur` set.
  if (lecture->erreur) return noyau::Erreur{"lecture de la fenêtre : " + *lecture->erreur};
  return lecture;
}

std::optional<std::string> lire_selection(const std::string& chemin, const OptionsAide& options) {
  // The direct question comes first because it leaves the clipboard alone. A failed start, an
  // unusable reply and a blank text all lead to the copy.
  if (auto fin = lancer_aide(chemin, "selection", options.limite)) {
    if (auto t = selection_de_la_reponse(fin->sortie)) return t;
  }
  return selection_par_copie(chemin, options);
}

std::optional<std::string> selection_de_la_reponse(const std::string& sortie) {
  auto objet = objet_json(sortie);
  if (!objet) return std::nullopt;
  const Valeur* t = membre(*objet, "texte");
  // Blankness is judged on a trimmed copy, but the text is returned untouched: " mot " keeps its
  // spaces, while a lone line break gives none.
  if (t == nullptr || t->sorte != Valeur::Sorte::texte || !non_blanc(t->texte)) return std::nullopt;
  return t->texte;
}

noyau::Resultat<void> appuyer_entree(const std::string& chemin, const OptionsAide& options) {
  auto fin = lancer_aide(chemin, "entree", options.limite);
  if (!fin) return introuvable(chemin, fin.message());
  // An absent status also differs from 0, so a helper killed at the bound reads as a refused key.
  if (fin->statut != 0) return noyau::Erreur{"touche Entrée refusée"};
  return {};
}

bool incruster(const std::string& chemin, const std::filesystem::path& wav, const std::filesystem::path& lrc,
               const std::string& titre, const std::filesystem::path& m4a) {
  const auto fin = plateforme::executer(chemin, {"incruster", wav.string(), lrc.string(), titre, m4a.string()});
  // The order matters: the value is read only once the run is known to have started.
  return fin.ok() && fin.valeur().statut == 0;
}

noyau::Resultat<plateforme::Enfant> dire(const std::string& chemin, const std::string& vitesse,
                                         const std::string& texte) {
  // Returns as soon as the child is started, with a start failure passed on as it is, without the
  // "aide introuvable" wording.
  return plateforme::Enfant::demarrer(chemin, {"dire", "--vitesse", vitesse}, texte);
}

}  // namespace moteurs

/*
 * Resolves a list of preferred microphone names against the devices present, and derives from it
 * the device in use, the devices still to offer and the menu lines. Names are compared first
 * trimmed, then through a normalised key that ignores case and system numbering. The state is
 * computed from that resolution and the menu from the state, so both show the same choice. The
 * editing gestures work on the stored names alone, without looking at the devices.
 */
#include "noyau/micros.h"

#include <algorithm>
#include <set>

#include "noyau/texte.h"

namespace noyau {

namespace t = texte;

namespace {

bool chiffre_ascii(char c) { return c >= '0' && c <= '9'; }

// Length of a numbering prefix ("12- ") at `pos`, 0 when there is none.
std::size_t prefixe_numerotation(std::string_view s, std::size_t pos) {
  // For "12- micro" at 0 the digits end at 2, then "-" and a space follow, so the length is 4.
  // "2-canaux" gives 0 because no space follows the dash.
  std::size_t i = pos;
  while (i < s.size() && chiffre_ascii(s[i])) ++i;
  if (i == pos || i + 1 >= s.size() || s[i] != '-' || s[i + 1] != ' ') return 0;
  return i + 2 - pos;
}

// True for "#2" and "(2)", but not for "#", "()" or "(2a)".
bool mot_de_numerotation(std::string_view mot) {
  auto chiffres = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), chiffre_ascii); };
  if (mot.size() >= 2 && mot.front() == '#') return chiffres(mot.substr(1));
  if (mot.size() >= 3 && mot.front() == '(' && mot.back() == ')') return chiffres(mot.substr(1, mot.size() - 2));
  return false;
}

// The first device satisfying `accepte`, looked for among the devices flagged
// `systeme` first, then among all of them in list order.
template <class Accepte>
std::optional<std::size_t> chercher(std::span<const noyau::MicroDispo> micros, Accepte accepte) {
  // When several devices satisfy the test, as identical ones can, the system default wins over
  // list order.
  for (std::size_t i = 0; i < micros.size(); ++i)
    if (micros[i].systeme && accepte(i)) return i;
  for (std::size_t i = 0; i < micros.size(); ++i)
    if (accepte(i)) return i;
  return std::nullopt;
}

// Claims go by name, not by index: devices sharing one name are all claimed as soon as one of them
// is resolved.
std::set<std::string> noms_reclames(const std::vector<std::optional<std::size_t>>& ordre,
                                    std::span<const noyau::MicroDispo> micros) {
  std::set<std::string> noms;
  for (const auto& i : ordre)
    if (i) noms.insert(micros[*i].nom);
  return noms;
}

}  // namespace

std::optional<GesteMicro> geste_micro(std::string_view mot) {
  if (mot == "ajouter") return GesteMicro::ajouter;
  if (mot == "retirer") return GesteMicro::retirer;
  if (mot == "monter") return GesteMicro::monter;
  if (mot == "descendre") return GesteMicro::descendre;
  if (mot == "tete") return GesteMicro::tete;
  return std::nullopt;
}

std::string nom_micro_normalise(std::string_view nom) {
  std::string s = t::minuscules(nom);

  std::string simple;
  for (std::size_t i = 0; i < s.size();) {
    // The apostrophe is three bytes in UTF-8 and the no-break space two, hence the different
    // steps. Near the end of the string, compare takes the bytes that remain and simply finds no
    // match.
    if (s.compare(i, 3, "\u2019") == 0) {
      simple.push_back('\'');
      i += 3;
    } else if (s.compare(i, 2, "\u00A0") == 0) {
      simple.push_back(' ');
      i += 2;
    } else {
      simple.push_back(s[i++]);
    }
  }

  // Numbering prefixes go at the start and right after each "(", one at each
  // place. Digits, "-", "(" and the space are ASCII, so bytes will do.
  std::string sans_prefixes;
  // "micro (2- usb audio)" becomes "micro (usb audio)": the prefix after the "(" is skipped, the
  // rest copied byte by byte.
  for (std::size_t i = 0; i < simple.size();) {
    if (i == 0 || simple[i - 1] == '(') {
      // Only one prefix per place: after this one, simple[i - 1] is a space.
      if (const std::size_t n = prefixe_numerotation(simple, i)) {
        i += n;
        continue;
      }
    }
    sans_prefixes.push_back(simple[i++]);
  }

  std::vector<std::string> mots;
  std::u32string mot;
  for (char32_t c : t::vers_u32(sans_prefixes)) {
    if (t::est_espace(c)) {
      if (!mot.empty()) mots.push_back(t::vers_utf8(mot));
      mot.clear();
    } else {
      mot.push_back(c);
    }
  }
  if (!mot.empty()) mots.push_back(t::vers_utf8(mot));
  // At least two words are required, so a name made only of "#2" keeps a key. A single final word
  // is removed: "micro usb (2)" gives "micro usb".
  if (mots.size() >= 2 && mot_de_numerotation(mots.back())) mots.pop_back();

  std::string cle;
  for (const auto& m : mots) {
    if (!cle.empty()) cle.push_back(' ');
    cle += m;
  }
  return cle;
}

std::vector<std::optional<std::size_t>> ordre_des_micros(std::span<const std::string> preferes,
                                                         std::span<const noyau::MicroDispo> micros) {
  std::vector<std::optional<std::size_t>> ordre(preferes.size());
  // The result has one slot per preferred name even without devices; callers index both lists
  // together.
  if (micros.empty()) return ordre;

  std::vector<std::string> noms_rognes;
  for (const auto& m : micros) noms_rognes.push_back(t::rogner(m.nom));

  // Exact names are resolved for the whole list before any key is tried. Otherwise an earlier name
  // could take, through its key, a device that a later name designates exactly.
  for (std::size_t p = 0; p < preferes.size(); ++p) {
    const std::string nom = t::rogner(preferes[p]);
    if (nom.empty()) continue;
    ordre[p] = chercher(micros, [&](std::size_t i) { return noms_rognes[i] == nom; });
  }

  // The claims are fixed here, before the second pass. With only "Micro USB" plugged in and both
  // "Micro USB" and "2- Micro USB" preferred, the second name stays unresolved although the keys
  // are equal. Devices found in the second pass are not added, so two names with the same key can
  // share one.
  const std::set<std::string> reclames = noms_reclames(ordre, micros);
  std::vector<std::string> cles;
  for (const auto& m : micros) cles.push_back(nom_micro_normalise(m.nom));
  for (std::size_t p = 0; p < preferes.size(); ++p) {
    if (ordre[p]) continue;
    const std::string cle = nom_micro_normalise(preferes[p]);
    if (cle.empty()) continue;
    ordre[p] = chercher(micros, [&](std::size_t i) { return cles[i] == cle && !reclames.contains(micros[i].nom); });
  }
  return ordre;
}

EtatMicros etat_des_micros(std::span<const std::string> preferes, std::span<const noyau::MicroDispo> micros) {
  const auto ordre = ordre_des_micros(preferes, micros);
  EtatMicros etat;

  std::optional<std::size_t> choisi_par;  // the preferred name that chose the device
  // The first preferred name that resolves decides, whatever the system default is.
  for (std::size_t p = 0; p < ordre.size() && !choisi_par; ++p)
    if (ordre[p]) choisi_par = p;

  std::optional<std::size_t> defaut;
  for (std::size_t i = 0; i < micros.size() && !defaut; ++i)
    if (micros[i].systeme) defaut = i;
  // Without a flagged device, the first of the list stands in as the default.
  if (!defaut && !micros.empty()) defaut = 0;

  const std::optional<std::size_t> pris = choisi_par ? ordre[*choisi_par] : defaut;
  if (pris) etat.pris = micros[*pris].nom;
  // Also true when there is no device at all; pris is then empty.
  etat.pris_par_systeme = !choisi_par;
  if (defaut) etat.systeme = micros[*defaut].nom;

  for (std::size_t p = 0; p < preferes.size(); ++p) {
    const bool branche = ordre[p].has_value();
    // Comparing choisi_par with p is false when nothing was chosen, and branche guards the access
    // through ordre[p].
    etat.preferes.push_back({preferes[p], branche, choisi_par == p, branche && micros[*ordre[p]].bluetooth});
  }

  // Recomputed from the final order, so devices resolved through their key are no longer offered.
  // Blank names are left out and a repeated name is offered once.
  const std::set<std::string> reclames = noms_reclames(ordre, micros);
  std::set<std::string> deja;
  for (const auto& m : micros) {
    if (reclames.contains(m.nom) || t::rogner(m.nom).empty() || deja.contains(m.nom)) continue;
    deja.insert(m.nom);
    etat.a_ajouter.push_back({m.nom, m.bluetooth});
  }
  return etat;
}

MenuMicros entrees_menu_micros(const EtatMicros& etat) {
  MenuMicros menu;
  for (const auto& p : etat.preferes) menu.lignes.push_back({p.nom, p.branche, p.pris});
  // These lines are plugged in by construction and never marked as taken, even for the device used
  // by default; pris_par_systeme carries that case.
  for (const auto& a : etat.a_ajouter) menu.lignes.push_back({a.nom, true, false});
  menu.pris_par_systeme = etat.pris_par_systeme;
  menu.sans_preferes = etat.preferes.empty();
  return menu;
}

void modifier_micros(std::vector<std::string>& preferes, GesteMicro geste, std::string_view nom) {
  // This copy keeps the name valid while the list changes below, even if nom views one of its
  // elements.
  const std::string n = t::rogner(nom);
  if (n.empty()) return;
  auto it = std::find_if(preferes.begin(), preferes.end(), [&](const std::string& p) { return t::rogner(p) == n; });
  const bool present = it != preferes.end();

  switch (geste) {
    case GesteMicro::ajouter:
      // Adding stores the trimmed name; a name already present or a full list changes nothing.
      if (!present && preferes.size() < MICROS_MAX) preferes.push_back(n);
      break;
    case GesteMicro::retirer:
      if (present) preferes.erase(it);
      break;
    case GesteMicro::monter:
      if (present && it != preferes.begin()) std::iter_swap(it, it - 1);
      break;
    case GesteMicro::descendre:
      if (present && it + 1 != preferes.end()) std::iter_swap(it, it + 1);
      break;
    case GesteMicro::tete: {
      // Without an exact match, a stored name with the same key is replaced: moving "Micro USB" to
      // the head removes "2- Micro USB" instead of keeping both.
      if (!present) {
        const std::string cle = nom_micro_normalise(n);
        if (!cle.empty())
          it = std::find_if(preferes.begin(), preferes.end(),
                            [&](const std::string& p) { return nom_micro_normalise(p) == cle; });
      }
      if (it != preferes.end()) preferes.erase(it);
      preferes.insert(preferes.begin(), n);
      // A new name put at the head of a full list makes 13, so the last one is dropped.
      if (preferes.size() > MICROS_MAX) preferes.resize(MICROS_MAX);
      break;
    }
  }
}

}  // namespace noyau

/*
 * Cleans a model's reply and checks a draft for content that its sources do not account for:
 * contact addresses, passages from style examples, numbers, links and account numbers. Each
 * `controle_` function works alone, keeps no state, and returns the first objection as a French
 * text or nothing when there is none. They share a pattern: gather what the dictation and other
 * sources contain, normalise both sides, then look up what the draft contains. For numbers, the
 * sources are read in digits and in words with generous interpretations, while the draft is read
 * in digits only.
 */
#include "noyau/controle.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <utility>

#include "noyau/texte.h"

namespace noyau {
namespace {

namespace t = texte;

struct MotNombre {
  std::string_view mot;
  std::uint64_t valeur;
};

// Entries are in lower case because `chercher` compares exactly and its callers lower-case the
// word first. "demie" is 30 as in "dix heures et demie". Hundreds, thousands and millions are
// absent on purpose: they multiply what precedes them and are handled by `ajouter_mot_nombre`.
constexpr MotNombre MOTS_FRANCAIS[] = {
    {"zéro", 0},       {"zero", 0},          {"minuit", 0},    {"un", 1},         {"une", 1},
    {"premier", 1},    {"première", 1},      {"deux", 2},      {"trois", 3},      {"quatre", 4},
    {"cinq", 5},       {"six", 6},           {"sept", 7},      {"huit", 8},       {"neuf", 9},
    {"dix", 10},       {"dizaine", 10},      {"onze", 11},     {"douze", 12},     {"douzaine", 12},
    {"midi", 12},      {"treize", 13},       {"quatorze", 14}, {"quinze", 15},    {"quinzaine", 15},
    {"seize", 16},     {"vingt", 20},        {"vingts", 20},   {"vingtaine", 20}, {"trente", 30},
    {"trentaine", 30}, {"demi", 30},         {"demie", 30},    {"quarante", 40},  {"quarantaine", 40},
    {"cinquante", 50}, {"cinquantaine", 50}, {"moitié", 50},   {"soixante", 60},  {"soixantaine", 60},
    {"septante", 70},  {"octante", 80},      {"huitante", 80}, {"nonante", 90},
};

// English, Spanish, German and Portuguese; words shared with French (or
// Portuguese words shared with Spanish) are found in the earlier entries.
constexpr MotNombre MOTS_AUTRES_LANGUES[] = {
    {"one", 1},         {"two", 2},        {"three", 3},      {"four", 4},       {"five", 5},        {"seven", 7},
    {"eight", 8},       {"nine", 9},       {"ten", 10},       {"eleven", 11},    {"twelve", 12},     {"thirteen", 13},
    {"fourteen", 14},   {"fifteen", 15},   {"sixteen", 16},   {"seventeen", 17}, {"eighteen", 18},   {"nineteen", 19},
    {"twenty", 20},     {"thirty", 30},    {"forty", 40},     {"fifty", 50},     {"sixty", 60},      {"seventy", 70},
    {"eighty", 80},     {"ninety", 90},    {"noon", 12},      {"midnight", 0},   {"half", 30},       {"uno", 1},
    {"una", 1},         {"dos", 2},        {"tres", 3},       {"cuatro", 4},     {"cinco", 5},       {"seis", 6},
    {"siete", 7},       {"ocho", 8},       {"nueve", 9},      {"diez", 10},      {"once", 11},       {"doce", 12},
    {"trece", 13},      {"catorce", 14},   {"quince", 15},    {"dieciséis", 16}, {"diecisiete", 17}, {"dieciocho", 18},
    {"diecinueve", 19}, {"veinte", 20},    {"treinta", 30},   {"cuarenta", 40},  {"cincuenta", 50},  {"sesenta", 60},
    {"setenta", 70},    {"ochenta", 80},   {"noventa", 90},   {"eins", 1},       {"ein", 1},         {"eine", 1},
    {"zwei", 2},        {"drei", 3},       {"vier", 4},       {"fünf", 5},       {"sechs", 6},       {"sieben", 7},
    {"acht", 8},        {"neun", 9},       {"zehn", 10},      {"elf", 11},       {"zwölf", 12},      {"dreizehn", 13},
    {"vierzehn", 14},   {"fünfzehn", 15},  {"sechzehn", 16},  {"siebzehn", 17},  {"achtzehn", 18},   {"neunzehn", 19},
    {"zwanzig", 20},    {"dreißig", 30},   {"vierzig", 40},   {"fünfzig", 50},   {"sechzig", 60},    {"siebzig", 70},
    {"achtzig", 80},    {"neunzig", 90},   {"um", 1},         {"uma", 1},        {"dois", 2},        {"duas", 2},
    {"três", 3},        {"quatro", 4},     {"oito", 8},       {"nove", 9},       {"dez", 10},        {"onze", 11},
    {"doze", 12},       {"treze", 13},     {"catorze", 14},   {"quatorze", 14},  {"quinze", 15},     {"dezasseis", 16},
    {"dezesseis", 16},  {"dezassete", 17}, {"dezessete", 17}, {"dezoito", 18},   {"dezanove", 19},   {"dezenove", 19},
    {"vinte", 20},      {"trinta", 30},    {"quarenta", 40},  {"cinquenta", 50}, {"sessenta", 60},   {"setenta", 70},
    {"oitenta", 80},    {"noventa", 90},   {"sete", 7},       {"meia", 30},      {"meio", 30},       {"media", 30},
    {"halb", 30},
};
// Adding or removing a row stops the build until this count is updated.
static_assert(std::size(MOTS_AUTRES_LANGUES) == 121);

constexpr std::array<std::string_view, 11> CENTAINES = {"cent",    "cien", "cents", "hundred", "ciento",  "cientos",
                                                        "hundert", "cem",  "cento", "centos",  "centaine"};
constexpr std::array<std::string_view, 5> MILLIERS = {"mille", "mil", "millier", "tausend", "thousand"};
constexpr std::array<std::string_view, 2> MILLIONS = {"million", "millions"};
// Words that may stand inside a number, as in "vingt et un" or "treinta y cinco".
constexpr std::array<std::string_view, 5> CONNECTEURS = {"e", "y", "and", "und", "et"};
constexpr std::array<std::string_view, 3> MARQUES_APRES_MIDI = {"après-midi", "apres-midi", "soir"};

// These are matched as beginnings of words, so "lien" also covers "liens". They must be in lower
// case.
constexpr std::string_view MOTS_CLES_LIEN[] = {"lien",    "link",      "enlace",   "ligação", "url",   "adresse",
                                               "address", "dirección", "endereço", "site",    "seite", "página"};
constexpr std::string_view MOTS_CLES_BANQUE[] = {"iban", "rib",   "bancaire", "bank",
                                                 "banc", "konto", "compte",   "account"};
constexpr std::array<std::string_view, 3> PREFIXES_LIEN = {"http://", "https://", "www."};

// Fifteen digits fit easily in 64 bits, so reading them cannot overflow.
constexpr std::size_t CHIFFRES_MAX = 15;
// Windows of 60 characters start every 15, so a copied run of 74 characters or more contains at
// least one whole window wherever it begins. Shorter runs are caught only when they happen to
// cover one.
constexpr std::size_t FENETRE_EXEMPLE = 60;
constexpr std::size_t PAS_EXEMPLE = 15;

template <class Liste>
bool parmi(const Liste& liste, std::string_view mot) {
  return std::find(std::begin(liste), std::end(liste), mot) != std::end(liste);
}

bool contient(std::string_view meule, std::string_view aiguille) {
  return meule.find(aiguille) != std::string_view::npos;
}

bool chiffre_ascii(char32_t c) { return c >= U'0' && c <= U'9'; }
bool majuscule_ascii(char32_t c) { return c >= U'A' && c <= U'Z'; }

bool alphanumerique(char32_t c) {
  return chiffre_ascii(c) || (c >= U'a' && c <= U'z') || majuscule_ascii(c) || t::est_alphanumerique(c);
}

bool lettre(char32_t c) { return (c >= U'a' && c <= U'z') || majuscule_ascii(c) || t::est_alphabetique(c); }

// Saturating arithmetic: a long run of number words must not wrap around to
// a small number that would then be allowed.
constexpr std::uint64_t MAXIMUM = std::numeric_limits<std::uint64_t>::max();
// The comparison subtracts instead of adding, so the test itself cannot overflow.
std::uint64_t somme(std::uint64_t a, std::uint64_t b) { return a > MAXIMUM - b ? MAXIMUM : a + b; }
// The zero test comes first because the next one divides by `b`.
std::uint64_t produit(std::uint64_t a, std::uint64_t b) { return b != 0 && a > MAXIMUM / b ? MAXIMUM : a * b; }

std::optional<std::uint64_t> chercher(std::span<const MotNombre> table, std::string_view mot) {
  for (const MotNombre& m : table)
    if (m.mot == mot) return m.valeur;
  return std::nullopt;
}

// Line-by-line view of a reply being cleaned.
bool blanche(std::string_view ligne) { return t::rogner(ligne).empty(); }

std::string sans_espaces_en_tete(std::string_view ligne) {
  const std::u32string u = t::vers_u32(ligne);
  std::size_t i = 0;
  while (i < u.size() && t::est_espace(u[i])) ++i;
  return t::vers_utf8(std::u32string_view(u).substr(i));
}

// Removes the first non-blank line and the blank lines before it when
// `enlever` says so of its trimmed, lower-cased form.
template <class Test>
void enlever_premiere_ligne_si(std::vector<std::string>& ls, Test enlever) {
  // A text of blank lines alone is left as it is. When the test says no, the leading blank lines
  // stay too.
  const auto premiere = std::find_if(ls.begin(), ls.end(), [](const std::string& l) { return !blanche(l); });
  if (premiere == ls.end()) return;
  if (enlever(t::minuscules(t::rogner(*premiere)))) ls.erase(ls.begin(), premiere + 1);
}

// Tabs and line feeds are kept because they shape the text. The rest covers control characters,
// the soft hyphen, zero-width characters, direction marks and the byte order mark.
bool caractere_invisible(char32_t c) {
  if (c == U'\t' || c == U'\n') return false;
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// Lower case, U+2019 folded to the ASCII apostrophe.
std::u32string minuscules_apostrophe(std::string_view s) {
  std::u32string u = t::vers_u32(t::minuscules(s));
  std::replace(u.begin(), u.end(), U'\u2019', U'\'');
  return u;
}

// Digits, spaces and apostrophes separate words, while hyphens stay inside: "l'an deux-mille"
// gives "l", "an" and "deux-mille". A lone dash is a word of its own, which later ends a running
// number.
std::vector<std::string> mots_en_lettres(std::u32string_view u) {
  std::vector<std::string> mots;
  std::size_t i = 0;
  while (i < u.size()) {
    if (!(lettre(u[i]) || u[i] == U'-')) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < u.size() && (lettre(u[j]) || u[j] == U'-')) ++j;
    mots.push_back(t::vers_utf8(u.substr(i, j - i)));
    i = j;
  }
  return mots;
}

// The parts are views into `mot`, which must outlive them. There is at least one part, possibly
// empty, so calling `front()` on the result is valid.
std::vector<std::string_view> parties(std::string_view mot) {
  std::vector<std::string_view> r;
  std::size_t debut = 0;
  while (true) {
    const std::size_t tiret = mot.find('-', debut);
    r.push_back(mot.substr(debut, tiret == std::string_view::npos ? std::string_view::npos : tiret - debut));
    if (tiret == std::string_view::npos) return r;
    debut = tiret + 1;
  }
}

// The numbers one source allows, written in digits or in words.
void nombres_d_une_source(std::string_view source, std::set<std::uint64_t>& permis) {
  // Both readings are allowed because a space may group digits or separate two numbers: "12 500"
  // permits 12500 as well as 12 and 500.
  for (bool groupes : {true, false})
    for (std::uint64_t n : extraire_nombres(source, groupes)) permis.insert(n);

  const std::u32string bas = minuscules_apostrophe(source);
  const std::vector<std::string> mots = mots_en_lettres(bas);
  // `suite` runs across neighbouring words, while `mot_seul` below starts afresh for each word.
  // "trois cent vingt-cinq" thus permits 3, 100, 20, 5 and 25 along the way, and 325 once the run
  // is closed.
  Cumul suite;
  auto fermer = [&] {
    if (suite.actif) permis.insert(suite.valeur());
    suite = Cumul{};
  };
  for (std::size_t m = 0; m < mots.size(); ++m) {
    const std::string& mot = mots[m];
    // Covers both "et quart" and "moins le quart", without working out which was said.
    if (mot == "quart") {
      permis.insert(15);
      permis.insert(45);
      continue;
    }
    // The connector is skipped only between number words, so "vingt et un" goes on to 21. In
    // "vingt et les" it falls through, counts as no number, and closes the run at 20.
    if (parmi(CONNECTEURS, mot) && suite.actif && m + 1 < mots.size() &&
        valeur_mot_nombre(parties(mots[m + 1]).front()))
      continue;
    Cumul mot_seul;
    std::vector<std::string_view> lues;
    bool nombre = true;
    for (std::string_view p : parties(mot)) {
      // Empty parts come from a leading, trailing or doubled hyphen; "et" from forms such as
      // "vingt-et-un".
      if (p.empty() || p == "et") continue;
      if (!ajouter_mot_nombre(mot_seul, p)) {
        nombre = false;
        break;
      }
      // Permitted at once, even if a later part turns out not to be a number: "deux-pièces" still
      // allows 2.
      if (auto v = valeur_mot_nombre(p)) permis.insert(*v);
      // Held back until the whole word is known to be a number, so that a failed word adds nothing
      // to `suite`.
      lues.push_back(p);
    }
    if (!nombre || !mot_seul.actif) {
      fermer();
      continue;
    }
    permis.insert(mot_seul.valeur());
    for (std::string_view p : lues) ajouter_mot_nombre(suite, p);
  }
  // A number at the very end of the text has no following word to close it.
  fermer();

  const std::string bas_utf8 = t::vers_utf8(bas);
  if (std::any_of(MARQUES_APRES_MIDI.begin(), MARQUES_APRES_MIDI.end(),
                  [&](std::string_view m) { return contient(bas_utf8, m); })) {
    // Gives clock times their 24-hour form: "trois heures de l'après-midi" permits 15 besides 3.
    // The values are collected first so that the set does not grow while it is being walked.
    std::vector<std::uint64_t> matin;
    for (std::uint64_t n : permis)
      if (n >= 1 && n <= 11) matin.push_back(n);
    for (std::uint64_t n : matin) permis.insert(n + 12);
  }
}

std::string joindre(std::span<const std::string> textes, std::string_view entre) {
  std::string r;
  for (std::size_t i = 0; i < textes.size(); ++i) {
    if (i > 0) r += entre;
    r += textes[i];
  }
  return r;
}

}  // namespace

// --- reply cleaning ------------------------------------------------------------

std::string nettoyer_reponse(std::string_view reponse) {
  std::u32string propre;
  // Invisible characters go first; one in front of "Voici" or a fence would otherwise keep the
  // line tests below from matching.
  const std::u32string u = t::vers_u32(reponse);
  for (std::size_t i = 0; i < u.size(); ++i) {
    if (u[i] == U'\r' && i + 1 < u.size() && u[i + 1] == U'\n') continue;
    if (!caractere_invisible(u[i])) propre.push_back(u[i]);
  }
  std::vector<std::string> ls = t::lignes(t::vers_utf8(propre));

  // The steps build on each other, since a subject line becomes the first non-blank line only once
  // an introduction and an opening fence are gone. "Voici le message :", a fence, "Objet :
  // Réunion", "Bonjour" and a closing fence come out as "Bonjour".
  enlever_premiere_ligne_si(ls, [](const std::string& l) {
    return (l.starts_with("voici") || l.starts_with("bien sûr")) && l.ends_with(":");
  });
  // Only the fence lines are dropped, whether indented or followed by a language name; the text
  // between them stays.
  std::erase_if(ls, [](const std::string& l) { return sans_espaces_en_tete(l).starts_with("```"); });
  enlever_premiere_ligne_si(ls, [](const std::string& l) {
    return l.starts_with("objet :") || l.starts_with("objet:") || l.starts_with("subject:");
  });
  return t::rogner(joindre(ls, "\n"));
}

std::string normaliser_espaces(std::string_view texte) {
  std::u32string r;
  // A space is remembered and written only when another character follows, so runs collapse to one
  // and none is left at either end: " Bonjour \n Luc " becomes "bonjour luc".
  bool espace = false;
  for (char32_t c : t::vers_u32(t::minuscules(texte))) {
    if (t::est_espace(c)) {
      espace = true;
      continue;
    }
    if (espace && !r.empty()) r.push_back(U' ');
    espace = false;
    r.push_back(c);
  }
  return t::vers_utf8(r);
}

// --- copies ------------------------------------------------------------------------

std::optional<std::string> controle_copies(std::string_view brouillon, std::string_view dictee, const Profil& profil,
                                           const ContexteEcran& contexte) {
  // The three texts get the same form, so differences in case or line breaks do not hide a copy.
  const std::string r = normaliser_espaces(brouillon);
  const std::string d = normaliser_espaces(dictee);
  const std::string e = normaliser_espaces(contexte.ecran + " " + contexte.champ + " " + contexte.apres.value_or(""));

  // The length test is needed because an empty name would be found in any dictation and would
  // excuse the address.
  auto nom_dicte = [&](std::string_view nom) {
    const std::string n = t::minuscules(t::rogner(nom));
    return t::longueur(n) >= 2 && contient(d, n);
  };
  for (const Contact& c : profil.contacts) {
    const std::string adresse = t::minuscules(t::rogner(c.email));
    // An address already visible on the screen or in the field is accepted.
    if (adresse.empty() || !contient(r, adresse) || contient(e, adresse)) continue;
    // Dictating either name is enough to justify the contact's address.
    if (nom_dicte(c.prenom) || nom_dicte(c.nom)) continue;
    return "il contient l'adresse de " + nom_complet(c.prenom, c.nom) + ", que vous n'avez pas dictée";
  }

  for (const std::string& exemple : profil.exemples) {
    // Windows are cut on code points, so a multi-byte character is never split. An example shorter
    // than one window is not compared at all.
    const std::u32string x = t::vers_u32(normaliser_espaces(exemple));
    for (std::size_t debut = 0; debut + FENETRE_EXEMPLE <= x.size(); debut += PAS_EXEMPLE) {
      const std::string fenetre = t::vers_utf8(std::u32string_view(x).substr(debut, FENETRE_EXEMPLE));
      // A passage that was itself dictated is not a copy.
      if (contient(r, fenetre) && !contient(d, fenetre)) return "il recopie un passage d'un de vos exemples de style";
    }
  }
  return std::nullopt;
}

// --- numbers ---------------------------------------------------------------------

std::vector<std::uint64_t> extraire_nombres(std::string_view texte, bool groupes) {
  const std::u32string u = t::vers_u32(texte);
  std::vector<std::uint64_t> nombres;
  std::size_t i = 0;
  while (i < u.size()) {
    if (!chiffre_ascii(u[i])) {
      ++i;
      continue;
    }
    std::uint64_t valeur = 0;
    std::size_t chiffres = 0, groupe = 0;
    // Each turn reads a run of digits, then decides whether one separator joins it to the next.
    // With grouping, "1 250 000" is a single number.
    while (true) {
      while (i < u.size() && chiffre_ascii(u[i])) {
        // Past the limit the value stops growing but the digits are still counted, which lets the
        // test at the end drop the whole number instead of keeping a truncated one.
        if (chiffres < CHIFFRES_MAX) valeur = valeur * 10 + (u[i] - U'0');
        ++chiffres;
        ++groupe;
        ++i;
      }
      // A run of more than three digits cannot be a group, so "2024 150" stays two numbers.
      if (!groupes || i >= u.size() || groupe > 3) break;
      const char32_t s = u[i];
      if (s != U' ' && s != U'.' && s != U'\u00A0' && s != U'\u202F') break;
      // Exactly three digits must follow the separator, so "12 5000" and "06 12" are not joined. A
      // comma is not a separator either: "3,50" gives 3 and 50.
      const bool trois = i + 3 < u.size() && chiffre_ascii(u[i + 1]) && chiffre_ascii(u[i + 2]) &&
                         chiffre_ascii(u[i + 3]) && (i + 4 >= u.size() || !chiffre_ascii(u[i + 4]));
      if (!trois) break;
      ++i;  // the separator
      groupe = 0;
    }
    if (chiffres <= CHIFFRES_MAX) nombres.push_back(valeur);
  }
  return nombres;
}

std::optional<std::uint64_t> valeur_mot_nombre(std::string_view mot) {
  const std::string bas = t::minuscules(mot);
  if (auto v = chercher(MOTS_FRANCAIS, bas)) return v;
  if (auto v = chercher(MOTS_AUTRES_LANGUES, bas)) return v;
  // German compounds: "einundzwanzig" is one and twenty.
  const std::size_t und = bas.find("und");
  if (und == std::string::npos) return std::nullopt;
  const auto unites = chercher(MOTS_AUTRES_LANGUES, std::string_view(bas).substr(0, und));
  const auto dizaines = chercher(MOTS_AUTRES_LANGUES, std::string_view(bas).substr(und + 3));
  // The ranges accept only a unit followed by a round ten. "hundert" also contains "und", but its
  // two halves are not number words, so it ends up as no value.
  if (unites && dizaines && *unites < 10 && *dizaines > 19 && *dizaines % 10 == 0) return *unites + *dizaines;
  return std::nullopt;
}

// `total` holds the thousands and millions already closed, `courant` the part still being built.
std::uint64_t Cumul::valeur() const { return somme(total, courant); }

// "deux mille trois cent" sets `courant` to 2, moves 2000 to `total`, then builds 3 and 300, for
// 2300. The remainder modulo 100 lets "cent quatre-vingt" work too: 104 plus 76 is 180. A word
// that is not a number returns false and leaves `cumul` untouched.
bool ajouter_mot_nombre(Cumul& cumul, std::string_view mot) {
  const std::string bas = t::minuscules(mot);
  if (parmi(CENTAINES, bas)) {
    // "cent" alone means 100, after another number it multiplies.
    cumul.courant = cumul.courant == 0 ? 100 : produit(cumul.courant, 100);
  } else if (parmi(MILLIERS, bas)) {
    // The minimum of 1 makes a bare "mille" count as 1000.
    cumul.total = somme(cumul.total, produit(std::max<std::uint64_t>(cumul.courant, 1), 1000));
    cumul.courant = 0;
  } else if (parmi(MILLIONS, bas)) {
    cumul.total = somme(cumul.total, produit(std::max<std::uint64_t>(cumul.courant, 1), 1000000));
    cumul.courant = 0;
  } else if (const auto v = valeur_mot_nombre(bas)) {
    // "quatre-vingt": four then twenty make eighty.
    cumul.courant = somme(cumul.courant, cumul.courant % 100 == 4 && *v == 20 ? 76 : *v);
  } else {
    return false;
  }
  cumul.actif = true;
  return true;
}

std::optional<std::string> controle_nombres(std::string_view brouillon, std::span<const std::string> sources) {
  std::set<std::uint64_t> permis;
  // All sources feed one set, so a number needs to appear in just one of them.
  for (const std::string& s : sources) nombres_d_une_source(s, permis);
  // Numbers up to 9 are let through without a source. The grouped reading suffices here, as the
  // set already holds both readings of each source.
  for (std::uint64_t n : extraire_nombres(brouillon, true))
    if (n > 9 && !permis.contains(n))
      return "il contient « " + std::to_string(n) + " », que vous n'avez pas dicté et qui n'est pas à l'écran";
  return std::nullopt;
}

// --- links and account numbers ---------------------------------------------------

bool mentionne_mot_cle(std::span<const std::string_view> mots_cles, std::string_view texte) {
  // The text must already be in lower case, as the keywords are. Matching starts at the beginning
  // of a word: "liens" matches "lien", "hyperlien" does not.
  const std::u32string u = t::vers_u32(texte);
  for (std::size_t i = 0; i < u.size();) {
    if (!alphanumerique(u[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < u.size() && alphanumerique(u[j])) ++j;
    const std::string mot = t::vers_utf8(std::u32string_view(u).substr(i, j - i));
    if (std::any_of(mots_cles.begin(), mots_cles.end(), [&](std::string_view m) { return mot.starts_with(m); }))
      return true;
    i = j;
  }
  return false;
}

std::vector<std::string> extraire_liens(std::string_view texte) {
  // An opening parenthesis ends a token but a closing one does not, since it may belong to the
  // link; it is removed only at the end.
  auto coupe = [](char32_t c) {
    return t::est_espace(c) || c == U'(' || c == U'<' || c == U'>' || c == U'[' || c == U'«' || c == U'»';
  };
  auto ponctuation_finale = [](char32_t c) {
    return c == U',' || c == U'.' || c == U'!' || c == U'"' || c == U')' || c == U':' || c == U';' || c == U'?' ||
           c == U']';
  };
  std::vector<std::string> liens;
  const std::u32string u = t::vers_u32(texte);
  for (std::size_t i = 0; i < u.size();) {
    if (coupe(u[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < u.size() && !coupe(u[j])) ++j;
    std::u32string_view jeton = std::u32string_view(u).substr(i, j - i);
    i = j;
    // The lower-cased copy serves the prefix test only, and the link returned keeps its own case
    // for the message.
    const std::string bas = t::minuscules(t::vers_utf8(jeton));
    if (std::none_of(PREFIXES_LIEN.begin(), PREFIXES_LIEN.end(),
                     [&](std::string_view p) { return bas.starts_with(p); }))
      continue;
    while (!jeton.empty() && ponctuation_finale(jeton.back())) jeton.remove_suffix(1);
    std::string lien = t::vers_utf8(jeton);
    // A dot must remain after the prefix is removed, which discards a bare prefix. It also
    // guarantees that the comparison key is never empty.
    if (contient(normaliser_lien(lien), ".")) liens.push_back(std::move(lien));
  }
  return liens;
}

std::string normaliser_lien(std::string_view lien) {
  const std::string bas = t::minuscules(lien);
  std::string_view v = bas;
  for (std::string_view p : {"https://", "http://", "www."})
    while (v.starts_with(p)) v.remove_prefix(p.size());
  std::u32string u = t::vers_u32(v);
  auto finale = [](char32_t c) {
    return c == U',' || c == U'.' || c == U'!' || c == U')' || c == U'?' || c == U'»' || c == U'"' || c == U'/' ||
           c == U':' || c == U';';
  };
  while (!u.empty() && finale(u.back())) u.pop_back();
  return t::vers_utf8(u);
}

std::vector<std::string> extraire_ibans(std::string_view texte) {
  const std::u32string u = t::vers_u32(texte);
  auto signe = [](char32_t c) { return majuscule_ascii(c) || chiffre_ascii(c); };
  std::vector<std::string> ibans;
  std::size_t i = 0;
  while (i < u.size()) {
    // A start needs two capitals and two digits that do not continue an earlier word, and the
    // length test keeps the look-ahead within the text.
    const bool depart = (i == 0 || !alphanumerique(u[i - 1])) && i + 3 < u.size() && majuscule_ascii(u[i]) &&
                        majuscule_ascii(u[i + 1]) && chiffre_ascii(u[i + 2]) && chiffre_ascii(u[i + 3]);
    if (!depart) {
      ++i;
      continue;
    }
    std::string candidat;
    std::size_t chiffres = 0;
    std::size_t j = i;
    while (j < u.size()) {
      if (signe(u[j])) {
        // The test yields 0 or 1, so this counts the digits.
        chiffres += chiffre_ascii(u[j]);
        // The cast loses nothing because `signe` accepts only ASCII characters.
        candidat.push_back(static_cast<char>(u[j]));
        ++j;
      } else if ((u[j] == U' ' || u[j] == U'\u00A0') && j + 1 < u.size() && signe(u[j + 1])) {
        // A single space between groups is skipped and not stored, so grouped and ungrouped
        // spellings compare equal. Two spaces or a line feed end the candidate.
        ++j;
      } else {
        break;
      }
    }
    // The upper bound is the longest IBAN the standard allows. Digits must also be the majority,
    // so 16 characters need at least 9 of them, which sets aside runs of capitalised words. No
    // checksum is computed.
    if (candidat.size() >= 15 && candidat.size() <= 34 && 2 * chiffres > candidat.size()) {
      ibans.push_back(std::move(candidat));
      // An accepted number is skipped whole; after a rejection the search resumes one character
      // further on.
      i = j;
    } else {
      ++i;
    }
  }
  return ibans;
}

std::optional<std::string> controle_liens(std::string_view brouillon, std::string_view dictee,
                                          std::span<const std::string> textes) {
  const std::string d = t::minuscules(dictee);
  std::string tout(dictee);
  // The line feed keeps the end of one text from merging with the start of the next into a single
  // link or account number.
  for (const std::string& x : textes) tout += "\n" + x;

  // One link keyword in the dictation waives this check for the whole draft. The bank check below
  // has its own keywords and is decided separately.
  if (!mentionne_mot_cle(MOTS_CLES_LIEN, d)) {
    std::set<std::string> permis;
    for (const std::string& l : extraire_liens(tout)) permis.insert(normaliser_lien(l));
    const std::string tout_bas = t::minuscules(tout);
    for (const std::string& l : extraire_liens(brouillon)) {
      const std::string cle = normaliser_lien(l);
      // The substring search accepts a site named without any prefix, which `extraire_liens` does
      // not collect.
      if (permis.contains(cle) || contient(tout_bas, cle)) continue;
      return "il contient le lien « " + l + " », recopié de l'écran sans que vous l'ayez demandé";
    }
  }
  if (!mentionne_mot_cle(MOTS_CLES_BANQUE, d)) {
    const std::vector<std::string> connus = extraire_ibans(tout);
    for (const std::string& iban : extraire_ibans(brouillon)) {
      // Exact comparison is enough, since both sides were extracted without spaces and in
      // capitals.
      if (parmi(connus, iban)) continue;
      return "il contient l'IBAN « " + iban + " », recopié de l'écran sans que vous l'ayez demandé";
    }
  }
  return std::nullopt;
}

}  // namespace noyau

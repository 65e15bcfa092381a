/*
 * Turns a dictated transcript into the text to paste, in passes that each take a string and return
 * a new one. The passes decode UTF-8 to UTF-32, work on code points by index, and encode again at
 * the end, so an accented letter counts as one position. The per-language tables are built once,
 * on the first lookup, and are read-only afterwards; they supply the delete commands, the phrases
 * with their marks, and the guards that keep ordinary words from becoming marks. The punctuation
 * pass first cuts the text into alternating text and mark segments, then joins them with the
 * spacing and capitals each mark calls for.
 */
#include "noyau/brut.h"

#include <algorithm>
#include <map>
#include <optional>

#include "noyau/texte.h"

namespace noyau {

namespace t = texte;

namespace {

using S = SortePonctuation;

constexpr const char* LF = "\n";
constexpr const char* LF_LF = "\n\n";
// The leading "." matters: appliquer_ponctuation looks at the first character of a line-break
// symbol to know that it also ends a sentence.
constexpr const char* POINT_LF = ".\n";

// A row of phrases sharing one symbol and kind.
struct Ligne {
  std::vector<std::string> phrases;
  std::string symbole;
  SortePonctuation sorte;
};

// Gives one entry per phrase, rows and phrases kept in written order, since the matcher takes the
// first entry that fits. {"nouvelle ligne", "à la ligne"} becomes two entries, both writing a line
// feed.
std::vector<EntreePonctuation> deplier(const std::vector<Ligne>& lignes) {
  std::vector<EntreePonctuation> entrees;
  for (const auto& l : lignes)
    for (const auto& p : l.phrases) entrees.push_back({p, l.sorte, l.symbole});
  return entrees;
}

// The transparent comparator std::less<> lets tables_brut search with a string_view, without
// building a std::string key.
std::map<std::string, TablesBrut, std::less<>> construire_tables() {
  std::map<std::string, TablesBrut, std::less<>> tables;

  // There is no entry for "point" alone, so the word stays text unless one of the longer phrases
  // follows through. Unaccented spellings are listed apart because phrases are compared character
  // for character, with no accent folding.
  tables["fr"] = {
      {"efface ça", "efface ca", "annule ça", "annule ca"},
      deplier({
          {{"point d'interrogation"}, "?", S::espacee},
          {{"point d'exclamation"}, "!", S::espacee},
          {{"points de suspension"}, "…", S::collee},
          {{"point à la ligne"}, POINT_LF, S::saut},
          {{"retour à la ligne"}, LF, S::saut},
          {{"nouveau paragraphe"}, LF_LF, S::saut},
          {{"nouvelle ligne", "à la ligne"}, LF, S::saut},
          {{"point-virgule", "point virgule"}, ";", S::espacee},
          {{"point final"}, ".", S::collee},
          {{"ouvrez la parenthèse", "ouvrir la parenthèse"}, "(", S::ouvrante},
          {{"fermez la parenthèse", "fermer la parenthèse"}, ")", S::collee},
          {{"ouvrez les guillemets", "ouvrir les guillemets"}, "", S::guillemet},
          {{"fermez les guillemets", "fermer les guillemets"}, "»", S::espacee},
          {{"deux points", "deux-points"}, ":", S::espacee},
          {{"virgule"}, ",", S::collee},
      }),
      {},
  };
  // Words that make "deux points" a count: in "les deux points" or "il a deux points" the phrase
  // stays as words.
  const std::vector<std::string> avant_deux_points = {"les", "ces",   "mes", "tes", "ses", "nos",
                                                      "vos", "leurs", "de",  "en",  "a",   "ai"};
  // A guard is attached by exact phrase, so each spelling needs its own. "de " ends with a space
  // to require the whole word: "deux points de vue" is kept as words, "deux points demain" still
  // gives a colon.
  tables["fr"].gardes = {
      {"deux points", avant_deux_points, {"de ", "d'"}},
      {"deux-points", avant_deux_points, {"de ", "d'"}},
  };

  // "period" and "colon" are common words, hence the long guards: "the same period" and "colon
  // cancer" stay as text. "semi-colon" is consumed from its first letter, so the "colon" inside it
  // is not tried.
  tables["en"] = {
      {"scratch that", "delete that"},
      deplier({
          {{"question mark"}, "?", S::collee},
          {{"exclamation mark", "exclamation point"}, "!", S::collee},
          {{"new paragraph"}, LF_LF, S::saut},
          {{"new line"}, LF, S::saut},
          {{"full stop"}, ".", S::collee},
          {{"dot dot dot", "ellipsis"}, "…", S::collee},
          {{"semi-colon", "semicolon"}, ";", S::collee},
          {{"open parenthesis"}, "(", S::ouvrante},
          {{"close parenthesis"}, ")", S::collee},
          {{"open quotes", "open quote"}, "“", S::ouvrante},
          {{"close quotes", "close quote", "end quote"}, "”", S::collee},
          {{"colon"}, ":", S::collee},
          {{"comma"}, ",", S::collee},
          {{"period"}, ".", S::collee},
      }),
      {
          {"period",
           {"a",     "the",    "this",  "that",  "each",   "every", "per",       "one",     "same",   "long",
            "short", "time",   "trial", "grace", "notice", "which", "what",      "any",     "some",   "of",
            "in",    "during", "for",   "over",  "my",     "your",  "his",       "her",     "our",    "their",
            "first", "last",   "next",  "whole", "entire", "brief", "probation", "billing", "waiting"},
           {"of "}},
          {"colon", {"the", "a", "my", "your", "his", "her"}, {"cancer"}},
      },
  };

  // The scan goes left to right, so "punto y coma" is taken whole before its "coma" can be
  // reached. The guard of "coma" has no following contexts; only the word before it counts, as in
  // "en coma".
  tables["es"] = {
      {"borra eso", "elimina eso"},
      deplier({
          {{"abrir interrogación", "abre interrogación"}, "¿", S::ouvrante},
          {{"cerrar interrogación", "cierra interrogación", "signo de interrogación"}, "?", S::collee},
          {{"abrir exclamación", "abre exclamación"}, "¡", S::ouvrante},
          {{"cerrar exclamación", "cierra exclamación", "signo de exclamación"}, "!", S::collee},
          {{"puntos suspensivos"}, "…", S::collee},
          {{"punto y aparte"}, POINT_LF, S::saut},
          {{"punto y seguido"}, ".", S::collee},
          {{"punto y coma"}, ";", S::collee},
          {{"punto final"}, ".", S::collee},
          {{"nuevo párrafo", "nuevo parrafo"}, LF_LF, S::saut},
          {{"nueva línea", "nueva linea"}, LF, S::saut},
          {{"abrir paréntesis", "abre paréntesis"}, "(", S::ouvrante},
          {{"cerrar paréntesis", "cierra paréntesis"}, ")", S::collee},
          {{"abrir comillas", "abre comillas"}, "“", S::ouvrante},
          {{"cerrar comillas", "cierra comillas"}, "”", S::collee},
          {{"dos puntos"}, ":", S::collee},
          {{"coma"}, ",", S::collee},
      }),
      {
          {"dos puntos", {"los", "estos", "esos", "mis", "tus", "sus", "de", "en"}, {"de "}},
          {"coma", {"que", "en", "un", "el", "del", "no", "se"}, {}},
      },
  };

  // The digits guard numbered items: "Punkt 12" begins its remainder with "1" and stays text.
  // "doppelpunkt" does not trigger "punkt", because a phrase must start at a word boundary.
  tables["de"] = {
      {"lösch das", "streich das"},
      deplier({
          {{"fragezeichen"}, "?", S::collee},
          {{"ausrufezeichen"}, "!", S::collee},
          {{"auslassungspunkte"}, "…", S::collee},
          {{"neuer absatz"}, LF_LF, S::saut},
          {{"neue zeile"}, LF, S::saut},
          {{"strichpunkt", "semikolon"}, ";", S::collee},
          {{"doppelpunkt"}, ":", S::collee},
          {{"klammer auf"}, "(", S::ouvrante},
          {{"klammer zu"}, ")", S::collee},
          {{"anführungszeichen auf", "anführungszeichen unten"}, "„", S::ouvrante},
          {{"anführungszeichen zu", "anführungszeichen oben"}, "“", S::collee},
          {{"komma"}, ",", S::collee},
          {{"punkt"}, ".", S::collee},
      }),
      {
          {"punkt",
           {"der", "den", "dem",  "ein",    "einen", "einem", "diesen", "diesem", "dieser",  "zum",      "im",
            "am",  "um",  "kein", "keinen", "jeder", "jeden", "pro",    "erster", "letzter", "wichtiger"},
           {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      },
  };

  tables["pt"] = {
      {"apaga isso", "apague isso"},
      deplier({
          {{"ponto de interrogação", "ponto de interrogacao"}, "?", S::collee},
          {{"ponto de exclamação", "ponto de exclamacao"}, "!", S::collee},
          {{"ponto e vírgula", "ponto e virgula"}, ";", S::collee},
          {{"ponto final"}, ".", S::collee},
          {{"reticências", "reticencias"}, "…", S::collee},
          {{"novo parágrafo", "novo paragrafo"}, LF_LF, S::saut},
          {{"nova linha"}, LF, S::saut},
          {{"abrir parênteses", "abre parênteses", "abrir parenteses"}, "(", S::ouvrante},
          {{"fechar parênteses", "fecha parênteses", "fechar parenteses"}, ")", S::collee},
          {{"abrir aspas", "abre aspas"}, "“", S::ouvrante},
          {{"fechar aspas", "fecha aspas"}, "”", S::collee},
          {{"dois pontos"}, ":", S::collee},
          {{"vírgula", "virgula"}, ",", S::collee},
      }),
      {
          {"dois pontos", {"os", "estes", "esses", "meus", "seus", "de", "em"}, {"de "}},
      },
  };
  // A copy taken at this point: it must come after the "pt" tables are complete, and a later
  // change to them would not reach "pt-br".
  tables["pt-br"] = tables["pt"];

  // "punto e a capo" writes a full stop and a line break, while "a capo" alone writes only the
  // break; the longer phrase wins because it starts earlier in the text.
  tables["it"] = {
      {"cancella questo"},
      deplier({
          {{"punto interrogativo", "punto di domanda"}, "?", S::collee},
          {{"punto esclamativo"}, "!", S::collee},
          {{"puntini di sospensione"}, "…", S::collee},
          {{"punto e virgola"}, ";", S::collee},
          {{"punto e a capo"}, POINT_LF, S::saut},
          {{"punto fermo"}, ".", S::collee},
          {{"nuovo paragrafo"}, LF_LF, S::saut},
          {{"nuova riga", "a capo"}, LF, S::saut},
          {{"aperta parentesi", "apri parentesi"}, "(", S::ouvrante},
          {{"chiusa parentesi", "chiudi parentesi"}, ")", S::collee},
          {{"aperte le virgolette", "apri virgolette"}, "“", S::ouvrante},
          {{"chiuse le virgolette", "chiudi virgolette"}, "”", S::collee},
          {{"due punti"}, ":", S::collee},
          {{"virgola"}, ",", S::collee},
      }),
      {
          {"due punti", {"i", "questi", "quei", "miei", "suoi", "di", "in"}, {"di "}},
      },
  };

  // "puntkomma" cannot be read as "punt", since a phrase followed directly by a letter is refused.
  tables["nl"] = {
      {"wis dat"},
      deplier({
          {{"vraagteken"}, "?", S::collee},
          {{"uitroepteken"}, "!", S::collee},
          {{"beletselteken"}, "…", S::collee},
          {{"nieuwe alinea"}, LF_LF, S::saut},
          {{"nieuwe regel"}, LF, S::saut},
          {{"puntkomma"}, ";", S::collee},
          {{"dubbele punt"}, ":", S::collee},
          {{"haakje openen"}, "(", S::ouvrante},
          {{"haakje sluiten"}, ")", S::collee},
          {{"aanhalingstekens openen"}, "“", S::ouvrante},
          {{"aanhalingstekens sluiten"}, "”", S::collee},
          {{"komma"}, ",", S::collee},
          {{"punt"}, ".", S::collee},
      }),
      {
          {"punt",
           {"het", "een", "dit", "dat", "elk", "ieder", "geen", "belangrijk", "eerste", "laatste", "op"},
           {"van ", "is "}},
      },
  };

  return tables;
}

// --- delete commands -----------------------------------------------------------

bool termine_morceau(char32_t c) { return c == U'.' || c == U',' || c == U';' || c == U'!' || c == U'?' || c == U'…'; }

// Narrower than termine_morceau: a comma or semicolon closes a piece but not a sentence, so a
// delete command reaches back across them.
bool fin_de_phrase(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }

// A stretch of text without its closing mark, which is held in `fin`. `fin` is empty only for a
// last piece that the transcript left open.
struct Morceau {
  std::u32string texte;
  std::optional<char32_t> fin;
};

// --- spoken punctuation --------------------------------------------------------------

// Lower case character by character, so that positions stay aligned with the
// original: below U+00C0 only A to Z change.
char32_t minuscule_alignee(char32_t c) {
  // Characters from U+0080 to U+00BF are returned as they are.
  if (c < 0xC0) return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
  return t::minuscule_simple(c);
}

// Marks the transcript may already carry around a spoken punctuation word; they are dropped there
// so that they do not double the mark being written.
bool marque_a_ecarter(char32_t c) { return c == U'?' || c == U';' || c == U':' || c == U'.' || c == U',' || c == U'!'; }

bool commence_par(std::u32string_view s, std::u32string_view prefixe) {
  return s.size() >= prefixe.size() && s.substr(0, prefixe.size()) == prefixe;
}

bool termine_par(std::u32string_view s, std::u32string_view suffixe) {
  return s.size() >= suffixe.size() && s.substr(s.size() - suffixe.size()) == suffixe;
}

// The second loop stops at `a`, so an all-blank input gives an empty string.
std::u32string rogner32(std::u32string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && t::est_espace(s[a])) ++a;
  while (b > a && t::est_espace(s[b - 1])) --b;
  return std::u32string(s.substr(a, b - a));
}

// The last maximal run of alphanumeric characters of `s`, fully lower-cased;
// empty when there is none.
std::string dernier_mot(std::u32string_view s) {
  // Everything that is not alphanumeric is skipped first, punctuation included: "les " and "les, "
  // both give "les".
  std::size_t fin = s.size();
  while (fin > 0 && !t::est_alphanumerique(s[fin - 1])) --fin;
  std::size_t debut = fin;
  while (debut > 0 && t::est_alphanumerique(s[debut - 1])) --debut;
  return t::minuscules(t::vers_utf8(s.substr(debut, fin - debut)));
}

// A table entry decoded once per call. Both pointers refer to the caller's spans, so it must not
// outlive the call.
struct EntreeU32 {
  std::u32string phrase;
  const EntreePonctuation* entree;
  const GardeAmbiguite* garde;  // nullptr when the phrase has none
};

// One output segment: text (entree == nullptr) or a recognised entry.
struct Segment {
  // Segments alternate, starting and ending with text, which may be empty. The assembly loop
  // relies on this when it reads the entry after a text segment.
  std::u32string texte;
  const EntreePonctuation* entree = nullptr;
};

// Decides whether the context shows an ordinary word. `reste_minuscule` starts right after the
// phrase and must be lower case like the guards; `courant` may keep its capitals, as dernier_mot
// lowers them.
bool vetoee(const GardeAmbiguite& garde, std::u32string_view reste_minuscule, std::u32string_view courant) {
  std::size_t k = 0;
  while (k < reste_minuscule.size() && t::est_espace(reste_minuscule[k])) ++k;
  const auto reste = reste_minuscule.substr(k);
  for (const auto& d : garde.debuts_apres)
    if (commence_par(reste, t::vers_u32(d))) return true;
  // `courant` holds only the text since the last recognised mark, so a word said before that mark
  // cannot veto this phrase.
  const std::string precedent = dernier_mot(courant);
  if (precedent.empty()) return false;
  return std::find(garde.mots_avant.begin(), garde.mots_avant.end(), precedent) != garde.mots_avant.end();
}

}  // namespace

const TablesBrut* tables_brut(std::string_view langue) {
  // Initialised on the first call, which C++ makes thread-safe for a local static; returned
  // pointers stay valid until the program shuts down.
  static const auto tables = construire_tables();
  const auto it = tables.find(langue);
  return it == tables.end() ? nullptr : &it->second;
}

// Splits the text into pieces, then replays them on a stack where a command pops back to the
// previous end of sentence. "Bonjour. Je viens demain, peut-être. Efface ça. Merci." pops
// "peut-être." and "Je viens demain,", stops at "Bonjour.", and gives "Bonjour. Merci."
std::string appliquer_effacements(std::string_view texte, std::span<const std::string> commandes) {
  const std::u32string s = t::vers_u32(texte);
  std::vector<Morceau> morceaux;
  Morceau courant;
  for (char32_t c : s) {
    if (termine_morceau(c)) {
      courant.fin = c;
      morceaux.push_back(std::move(courant));
      // The reset is required: a moved-from optional still holds a value, and the next piece would
      // inherit this mark.
      courant = {};
    } else {
      courant.texte.push_back(c);
    }
  }
  // A blank tail is dropped, but pieces with a mark are kept even when empty, so that the dots of
  // "..." survive the rebuild.
  if (!rogner32(courant.texte).empty()) morceaux.push_back(std::move(courant));

  auto est_commande = [&](const Morceau& m) {
    // The whole trimmed piece must equal a command: "Efface ça" matches, "efface ça maintenant"
    // does not.
    const std::string cle = t::minuscules(t::rogner(t::vers_utf8(m.texte)));
    return std::find(commandes.begin(), commandes.end(), cle) != commandes.end();
  };
  // Rebuilding normalises the blanks between pieces, so a text without a command returns before
  // it.
  if (std::none_of(morceaux.begin(), morceaux.end(), est_commande)) return std::string(texte);

  // Pointers into `morceaux`, which must not grow or change from here on.
  std::vector<const Morceau*> gardes;
  for (const auto& m : morceaux) {
    if (!est_commande(m)) {
      gardes.push_back(&m);
      continue;
    }
    // A command with nothing left before it removes only itself.
    if (gardes.empty()) continue;
    // The last kept piece goes even if it ends a sentence, since that is the sentence being
    // deleted; the loop then stops at the end of the one before. Two commands in a row therefore
    // remove two sentences.
    gardes.pop_back();
    while (!gardes.empty() && !(gardes.back()->fin && fin_de_phrase(*gardes.back()->fin))) gardes.pop_back();
  }

  std::u32string resultat;
  for (const Morceau* m : gardes) {
    const std::u32string mot = rogner32(m->texte);
    // An empty piece gets no space, which keeps consecutive marks together.
    if (!resultat.empty() && !mot.empty()) resultat.push_back(U' ');
    resultat += mot;
    if (m->fin) resultat.push_back(*m->fin);
  }
  return t::vers_utf8(resultat);
}

// Works in two steps: cut, then join. "Bonjour virgule comment vas-tu point d'interrogation" is
// cut into "Bonjour ", the comma, " comment vas-tu ", the question mark and an empty text, and
// joined as "Bonjour, comment vas-tu ?".
std::string appliquer_ponctuation(std::string_view texte, std::span<const EntreePonctuation> entrees,
                                  std::span<const GardeAmbiguite> gardes) {
  std::u32string o = t::vers_u32(texte);
  // Table phrases use the straight apostrophe, so the text must too. One character replaces one,
  // which leaves the length unchanged.
  std::replace(o.begin(), o.end(), U'\u2019', U'\'');
  std::u32string l(o.size(), U'\0');
  // `l` is matched and `o` is copied from; they have the same length, so one index serves both.
  std::transform(o.begin(), o.end(), l.begin(), minuscule_alignee);

  std::vector<EntreeU32> candidates;
  for (const auto& e : entrees) {
    const GardeAmbiguite* garde = nullptr;
    for (const auto& g : gardes)
      if (g.phrase == e.phrase) {
        garde = &g;
        break;
      }
    // An empty guard list or an unlisted phrase leaves `garde` null, and the phrase is then
    // accepted in any context.
    candidates.push_back({t::vers_u32(e.phrase), &e, garde});
  }

  std::vector<Segment> segments;
  std::u32string courant;
  bool trouve = false;
  std::size_t i = 0;
  while (i < o.size()) {
    const EntreeU32* choisie = nullptr;
    // A phrase may begin only at a word start, and the test on `i + n` below asks for a word end
    // as well.
    if (i == 0 || !t::est_alphanumerique(o[i - 1])) {
      for (const auto& c : candidates) {
        const std::size_t n = c.phrase.size();
        // An empty phrase would match without moving `i` and loop forever; the length test keeps
        // the reads of `l` in range.
        if (n == 0 || i + n > o.size()) continue;
        if (std::u32string_view(l).substr(i, n) != c.phrase) continue;
        if (i + n < o.size() && t::est_alphanumerique(o[i + n])) continue;
        // A veto rejects this candidate only; the others are still tried, and if none fits the
        // words are copied as text.
        if (c.garde && vetoee(*c.garde, std::u32string_view(l).substr(i + n), courant)) continue;
        choisie = &c;
        break;
      }
    }
    if (!choisie) {
      courant.push_back(o[i]);
      ++i;
      continue;
    }
    trouve = true;
    // Pushed even when empty, to keep text and marks alternating.
    segments.push_back({std::move(courant), nullptr});
    segments.push_back({{}, choisie->entree});
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    courant.clear();
    i += choisie->phrase.size();
  }
  // Returns the argument and not `o`, whose apostrophes have been changed.
  if (!trouve) return std::string(texte);
  segments.push_back({std::move(courant), nullptr});

  std::u32string sortie;
  // Set when the next text must start with a capital; it stays pending across empty text segments.
  bool majuscule = false;
  auto finit_par = [&](std::u32string_view fin) { return termine_par(sortie, fin); };
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const Segment& seg = segments[k];
    if (!seg.entree) {
      std::u32string x = rogner32(seg.texte);
      // Text after a mark loses its leading marks: in "virgule, ça va" the transcript's own comma
      // goes, and the spoken one is written.
      if (k > 0) {
        std::size_t a = 0;
        while (a < x.size() && (t::est_espace(x[a]) || marque_a_ecarter(x[a]))) ++a;
        x.erase(0, a);
      }
      if (k + 1 < segments.size()) {
        // Safe to dereference because a text segment that is not the last is followed by an entry.
        const EntreePonctuation& suivante = *segments[k + 1].entree;
        // ".\n" brings its own full stop, so the text before it is stripped as for a mark. Before
        // a plain line break the text keeps its punctuation.
        const bool point_saut = suivante.sorte == S::saut && !suivante.symbole.empty() && suivante.symbole[0] == '.';
        if (suivante.sorte == S::collee || suivante.sorte == S::espacee || point_saut) {
          while (!x.empty() && (t::est_espace(x.back()) || marque_a_ecarter(x.back()))) x.pop_back();
        } else if (suivante.sorte == S::ouvrante || suivante.sorte == S::guillemet) {
          while (!x.empty() && (x.back() == U',' || x.back() == U' ')) x.pop_back();
        }
      }
      // Skipping here leaves `majuscule` untouched, so a capital due after a mark still applies
      // beyond the next one.
      if (x.empty()) continue;
      if (!sortie.empty()) {
        const char32_t der = sortie.back();
        // After a line break or one of these marks the text follows directly. "«" is not in the
        // list, which gives the French space after it.
        if (der != U'\n' && der != U'(' && der != U'“' && der != U'„' && der != U'¡' && der != U'¿')
          sortie.push_back(U' ');
      }
      if (majuscule) {
        sortie += t::majuscules(x[0]);
        sortie.append(x, 1);
      } else {
        sortie += x;
      }
      majuscule = false;
      continue;
    }

    const EntreePonctuation& e = *seg.entree;
    const std::u32string symbole = t::vers_u32(e.symbole);
    switch (e.sorte) {
      case S::collee:
        // The mark is skipped when the output already ends with it, so "virgule virgule" writes
        // one comma.
        if (!finit_par(symbole)) sortie += symbole;
        // Assigned rather than accumulated: a comma or closing parenthesis after a full stop
        // cancels the pending capital.
        majuscule = e.symbole == "." || e.symbole == "?" || e.symbole == "!" || e.symbole == "…";
        break;
      case S::espacee:
        sortie.push_back(U' ');
        sortie += symbole;
        majuscule = e.symbole == "?" || e.symbole == "!";
        break;
      // Leaves `majuscule` alone, so a capital due passes through the opening mark: "point final
      // ouvrez la parenthèse voir annexe" gives ". (Voir annexe" before the final trim.
      case S::ouvrante:
        if (!sortie.empty() && sortie.back() != U'\n') sortie.push_back(U' ');
        sortie += symbole;
        break;
      case S::guillemet:
        if (!sortie.empty() && sortie.back() != U'\n') sortie.push_back(U' ');
        // The character is written here because the table symbol of this kind is empty.
        sortie.push_back(U'«');
        break;
      case S::saut:
        // When a full stop is already there, only the rest of ".\n" is appended: "point final
        // point à la ligne" writes one dot and the break.
        if (!symbole.empty() && symbole[0] == U'.' && !sortie.empty() && sortie.back() == U'.')
          sortie.append(symbole, 1);
        else sortie += symbole;
        majuscule = true;
        break;
    }
  }
  // The trim also removes the space that a spaced mark puts first when it opens the text.
  return t::vers_utf8(rogner32(sortie));
}

std::string ajuster_insertion(std::string_view texte, std::string_view avant) {
  if (avant.empty()) return std::string(texte);
  const std::u32string a = t::vers_u32(avant);
  // `c` is the very last character, blanks included, and decides the separating space; `k` skips
  // blanks to find what decides the sentence start.
  const char32_t c = a.back();
  std::size_t k = a.size();
  while (k > 0 && (a[k - 1] == U' ' || a[k - 1] == U'\u00A0' || a[k - 1] == U'\t')) --k;
  // Stays true when only blanks stand before the insertion point. A line feed is not skipped
  // above, so it counts as a start; so does a colon, after which the text keeps its case.
  bool debut_de_phrase = true;
  if (k > 0) {
    const char32_t d = a[k - 1];
    debut_de_phrase = d == U'.' || d == U'!' || d == U'?' || d == U'…' || d == U':' || d == U'\n';
  }

  std::u32string x = rogner32(t::vers_u32(texte));
  // Nothing left to insert: a lone separating space would be pasted for nothing.
  if (x.empty()) return {};

  if (!debut_de_phrase) {
    std::size_t n = 0;
    while (n < x.size() && t::est_alphanumerique(x[n])) ++n;
    // A first word of two or more characters without a lower-case letter is taken for an acronym:
    // "ONU" keeps its capitals, "Le" becomes "le". In "L'ONU" the run is the single "L", so it
    // gives "l'ONU".
    const bool sigle = n >= 2 && std::none_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n),
                                              [](char32_t ch) { return t::est_minuscule(ch); });
    if (!sigle) x = t::minuscules(x[0]) + x.substr(1);

    // Counts runs of non-blank characters as words.
    std::size_t mots = 0;
    bool dans_mot = false;
    for (char32_t ch : x) {
      if (t::est_espace(ch)) {
        dans_mot = false;
      } else if (!dans_mot) {
        dans_mot = true;
        ++mots;
      }
    }
    // "Demain matin." has two words and loses its full stop; from four words on it stays. Other
    // final marks are kept.
    if (mots < 4)
      while (!x.empty() && x.back() == U'.') x.pop_back();
    // A text made only of full stops is empty by now, and must not become a lone space.
    if (x.empty()) return {};
  }

  // No space is added after a blank, an apostrophe, a hyphen, a slash or an opening mark. After
  // "l'", "Arbre." gives "arbre"; after "Je viens", "Demain." gives " demain".
  const bool colle = t::est_espace(c) || c == U'\'' || c == U'(' || c == U'-' || c == U'/' || c == U'\u2019' ||
                     c == U'“' || c == U'„' || c == U'«';
  return colle ? t::vers_utf8(x) : " " + t::vers_utf8(x);
}

std::string appliquer_brut(std::string_view dictee, std::string_view langue, std::string_view avant) {
  // Trimming here matters when `avant` is empty, because ajuster_insertion then returns its text
  // as it is.
  std::string texte = t::rogner(dictee);
  if (const TablesBrut* tables = tables_brut(langue)) {
    // Deletion runs first, on the transcript's own punctuation: spoken marks are still words at
    // this stage and do not separate a command from its neighbours.
    texte = appliquer_effacements(texte, tables->commandes);
    texte = appliquer_ponctuation(texte, tables->ponctuation, tables->gardes);
  }
  // Runs for a language without tables too, so its text is still fitted to the insertion point.
  return ajuster_insertion(texte, avant);
}

}  // namespace noyau

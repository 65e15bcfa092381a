/*
 * Checks how a raw dictation becomes the text to paste. A table of cases runs `appliquer_brut`
 * from end to end, through delete commands, spoken punctuation and the fitting to the text before
 * the insertion point. Two smaller tests look at parts by themselves: the tables chosen by
 * language code, and the fitting alone. Several phrases appear both as a command and as ordinary
 * words, so a change to a rule has to keep both readings.
 */
#include "noyau/brut.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The table fills these fields by position and all four have the same type, so two texts swapped
// in a row still compile.
struct Cas {
  // Handed over as written: "pt-br" gets spoken punctuation, while "FR", "auto" and the empty code
  // leave "virgule" as a word. Fitting applies even without tables.
  const char* langue;
  // A phrase that names a mark is not always a command: "Voici deux points la liste" gives "Voici
  // : la liste", but "Voici deux points de vue" stays as it is. A mark said twice is written once.
  // As delete commands run first, "Bonjour point final efface ça" comes out as "Bonjour. Efface
  // ça", the command left as words.
  const char* dictee;
  // Decides the joining space, the first letter and the final full stop. After "Je voulais dire",
  // "Merci beaucoup." becomes " merci beaucoup"; after "Fin.", "Merci." stays a sentence and
  // becomes " Merci.". No space is added after a blank, a line feed or an opening parenthesis, and
  // "PDF" keeps its capitals.
  const char* avant;
  // Compared in full, so a leading space or a line feed is part of the expectation.
  const char* attendu;
};

// Each case: dictation language, transcript, text before the insertion point,
// text to paste.
const Cas CAS[] = {
    // French spoken punctuation and its spacing.
    {"fr", "Bonjour virgule comment allez-vous point d'interrogation", "", "Bonjour, comment allez-vous ?"},
    {"fr", "Ça va point d'interrogation oui", "", "Ça va ? Oui"},
    {"fr", "Bonjour point à la ligne merci", "", "Bonjour.\nMerci"},
    {"fr", "Bonjour. point à la ligne merci", "", "Bonjour.\nMerci"},
    {"fr", "Bonjour nouveau paragraphe merci", "", "Bonjour\n\nMerci"},
    {"fr", "Merci point à la ligne à bientôt", "", "Merci.\nÀ bientôt"},
    {"fr", "Bonjour virgule comment ça va point d'interrogation", "", "Bonjour, comment ça va ?"},
    {"auto", "Bonjour virgule efface ça.", "Je dis", " bonjour virgule efface ça."},
    {"auto", "Merci point.", "Je dis", " merci point"},
    {"fr", "Fin. nouvelle ligne suite", "", "Fin.\nSuite"},
    {"fr", "Il a dit ouvrez les guillemets bonjour fermez les guillemets", "", "Il a dit « bonjour »"},
    {"fr", "voici la liste ouvrez la parenthèse courte fermez la parenthèse", "", "voici la liste (courte)"},
    {"fr", "Voir, ouvrez la parenthèse note fermez la parenthèse", "", "Voir (note)"},
    {"fr", "Voici deux points la liste", "", "Voici : la liste"},
    {"fr", "Voici deux-points la liste", "", "Voici : la liste"},
    {"fr", "J'ai lu les deux points de vue", "", "J'ai lu les deux points de vue"},
    {"fr", "Voici deux points de vue", "", "Voici deux points de vue"},
    {"fr", "Voici deux points d’accord", "", "Voici deux points d’accord"},
    {"fr", "j'ai compté les deux points", "", "j'ai compté les deux points"},
    {"fr", "Oui point-virgule non", "", "Oui ; non"},
    {"fr", "Bonjour point final point final", "", "Bonjour."},
    {"fr", "Bonjour virgule virgule merci", "", "Bonjour, merci"},
    {"fr", "Bonjour. point final", "", "Bonjour."},
    {"fr", "C’est bon virgule merci", "", "C'est bon, merci"},
    {"fr", "C’est bon merci", "", "C’est bon merci"},
    {"fr", "Des virgules partout", "", "Des virgules partout"},
    {"fr", "Bonjourvirgule merci", "", "Bonjourvirgule merci"},
    {"fr", "Vraiment Point d’interrogation", "", "Vraiment ?"},
    {"fr", "Attendez points de suspension", "", "Attendez…"},
    // French delete commands, which run before the punctuation.
    {"fr", "Bonjour. Je suis, là. Efface ça. Merci.", "", "Bonjour. Merci."},
    {"fr", "Bonjour Marc. Je viens demain, efface ça. Je viens lundi.", "", "Bonjour Marc. Je viens lundi."},
    {"fr", "Je viens demain, je viens lundi, efface ça.", "", ""},
    {"fr", "Un. Deux. Efface ça. Efface ça.", "", ""},
    {"fr", "Efface ça.", "", ""},
    {"fr", "Annule ca, bonjour.", "", "bonjour."},
    {"fr", "Bonjour. Merci, efface ça", "", "Bonjour."},
    {"fr", "Bonjour. Efface ça vite.", "", "Bonjour. Efface ça vite."},
    {"fr", "Bonjour efface ça merci", "", "Bonjour efface ça merci"},
    {"fr", "Bonjour point final efface ça", "", "Bonjour. Efface ça"},
    // Fitting to the text before the insertion point.
    {"fr", "Merci beaucoup.", "Je voulais dire", " merci beaucoup"},
    {"fr", "Merci beaucoup pour tout ça.", "Je voulais dire", " merci beaucoup pour tout ça."},
    {"fr", "PDF envoyé.", "le", " PDF envoyé"},
    {"fr", "OK merci", "c", " OK merci"},
    {"fr", "A bientôt.", "x", " a bientôt"},
    {"fr", "Merci.", "Fin.", " Merci."},
    {"fr", "Merci.", "Voir (", "merci"},
    {"fr", "Merci.", "Bonjour Marc, ", "merci"},
    {"fr", "PDF joint.", "Voir le dossier", " PDF joint"},
    {"fr", "Je rappelle demain.", "C'est fait.", " Je rappelle demain."},
    {"fr", "Merci.", "Fin.\u00A0\t", "Merci."},
    {"fr", "Merci.", "Liste :", " Merci."},
    {"fr", "Merci.", "a\n", "Merci."},
    {"fr", "Merci.", "   ", "Merci."},
    {"fr", "Été.", "l’", "été"},
    {"fr", "Efface ça.", "Je voulais dire", ""},
    {"fr", "  \n ", "Je voulais dire", ""},
    {"fr", "  \n ", "", ""},
    {"fr", "...", "mot", ""},

    // English.
    {"en", "a trial period of two weeks", "", "a trial period of two weeks"},
    {"en", "the trial period", "", "the trial period"},
    {"en", "period of time", "", "period of time"},
    {"en", "the end period", "", "the end."},
    {"en", "he has colon cancer", "", "he has colon cancer"},
    {"en", "see you at noon period", "", "see you at noon."},
    {"en", "note colon buy milk", "", "note: buy milk"},
    {"en", "Hello comma how are you question mark fine period", "", "Hello, how are you? Fine."},
    {"en", "yes semicolon no", "", "yes; no"},
    {"en", "he said open quotes hi close quotes", "", "he said “hi”"},
    {"en", "Good. Scratch that. Fine.", "", "Fine."},

    // German.
    {"de", "Treffpunkt ist Punkt 3 Uhr", "", "Treffpunkt ist Punkt 3 Uhr"},
    {"de", "Wir treffen uns am Punkt", "", "Wir treffen uns am Punkt"},
    {"de", "Das ist gut Punkt neue Zeile Danke", "", "Das ist gut.\nDanke"},
    {"de", "Zitat Anführungszeichen unten hallo Anführungszeichen oben", "", "Zitat „hallo“"},
    {"de", "Hallo. LÖSCH DAS. Tschüss.", "", "Tschüss."},

    // Spanish.
    {"es", "abre interrogación qué tal cierra interrogación", "", "¿qué tal?"},
    {"es", "Está en coma desde ayer", "", "Está en coma desde ayer"},
    {"es", "Hola coma qué tal", "", "Hola, qué tal"},
    {"es", "Vamos dos puntos de nuevo", "", "Vamos dos puntos de nuevo"},
    {"es", "Fin punto y aparte sigue", "", "Fin.\nSigue"},
    {"es", "Hola. Borra eso. Adiós.", "", "Adiós."},

    // Portuguese, and Brazilian Portuguese on the same tables.
    {"pt", "Olá vírgula tudo bem ponto de interrogação", "", "Olá, tudo bem?"},
    {"pt-br", "Olá virgula tudo bem ponto de interrogacao", "", "Olá, tudo bem?"},
    {"pt-br", "Vi os dois pontos", "", "Vi os dois pontos"},
    {"pt-br", "Oi. Apaga isso. Tchau.", "", "Tchau."},

    // Italian.
    {"it", "Ciao virgola come stai punto interrogativo", "", "Ciao, come stai?"},
    {"it", "Fine punto e a capo grazie", "", "Fine.\nGrazie"},
    {"it", "Ho visto i due punti", "", "Ho visto i due punti"},
    {"it", "Ciao. Cancella questo. Addio.", "", "Addio."},

    // Dutch.
    {"nl", "Hallo komma hoe gaat het vraagteken", "", "Hallo, hoe gaat het?"},
    {"nl", "Dat is het punt", "", "Dat is het punt"},
    {"nl", "Goed punt is dat", "", "Goed punt is dat"},
    {"nl", "Goed punt", "", "Goed."},
    {"nl", "Hoi. Wis dat. Dag.", "", "Dag."},

    // Codes without tables: only the fitting applies.
    {"auto", "Bonjour virgule", "", "Bonjour virgule"},
    {"auto", "Bonjour. Efface ça.", "", "Bonjour. Efface ça."},
    {"auto", "  Merci virgule.  ", "Je dis", " merci virgule"},
    {"FR", "Bonjour virgule", "", "Bonjour virgule"},
    {"", "Bonjour virgule", "", "Bonjour virgule"},
};

TEST(Brut, TableDesDictees) {
  for (const auto& c : CAS) {
    // The call takes the transcript before the code, the reverse of the field order. EXPECT lets
    // the loop go on after a failure, so one run reports all the failing cases with their inputs.
    EXPECT_EQ(noyau::appliquer_brut(c.dictee, c.langue, c.avant), c.attendu)
        << "langue=" << c.langue << " dictee=\"" << c.dictee << "\" avant=\"" << c.avant << "\"";
  }
}

// The lookup is exact: a code without tables must give a null pointer, not the tables of some
// default language.
TEST(Brut, TablesParCodeExact) {
  for (const char* code : {"fr", "en", "es", "de", "pt", "it", "nl", "pt-br"}) {
    const auto* tables = noyau::tables_brut(code);
    // Stops the test on a null pointer, since the next two lines read through it.
    ASSERT_NE(tables, nullptr) << code;
    EXPECT_FALSE(tables->commandes.empty()) << code;
    EXPECT_FALSE(tables->ponctuation.empty()) << code;
  }
  // Compares sizes, not contents: it notices a phrase added to one of the two codes and not to the
  // other.
  EXPECT_EQ(noyau::tables_brut("pt-br")->ponctuation.size(), noyau::tables_brut("pt")->ponctuation.size());
  // "pt-BR" and "fr " show that neither letter case nor a trailing blank is forgiven.
  for (const char* code : {"auto", "FR", "pt-BR", "", "fr "}) EXPECT_EQ(noyau::tables_brut(code), nullptr) << code;
  // One entry per phrase, in the order they are tried.
  EXPECT_EQ(noyau::tables_brut("fr")->ponctuation.size(), 22u);
  // An exact count, so a phrase added or removed on purpose needs the number changed here too.
  EXPECT_EQ(noyau::tables_brut("es")->ponctuation.size(), 29u);
}

}  // namespace

// With nothing before the insertion point the text is left as it is, blanks
// included; after a text, a blank insertion is nothing at all.
TEST(Brut, InsertionBlanche) {
  // The blanks survive here, whereas the table expects an empty text from `appliquer_brut` for a
  // blank dictation with nothing before it: the fitting alone does not account for that result.
  EXPECT_EQ(noyau::ajuster_insertion("   ", ""), "   ");
  EXPECT_EQ(noyau::ajuster_insertion("   ", "Bonjour"), "");
  // An empty text gets no joining space, or pasting nothing would still change the document.
  EXPECT_EQ(noyau::ajuster_insertion("", "Bonjour"), "");
}

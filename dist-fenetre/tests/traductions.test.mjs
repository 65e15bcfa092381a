// The translation tables and the lookups of i18n.js, without a browser.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {
  DOSSIER_TESTS,
  TABLES,
  chargerI18n,
  lire,
  lireTable,
  SCRIPTS_REGLAGES,
  litterauxNatifs,
  litterauxT,
  placeholders,
} from "./outils.mjs";

const tables = Object.fromEntries(TABLES.map((t) => [t.code, lireTable(lire("i18n", t.fichier))]));

test("each table file is one assignment, one JSON entry a line", () => {
  for (const { fichier, nom } of TABLES) {
    const lignes = lire("i18n", fichier).split("\n");
    if (lignes.at(-1) === "") lignes.pop();
    assert.equal(lignes[0], `window.${nom} = {`, fichier);
    assert.equal(lignes.at(-1), "};", fichier);
    const entrees = lignes.slice(1, -1);
    entrees.forEach((ligne, i) => {
      const derniere = i === entrees.length - 1;
      assert.match(ligne, derniere ? /^ ".*": ".*"$/ : /^ ".*": ".*",$/, `${fichier}:${i + 2}`);
      JSON.parse("{" + ligne.replace(/,$/, "") + "}");
    });
    assert.equal(Object.keys(tables[TABLES.find((t) => t.fichier === fichier).code]).length, entrees.length,
      `${fichier}: a key appears twice`);
  }
});

test("the five tables share one key set and each key's placeholders", () => {
  const reference = Object.keys(tables.en).sort();
  for (const { code } of TABLES) {
    assert.deepEqual(Object.keys(tables[code]).sort(), reference, code);
    for (const [cle, valeur] of Object.entries(tables[code])) {
      assert.ok(valeur !== "", `${code}: empty translation of ${cle}`);
      assert.deepEqual(placeholders(valeur), placeholders(cle), `${code}: ${cle} → ${valeur}`);
    }
  }
});

test("every French text of the scripts and of the native side is a key", () => {
  const scripts = SCRIPTS_REGLAGES.flatMap((f) => litterauxT(lire(f)).map((texte) => [f, texte]));
  const natifs = litterauxNatifs().map((texte) => ["natif.txt", texte]);
  assert.ok(scripts.length > 0 && natifs.length > 0);
  const manquants = [...scripts, ...natifs].filter(([, texte]) => !(texte in tables.en)).map(([f, texte]) => `${f}: ${texte}`);
  assert.deepEqual(manquants, []);
});

test("texts name the Linux keys and settings, not the Mac ones", () => {
  for (const { code } of TABLES) {
    for (const [cle, valeur] of Object.entries(tables[code])) {
      for (const texte of [cle, valeur]) assert.doesNotMatch(texte, /⌘|\bmac(OS)?\b|\bOption\b/i, `${code}: ${texte}`);
    }
  }
  assert.doesNotMatch(lire("index.html") + SCRIPTS_REGLAGES.map((f) => lire(f)).join(""), /⌘|Réglages Système|\bsur un Mac\b/i);
});

test("a key named inside a text is named as that language's keyboard prints it", () => {
  // "(Ctrl+V)" in a sentence is translated with the sentence: German texts
  // kept "Ctrl", which no German keyboard prints.
  const mot = (nom) => new RegExp(`(^|[^\\p{L}])${nom}([^\\p{L}]|$)`, "u");
  for (const { code } of TABLES) {
    for (const nom of ["Ctrl", "Maj", "Échap", "Espace"]) {
      if (tables[code][nom] === nom) continue;
      for (const [cle, valeur] of Object.entries(tables[code]))
        if (cle !== nom && mot(nom).test(cle)) assert.doesNotMatch(valeur, mot(nom), `${code}: ${cle} → ${valeur}`);
    }
  }
});

test("fixed rows: identities and the telling translations", () => {
  for (const { code } of TABLES) {
    for (const identite of ["Quillora", "1 h", "F9", "Super"]) assert.equal(tables[code][identite], identite, code);
  }
  // Linux key caps are words; a language with its own names uses them.
  for (const code of ["en", "es", "pt", "pt-BR"]) assert.equal(tables[code]["Ctrl + Alt + D"], "Ctrl + Alt + D", code);
  assert.equal(tables.de["Ctrl + Alt + D"], "Strg + Alt + D");
  assert.equal(tables.de["Maj"], "Umschalt");
  assert.equal(tables.en["Maj"], "Shift");
  assert.equal(tables.en["Continuer : {suite}"], "Continue: {suite}");
});

test("message: the shared table of cases", () => {
  const fixture = JSON.parse(fs.readFileSync(path.join(DOSSIER_TESTS, "message_cas.json"), "utf8"));
  const { i18n } = chargerI18n({ tables: { I18N_EN: fixture.table }, stocke: "en" });
  for (const { texte, attendu, pourquoi } of fixture.cas) assert.equal(i18n.message(texte), attendu, pourquoi);
});

test("message: length cut, French interface and non-texts", () => {
  const { i18n } = chargerI18n({ tables: { I18N_EN: tables.en }, stocke: "en" });
  const long = "Erreur : " + "x".repeat(592);
  assert.equal(long.length, 601);
  assert.equal(i18n.message(long), long.slice(0, 600) + "…");
  const juste = "Erreur : " + "x".repeat(591);
  assert.equal(i18n.message(juste), "Error: " + "x".repeat(591));
  assert.equal(i18n.message(42), 42);
  assert.equal(
    i18n.message("réglages illisibles, rien n'a été changé : ligne 3"),
    "settings unreadable, nothing was changed: ligne 3",
  );

  const fr = chargerI18n({ tables: { I18N_EN: tables.en }, stocke: "fr" }).i18n;
  const mille = "Erreur : " + "é".repeat(991);
  assert.equal(fr.message(mille), mille);
  assert.equal(fr.message("Erreur : disque plein"), "Erreur : disque plein");
});

test("t: context marks, placeholders with and without values", () => {
  const fr = chargerI18n({ stocke: "fr" }).i18n;
  assert.equal(fr.t("Vous|tutoiement"), "Vous");
  assert.equal(fr.t("Profil : {nom}"), "Profil : {nom}");
  assert.equal(fr.t("Profil : {nom}", { nom: "Moi" }), "Profil : Moi");
  const en = chargerI18n({ tables: { I18N_EN: tables.en }, stocke: "en" }).i18n;
  assert.equal(en.t("Continuer : {suite}", { suite: "Shortcuts" }), "Continue: Shortcuts");
  assert.equal(en.t("Pas dans la table|contexte"), "Pas dans la table");
  assert.equal(en.t("{n} étapes restantes", { n: 3, autre: 1 }), "3 steps left");
});

test("language choice: stored code first, then the system", () => {
  const cas = [
    ["pt-BR", ["de-DE"], "pt-BR"],
    ["xx", ["de-DE"], "de"],
    ["PT-BR", ["es-ES"], "es"],
    [undefined, ["pt-pt"], "pt"],
    [undefined, ["pT-bR"], "pt-BR"],
    [undefined, ["fr-CA", "en"], "fr"],
    [undefined, ["ja-JP"], "en"],
    [undefined, [], "en"],
  ];
  for (const [stocke, langues, attendu] of cas) {
    assert.equal(chargerI18n({ stocke, langues }).i18n.langue, attendu, `${stocke} / ${langues}`);
  }
  const sansStockage = chargerI18n({ stocke: "de", langues: ["es-MX"], stockageCasse: true });
  assert.equal(sansStockage.i18n.langue, "es");
  assert.equal(sansStockage.i18n.locale, "es-ES");
});

test("changer stores the code and reloads, even without storage", () => {
  const ok = chargerI18n({ stocke: "fr" });
  ok.i18n.changer("de");
  assert.equal(ok.stockage.get("langue_interface"), "de");
  assert.equal(ok.fenetre.location.rechargements, 1);
  const casse = chargerI18n({ stockageCasse: true });
  casse.i18n.changer("de");
  assert.equal(casse.fenetre.location.rechargements, 1);
});

test("a bold lead and the words after it read as one sentence in each language", () => {
  // Each part is translated on its own, so the word order of the whole is
  // the translation's: German puts the verb right after the lead.
  const attendu = {
    "Avec elle": {
      fr: "Avec elle le texte se colle tout seul, et le mail tient compte de celui auquel vous répondez.",
      en: "With it the text pastes itself, and the email takes the one you are replying to into account.",
      de: "Mit ihr wird der Text von selbst eingefügt, und die E-Mail berücksichtigt die, auf die Sie antworten.",
    },
    "Sans elle": {
      fr: "Sans elle vous collez vous-même (Ctrl+V), le mail est rédigé sans lire l'écran, pas de retouche ni de lecture d'un texte sélectionné.",
      en: "Without it you paste yourself (Ctrl+V), the email is drafted without reading the screen, no touch-up and no reading aloud of a selected text.",
      de: "Ohne sie fügen Sie selbst ein (Strg+V), die E-Mail wird ohne Lesen des Bildschirms verfasst, kein Überarbeiten und kein Vorlesen eines markierten Textes.",
    },
    "Il lit le mail auquel vous répondez": {
      fr: "Il lit le mail auquel vous répondez pour comprendre le contexte, sans rien copier.",
      en: "It reads the email you are replying to in order to understand the context, without copying anything.",
      de: "Es liest die E-Mail, auf die Sie antworten, um den Zusammenhang zu verstehen, ohne etwas zu kopieren.",
    },
    "Vos réglages restent sur votre ordinateur": {
      fr: "Vos réglages restent sur votre ordinateur et la voix est transcrite sur place.",
      en: "Your settings stay on your computer and your voice is transcribed right there.",
      de: "Ihre Einstellungen bleiben auf Ihrem Computer und die Stimme wird direkt dort transkribiert.",
    },
  };
  const phrases = [...lire("index.html").matchAll(/<li\b[^>]*><strong>([^<]+)<\/strong> <span>([^<]+)<\/span><\/li>/g)]
    .map((m) => [m[1], m[2]])
    .filter(([tete]) => tete in attendu);
  const lues = Object.fromEntries(
    phrases.map(([tete, suite]) => [
      tete,
      Object.fromEntries(
        ["fr", "en", "de"].map((code) => {
          const t = (fr) => (code === "fr" ? fr : tables[code][fr]);
          return [code, `${t(tete)} ${t(suite)}`];
        }),
      ),
    ]),
  );
  assert.deepEqual(lues, attendu);
});

test("example placeholders of the user's own data say they are examples, in each language", () => {
  // Where each one is written: the element in the page, or the line of the
  // script that sets it.
  const lieux = [
    ["index.html", 'id="profil-nom"'],
    ["index.html", 'data-profil="prenom"'],
    ["index.html", 'data-profil="nom"'],
    ["index.html", 'data-profil="signature"'],
    ["index.html", 'id="lexique"'],
    ["index.html", 'id="remplacements"'],
    ["index.html", 'id="exclues"'],
    ["index.html", 'id="equipe-nom"'],
    ["index.html", 'id="membre-nom"'],
    ["index.html", 'id="avis-signature"'],
    ["reglages/contacts.js", '"email", "email"'],
    ["reglages/exemples.js", "zone.placeholder ="],
  ];
  const marques = { fr: "ex. : ", en: "e.g. ", de: "z. B. ", es: "p. ej.: ", pt: "ex.: ", "pt-BR": "ex.: " };
  const texteDe = ([fichier, repere]) => {
    const source = lire(fichier);
    if (fichier.endsWith(".html")) {
      // Attribute values may hold ">" ("=>" in a rule).
      const balise = [...source.matchAll(/<(?:input|textarea)\b(?:[^>"]|"[^"]*")*>/g)].find((m) => m[0].includes(repere));
      return balise?.[0].match(/placeholder="([^"]*)"/)?.[1];
    }
    return litterauxT(source.split("\n").find((l) => l.includes(repere)) ?? "")[0];
  };
  const sansMarque = [];
  for (const lieu of lieux) {
    const fr = texteDe(lieu);
    assert.ok(fr, `no placeholder at ${lieu.join(" ")}`);
    for (const [code, marque] of Object.entries(marques)) {
      const texte = code === "fr" ? fr : tables[code][fr];
      if (!texte?.startsWith(marque) || texte.length <= marque.length) sansMarque.push(`${code}: ${JSON.stringify(texte)}`);
    }
  }
  assert.deepEqual(sansMarque, []);
});

test("the engine card's download failure says each thing once, in each language", () => {
  // The card's sentence carries the download's own failure text: "The
  // download failed: download failed: …" read the same words twice.
  const carte = "Le téléchargement a échoué : {e}. Vérifiez votre connexion, puis relancez Quillora.";
  const mots = (texte) => new Set((texte.toLowerCase().match(/\p{L}{5,}/gu) ?? []));
  for (const { code } of TABLES) {
    for (const cause of ["téléchargement impossible : {e}", "téléchargement incomplet ({fait} / {total} octets)"]) {
      const autour = mots(tables[code][carte]);
      const repetes = [...mots(tables[code][cause])].filter((m) => autour.has(m));
      assert.deepEqual(repetes, [], `${code}: ${tables[code][carte]} / ${tables[code][cause]}`);
    }
  }
  assert.equal(
    tables.en[carte].replace("{e}", tables.en["téléchargement impossible : {e}"].replace("{e}", "Could not resolve host: hf.co")),
    "The download failed: the server cannot be reached or refused the file: Could not resolve host: hf.co. Check your connection, then restart Quillora.",
  );
});

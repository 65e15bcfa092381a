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

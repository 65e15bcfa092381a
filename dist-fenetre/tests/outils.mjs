// Shared helpers of the page tests: the page folder, the tables, and the
// translation module loaded outside a browser.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

export const DOSSIER_TESTS = path.dirname(fileURLToPath(import.meta.url));
export const DOSSIER_PAGES = path.dirname(DOSSIER_TESTS);

export const TABLES = [
  { fichier: "en.js", nom: "I18N_EN", code: "en" },
  { fichier: "es.js", nom: "I18N_ES", code: "es" },
  { fichier: "de.js", nom: "I18N_DE", code: "de" },
  { fichier: "pt.js", nom: "I18N_PT", code: "pt" },
  { fichier: "pt-br.js", nom: "I18N_PT_BR", code: "pt-BR" },
];

export const lire = (...morceaux) => fs.readFileSync(path.join(DOSSIER_PAGES, ...morceaux), "utf8");

// The settings page's own scripts: main.js and the section modules it imports.
export const SCRIPTS_REGLAGES = [
  "main.js",
  ...fs.readdirSync(path.join(DOSSIER_PAGES, "reglages")).filter((f) => f.endsWith(".js")).sort().map((f) => `reglages/${f}`),
];

// The object of a table file: the text from its first "{" to its last "}",
// read as JSON, the way the native side reads it.
export function lireTable(texte) {
  const debut = texte.indexOf("{");
  const fin = texte.lastIndexOf("}");
  return JSON.parse(texte.slice(debut, fin + 1));
}

export const placeholders = (texte) => [...texte.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

// Every literal passed to t("…") in a script (double-quoted, the only form
// the page uses for translated texts).
export function litterauxT(source) {
  return [...source.matchAll(/\bt\(\s*("(?:[^"\\\n]|\\.)*")/g)].map((m) => JSON.parse(m[1]));
}

export function litterauxNatifs() {
  return lire("i18n", "natif.txt")
    .split("\n")
    .filter((l) => l.trim() !== "" && !l.startsWith("#"));
}

// Runs i18n.js in a fresh context that has a table, web storage and the
// system's languages as given; answers the module's interface.
export function chargerI18n({ tables = {}, stocke, langues = ["fr-FR"], stockageCasse = false } = {}) {
  const stockage = new Map(stocke === undefined ? [] : [["langue_interface", stocke]]);
  const fenetre = {
    ...tables,
    navigator: { languages: langues, language: langues[0] },
    localStorage: {
      getItem: (cle) => {
        if (stockageCasse) throw new Error("stockage indisponible");
        return stockage.has(cle) ? stockage.get(cle) : null;
      },
      setItem: (cle, valeur) => {
        if (stockageCasse) throw new Error("stockage indisponible");
        stockage.set(cle, valeur);
      },
    },
    location: { rechargements: 0, reload() { this.rechargements += 1; } },
  };
  const contexte = vm.createContext({ window: fenetre });
  vm.runInContext(lire("i18n.js"), contexte, { filename: "i18n.js" });
  return { i18n: fenetre.i18n, stockage, fenetre };
}

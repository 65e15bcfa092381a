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

// The files the two windows' pages load, from index.html and direct.html:
// their scripts, style sheets and images, the style sheets' url(...) and
// @import, and the modules' static and dynamic imports, followed through.
// Addresses of another scheme (data:, asset:) are not files of the folder.
export const PAGES = ["index.html", "direct.html"];

export function fichiersDesPages() {
  const vus = new Set();
  const suivre = (fichier) => {
    if (vus.has(fichier)) return;
    vus.add(fichier);
    const texte = lire(fichier);
    const cibles = [];
    const motifs = fichier.endsWith(".html")
      ? [/<(?:script|img)\b[^>]*\bsrc="([^"]+)"/g, /<link\b[^>]*\bhref="([^"]+)"/g]
      : fichier.endsWith(".css")
        ? [/url\(\s*["']?([^"')]+)["']?\s*\)/g, /@import\s+["']([^"']+)["']/g]
        : [/^\s*(?:import|export)\b[^;]*?\bfrom\s*"([^"]+)"/gm, /^\s*import\s*"([^"]+)"/gm, /\bimport\(\s*"([^"]+)"\s*\)/g];
    for (const motif of motifs) for (const m of texte.matchAll(motif)) cibles.push(m[1]);
    for (const cible of cibles) {
      if (/^[a-z][a-z0-9+.-]*:/i.test(cible) || cible.startsWith("#")) continue;
      suivre(path.posix.normalize(path.posix.join(path.posix.dirname(fichier), cible.split(/[?#]/)[0])));
    }
  };
  for (const page of PAGES) suivre(page);
  return [...vus].sort();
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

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

// The files of the folder that one file refers to, as paths of the folder:
// a page's scripts, style sheets and images; a style sheet's url(...) and
// @import; a module's static and dynamic imports and re-exports.
export function referencesDe(fichier, texte = lire(fichier)) {
  const motifs = fichier.endsWith(".html")
    ? [/<(?:script|img)\b[^>]*\bsrc="([^"]+)"/g, /<link\b[^>]*\bhref="([^"]+)"/g]
    : fichier.endsWith(".css")
      ? [/url\(\s*["']?([^"')]+)["']?\s*\)/g, /@import\s+["']([^"']+)["']/g]
      : [/^\s*(?:import|export)\b[^;]*?\bfrom\s*"([^"]+)"/gm, /^\s*import\s*"([^"]+)"/gm, /\bimport\(\s*"([^"]+)"\s*\)/g];
  const cibles = [];
  for (const motif of motifs) for (const m of texte.matchAll(motif)) cibles.push(m[1]);
  return cibles
    .filter((cible) => !/^[a-z][a-z0-9+.-]*:/i.test(cible) && !cible.startsWith("#"))
    .map((cible) => path.posix.normalize(path.posix.join(path.posix.dirname(fichier), cible.split(/[?#]/)[0])));
}

export function fichiersDesPages() {
  const vus = new Set();
  const suivre = (fichier) => {
    if (vus.has(fichier)) return;
    vus.add(fichier);
    for (const cible of referencesDe(fichier)) suivre(cible);
  };
  for (const page of PAGES) suivre(page);
  return [...vus].sort();
}

// The first import cycle among modules, given each module's imports (a map
// from a module to the modules it imports), as the path that closes on
// itself ["a.js", "b.js", "a.js"]; null when the imports go one way.
export function cycleDImports(imports) {
  const etat = new Map(); // 1: on the path being walked, 2: done
  const chemin = [];
  const marcher = (m) => {
    etat.set(m, 1);
    chemin.push(m);
    for (const cible of imports.get(m) ?? []) {
      if (etat.get(cible) === 1) return [...chemin.slice(chemin.indexOf(cible)), cible];
      if (etat.get(cible) === undefined) {
        const trouve = marcher(cible);
        if (trouve) return trouve;
      }
    }
    chemin.pop();
    etat.set(m, 2);
    return null;
  };
  for (const m of [...imports.keys()].sort()) {
    if (etat.get(m) === undefined) {
      const trouve = marcher(m);
      if (trouve) return trouve;
    }
  }
  return null;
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

// A small static server of the page folder that sends the content policy of
// the application's own scheme, so that anything the policy forbids fails in
// the tests as it would in the application. It serves only the files the
// pages reference (what the program embeds), so a page loading anything else
// fails here as it would in the program.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { DOSSIER_PAGES, fichiersDesPages } from "./outils.mjs";

export const POLITIQUE = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: asset: http://asset.localhost",
  "font-src 'self' data:",
  "connect-src ipc: http://ipc.localhost",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
].join("; ");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

// `extra` maps a path to a page of the test's own, served under the same
// policy.
export function demarrerServeur(extra = {}) {
  const servis = new Set(fichiersDesPages());
  const serveur = http.createServer((req, res) => {
    const chemin = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const entetes = { "Content-Security-Policy": POLITIQUE, "Cache-Control": "no-store" };
    if (chemin in extra) {
      res.writeHead(200, { ...entetes, "Content-Type": TYPES[".html"] });
      res.end(extra[chemin]);
      return;
    }
    const nom = chemin === "/" ? "index.html" : chemin.slice(1);
    if (!servis.has(nom)) {
      res.writeHead(404, entetes);
      res.end();
      return;
    }
    const fichier = path.join(DOSSIER_PAGES, nom);
    fs.readFile(fichier, (err, contenu) => {
      if (err) {
        res.writeHead(404, entetes);
        res.end();
        return;
      }
      res.writeHead(200, { ...entetes, "Content-Type": TYPES[path.extname(fichier)] || "application/octet-stream" });
      res.end(contenu);
    });
  });
  return new Promise((resolve) => {
    serveur.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${serveur.address().port}`,
        fermer: () => new Promise((r) => serveur.close(r)),
      });
    });
  });
}

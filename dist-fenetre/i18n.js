// Translation of the settings page.
//
// Every text is written in French and the French text is the key of its
// translation. The tables (i18n/*.js, loaded before this file) each assign one
// global object, I18N_EN, I18N_ES, I18N_DE, I18N_PT and I18N_PT_BR; French has
// no table. Exposes window.i18n: t, message, traduireDOM, langue, LANGUES,
// NOMS, changer, locale.
//
// `message` translates texts that arrive from the native side with their
// values already in them. Its pattern order and matching are those of the
// native lookup, so that both sides pick the same translation for one text:
// heaviest fixed text first, ties by the fixed pieces in code-point order;
// each piece is found at its first occurrence, without backtracking, and
// every value must be non-empty.
(function () {
  "use strict";

  const LANGUES = ["fr", "en", "es", "de", "pt", "pt-BR"];
  const NOMS = {
    fr: "Français",
    en: "English",
    es: "Español",
    de: "Deutsch",
    pt: "Português (Portugal)",
    "pt-BR": "Português (Brasil)",
  };
  const LOCALES = { fr: "fr-FR", en: "en-US", es: "es-ES", de: "de-DE", pt: "pt-PT", "pt-BR": "pt-BR" };
  const CLE_STOCKAGE = "langue_interface";
  const LONGUEUR_MAX = 600;
  const NIVEAUX = 2;
  const EXCLUS = new Set(["SCRIPT", "STYLE", "TEXTAREA", "svg", "SVG"]);
  const ATTRIBUTS = ["placeholder", "aria-label", "data-titre", "data-consigne", "title"];

  const possede = (objet, cle) => Object.prototype.hasOwnProperty.call(objet, cle);

  function lireChoix() {
    try {
      return window.localStorage.getItem(CLE_STOCKAGE);
    } catch (_) {
      return null;
    }
  }

  function choisir() {
    const stocke = lireChoix();
    if (LANGUES.includes(stocke)) return stocke;
    const nav = window.navigator || {};
    const systeme = String((nav.languages && nav.languages[0]) || nav.language || "en");
    if (systeme.toLowerCase() === "pt-br") return "pt-BR";
    const deux = systeme.slice(0, 2).toLowerCase();
    return LANGUES.includes(deux) ? deux : "en";
  }

  const langue = choisir();
  const table =
    langue === "fr" ? null : window["I18N_" + langue.toUpperCase().replace("-", "_")] || null;

  function t(fr, vars = {}) {
    const tr = table && possede(table, fr) ? table[fr] : fr.split("|")[0];
    return tr.replace(/\{([A-Za-z0-9_]+)\}/g, (marque, nom) =>
      possede(vars, nom) ? String(vars[nom]) : marque,
    );
  }

  // --- patterns of the keys with placeholders ----------------------------------

  const nomValide = (nom) => /^[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}_]+$/u.test(nom);

  function motifDe(cle, valeur) {
    const morceaux = [];
    const noms = [];
    let courant = "";
    let i = 0;
    while (i < cle.length) {
      if (cle[i] === "{") {
        const fermante = cle.indexOf("}", i + 1);
        if (fermante !== -1 && nomValide(cle.slice(i + 1, fermante))) {
          morceaux.push(courant);
          courant = "";
          noms.push(cle.slice(i + 1, fermante));
          i = fermante + 1;
          continue;
        }
      }
      courant += cle[i];
      i += 1;
    }
    if (noms.length === 0) return null;
    morceaux.push(courant);
    let poids = 0;
    for (const m of morceaux) poids += [...m].length;
    return { morceaux, noms, modele: valeur, poids };
  }

  // Code-point order, which is the byte order of the same texts in UTF-8.
  function comparerTextes(a, b) {
    let i = 0;
    let j = 0;
    while (i < a.length && j < b.length) {
      const ca = a.codePointAt(i);
      const cb = b.codePointAt(j);
      if (ca !== cb) return ca < cb ? -1 : 1;
      i += ca > 0xffff ? 2 : 1;
      j += cb > 0xffff ? 2 : 1;
    }
    const resteA = a.length - i;
    const resteB = b.length - j;
    return resteA === resteB ? 0 : resteA < resteB ? -1 : 1;
  }

  function comparerListes(a, b) {
    for (let k = 0; k < a.length && k < b.length; k++) {
      const c = comparerTextes(a[k], b[k]);
      if (c !== 0) return c;
    }
    return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
  }

  let motifsConstruits = null;
  function motifs() {
    if (motifsConstruits) return motifsConstruits;
    motifsConstruits = [];
    for (const cle of Object.keys(table)) {
      const m = motifDe(cle, table[cle]);
      if (m) motifsConstruits.push(m);
    }
    motifsConstruits.sort(
      (a, b) =>
        b.poids - a.poids ||
        comparerListes(a.morceaux, b.morceaux) ||
        comparerListes(a.noms, b.noms) ||
        comparerTextes(a.modele, b.modele),
    );
    return motifsConstruits;
  }

  function capturer(m, texte) {
    const p = m.morceaux;
    if (!texte.startsWith(p[0])) return null;
    let pos = p[0].length;
    const valeurs = [];
    for (let k = 1; k + 1 < p.length; k++) {
      if (p[k] === "") return null; // two placeholders side by side never match
      const trouve = texte.indexOf(p[k], pos);
      if (trouve === -1 || trouve === pos) return null;
      valeurs.push(texte.slice(pos, trouve));
      pos = trouve + p[k].length;
    }
    const reste = texte.slice(pos);
    const dernier = p[p.length - 1];
    if (reste.length <= dernier.length || !reste.endsWith(dernier)) return null;
    valeurs.push(reste.slice(0, reste.length - dernier.length));
    return valeurs;
  }

  // Pair after pair, every "{nom}" takes its value; the scan goes on after an
  // inserted value, so a value is never read as a placeholder of its own pair.
  function remplirModele(modele, paires) {
    let resultat = modele;
    for (const [nom, valeur] of paires) resultat = resultat.split("{" + nom + "}").join(valeur);
    return resultat;
  }

  function message(texte, niveau = 0) {
    if (!table || typeof texte !== "string") return texte;
    if (texte.length > LONGUEUR_MAX) return texte.slice(0, LONGUEUR_MAX) + "…";
    if (possede(table, texte)) return table[texte];
    for (const m of motifs()) {
      const valeurs = capturer(m, texte);
      if (!valeurs) continue;
      const paires = m.noms.map((nom, k) => [
        nom,
        niveau < NIVEAUX ? message(valeurs[k], niveau + 1) : valeurs[k],
      ]);
      return remplirModele(m.modele, paires);
    }
    return texte;
  }

  // --- the markup --------------------------------------------------------------

  const normaliser = (texte) => texte.replace(/\s+/g, " ").trim();

  function exclu(noeud, racine) {
    const limite = racine.parentNode;
    for (let p = noeud.parentNode; p && p !== limite; p = p.parentNode) {
      if (EXCLUS.has(p.nodeName)) return true;
    }
    return limite ? EXCLUS.has(limite.nodeName) : false;
  }

  function traduireDOM(racine = document.body) {
    if (!table) return;
    const noeuds = [];
    const marcheur = document.createTreeWalker(racine, NodeFilter.SHOW_TEXT);
    while (marcheur.nextNode()) {
      const n = marcheur.currentNode;
      if (/\p{L}/u.test(n.nodeValue) && !exclu(n, racine)) noeuds.push(n);
    }
    for (const n of noeuds) {
      const brut = n.nodeValue;
      const cle = normaliser(brut);
      if (!possede(table, cle) || typeof table[cle] !== "string" || table[cle] === "") continue;
      // Only the markup's own spaces are kept around a translation: a
      // no-break space belongs to the French text (the one before a colon)
      // and each language's text decides its own spacing.
      n.nodeValue = (/^[ \t\n\f\r]/.test(brut) ? " " : "") + table[cle] + (/[ \t\n\f\r]$/.test(brut) ? " " : "");
    }
    for (const nom of ATTRIBUTS) {
      const elements = [...racine.querySelectorAll("[" + nom + "]")];
      if (racine.hasAttribute && racine.hasAttribute(nom)) elements.push(racine);
      for (const el of elements) {
        const valeur = el.getAttribute(nom);
        if (possede(table, valeur)) el.setAttribute(nom, table[valeur]);
      }
    }
    document.documentElement.lang = langue;
  }

  function changer(code) {
    try {
      window.localStorage.setItem(CLE_STOCKAGE, code);
    } catch (_) {
      // Without web storage the reload comes back in the system's language.
    }
    window.location.reload();
  }

  window.i18n = Object.freeze({
    t,
    message,
    traduireDOM,
    langue,
    LANGUES,
    NOMS,
    changer,
    locale: LOCALES[langue],
  });
})();

// What every section of the settings page shares: the bridge to the native
// side, the translation module, the page's few DOM helpers and the date and
// duration wording.
//
// The page reaches the native side only through the bridge object that the
// shell injects before any page script runs: window.__QUILLORA__.invoke(nom,
// args) → Promise (rejected with a French text) and
// window.__QUILLORA__.listen(evenement, rappel) → Promise<unlisten>, rappel
// getting the event's payload. Drag
// regions carry the attribute data-glisser; the bridge moves the window.

export const pont = window.__QUILLORA__;
export const i18n = window.i18n;
export const { t, message } = i18n;

export const invoquer = (nom, args = {}) => pont.invoke(nom, args);
export const texteErreur = (e) => String(message(typeof e === "string" ? e : String((e && e.message) || e)));

// The markup is translated before anything is read from it: this module is
// the first one evaluated, so the step titles and texts the other modules
// read from the markup are already in the interface language.
i18n.traduireDOM();

export const $ = (sel, racine = document) => racine.querySelector(sel);
export const $$ = (sel, racine = document) => [...racine.querySelectorAll(sel)];

export function element(nom, classe, texte) {
  const el = document.createElement(nom);
  if (classe) el.className = classe;
  if (texte !== undefined) el.textContent = texte;
  return el;
}

// The only escaping of the page, for data put into markup.
function echapper(texte) {
  return String(texte)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// Fills a drop-down list, leaving it alone when it already offers these codes
// in this order; the chosen option stays chosen when still offered.
export function remplirChoix(select, codes, noms) {
  const actuels = [...select.options].map((o) => o.value);
  if (actuels.length === codes.length && actuels.every((c, i) => c === codes[i])) return;
  const avant = select.value;
  select.textContent = "";
  for (const code of codes) {
    const o = element("option", "", noms(code) ?? code);
    o.value = code;
    select.append(o);
  }
  if (codes.includes(avant)) select.value = avant;
}

export function pastille(el, etatPastille, texte) {
  el.dataset.etat = etatPastille;
  el.textContent = texte;
}

export function normaliserProfil(p) {
  const objet = p && typeof p === "object" ? p : {};
  for (const liste of ["exemples", "contacts", "styles"]) {
    if (!Array.isArray(objet[liste])) objet[liste] = [];
  }
  return objet;
}

// --- dates and durations -----------------------------------------------------

export function dateFr(secondes) {
  const d = new Date(Number(secondes) * 1000);
  if (Number.isNaN(d.getTime())) return String(secondes);
  return d.toLocaleDateString(i18n.locale, { day: "numeric", month: "long", year: "numeric" });
}

export function dateCourte(texte) {
  const d = new Date(texte);
  if (texte === undefined || texte === null || Number.isNaN(d.getTime())) return String(texte ?? "");
  return d.toLocaleString(i18n.locale, { dateStyle: "medium", timeStyle: "short" });
}

export function dureeLisible(s) {
  const n = Math.round(Number(s) || 0);
  const m = Math.floor(n / 60);
  const r = n % 60;
  return m > 0 ? t("{m} min {s} s", { m, s: r }) : t("{s} s", { s: r });
}

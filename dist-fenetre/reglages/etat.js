// The page's shared state, in one module that draws nothing and imports no
// section: the steps, the mode and the step shown, the last native state
// read, the profile being edited and its index, the shortcut being captured
// and the account drawn last. Sections read these bindings and change them
// only through the functions below.

import { $$ } from "./commun.js";

// The steps, read once from the sections (their titles already translated).
export const ETAPES = $$("section.page").map((s) => ({
  id: s.dataset.etape,
  titre: s.dataset.titre,
  facultatif: s.hasAttribute("data-facultatif"),
  section: s,
}));
export const indexEtape = (id) => ETAPES.findIndex((e) => e.id === id);

// "assistant" until the first run is finished, then "reglages"; the index of
// the step shown.
export let mode = "assistant";
export let courante = 0;
export function poserMode(m) {
  mode = m;
}
export function poserCourante(i) {
  courante = i;
}

// The last general state read, with its "acces".
export let etat = { acces: {} };
export function poserEtat(e) {
  etat = e;
}

// The profile the fields show, and the index of the profile it was read
// from: saves go to that index.
export let profil = null;
export let indexProfil = 0;
export function poserProfil(p, index) {
  profil = p;
  indexProfil = index;
}

// The zone whose shortcut is being typed, else null.
export let capture = null;
export function poserCapture(quoi) {
  capture = quoi;
}

// The last relay account drawn (a CompteRelais), else null.
export let compteDessine = null;
export function poserCompteDessine(c) {
  compteDessine = c;
}

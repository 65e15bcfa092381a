// Polling of the native state: the general state and the access answers,
// read every period while the window is shown, and drawn by each section.

import { ouvrirAvis } from "./avis.js";
import { invoquer } from "./commun.js";
import { dessinerTempsGagne } from "./compte.js";
import { dessinerDroits } from "./droits.js";
import { afficherRaccourcis } from "./raccourcis.js";

const PERIODE_ETAT = 1500;

export let etat = { acces: {} }; // the last general state read, with its "acces"

export async function rafraichirEtat() {
  let general;
  try {
    general = await invoquer("etat_general");
  } catch (_) {
    return;
  }
  let acces;
  try {
    acces = await invoquer("etat_acces");
  } catch (_) {
    acces = {};
  }
  etat = general && typeof general === "object" ? general : {};
  etat.acces = acces && typeof acces === "object" ? acces : {};
  if (etat.montrer_avis === true) ouvrirAvis(etat.temps_gagne);
  dessinerTempsGagne();
  dessinerDroits();
  afficherRaccourcis();
}

// The general state is polled while the window is shown; a hidden window polls
// nothing and catches up once when shown again.
export function demarrerPolling() {
  setInterval(() => {
    if (!document.hidden) rafraichirEtat();
  }, PERIODE_ETAT);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) rafraichirEtat();
  });
}

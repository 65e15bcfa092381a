// Polling of the native state: the general state and the access answers,
// read every period while the window is shown, then drawn by what the page
// registered (the sections are not imported here, so they may call the
// polling without a loop of imports).

import { invoquer } from "./commun.js";
import { etat, poserEtat } from "./etat.js";

const PERIODE_ETAT = 1500;

let dessiner = () => {};

// What draws a state once it is read (main.js gives the sections' drawing).
export function surEtatLu(rappel) {
  dessiner = rappel;
}

// A poll waits for its answers before the next starts: a native side that is
// slow to answer (a keyring prompt) never piles calls up. A refresh asked
// meanwhile runs once the current one has answered.
let enCours = null;
let encore = false;

export function rafraichirEtat() {
  if (enCours) {
    encore = true;
    return enCours;
  }
  enCours = (async () => {
    do {
      encore = false;
      await lireEtat();
    } while (encore);
  })().finally(() => {
    enCours = null;
  });
  return enCours;
}

async function lireEtat() {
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
  poserEtat(general && typeof general === "object" ? general : {});
  etat.acces = acces && typeof acces === "object" ? acces : {};
  dessiner();
}

// The general state is polled while the window is shown; a hidden window polls
// nothing and catches up once when shown again.
export function demarrerPolling() {
  setInterval(() => {
    if (!document.hidden && !enCours) rafraichirEtat();
  }, PERIODE_ETAT);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) rafraichirEtat();
  });
}

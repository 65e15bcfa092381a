// The steps, the rail that lists them, and moving between them: the
// assistant walks them in order, settings mode opens any of them. Requests of
// the native side to show a step wait here for settings mode.

import { $, element, i18n, invoquer, remplirChoix, t, texteErreur } from "./commun.js";
import { ETAPES, capture, courante, indexEtape, mode, poserCourante, poserMode } from "./etat.js";
import { montrerIndicateur } from "./sauvegarde.js";

const DELAI_FOCUS_ESSAI = 300;

let etapeMontree = () => {};

// What a step shown asks of the sections (main.js gives it: the notes step
// refreshes its lists, the account step its account …), given the step's id.
export function surEtapeMontree(rappel) {
  etapeMontree = rappel;
}

let commencee = false; // false until the profile is read and the first step shown
const demandesEnAttente = new Set(); // "autorisations", "micros": asked by the native side

// --- interface language --------------------------------------------------------

// A change of interface language reloads the page: the step shown, and in
// the assistant the steps already passed, come back after the reload. Kept
// for this window's session only; without web storage the page starts again.
const CLE_REPRISE = "etape_reprise";

function retenirEtape() {
  if (!commencee) return;
  try {
    window.sessionStorage.setItem(CLE_REPRISE, JSON.stringify({ mode, etape: ETAPES[courante].id }));
  } catch (_) {
    // No storage: the reload starts at the first step.
  }
}

// The step to show again, once: its index when it was shown in `voulu`
// mode, else -1.
function etapeReprise(voulu) {
  let lue = null;
  try {
    lue = JSON.parse(window.sessionStorage.getItem(CLE_REPRISE) ?? "null");
    window.sessionStorage.removeItem(CLE_REPRISE);
  } catch (_) {
    return -1;
  }
  if (!lue || lue.mode !== voulu || typeof lue.etape !== "string") return -1;
  return indexEtape(lue.etape);
}

export function lierLangueInterface() {
  const select = $("#langue-interface");
  remplirChoix(select, i18n.LANGUES, (code) => i18n.NOMS[code]);
  select.value = i18n.langue;
  select.addEventListener("change", () => {
    if (select.value === i18n.langue) return;
    retenirEtape();
    i18n.changer(select.value);
  });
}

// --- rail and navigation -------------------------------------------------------

function coche() {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const chemin = document.createElementNS(ns, "path");
  chemin.setAttribute("d", "M5 12l5 5 9-10");
  svg.append(chemin);
  return svg;
}

function dessinerRail() {
  const liste = $("#etapes");
  liste.textContent = "";
  const assistant = mode === "assistant";
  ETAPES.forEach((e, i) => {
    if (!assistant && e.id === "bienvenue") return;
    const li = element("li");
    const bouton = element("button", "entree-rail");
    bouton.type = "button";
    bouton.dataset.aller = String(i);
    const badge = element("span", "badge");
    if (assistant) {
      if (i < courante) {
        bouton.classList.add("faite");
        badge.append(coche());
      } else {
        badge.textContent = i === 0 ? "·" : String(i);
      }
    }
    bouton.append(badge, element("span", "titre-etape", e.titre));
    if (assistant && e.facultatif) bouton.append(element("span", "facultatif", t("facultatif")));
    if (i === courante) {
      bouton.classList.add("active");
      bouton.setAttribute("aria-current", "step");
    }
    bouton.disabled = assistant && i > courante;
    li.append(bouton);
    liste.append(li);
  });
  const dernier = ETAPES.length - 1;
  const largeur = assistant ? Math.round((courante / dernier) * 100) : 100;
  $("#barre").style.width = largeur + "%";
  const reste = dernier - courante;
  $("#progression-texte").textContent =
    reste <= 0
      ? t("Dernière étape")
      : reste === 1
        ? t("1 étape restante")
        : t("{n} étapes restantes", { n: reste });
}

export function aller(i, sens = 1) {
  poserCourante(Math.max(0, Math.min(ETAPES.length - 1, i)));
  const etape = ETAPES[courante];
  for (const e of ETAPES) {
    const visible = e === etape;
    e.section.classList.remove("visible", "depuis-droite");
    if (visible) {
      void e.section.offsetWidth; // restart the entrance animation
      e.section.classList.add("visible");
      if (sens < 0) e.section.classList.add("depuis-droite");
    }
  }
  $(".pages").scrollTop = 0;
  $("#retour").style.visibility = courante === 0 ? "hidden" : "visible";
  $("#passer").hidden = !etape.facultatif;
  const suivant = $("#suivant");
  if (courante === 0) suivant.textContent = t("Commencer");
  else if (courante === ETAPES.length - 1) suivant.textContent = t("Terminer");
  else suivant.textContent = t("Continuer : {suite}", { suite: ETAPES[courante + 1].titre });
  dessinerRail();
  if (etape.id === "essai") setTimeout(() => $("#zone-essai").focus(), DELAI_FOCUS_ESSAI);
  etapeMontree(etape.id);
}

// Settings mode opens on the permissions step, or on `etape` when given
// (settings mode has no welcome step).
function passerEnModeReglages(etape = -1) {
  poserMode("reglages");
  document.body.classList.replace("mode-assistant", "mode-reglages");
  aller(etape > 0 ? etape : indexEtape("autorisations"), 1);
  servirDemandes();
}

// The first step, once the profile and the state are read: the assistant's
// welcome, or the settings; the step shown before a change of interface
// language when there was one in the same mode.
export function commencer(reglages) {
  const reprise = etapeReprise(reglages ? "reglages" : "assistant");
  commencee = true;
  if (reglages) passerEnModeReglages(reprise);
  else aller(Math.max(0, reprise), 1);
}

// Start-up failed: what failed is said, and the steps stay closed, since their
// fields are bound to no profile and finishing would report a failed
// start-up as done.
export function montrerEchecDemarrage(refus) {
  document.body.classList.add("echec");
  const el = $("#echec-demarrage");
  el.textContent = t("Les réglages n'ont pas pu être lus : {e}. Fermez cette fenêtre, puis rouvrez-la depuis le menu de Quillora.", {
    e: texteErreur(refus),
  });
  el.hidden = false;
}

async function suivant() {
  if (!commencee) return;
  if (courante < ETAPES.length - 1) {
    aller(courante + 1, 1);
    return;
  }
  try {
    await invoquer("terminer_onboarding");
  } catch (e) {
    montrerIndicateur(t("Erreur : {e}", { e: texteErreur(e) }), false);
    return;
  }
  passerEnModeReglages();
}

export function lierNavigation() {
  $("#etapes").addEventListener("click", (ev) => {
    const bouton = ev.target.closest("button[data-aller]");
    if (!bouton || bouton.disabled) return;
    const i = Number(bouton.dataset.aller);
    aller(i, i < courante ? -1 : 1);
    // The rail is drawn anew: the focus stays on the entry chosen.
    $(`#etapes button[data-aller="${i}"]`)?.focus();
  });
  $("#retour").addEventListener("click", () => commencee && aller(courante - 1, -1));
  $("#passer").addEventListener("click", () => commencee && aller(courante + 1, 1));
  $("#suivant").addEventListener("click", suivant);
  // Enter walks the assistant, except where it has a meaning of its own.
  document.addEventListener("keydown", (ev) => {
    if (mode !== "assistant" || ev.key !== "Enter" || capture !== null) return;
    const cible = ev.target;
    // The profile name form takes its own Enter.
    if (cible && (cible.closest?.("textarea") || cible.closest?.("button") || cible.closest?.("form"))) return;
    ev.preventDefault();
    $("#suivant").click();
  });
}

// Requests of the native side wait for settings mode, then are served once.
export function demander(quoi) {
  demandesEnAttente.add(quoi);
}

export function servirDemandes() {
  if (mode !== "reglages") return;
  if (demandesEnAttente.delete("autorisations")) {
    aller(indexEtape("autorisations"), 1);
  }
  if (demandesEnAttente.delete("micros")) {
    aller(indexEtape("raccourci"), 1);
    const bloc = $("#bloc-micros");
    bloc.open = true;
    bloc.scrollIntoView({ block: "start" });
  }
}

// The feedback dialog, offered once the time saved is worth asking. It is
// modal: while it is open the page behind is inert, the focus is in it and
// Tab cycles through it, and Escape closes it as "Plus tard" does.

import { $, $$, invoquer, t, texteErreur } from "./commun.js";

const DELAI_FERMETURE_AVIS = 900;

let noteAvis = 0;
let focusAvant = null; // where the focus was when the dialog opened

const DERRIERE = ".bande-glisser, .rail, .contenu";
const focalisables = () =>
  $$("button, input, textarea, select, [tabindex]", $("#fenetre-avis .dialogue")).filter(
    (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0,
  );

export function ouvrirAvis(temps) {
  $("#avis-temps").textContent = temps ? temps : "1 h";
  const voile = $("#fenetre-avis");
  if (!voile.hidden) return;
  focusAvant = document.activeElement;
  voile.hidden = false;
  $("#avis-envoyer").disabled = noteAvis === 0;
  for (const el of $$(DERRIERE)) el.inert = true;
  focalisables()[0]?.focus();
}

function fermerAvis() {
  const voile = $("#fenetre-avis");
  if (voile.hidden) return;
  voile.hidden = true;
  for (const el of $$(DERRIERE)) el.inert = false;
  if (focusAvant && focusAvant.isConnected) focusAvant.focus();
  focusAvant = null;
}

function surToucheAvis(ev) {
  if (ev.key === "Escape") {
    ev.preventDefault();
    fermerAvis();
    return;
  }
  if (ev.key !== "Tab") return;
  const liste = focalisables();
  if (liste.length === 0) return;
  const [premier, dernier] = [liste[0], liste.at(-1)];
  if (ev.shiftKey && document.activeElement === premier) {
    ev.preventDefault();
    dernier.focus();
  } else if (!ev.shiftKey && document.activeElement === dernier) {
    ev.preventDefault();
    premier.focus();
  }
}

function choisirNote(n) {
  noteAvis = n;
  for (const b of $$(".etoiles [data-note]")) {
    const choisie = Number(b.dataset.note) <= n;
    b.classList.toggle("choisie", choisie);
    b.setAttribute("aria-checked", String(Number(b.dataset.note) === n));
  }
  $("#avis-suite").hidden = false;
  $("#avis-envoyer").disabled = false;
  $("#avis-publication").hidden = n < 4;
  $("#avis-question").textContent =
    n >= 4 ? t("Une phrase pour les autres ?") : t("Qu'est-ce qui manque ? Votre réponse vient directement à nous.");
}

async function envoyerAvis() {
  const bouton = $("#avis-envoyer");
  const msg = $("#avis-message");
  if (noteAvis < 1) return;
  bouton.disabled = true;
  try {
    await invoquer("avis_envoyer", {
      note: noteAvis,
      texte: $("#avis-texte").value,
      publier: noteAvis >= 4 && $("#avis-publier").checked,
      signature: $("#avis-signature").value,
    });
    msg.textContent = t("Merci !");
    setTimeout(fermerAvis, DELAI_FERMETURE_AVIS);
  } catch (e) {
    msg.textContent = texteErreur(e);
  }
  bouton.disabled = false;
}

export function lierAvis() {
  for (const b of $$(".etoiles [data-note]")) b.addEventListener("click", () => choisirNote(Number(b.dataset.note)));
  $("#avis-envoyer").addEventListener("click", envoyerAvis);
  $("#avis-plus-tard").addEventListener("click", fermerAvis);
  $("#fenetre-avis").addEventListener("keydown", surToucheAvis);
}

// The feedback dialog, offered once the time saved is worth asking.

import { $, $$, invoquer, t, texteErreur } from "./commun.js";

const DELAI_FERMETURE_AVIS = 900;

let noteAvis = 0;

export function ouvrirAvis(temps) {
  $("#avis-temps").textContent = temps ? temps : "1 h";
  $("#fenetre-avis").hidden = false;
}

function fermerAvis() {
  $("#fenetre-avis").hidden = true;
}

function choisirNote(n) {
  noteAvis = n;
  for (const b of $$(".etoiles [data-note]")) {
    const choisie = Number(b.dataset.note) <= n;
    b.classList.toggle("choisie", choisie);
    b.setAttribute("aria-checked", String(Number(b.dataset.note) === n));
  }
  $("#avis-suite").hidden = false;
  $("#avis-publication").hidden = n < 4;
  $("#avis-question").textContent =
    n >= 4 ? t("Une phrase pour les autres ?") : t("Qu'est-ce qui manque ? Votre réponse vient directement à nous.");
}

async function envoyerAvis() {
  const bouton = $("#avis-envoyer");
  const msg = $("#avis-message");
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
}

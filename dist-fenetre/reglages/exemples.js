// The profile's mail examples, one card each.

import { $, $$, element, t } from "./commun.js";
import { profil } from "./etat.js";
import { enregistrerBientot } from "./sauvegarde.js";

export function dessinerExemples(focaliser = false) {
  if (profil.exemples.length === 0) profil.exemples.push("");
  const conteneur = $("#exemples");
  conteneur.textContent = "";
  profil.exemples.forEach((ex, i) => {
    const carte = element("div", "carte-exemple");
    carte.dataset.exemple = String(i);
    const entete = element("div", "entete-exemple");
    entete.append(element("span", "", t("Exemple {n}", { n: i + 1 })));
    const retirer = element("button", "discret retirer", "×");
    retirer.type = "button";
    retirer.setAttribute("aria-label", t("Supprimer l'exemple {n}", { n: i + 1 }));
    entete.append(retirer);
    const zone = element("textarea");
    zone.rows = 6;
    zone.placeholder = t("ex. : Bonjour Julien,\n\nMerci pour votre retour, je vous envoie le devis demain.\n\nBonne journée,\nCamille");
    zone.value = ex;
    carte.append(entete, zone);
    conteneur.append(carte);
  });
  if (focaliser) $$("textarea", conteneur).at(-1).focus();
}

export function lierExemples() {
  const conteneur = $("#exemples");
  conteneur.addEventListener("input", (ev) => {
    const carte = ev.target.closest("[data-exemple]");
    if (!carte || ev.target.tagName !== "TEXTAREA") return;
    profil.exemples[Number(carte.dataset.exemple)] = ev.target.value;
    enregistrerBientot();
  });
  conteneur.addEventListener("click", (ev) => {
    const b = ev.target.closest("button.retirer");
    if (!b) return;
    profil.exemples.splice(Number(b.closest("[data-exemple]").dataset.exemple), 1);
    dessinerExemples();
    enregistrerBientot();
  });
  $("#ajouter-exemple").addEventListener("click", () => {
    profil.exemples.push("");
    dessinerExemples(true);
  });
}

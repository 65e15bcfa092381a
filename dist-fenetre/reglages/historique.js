// The dictations history kept on this computer, in the notes step.

import { $, dateCourte, element, invoquer, t } from "./commun.js";
import { actionNote } from "./notes.js";
import { etat } from "./etat.js";
import { rafraichirEtat } from "./sondage.js";
import { afficherWebhook } from "./webhook.js";

export async function rafraichirHistorique() {
  await afficherWebhook();
  let entrees;
  try {
    entrees = await invoquer("historique_lister");
  } catch (_) {
    entrees = [];
  }
  if (!Array.isArray(entrees)) entrees = [];
  const garder = etat.garder_historique === true;
  $("#garder-historique").checked = garder;
  const jours = $("#historique-jours");
  if (document.activeElement !== jours) jours.value = String(typeof etat.historique_jours === "number" ? etat.historique_jours : 30);
  $("#ligne-historique-jours").hidden = !garder;
  $("#valeur-historique").textContent = !garder
    ? t("Non gardées")
    : entrees.length
      ? String(entrees.length)
      : t("Aucune pour l'instant");
  const liste = $("#historique-liste");
  liste.textContent = "";
  entrees.forEach((e, indice) => {
    const carte = element("article", "carte-note");
    carte.append(element("p", "note", dateCourte(e.quand)), element("p", "extrait", e.texte ?? ""));
    const b = element("button", "", t("Copier le texte"));
    b.type = "button";
    b.addEventListener("click", () =>
      actionNote("historique_copier", { indice }, t("Texte copié : collez-le où vous voulez.")));
    carte.append(b);
    liste.append(carte);
  });
  const vider = $("#historique-vider");
  vider.hidden = entrees.length === 0;
  delete vider.dataset.arme;
  vider.textContent = t("Effacer l'historique");
}

export function lierHistorique() {
  $("#garder-historique").addEventListener("change", async (ev) => {
    await invoquer("changer_garder_historique", { actif: ev.target.checked }).catch(() => {});
    await rafraichirEtat();
    await rafraichirHistorique();
  });
  $("#historique-jours").addEventListener("change", async (ev) => {
    await invoquer("changer_historique_jours", { jours: Number(ev.target.value) }).catch(() => {});
    await rafraichirEtat();
    await rafraichirHistorique();
  });
  const vider = $("#historique-vider");
  vider.addEventListener("click", async () => {
    if (vider.dataset.arme !== "1") {
      vider.dataset.arme = "1";
      vider.textContent = t("Effacer toutes les dictées gardées ?");
      return;
    }
    await invoquer("historique_vider").catch(() => {});
    await rafraichirHistorique();
  });
}

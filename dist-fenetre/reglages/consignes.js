// The profile's instructions, and the text rules kept on the native side
// (words, replacements, windows never read).

import { $, $$, invoquer, t } from "./commun.js";
import { enregistrerBientot } from "./sauvegarde.js";
import { etat, profil } from "./etat.js";

export function lierConsignes() {
  const zone = $('textarea[data-profil="consignes"]');
  for (const puce of $$("[data-consigne]")) {
    puce.addEventListener("click", () => {
      const consigne = puce.dataset.consigne;
      if (zone.value.includes(consigne)) return;
      zone.value = zone.value.trim() === "" ? consigne : zone.value.trim() + "\n" + consigne;
      profil.consignes = zone.value;
      enregistrerBientot();
    });
  }
  const regles = [
    ["#lexique", "changer_lexique", (r) => (Array.isArray(r) ? r.join("\n") : ""), (champ) => {
      const n = champ.value === "" ? 0 : champ.value.split("\n").length;
      return n >= 2 ? t("{n} mots enregistrés.", { n }) : n === 1 ? t("1 mot enregistré.") : "";
    }],
    ["#remplacements", "changer_remplacements", (r) => (typeof r === "string" ? r : ""), (champ) => {
      const n = champ.value === "" ? 0 : champ.value.split("\n").length;
      return n > 0 ? t("Enregistré : {n} remplacement(s).", { n }) : "";
    }],
    ["#exclues", "changer_applications_exclues", (r) => (Array.isArray(r) ? r.join("\n") : ""), (champ) =>
      champ.value !== "" ? t("Enregistré : Quillora ne lira jamais ces fenêtres.") : ""],
  ];
  for (const [sel, commande, versTexte, dire] of regles) {
    const champ = $(sel);
    const msg = $("#message-" + sel.slice(1));
    // "change" fires when the field is left after a change.
    champ.addEventListener("change", async () => {
      let reponse;
      try {
        reponse = await invoquer(commande, { texte: champ.value });
      } catch (_) {
        return; // the next poll puts the stored value back
      }
      champ.value = versTexte(reponse);
      msg.textContent = dire(champ);
    });
  }
}

// The poll rewrites the text rules, never the field being typed in.
export function dessinerConsignes() {
  const valeurs = {
    "#lexique": Array.isArray(etat.lexique) ? etat.lexique.join("\n") : "",
    "#remplacements": typeof etat.remplacements === "string" ? etat.remplacements : "",
    "#exclues": Array.isArray(etat.applications_exclues) ? etat.applications_exclues.join("\n") : "",
  };
  for (const [sel, valeur] of Object.entries(valeurs)) {
    const champ = $(sel);
    if (document.activeElement !== champ) champ.value = valeur;
  }
}

// What the account step and its team view share: the names of the
// processing regions and the account's message line.

import { $, message, t } from "./commun.js";

const NOMS_REGIONS = { europe: t("Europe"), "etats-unis": t("États-Unis"), monde: t("Monde") };
export const REGIONS = ["europe", "etats-unis", "monde"];
export const nomRegion = (code) => NOMS_REGIONS[code] ?? String(code ?? "");

export function direCompte(texte, erreur = false, montrer = false) {
  const msg = $("#message-compte");
  msg.textContent = texte ? String(message(texte)) : "";
  msg.classList.toggle("erreur", erreur);
  if (montrer && texte) msg.scrollIntoView({ block: "nearest" });
}

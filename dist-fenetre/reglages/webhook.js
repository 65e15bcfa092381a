// The notes' webhook: the address notes are sent to, and whether the team
// administrator approved it.

import { $, invoquer, pastille, t, texteErreur } from "./commun.js";
import { etat } from "./etat.js";
import { rafraichirEtat } from "./sondage.js";

let etatWebhook = { etat: "", equipe: false };

const LIGNES_WEBHOOK = {
  en_attente: ["attente", t("En attente de l'approbation de votre administrateur"), t("Rien n'est envoyé tant qu'il n'a pas approuvé cette adresse.")],
  approuve: ["ok", t("Approuvé"), t("Votre administrateur a approuvé cette adresse : vos notes y sont envoyées.")],
  refuse: ["refus", t("Refusé"), t("Votre administrateur a refusé cette adresse : rien n'y est envoyé.")],
  a_demander: ["info", t("Demande pas encore envoyée"), t("Le serveur de Quillora est injoignable. Rien n'est envoyé en attendant ; la demande partira toute seule.")],
  inconnu: ["info", t("Vérification impossible"), t("Le serveur de Quillora est injoignable. Rien n'est envoyé tant que votre compte n'a pas pu être vérifié.")],
};

const adresseWebhook = () => (typeof etat.webhook_adresse === "string" ? etat.webhook_adresse : "");

function dessinerEtatWebhook(e) {
  if (e && typeof e === "object") etatWebhook = e;
  const ligne = LIGNES_WEBHOOK[etatWebhook.etat];
  const adresse = adresseWebhook().trim();
  $("#etat-webhook").hidden = !(adresse && ligne);
  if (ligne) {
    pastille($("#pastille-webhook"), ligne[0], ligne[1]);
    $("#detail-webhook").textContent = ligne[2];
  }
  $("#webhook-equipe").hidden = etatWebhook.equipe !== true;
  $("#valeur-webhook").textContent = !adresse ? t("Éteint") : ligne ? ligne[1] : t("Activé");
}

export async function demanderEtatWebhook(relire) {
  try {
    dessinerEtatWebhook(await invoquer("webhook_etat", { relire }));
  } catch (_) {
    // the previous state stays drawn
  }
}

export function afficherWebhook() {
  const champ = $("#webhook-adresse");
  if (document.activeElement !== champ) champ.value = adresseWebhook();
  $("#webhook-dictees").checked = etat.webhook_dictees === true;
  dessinerEtatWebhook();
  return demanderEtatWebhook(false);
}

async function enregistrerWebhook() {
  const adresse = $("#webhook-adresse").value;
  const msg = $("#message-webhook");
  msg.classList.remove("erreur");
  msg.textContent = "";
  try {
    const e = await invoquer("changer_webhook", { adresse, dictees: $("#webhook-dictees").checked });
    await rafraichirEtat();
    dessinerEtatWebhook(e);
    if (adresse.trim() !== "" && !LIGNES_WEBHOOK[etatWebhook.etat]) msg.textContent = t("Enregistré : la prochaine note y sera envoyée.");
  } catch (err) {
    msg.classList.add("erreur");
    msg.textContent = texteErreur(err);
    await rafraichirEtat();
  }
  await afficherWebhook();
}

export function relireWebhook() {
  if (adresseWebhook().trim() !== "") demanderEtatWebhook(true);
}

export function lierWebhook() {
  const champ = $("#webhook-adresse");
  champ.addEventListener("change", enregistrerWebhook);
  $("#webhook-dictees").addEventListener("change", enregistrerWebhook);
  $("#bloc-webhook").addEventListener("toggle", (ev) => {
    if (ev.currentTarget.open) relireWebhook();
  });
}

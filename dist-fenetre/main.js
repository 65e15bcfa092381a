// Behaviour of the settings page: the first-run assistant and, once it is
// finished, the settings, over the same ten sections. This module starts the
// page; each section's drawing and bindings are in the modules of reglages/,
// which share the bridge and the helpers of reglages/commun.js.
//
// The page reaches the native side only through the bridge object that the
// shell injects before any page script runs (see reglages/commun.js).

import { lierAvis } from "./reglages/avis.js";
import { i18n, invoquer, pont } from "./reglages/commun.js";
import { lierCompte } from "./reglages/compte.js";
import { lierDroits } from "./reglages/droits.js";
import { lierEssai } from "./reglages/essai.js";
import { lierHistorique, rafraichirHistorique } from "./reglages/historique.js";
import { lierMicros } from "./reglages/micros.js";
import { lierNotes, rafraichirNotes } from "./reglages/notes.js";
import { chargerProfils, lierProfils, remplirProfil, surProfilsChanges } from "./reglages/profils.js";
import { afficherRaccourcis, lierRaccourcis } from "./reglages/raccourcis.js";
import { aller, commencer, indexEtape, lierLangueInterface, lierNavigation, mode, montrerEchecDemarrage } from "./reglages/rail.js";
import { demarrerPolling, etat, rafraichirEtat } from "./reglages/sondage.js";
import { chargerModelesStyles } from "./reglages/styles.js";
import { demanderEtatWebhook, lierWebhook } from "./reglages/webhook.js";

async function demarrer() {
  lierLangueInterface();
  invoquer("changer_langue_interface", { langue: i18n.langue }).catch(() => {});
  const refus = await chargerProfils();
  if (refus !== null) {
    montrerEchecDemarrage(refus);
    return;
  }
  lierProfils();
  await rafraichirEtat();
  if (etat.onboarding_termine !== true && etat.langue === "fr" && i18n.langue !== "fr") {
    await invoquer("changer_langue", { langue: i18n.langue.slice(0, 2) }).catch(() => {});
    await rafraichirEtat();
  }
  afficherRaccourcis();
  remplirProfil();
  commencer(etat.onboarding_termine === true);
  demarrerPolling();
}

lierNavigation();
lierDroits();
lierRaccourcis();
lierMicros();
lierEssai();
lierAvis();
lierCompte();
lierNotes();
lierWebhook();
lierHistorique();
chargerModelesStyles();
pont.listen("profils-changes", surProfilsChanges);
pont.listen("notes-changees", () => {
  rafraichirNotes();
  rafraichirHistorique();
});
pont.listen("montrer-notes", () => {
  if (mode === "reglages") aller(indexEtape("notes"), 1);
  else rafraichirNotes();
});
pont.listen("webhook-change", () => demanderEtatWebhook(false));
demarrer();

// Behaviour of the settings page: the first-run assistant and, once it is
// finished, the settings, over the same ten sections. This module starts the
// page; each section's drawing and bindings are in the modules of reglages/,
// which share the bridge and the helpers of reglages/commun.js and the
// page's state in reglages/etat.js. Imports go one way (this module, then
// the sections, then the state and the helpers): the polling and the rail
// reach the sections through the functions given to them here.
//
// The page reaches the native side only through the bridge object that the
// shell injects before any page script runs (see reglages/commun.js).

import { lierAvis, ouvrirAvis } from "./reglages/avis.js";
import { i18n, invoquer, pont } from "./reglages/commun.js";
import { dessinerTempsGagne, lierCompte, rafraichirCompte } from "./reglages/compte.js";
import { dessinerDroits, enregistrerChoixSansAcces, lierDroits } from "./reglages/droits.js";
import { lierEssai } from "./reglages/essai.js";
import { lierHistorique, rafraichirHistorique } from "./reglages/historique.js";
import { lierMicros } from "./reglages/micros.js";
import { lierNotes, rafraichirNotes } from "./reglages/notes.js";
import { chargerProfils, lierProfils, remplirProfil, surProfilsChanges } from "./reglages/profils.js";
import { afficherRaccourcis, lierRaccourcis } from "./reglages/raccourcis.js";
import { etat, indexEtape, mode } from "./reglages/etat.js";
import { aller, commencer, lierLangueInterface, lierNavigation, montrerEchecDemarrage, surEtapeMontree } from "./reglages/rail.js";
import { demarrerPolling, rafraichirEtat, surEtatLu } from "./reglages/sondage.js";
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
  // Only a dictation language nobody chose follows the interface language: a
  // French chosen in the tray or on the page stays French.
  if (etat.onboarding_termine !== true && etat.langue_choisie !== true && etat.langue === "fr" && i18n.langue !== "fr") {
    await invoquer("changer_langue", { langue: i18n.langue.slice(0, 2) }).catch(() => {});
    await rafraichirEtat();
  }
  afficherRaccourcis();
  remplirProfil();
  commencer(etat.onboarding_termine === true);
  demarrerPolling();
}

// Each state read is drawn by the sections that show it.
surEtatLu(() => {
  if (etat.montrer_avis === true) ouvrirAvis(etat.temps_gagne);
  dessinerTempsGagne();
  dessinerDroits();
  afficherRaccourcis();
});
// A step shown: the notes step reads its lists, the account step its
// account; passing the permissions step is the choice to go on without
// accessibility.
surEtapeMontree((id) => {
  if (id === "notes") {
    rafraichirNotes();
    rafraichirHistorique();
  }
  if (id === "compte") rafraichirCompte();
  enregistrerChoixSansAcces();
});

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

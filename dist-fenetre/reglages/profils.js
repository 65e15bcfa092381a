// The profiles step: the profile being written as, its bound fields, and
// making, renaming, removing and choosing profiles. The profile object the
// other sections edit is kept in etat.js.

import { $, $$, element, invoquer, normaliserProfil, t, texteErreur } from "./commun.js";
import { lierConsignes } from "./consignes.js";
import { dessinerContacts, lierContacts } from "./contacts.js";
import { dessinerExemples, lierExemples } from "./exemples.js";
import { indexProfil, poserProfil, profil } from "./etat.js";
import { enregistrerBientot, enregistrerMaintenant } from "./sauvegarde.js";
import { dessinerStyles, lierStyles } from "./styles.js";

let carnet = { actif: 0, libelles: [] };
let editionProfil = null; // "nouveau" or "renommer" while the name form is open

// A change made from the menu: what was typed goes to the profile it was
// typed in first. The page's own changes come back with the same index.
export async function surProfilsChanges(resume) {
  if (!resume || resume.actif === carnet.actif) return;
  await enregistrerMaintenant();
  try {
    await apresChangementProfil(resume);
  } catch (_) {
    // the page keeps the profile it shows
  }
}

function messageProfil(texte, erreur = false) {
  const msg = $("#profil-message");
  msg.textContent = texte;
  msg.classList.toggle("erreur", erreur);
}

function dessinerProfils() {
  const choix = $("#profil-choix");
  const libelles = Array.isArray(carnet.libelles) ? carnet.libelles : [];
  choix.textContent = "";
  libelles.forEach((l, i) => {
    const o = element("option", "", l);
    o.value = String(i);
    choix.append(o);
  });
  choix.value = String(carnet.actif);
  const actif = libelles[carnet.actif] ?? "";
  for (const badge of $$(".profil-courant")) {
    badge.hidden = libelles.length < 2;
    badge.textContent = t("Profil : {nom}", { nom: actif });
  }
  const supprimer = $("#profil-supprimer");
  supprimer.disabled = libelles.length < 2;
  supprimer.textContent = t("Supprimer");
  delete supprimer.dataset.arme;
  supprimer.classList.remove("erreur");
}

export function remplirProfil() {
  for (const champ of $$("[data-profil]")) {
    const v = profil[champ.dataset.profil];
    champ.value = typeof v === "string" ? v : "";
  }
  const fin = profil.formule_par_messagerie ? "messagerie" : profil.ajouter_signature ? "signature" : "formule";
  for (const radio of $$('input[name="fin"]')) radio.checked = radio.value === fin;
  $("#champ-signature").hidden = fin !== "signature";
  dessinerExemples();
  dessinerStyles();
  dessinerContacts();
}

// The profile and the list of profiles, read at start-up; answers the native
// side's refusal of either, or null once both are read and drawn.
export async function chargerProfils() {
  try {
    poserProfil(normaliserProfil(await invoquer("lire_profil")), indexProfil);
    carnet = await invoquer("lister_profils");
  } catch (e) {
    return e ?? "";
  }
  poserProfil(profil, carnet.actif);
  dessinerProfils();
  return null;
}

async function apresChangementProfil(nouveau) {
  carnet = nouveau;
  poserProfil(normaliserProfil(await invoquer("lire_profil")), carnet.actif);
  dessinerProfils();
  remplirProfil();
}

const libelleActif = () => (carnet.libelles || [])[carnet.actif] ?? "";

function fermerEdition() {
  editionProfil = null;
  $("#profil-edition").hidden = true;
}

function ouvrirEdition(quoi) {
  editionProfil = quoi;
  const nouveau = quoi === "nouveau";
  $("#profil-edition-titre").textContent = nouveau ? t("Nom du nouveau profil") : t("Nouveau nom");
  $("#profil-nom").value = nouveau ? "" : libelleActif();
  $("#profil-copier").checked = false;
  $("#profil-copier-ligne").hidden = !nouveau;
  $("#profil-valider").textContent = nouveau ? t("Créer") : t("Renommer");
  $("#profil-edition").hidden = false;
  $("#profil-nom").focus();
}

async function validerEdition() {
  const nouveau = editionProfil === "nouveau";
  const libelle = $("#profil-nom").value;
  await enregistrerMaintenant();
  let resume;
  try {
    resume = nouveau
      ? await invoquer("ajouter_profil", { libelle, copier: $("#profil-copier").checked })
      : await invoquer("renommer_profil", { index: carnet.actif, libelle });
  } catch (e) {
    messageProfil(texteErreur(e), true);
    return;
  }
  fermerEdition();
  try {
    await apresChangementProfil(resume);
  } catch (e) {
    messageProfil(texteErreur(e), true);
    return;
  }
  messageProfil(
    nouveau
      ? t("Profil « {nom} » créé : remplissez son nom, son style et ses contacts.", { nom: libelleActif() })
      : t("Profil renommé."),
  );
}

async function surSupprimerProfil() {
  const bouton = $("#profil-supprimer");
  if (bouton.dataset.arme !== "1") {
    bouton.dataset.arme = "1";
    bouton.classList.add("erreur");
    bouton.textContent = t("Supprimer « {nom} » ? Cliquez encore", { nom: libelleActif() });
    return;
  }
  await enregistrerMaintenant();
  try {
    await apresChangementProfil(await invoquer("supprimer_profil", { index: carnet.actif }));
  } catch (e) {
    messageProfil(texteErreur(e), true);
    return;
  }
  messageProfil(t("Profil supprimé."));
}

async function surChoixProfil() {
  const index = Number($("#profil-choix").value);
  await enregistrerMaintenant();
  try {
    await apresChangementProfil(await invoquer("choisir_profil", { index }));
  } catch (_) {
    return; // the chooser stays on the new entry until the next redraw
  }
  messageProfil(t("Vous écrivez maintenant au nom de {nom}.", { nom: libelleActif() }));
}

const FIN = {
  messagerie: { formule_par_messagerie: true, ajouter_signature: false },
  formule: { formule_par_messagerie: false, ajouter_signature: false },
  signature: { formule_par_messagerie: false, ajouter_signature: true },
};

export function lierProfils() {
  $("#profil-choix").addEventListener("change", surChoixProfil);
  $("#profil-nouveau").addEventListener("click", () => ouvrirEdition("nouveau"));
  $("#profil-renommer").addEventListener("click", () => ouvrirEdition("renommer"));
  $("#profil-annuler").addEventListener("click", fermerEdition);
  $("#profil-edition").addEventListener("submit", (ev) => {
    ev.preventDefault();
    validerEdition();
  });
  $("#profil-supprimer").addEventListener("click", surSupprimerProfil);
  // Bound fields: the profile object follows every keystroke.
  for (const champ of $$("[data-profil]")) {
    champ.addEventListener("input", () => {
      profil[champ.dataset.profil] = champ.value;
      enregistrerBientot();
    });
  }
  for (const radio of $$('input[name="fin"]')) {
    radio.addEventListener("change", () => {
      if (!radio.checked) return;
      Object.assign(profil, FIN[radio.value]);
      $("#champ-signature").hidden = radio.value !== "signature";
      enregistrerBientot();
    });
  }
  lierExemples();
  lierStyles();
  lierContacts();
  lierConsignes();
}

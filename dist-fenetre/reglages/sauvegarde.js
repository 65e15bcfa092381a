// Automatic saving of the profile: a change is saved shortly after the last
// keystroke, and the "Enregistré" indicator (or the error) says how it went.

import { $, invoquer, t, texteErreur } from "./commun.js";
import { indexProfil, profil } from "./etat.js";

const DELAI_SAUVEGARDE = 450;
const DUREE_ENREGISTRE = 1400;

let sauvegardeEnAttente = false;
let minuterieSauvegarde = null;
let minuterieEnregistre = null;

export function montrerIndicateur(texte, passager) {
  const el = $("#enregistre");
  clearTimeout(minuterieEnregistre);
  el.textContent = texte;
  el.classList.add("visible");
  el.classList.toggle("erreur", !passager);
  if (passager) minuterieEnregistre = setTimeout(() => el.classList.remove("visible"), DUREE_ENREGISTRE);
}

async function enregistrerProfil() {
  sauvegardeEnAttente = false;
  try {
    await invoquer("enregistrer_profil", { index: indexProfil, profil });
    montrerIndicateur(t("Enregistré"), true);
  } catch (e) {
    montrerIndicateur(t("Erreur : {e}", { e: texteErreur(e) }), false);
  }
}

export function enregistrerBientot() {
  clearTimeout(minuterieSauvegarde);
  sauvegardeEnAttente = true;
  minuterieSauvegarde = setTimeout(enregistrerProfil, DELAI_SAUVEGARDE);
}

export async function enregistrerMaintenant() {
  if (!sauvegardeEnAttente) return;
  clearTimeout(minuterieSauvegarde);
  await enregistrerProfil();
}

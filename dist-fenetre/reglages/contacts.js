// The profile's contacts: one row per person, with how they are addressed.

import { $, $$, element, t } from "./commun.js";
import { profil } from "./etat.js";
import { enregistrerBientot } from "./sauvegarde.js";

export function dessinerContacts(focaliser = false) {
  const conteneur = $("#contacts");
  conteneur.textContent = "";
  if (profil.contacts.length === 0) {
    conteneur.append(element("p", "vide", t("Aucun contact pour l'instant. Ajoutez les personnes à qui vous écrivez le plus.")));
    return;
  }
  // The three fields share a line under their headings; the form of address,
  // named where it stands, and the delete button have a line of their own
  // below them: beside the fields, an e-mail column wide enough for its
  // example would leave no room for two names in most languages.
  const entete = element("div", "ligne-contact entete-contacts");
  for (const titre of [t("Prénom"), t("Nom"), t("Adresse e-mail")]) entete.append(element("span", "", titre));
  conteneur.append(entete);
  profil.contacts.forEach((c, i) => {
    const ligne = element("div", "ligne-contact");
    ligne.dataset.contact = String(i);
    for (const [cle, type, exemple] of [
      ["prenom", "text", t("Prénom")],
      ["nom", "text", t("Nom")],
      ["email", "email", t("ex. : julien@exemple.fr")],
    ]) {
      const champ = element("input");
      champ.type = type;
      champ.dataset.champ = cle;
      champ.placeholder = exemple;
      champ.value = typeof c[cle] === "string" ? c[cle] : "";
      ligne.append(champ);
    }
    const bascule = element("div", "bascule");
    bascule.setAttribute("role", "group");
    bascule.setAttribute("aria-label", t("Tutoiement"));
    for (const [tu, texteForme] of [[false, t("Vous|tutoiement")], [true, t("Tu|tutoiement")]]) {
      const b = element("button", "", texteForme);
      b.type = "button";
      b.dataset.tutoie = String(tu);
      const choisi = (c.tutoie === true) === tu;
      b.classList.toggle("actif", choisi);
      b.setAttribute("aria-pressed", String(choisi));
      bascule.append(b);
    }
    const retirer = element("button", "discret retirer", "×");
    retirer.type = "button";
    retirer.setAttribute("aria-label", t("Supprimer"));
    const forme = element("div", "forme-contact");
    forme.append(element("span", "", t("Vous écrivez")), bascule, retirer);
    ligne.append(forme);
    conteneur.append(ligne);
  });
  if (focaliser) $$('input[data-champ="prenom"]', conteneur).at(-1).focus();
}

export function lierContacts() {
  const conteneur = $("#contacts");
  conteneur.addEventListener("input", (ev) => {
    const ligne = ev.target.closest("[data-contact]");
    if (!ligne || !ev.target.dataset.champ) return;
    profil.contacts[Number(ligne.dataset.contact)][ev.target.dataset.champ] = ev.target.value;
    enregistrerBientot();
  });
  conteneur.addEventListener("click", (ev) => {
    const ligne = ev.target.closest("[data-contact]");
    const b = ev.target.closest("button");
    if (!ligne || !b) return;
    const i = Number(ligne.dataset.contact);
    if (b.dataset.tutoie) profil.contacts[i].tutoie = b.dataset.tutoie === "true";
    else if (b.classList.contains("retirer")) profil.contacts.splice(i, 1);
    else return;
    dessinerContacts();
    enregistrerBientot();
  });
  $("#ajouter-contact").addEventListener("click", () => {
    profil.contacts.push({ prenom: "", nom: "", email: "", tutoie: false });
    dessinerContacts(true);
  });
}

// The notes step's list of notes: search, and what each card does.

import { $, dateCourte, dureeLisible, element, invoquer, t, texteErreur } from "./commun.js";
import { rafraichirCompte } from "./compte.js";
import { ETAPES, courante, profil } from "./etat.js";
import { relireWebhook } from "./webhook.js";

const DELAI_RECHERCHE = 200;
let minuterieRecherche = null;

function direNotes(texte) {
  const msg = $("#message-notes");
  msg.textContent = texte;
  msg.hidden = texte === "";
}

export async function actionNote(commande, args, reussite) {
  direNotes("");
  try {
    await invoquer(commande, args);
    if (reussite) direNotes(reussite);
    return true;
  } catch (e) {
    direNotes(texteErreur(e));
    return false;
  }
}

function carteNote(n) {
  const fiche = n.fiche && typeof n.fiche === "object" ? n.fiche : {};
  const carte = element("article", "carte-note");
  carte.dataset.note = n.id;
  carte.append(element("strong", "titre-note", fiche.titre ? fiche.titre : t("Note sans titre")));
  carte.append(element("p", "note", `${dateCourte(fiche.cree)} · ${dureeLisible(fiche.duree_s)}`));
  carte.append(element("p", "extrait", n.extrait ?? ""));
  const actions = element("p", "actions");
  const bouton = (texteBouton, classe, action) => {
    const b = element("button", classe, texteBouton);
    b.type = "button";
    b.addEventListener("click", () => action(b));
    actions.append(b);
    return b;
  };
  bouton(t("Copier le texte"), "principal", () =>
    actionNote("note_copier", { id: n.id }, t("Texte copié : collez-le où vous voulez.")));
  bouton(t("Écouter"), "", () => actionNote("note_ouvrir", { id: n.id, quoi: "voix" }));
  bouton(t("Fichiers"), "", () => actionNote("note_ouvrir", { id: n.id, quoi: "dossier" })).title =
    t("La voix, le texte et les sous-titres");
  for (const s of profil && Array.isArray(profil.styles) ? profil.styles : []) {
    const reseau = String(s.nom ?? "").trim();
    if (!reseau) continue;
    bouton(t("Post {reseau}", { reseau }), "", async (b) => {
      b.disabled = true;
      direNotes(t("Rédaction de la publication…"));
      try {
        await invoquer("note_en_publication", { id: n.id, style: reseau });
        direNotes(t("Publication copiée : collez-la où vous voulez. Elle est aussi dans les fichiers de la note."));
      } catch (e) {
        direNotes(texteErreur(e));
      }
      b.disabled = false;
    });
  }
  bouton(t("Supprimer"), "discret lien-rouge", async (b) => {
    if (b.dataset.arme !== "1") {
      b.dataset.arme = "1";
      b.textContent = t("Supprimer la voix et le texte ?");
      return;
    }
    direNotes("");
    let reponse;
    try {
      reponse = await invoquer("note_supprimer", { id: n.id });
    } catch (e) {
      direNotes(texteErreur(e));
      return;
    }
    // The user's own files beside the note stay in its folder: say which.
    const gardes = reponse && Array.isArray(reponse.gardes) ? reponse.gardes.map(String) : [];
    if (gardes.length > 0)
      direNotes(t("Note supprimée ; les autres fichiers du dossier sont restés : {fichiers}", { fichiers: gardes.join(", ") }));
    await rafraichirNotes();
  });
  carte.append(actions);
  return carte;
}

export async function rafraichirNotes() {
  const recherche = $("#notes-recherche").value;
  let liste;
  try {
    liste = await invoquer("notes_lister", { recherche });
  } catch (e) {
    direNotes(texteErreur(e));
    return;
  }
  const notes = Array.isArray(liste && liste.notes) ? liste.notes : [];
  $("#notes-chemin").textContent = liste && typeof liste.dossier === "string" ? liste.dossier : "";
  $("#notes-vide").hidden = !(notes.length === 0 && recherche.trim() === "");
  const conteneur = $("#notes-liste");
  conteneur.textContent = "";
  for (const n of notes) conteneur.append(carteNote(n));
}

export function lierNotes() {
  $("#notes-recherche").addEventListener("input", () => {
    clearTimeout(minuterieRecherche);
    minuterieRecherche = setTimeout(rafraichirNotes, DELAI_RECHERCHE);
  });
  $("#notes-fichier").addEventListener("click", () => invoquer("transcrire_fichier").catch(() => {}));
  $("#notes-dossier").addEventListener("click", () => actionNote("note_ouvrir", { id: "", quoi: "dossier" }));
  $("#notes-changer").addEventListener("click", () => invoquer("choisir_dossier_notes").catch(() => {}));
  // Back in the window: what may have changed meanwhile is read again.
  window.addEventListener("focus", () => {
    const id = ETAPES[courante] && ETAPES[courante].id;
    if (id === "notes") {
      rafraichirNotes();
      if ($("#bloc-webhook").open) relireWebhook();
    } else if (id === "compte") {
      rafraichirCompte();
    }
  });
}

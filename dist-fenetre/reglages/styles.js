// The profile's content styles: one block per network, with its examples
// and instructions, and the chips that add one.

import { $, $$, element, invoquer, t } from "./commun.js";
import { profil } from "./etat.js";
import { enregistrerBientot } from "./sauvegarde.js";

let stylesModeles = []; // the styles offered as "+ LinkedIn" chips
const stylesOuverts = new Set(); // indexes of the content-style blocks left open

const SEPARATEUR_EXEMPLES = "\n---\n";

const decouperSites = (texte) =>
  texte
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");

// A separator is a line made only of three hyphens or more.
const decouperExemples = (texte) =>
  texte
    .split(/\r?\n-{3,}(?=\r?\n)/)
    .map((s) => s.trim())
    .filter((s) => s !== "");

function champStyle(libelle, champ) {
  const l = element("label", "champ-style", libelle);
  l.append(champ);
  return l;
}

export function dessinerStyles() {
  const conteneur = $("#styles");
  for (const bloc of $$("details[data-style]", conteneur)) {
    const i = Number(bloc.dataset.style);
    if (bloc.open) stylesOuverts.add(i);
    else stylesOuverts.delete(i);
  }
  conteneur.textContent = "";
  profil.styles.forEach((s, i) => {
    if (s.nouveau) {
      stylesOuverts.add(i);
      delete s.nouveau;
    }
    const bloc = element("details", "bloc");
    bloc.dataset.style = String(i);
    bloc.open = stylesOuverts.has(i);
    const resume = element("summary");
    const nom = typeof s.nom === "string" ? s.nom : "";
    const exemples = Array.isArray(s.exemples) ? s.exemples : [];
    const n = exemples.filter((e) => String(e).trim() !== "").length;
    resume.append(
      element("span", "bloc-nom", nom.trim() ? nom : t("Style sans nom")),
      element("span", "bloc-valeur", n ? t("{n} exemple(s)", { n }) : t("Aucun exemple")),
      element("span", "chevron"),
    );
    resume.lastChild.setAttribute("aria-hidden", "true");
    const corps = element("div", "bloc-corps");
    const champNom = element("input");
    champNom.type = "text";
    champNom.dataset.champ = "nom";
    champNom.value = nom;
    const sites = element("input");
    sites.type = "text";
    sites.dataset.champ = "sites";
    sites.placeholder = "linkedin";
    sites.spellcheck = false;
    sites.value = (Array.isArray(s.sites) ? s.sites : []).join(", ");
    const zone = element("textarea");
    zone.rows = 8;
    zone.dataset.champ = "exemples";
    zone.value = exemples.join(SEPARATEUR_EXEMPLES);
    const consignes = element("textarea");
    consignes.rows = 3;
    consignes.dataset.champ = "consignes";
    consignes.placeholder = t("Phrases courtes. Pas de hashtag. Finir par une question.");
    consignes.value = typeof s.consignes === "string" ? s.consignes : "";
    const supprimer = element("button", "discret lien-rouge supprimer-style", t("Supprimer ce style"));
    supprimer.type = "button";
    corps.append(
      champStyle(t("Nom"), champNom),
      champStyle(t("Reconnu quand la fenêtre contient"), sites),
      champStyle(t("Vos publications (séparez-les par une ligne ---)"), zone),
      champStyle(t("Vos consignes pour ce réseau"), consignes),
      supprimer,
    );
    bloc.append(resume, corps);
    conteneur.append(bloc);
  });
  dessinerAjoutStyles();
}

function dessinerAjoutStyles() {
  const ligne = $("#styles-ajout");
  ligne.textContent = "";
  ligne.append(element("span", "", t("Ajouter :")));
  const pris = new Set(profil.styles.map((s) => String(s.nom ?? "").trim().toLowerCase()));
  const modeles = stylesModeles.filter((m) => !pris.has(String(m.nom).toLowerCase()));
  for (const m of [...modeles, { nom: "", sites: [] }]) {
    const puce = element("button", "puce-choix", "+ " + (m.nom === "" ? t("Autre") : m.nom));
    puce.type = "button";
    puce.addEventListener("click", () => {
      profil.styles.push({ nom: m.nom, sites: [...(m.sites || [])], exemples: [], consignes: "", nouveau: true });
      dessinerStyles();
      enregistrerBientot();
    });
    ligne.append(puce);
  }
}

export function chargerModelesStyles() {
  invoquer("styles_modeles")
    .then((modeles) => {
      stylesModeles = Array.isArray(modeles) ? modeles : [];
      if (profil) dessinerStyles();
    })
    .catch(() => {});
}

export function lierStyles() {
  const conteneur = $("#styles");
  let change = false;
  conteneur.addEventListener("input", (ev) => {
    const champ = ev.target.dataset.champ;
    const bloc = ev.target.closest("[data-style]");
    if (!champ || !bloc) return;
    const s = profil.styles[Number(bloc.dataset.style)];
    const v = ev.target.value;
    if (champ === "sites") s.sites = decouperSites(v);
    else if (champ === "exemples") s.exemples = decouperExemples(v);
    else s[champ] = v;
    change = true;
    enregistrerBientot();
  });
  // Redrawn when a field is left, not at each letter: the cursor stays put.
  conteneur.addEventListener("focusout", (ev) => {
    if (!change || !ev.target.dataset.champ) return;
    change = false;
    // The field moved to, when it is one of the blocks, gets the focus back
    // in its redrawn form.
    const vers = ev.relatedTarget;
    const suite = vers && conteneur.contains(vers) && vers.dataset.champ
      ? { style: vers.closest("[data-style]").dataset.style, champ: vers.dataset.champ }
      : null;
    dessinerStyles();
    if (suite) $(`[data-style="${suite.style}"] [data-champ="${suite.champ}"]`, conteneur)?.focus();
  });
  conteneur.addEventListener("click", (ev) => {
    const b = ev.target.closest("button.supprimer-style");
    if (!b) return;
    if (b.dataset.arme !== "1") {
      b.dataset.arme = "1";
      b.textContent = t("Supprimer ce style et ses exemples ?");
      return;
    }
    const i = Number(b.closest("[data-style]").dataset.style);
    profil.styles.splice(i, 1);
    // Open state follows the blocks that move up.
    const ouverts = [...stylesOuverts].filter((j) => j !== i).map((j) => (j > i ? j - 1 : j));
    stylesOuverts.clear();
    for (const j of ouverts) stylesOuverts.add(j);
    for (const d of $$("details[data-style]", conteneur)) d.open = false;
    dessinerStyles();
    enregistrerBientot();
  });
}

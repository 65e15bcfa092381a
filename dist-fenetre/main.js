// Behaviour of the settings page: the first-run assistant and, once it is
// finished, the settings, over the same ten sections.
//
// The page reaches the native side only through the bridge object that the
// shell injects before any page script runs: window.__QUILLORA__.invoke(nom,
// args) → Promise (rejected with a French text) and
// window.__QUILLORA__.listen(evenement, rappel) → Promise<unlisten>, rappel
// getting the event's payload. Drag
// regions carry the attribute data-glisser; the bridge moves the window.

const pont = window.__QUILLORA__;
const i18n = window.i18n;
const { t, message } = i18n;

const invoquer = (nom, args = {}) => pont.invoke(nom, args);
const texteErreur = (e) => String(message(typeof e === "string" ? e : String((e && e.message) || e)));

const PERIODE_ETAT = 1500;
const DELAI_SAUVEGARDE = 450;
const DUREE_ENREGISTRE = 1400;
const DELAI_FOCUS_ESSAI = 300;
const DELAI_FERMETURE_AVIS = 900;
const MIN_CARACTERES_ESSAI = 20;

// The markup is translated before anything is read from it, so the step
// titles below are already in the interface language.
i18n.traduireDOM();

const $ = (sel, racine = document) => racine.querySelector(sel);
const $$ = (sel, racine = document) => [...racine.querySelectorAll(sel)];

function element(nom, classe, texte) {
  const el = document.createElement(nom);
  if (classe) el.className = classe;
  if (texte !== undefined) el.textContent = texte;
  return el;
}

// The only escaping of the page, for data put into markup.
function echapper(texte) {
  return String(texte)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// --- state ---------------------------------------------------------------------

const ETAPES = $$("section.page").map((s) => ({
  id: s.dataset.etape,
  titre: s.dataset.titre,
  facultatif: s.hasAttribute("data-facultatif"),
  section: s,
}));
const indexEtape = (id) => ETAPES.findIndex((e) => e.id === id);

let mode = "assistant";
let courante = 0;
let etat = { acces: {} };
let profil = null;
let carnet = { actif: 0, libelles: [] };
let indexProfil = 0;
let sauvegardeEnAttente = false;
let minuterieSauvegarde = null;
let minuterieEnregistre = null;
let capture = null;
let demandeAutorisations = false;
let demandeMicros = false;
let choixSansEnvoye = false;
let noteAvis = 0;
let microsDessines = null;
const valeursDessinees = new Map(); // zone → shortcut text drawn

// --- helpers -------------------------------------------------------------------

// Fills a drop-down list, leaving it alone when it already offers these codes
// in this order; the chosen option stays chosen when still offered.
function remplirChoix(select, codes, noms) {
  const actuels = [...select.options].map((o) => o.value);
  if (actuels.length === codes.length && actuels.every((c, i) => c === codes[i])) return;
  const avant = select.value;
  select.textContent = "";
  for (const code of codes) {
    const o = element("option", "", noms(code) ?? code);
    o.value = code;
    select.append(o);
  }
  if (codes.includes(avant)) select.value = avant;
}

function pastille(el, etatPastille, texte) {
  el.dataset.etat = etatPastille;
  el.textContent = texte;
}

function normaliserProfil(p) {
  const objet = p && typeof p === "object" ? p : {};
  for (const liste of ["exemples", "contacts", "styles"]) {
    if (!Array.isArray(objet[liste])) objet[liste] = [];
  }
  return objet;
}

// --- interface language --------------------------------------------------------

function lierLangueInterface() {
  const select = $("#langue-interface");
  remplirChoix(select, i18n.LANGUES, (code) => i18n.NOMS[code]);
  select.value = i18n.langue;
  select.addEventListener("change", () => {
    if (select.value !== i18n.langue) i18n.changer(select.value);
  });
}

// --- rail and navigation -------------------------------------------------------

function coche() {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const chemin = document.createElementNS(ns, "path");
  chemin.setAttribute("d", "M5 12l5 5 9-10");
  svg.append(chemin);
  return svg;
}

function dessinerRail() {
  const liste = $("#etapes");
  liste.textContent = "";
  const assistant = mode === "assistant";
  ETAPES.forEach((e, i) => {
    if (!assistant && e.id === "bienvenue") return;
    const li = element("li");
    const bouton = element("button", "entree-rail");
    bouton.type = "button";
    bouton.dataset.aller = String(i);
    const badge = element("span", "badge");
    if (assistant) {
      if (i < courante) {
        bouton.classList.add("faite");
        badge.append(coche());
      } else {
        badge.textContent = i === 0 ? "·" : String(i);
      }
    }
    bouton.append(badge, element("span", "titre-etape", e.titre));
    if (assistant && e.facultatif) bouton.append(element("span", "facultatif", t("facultatif")));
    if (i === courante) {
      bouton.classList.add("active");
      bouton.setAttribute("aria-current", "step");
    }
    bouton.disabled = assistant && i > courante;
    li.append(bouton);
    liste.append(li);
  });
  const dernier = ETAPES.length - 1;
  const largeur = assistant ? Math.round((courante / dernier) * 100) : 100;
  $("#barre").style.width = largeur + "%";
  const reste = dernier - courante;
  $("#progression-texte").textContent =
    reste <= 0
      ? t("Dernière étape")
      : reste === 1
        ? t("1 étape restante")
        : t("{n} étapes restantes", { n: reste });
}

function aller(i, sens = 1) {
  courante = Math.max(0, Math.min(ETAPES.length - 1, i));
  const etape = ETAPES[courante];
  for (const e of ETAPES) {
    const visible = e === etape;
    e.section.classList.remove("visible", "depuis-droite");
    if (visible) {
      void e.section.offsetWidth; // restart the entrance animation
      e.section.classList.add("visible");
      if (sens < 0) e.section.classList.add("depuis-droite");
    }
  }
  $(".pages").scrollTop = 0;
  if (etape.id === "notes") {
    rafraichirNotes();
    rafraichirHistorique();
  }
  $("#retour").style.visibility = courante === 0 ? "hidden" : "visible";
  $("#passer").hidden = !etape.facultatif;
  const suivant = $("#suivant");
  if (courante === 0) suivant.textContent = t("Commencer");
  else if (courante === ETAPES.length - 1) suivant.textContent = t("Terminer");
  else suivant.textContent = t("Continuer : {suite}", { suite: ETAPES[courante + 1].titre });
  dessinerRail();
  if (etape.id === "essai") setTimeout(() => $("#zone-essai").focus(), DELAI_FOCUS_ESSAI);
  if (etape.id === "compte") rafraichirCompte();
  enregistrerChoixSansAcces();
}

function passerEnModeReglages() {
  mode = "reglages";
  document.body.classList.replace("mode-assistant", "mode-reglages");
  aller(indexEtape("autorisations"), 1);
  servirDemandes();
}

async function suivant() {
  if (courante < ETAPES.length - 1) {
    aller(courante + 1, 1);
    return;
  }
  try {
    await invoquer("terminer_onboarding");
  } catch (e) {
    montrerIndicateur(t("Erreur : {e}", { e: texteErreur(e) }), false);
    return;
  }
  passerEnModeReglages();
}

function lierNavigation() {
  $("#etapes").addEventListener("click", (ev) => {
    const bouton = ev.target.closest("button[data-aller]");
    if (!bouton || bouton.disabled) return;
    const i = Number(bouton.dataset.aller);
    aller(i, i < courante ? -1 : 1);
  });
  $("#retour").addEventListener("click", () => aller(courante - 1, -1));
  $("#passer").addEventListener("click", () => aller(courante + 1, 1));
  $("#suivant").addEventListener("click", suivant);
  // Enter walks the assistant, except where it has a meaning of its own.
  document.addEventListener("keydown", (ev) => {
    if (mode !== "assistant" || ev.key !== "Enter" || capture !== null) return;
    const cible = ev.target;
    // The profile name form takes its own Enter.
    if (cible && (cible.closest?.("textarea") || cible.closest?.("button") || cible.closest?.("form"))) return;
    ev.preventDefault();
    $("#suivant").click();
  });
}

// --- automatic saving of the profile --------------------------------------------

function montrerIndicateur(texte, passager) {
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

function enregistrerBientot() {
  clearTimeout(minuterieSauvegarde);
  sauvegardeEnAttente = true;
  minuterieSauvegarde = setTimeout(enregistrerProfil, DELAI_SAUVEGARDE);
}

async function enregistrerMaintenant() {
  if (!sauvegardeEnAttente) return;
  clearTimeout(minuterieSauvegarde);
  await enregistrerProfil();
}

// A change made from the menu: what was typed goes to the profile it was
// typed in first. The page's own changes come back with the same index.
async function surProfilsChanges(resume) {
  if (!resume || resume.actif === carnet.actif) return;
  await enregistrerMaintenant();
  try {
    await apresChangementProfil(resume);
  } catch (_) {
    // the page keeps the profile it shows
  }
}

// --- profiles ------------------------------------------------------------------

let editionProfil = null; // "nouveau" or "renommer" while the name form is open
let stylesModeles = [];
const stylesOuverts = new Set(); // indexes of the content-style blocks left open

const SEPARATEUR_EXEMPLES = "\n---\n";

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

function remplirProfil() {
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

async function apresChangementProfil(nouveau) {
  carnet = nouveau;
  profil = normaliserProfil(await invoquer("lire_profil"));
  indexProfil = carnet.actif;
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

function lierProfils() {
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

// --- mail examples ----------------------------------------------------------------

function dessinerExemples(focaliser = false) {
  if (profil.exemples.length === 0) profil.exemples.push("");
  const conteneur = $("#exemples");
  conteneur.textContent = "";
  profil.exemples.forEach((ex, i) => {
    const carte = element("div", "carte-exemple");
    carte.dataset.exemple = String(i);
    const entete = element("div", "entete-exemple");
    entete.append(element("span", "", t("Exemple {n}", { n: i + 1 })));
    const retirer = element("button", "discret retirer", "×");
    retirer.type = "button";
    retirer.setAttribute("aria-label", t("Supprimer l'exemple {n}", { n: i + 1 }));
    entete.append(retirer);
    const zone = element("textarea");
    zone.rows = 6;
    zone.placeholder = t("Bonjour Julien,\n\nMerci pour votre retour, je vous envoie le devis demain.\n\nBonne journée,\nCamille");
    zone.value = ex;
    carte.append(entete, zone);
    conteneur.append(carte);
  });
  if (focaliser) $$("textarea", conteneur).at(-1).focus();
}

function lierExemples() {
  const conteneur = $("#exemples");
  conteneur.addEventListener("input", (ev) => {
    const carte = ev.target.closest("[data-exemple]");
    if (!carte || ev.target.tagName !== "TEXTAREA") return;
    profil.exemples[Number(carte.dataset.exemple)] = ev.target.value;
    enregistrerBientot();
  });
  conteneur.addEventListener("click", (ev) => {
    const b = ev.target.closest("button.retirer");
    if (!b) return;
    profil.exemples.splice(Number(b.closest("[data-exemple]").dataset.exemple), 1);
    dessinerExemples();
    enregistrerBientot();
  });
  $("#ajouter-exemple").addEventListener("click", () => {
    profil.exemples.push("");
    dessinerExemples(true);
  });
}

// --- content styles ---------------------------------------------------------------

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

function dessinerStyles() {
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

function lierStyles() {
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

// --- contacts -----------------------------------------------------------------------

function dessinerContacts(focaliser = false) {
  const conteneur = $("#contacts");
  conteneur.textContent = "";
  if (profil.contacts.length === 0) {
    conteneur.append(element("p", "vide", t("Aucun contact pour l'instant. Ajoutez les personnes à qui vous écrivez le plus.")));
    return;
  }
  const entete = element("div", "ligne-contact entete-contacts");
  for (const titre of [t("Prénom"), t("Nom"), t("Adresse e-mail"), t("Vous écrivez"), ""]) entete.append(element("span", "", titre));
  conteneur.append(entete);
  profil.contacts.forEach((c, i) => {
    const ligne = element("div", "ligne-contact");
    ligne.dataset.contact = String(i);
    for (const [cle, type, exemple] of [
      ["prenom", "text", t("Prénom")],
      ["nom", "text", t("Nom")],
      ["email", "email", t("julien.moreau@exemple.fr")],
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
    ligne.append(bascule, retirer);
    conteneur.append(ligne);
  });
  if (focaliser) $$('input[data-champ="prenom"]', conteneur).at(-1).focus();
}

function lierContacts() {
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

// --- instructions and text rules --------------------------------------------------------

function lierConsignes() {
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
function dessinerConsignes() {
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

// --- account ---------------------------------------------------------------------

const NOMS_REGIONS = { europe: t("Europe"), "etats-unis": t("États-Unis"), monde: t("Monde") };
const REGIONS = ["europe", "etats-unis", "monde"];
const nomRegion = (code) => NOMS_REGIONS[code] ?? String(code ?? "");
let webhooksEnAttente = 0;
let compteDessine = null; // the last CompteRelais drawn

function dateFr(secondes) {
  const d = new Date(Number(secondes) * 1000);
  if (Number.isNaN(d.getTime())) return String(secondes);
  return d.toLocaleDateString(i18n.locale, { day: "numeric", month: "long", year: "numeric" });
}

function dateCourte(texte) {
  const d = new Date(texte);
  if (texte === undefined || texte === null || Number.isNaN(d.getTime())) return String(texte ?? "");
  return d.toLocaleString(i18n.locale, { dateStyle: "medium", timeStyle: "short" });
}

function dureeLisible(s) {
  const n = Math.round(Number(s) || 0);
  const m = Math.floor(n / 60);
  const r = n % 60;
  return m > 0 ? t("{m} min {s} s", { m, s: r }) : t("{s} s", { s: r });
}

function direCompte(texte, erreur = false, montrer = false) {
  const msg = $("#message-compte");
  msg.textContent = texte ? String(message(texte)) : "";
  msg.classList.toggle("erreur", erreur);
  if (montrer && texte) msg.scrollIntoView({ block: "nearest" });
}

function nomFournisseur(compte, code) {
  const noms = compte && compte.noms_fournisseurs && typeof compte.noms_fournisseurs === "object" ? compte.noms_fournisseurs : {};
  if (typeof noms[code] === "string" && noms[code]) return noms[code];
  return code === "openrouter" ? "OpenRouter" : t("Fournisseur par défaut");
}

function dessinerCompte(e) {
  const ec = e && typeof e === "object" ? e : {};
  $("#compte-sans-cle").hidden = ec.cle === true;
  $("#compte-avec-cle").hidden = ec.cle !== true;
  if (ec.cle !== true) return;
  const c = ec.compte;
  if (!c || typeof c !== "object") {
    direCompte(ec.erreur || "", true);
    return;
  }
  compteDessine = c;
  const verrou = c.region_verrouillee === true;
  const regions = Array.isArray(c.regions) ? c.regions : REGIONS;
  for (const radio of $$('input[name="region"]')) {
    radio.checked = radio.value === c.region;
    radio.disabled = verrou;
    radio.closest(".carte-choix").hidden = !regions.includes(radio.value);
  }
  $("#region-verrou").hidden = !verrou;
  remplirChoix($("#equipe-region"), regions, nomRegion);

  const fournisseurs = Array.isArray(c.fournisseurs) ? c.fournisseurs : ["google"];
  const choisi = typeof c.fournisseur === "string" ? c.fournisseur : "google";
  const second = fournisseurs.includes("openrouter");
  $("#nom-fournisseur-principal").textContent = nomFournisseur(c, "google");
  $("#nom-fournisseur-second").textContent = nomFournisseur(c, "openrouter");
  remplirChoix($("#equipe-fournisseur"), fournisseurs, (code) => nomFournisseur(c, code));
  $("#bloc-fournisseur").hidden = !second;
  $("#champ-equipe-fournisseur").hidden = !second;
  for (const radio of $$('input[name="fournisseur"]')) {
    radio.checked = radio.value === choisi;
    radio.disabled = verrou;
  }
  $("#valeur-traitement").textContent = [
    nomRegion(c.region),
    second ? nomFournisseur(c, choisi) : "",
    verrou ? t("fixé par votre équipe") : "",
  ]
    .filter((p) => p)
    .join(" · ");

  const equipe = c.equipe && typeof c.equipe === "object" ? c.equipe : null;
  const admin = equipe !== null && equipe.admin === true;
  $("#equipe-aucune").hidden = equipe !== null;
  $("#equipe-membre").hidden = !(equipe && !admin);
  $("#equipe-admin").hidden = !admin;
  if (admin) {
    dessinerJournalEquipe();
    dessinerWebhooksEquipe();
  } else {
    webhooksEnAttente = 0;
  }
  dessinerValeurEquipe();
}

function dessinerValeurEquipe() {
  const c = compteDessine || {};
  const equipe = c.equipe && typeof c.equipe === "object" ? c.equipe : null;
  $("#valeur-equipe").textContent = !equipe
    ? t("Vous êtes seul sur ce compte")
    : equipe.admin !== true
      ? t("Vous faites partie d'une équipe")
      : webhooksEnAttente > 0
        ? t("Webhooks à approuver : {n}", { n: webhooksEnAttente })
        : t("Vous administrez cette équipe");
}

async function dessinerJournalEquipe() {
  const liste = $("#journal-equipe");
  let j;
  try {
    j = await invoquer("compte_journal_equipe");
  } catch (_) {
    liste.textContent = "";
    return;
  }
  liste.textContent = "";
  const changements = Array.isArray(j && j.changements) ? [...j.changements].reverse() : [];
  if (!changements.length) liste.append(element("li", "vide", t("Aucun changement pour l'instant.")));
  for (const ch of changements) {
    liste.append(element("li", "",
      `${dateFr(ch.date)} · ${ch.auteur} : ${ch.cible}, ${nomRegion(ch.ancienne)} → ${nomRegion(ch.nouvelle)}` +
        (ch.verrouillee ? t(" (imposée)") : "")));
  }
}

const PASTILLES_DEMANDE = {
  en_attente: ["attente", t("En attente")],
  approuve: ["ok", t("Approuvé")],
  refuse: ["refus", t("Refusé")],
};

function ligneJournalWebhook(e) {
  const auteur = e.auteur ? e.auteur : t("Compte supprimé");
  const v = { date: dateFr(e.date), membre: e.membre, adresse: e.adresse, auteur };
  switch (e.action) {
    case "demande": return t("{date} · {membre} a demandé : {adresse}", v);
    case "annule": return t("{date} · {membre} a retiré ou changé cette adresse : {adresse}", v);
    case "approuve": return t("{date} · {auteur} a approuvé le webhook de {membre} : {adresse}", v);
    case "refuse": return t("{date} · {auteur} a refusé le webhook de {membre} : {adresse}", v);
    case "retire": return t("{date} · {auteur} a retiré l'approbation du webhook de {membre} : {adresse}", v);
    default: return `${v.date} · ${auteur} : ${e.action}, ${e.membre}, ${e.adresse}`;
  }
}

function dessinerListeWebhooks(w) {
  const liste = $("#webhooks-equipe");
  const journal = $("#journal-webhooks");
  const demandes = Array.isArray(w && w.webhooks) ? w.webhooks : [];
  webhooksEnAttente = demandes.filter((d) => d.etat === "en_attente").length;
  dessinerValeurEquipe();
  liste.textContent = "";
  if (!demandes.length) {
    liste.append(element("li", "vide", t("Aucune demande pour l'instant. Quand un membre règle un webhook dans son appli, sa demande apparaît ici.")));
  }
  for (const d of demandes) {
    const etatDemande = d.etat in PASTILLES_DEMANDE ? d.etat : "en_attente";
    const li = element("li", "demande-webhook");
    li.dataset.compte = String(d.compte);
    const tete = element("p");
    const pill = element("span", "pastille", PASTILLES_DEMANDE[etatDemande][1]);
    pill.dataset.etat = PASTILLES_DEMANDE[etatDemande][0];
    tete.append(element("strong", "", d.nom), " ", pill);
    const adresse = element("code", "adresse", d.adresse);
    const quand =
      etatDemande === "en_attente" || !d.decision
        ? t("Demandé le {date}", { date: dateFr(d.demande) })
        : etatDemande === "approuve"
          ? t("Approuvé le {date}", { date: dateFr(d.decision) })
          : t("Refusé le {date}", { date: dateFr(d.decision) });
    li.append(tete, adresse, element("p", "note", quand));
    const actions = element("p", "actions");
    const decision = (texteBouton, classe, approuver) => {
      const b = element("button", classe, texteBouton);
      b.type = "button";
      b.addEventListener("click", () => deciderWebhook(b, d, approuver));
      actions.append(b);
    };
    if (etatDemande === "approuve") decision(t("Retirer l'approbation"), "discret lien-rouge", false);
    else {
      decision(t("Approuver"), "principal", true);
      if (etatDemande === "en_attente") decision(t("Refuser"), "discret", false);
    }
    li.append(actions);
    liste.append(li);
  }
  journal.textContent = "";
  const entrees = Array.isArray(w && w.journal) ? [...w.journal].reverse() : [];
  if (!entrees.length) journal.append(element("li", "vide", t("Aucune décision pour l'instant.")));
  for (const e of entrees) journal.append(element("li", "", ligneJournalWebhook(e)));
}

async function dessinerWebhooksEquipe() {
  let w;
  try {
    w = await invoquer("compte_webhooks_equipe");
  } catch (e) {
    const liste = $("#webhooks-equipe");
    liste.textContent = "";
    liste.append(element("li", "erreur", texteErreur(e)));
    return;
  }
  dessinerListeWebhooks(w);
}

async function deciderWebhook(bouton, d, approuver) {
  bouton.disabled = true;
  try {
    const w = await invoquer("compte_decider_webhook", { compte: d.compte, adresse: d.adresse, approuver });
    dessinerListeWebhooks(w);
    direCompte(approuver
      ? t("Approuvé : les notes de cette personne partiront vers cette adresse.")
      : t("C'est noté : rien ne partira vers cette adresse."));
  } catch (e) {
    direCompte(texteErreur(e), true);
    await dessinerWebhooksEquipe(); // the member may have changed the address meanwhile
  }
}

async function rafraichirCompte() {
  try {
    dessinerCompte(await invoquer("compte_etat"));
  } catch (_) {
    // the step keeps its previous drawing
  }
}

const REPONSE_RELAIS = new Set(["compte_region", "compte_fournisseur", "compte_creer_equipe", "compte_region_equipe"]);

async function actionCompte(bouton, commande, args, reussite) {
  bouton.disabled = true;
  direCompte("");
  let ok = false;
  try {
    const r = await invoquer(commande, args);
    if (r && typeof r === "object" && "cle" in r) dessinerCompte(r);
    else if (REPONSE_RELAIS.has(commande)) dessinerCompte({ cle: true, compte: r });
    if (reussite) direCompte(typeof reussite === "function" ? reussite() : reussite);
    ok = true;
  } catch (e) {
    direCompte(texteErreur(e), true);
    // A refused card: the choice shown goes back to the stored one.
    if (bouton.name && compteDessine) {
      const stocke = bouton.name === "region" ? compteDessine.region : compteDessine.fournisseur ?? "google";
      for (const radio of $$(`input[name="${bouton.name}"]`)) radio.checked = radio.value === stocke;
    }
  }
  bouton.disabled = false;
  // Cards stay disabled while the region is locked.
  if (bouton.name && compteDessine) bouton.disabled = compteDessine.region_verrouillee === true;
  return ok;
}

function dessinerTempsGagne() {
  const temps = typeof etat.temps_gagne === "string" ? etat.temps_gagne : "";
  $("#temps-gagne").hidden = temps === "" || temps === "0 min";
  $("#temps-gagne-texte").textContent = t("Temps gagné ce mois-ci : environ {temps}", { temps });
}

function desarmerSuppression() {
  const lien = $("#supprimer-compte");
  delete lien.dataset.arme;
  lien.textContent = t("Supprimer mon compte");
  $("#supprimer-annuler").hidden = true;
}

function lierCompte() {
  $("#enregistrer-cle").addEventListener("click", async (ev) => {
    const champ = $("#cle-compte");
    await actionCompte(ev.currentTarget, "compte_enregistrer_cle", { cle: champ.value }, t("Clé enregistrée."));
    champ.value = "";
  });
  $("#actualiser-compte").addEventListener("click", (ev) => actionCompte(ev.currentTarget, "compte_etat", {}, null));
  for (const radio of $$('input[name="region"]')) {
    radio.addEventListener("change", () =>
      actionCompte(radio, "compte_region", { region: radio.value }, () =>
        t("Vos textes sont maintenant traités : {region}.", { region: nomRegion(radio.value) })));
  }
  for (const radio of $$('input[name="fournisseur"]')) {
    radio.addEventListener("change", () => {
      const nom = radio.closest(".carte-choix").querySelector(".titre-choix").textContent;
      actionCompte(radio, "compte_fournisseur", { fournisseur: radio.value }, () =>
        t("Vos textes passent maintenant par {nom}.", { nom }));
    });
  }
  $("#creer-equipe").addEventListener("click", async (ev) => {
    if (await actionCompte(ev.currentTarget, "compte_creer_equipe", { nom: $("#equipe-nom").value },
      t("Équipe créée. Ajoutez un siège par personne."))) await rafraichirCompte();
  });
  $("#ajouter-membre").addEventListener("click", async (ev) => {
    const bouton = ev.currentTarget;
    const champ = $("#membre-nom");
    const nom = champ.value.trim();
    bouton.disabled = true;
    try {
      const cle = await invoquer("compte_ajouter_membre", { nom });
      const alerte = $("#cle-membre");
      alerte.textContent = t("Clé de compte de {nom} : {cle} — transmettez-la-lui. Elle ne sera plus affichée.", { nom, cle });
      alerte.hidden = false;
      champ.value = "";
    } catch (e) {
      direCompte(texteErreur(e), true);
    }
    bouton.disabled = false;
  });
  $("#appliquer-region-equipe").addEventListener("click", async (ev) => {
    const bouton = ev.currentTarget;
    const verrouiller = $("#equipe-verrou").checked;
    const region = $("#equipe-region").value;
    if (!$("#champ-equipe-fournisseur").hidden) {
      bouton.disabled = true;
      try {
        await invoquer("compte_fournisseur_equipe", { fournisseur: $("#equipe-fournisseur").value, verrouiller });
      } catch (e) {
        direCompte(texteErreur(e), true);
        bouton.disabled = false;
        return;
      }
    }
    const nom = nomRegion(region);
    const ok = await actionCompte(bouton, "compte_region_equipe", { region, verrouiller }, verrouiller
      ? t("Région de l'équipe : {region}, imposée à tous les membres.", { region: nom })
      : t("Région de l'équipe : {region}.", { region: nom }));
    if (ok) await rafraichirCompte();
  });
  $("#retirer-cle").addEventListener("click", async () => {
    try {
      await invoquer("compte_retirer_cle");
    } catch (_) {
      return;
    }
    direCompte(t("Clé retirée de cet ordinateur. Votre compte lui-même n'a pas changé."));
    await rafraichirCompte();
  });
  const lien = $("#supprimer-compte");
  lien.addEventListener("click", async () => {
    if (lien.dataset.arme !== "1") {
      lien.dataset.arme = "1";
      lien.textContent = t("Oui, supprimer mon compte pour de bon");
      $("#supprimer-annuler").hidden = false;
      direCompte(t("Supprimer le compte efface ses données, ses réglages d'équipe et ses sièges. C'est définitif."), true, true);
      return;
    }
    lien.disabled = true;
    direCompte("");
    try {
      await invoquer("compte_supprimer");
      desarmerSuppression();
      dessinerCompte({ cle: false, compte: null, erreur: null });
      direCompte(t("Compte supprimé. Vos données de compte sont effacées."), false, true);
    } catch (e) {
      desarmerSuppression();
      direCompte(texteErreur(e), true, true);
    }
    lien.disabled = false;
  });
  $("#supprimer-annuler").addEventListener("click", () => {
    desarmerSuppression();
    direCompte("");
  });
}

// --- notes ------------------------------------------------------------------------

const DELAI_RECHERCHE = 200;
let minuterieRecherche = null;

function direNotes(texte) {
  const msg = $("#message-notes");
  msg.textContent = texte;
  msg.hidden = texte === "";
}

async function actionNote(commande, args, reussite) {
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
    if (await actionNote("note_supprimer", { id: n.id })) await rafraichirNotes();
  });
  carte.append(actions);
  return carte;
}

async function rafraichirNotes() {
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

// --- webhook ------------------------------------------------------------------------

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

async function demanderEtatWebhook(relire) {
  try {
    dessinerEtatWebhook(await invoquer("webhook_etat", { relire }));
  } catch (_) {
    // the previous state stays drawn
  }
}

function afficherWebhook() {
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

function relireWebhook() {
  if (adresseWebhook().trim() !== "") demanderEtatWebhook(true);
}

// --- history ------------------------------------------------------------------------

async function rafraichirHistorique() {
  await afficherWebhook();
  let entrees;
  try {
    entrees = await invoquer("historique_lister");
  } catch (_) {
    entrees = [];
  }
  if (!Array.isArray(entrees)) entrees = [];
  const garder = etat.garder_historique === true;
  $("#garder-historique").checked = garder;
  const jours = $("#historique-jours");
  if (document.activeElement !== jours) jours.value = String(typeof etat.historique_jours === "number" ? etat.historique_jours : 30);
  $("#ligne-historique-jours").hidden = !garder;
  $("#valeur-historique").textContent = !garder
    ? t("Non gardées")
    : entrees.length
      ? String(entrees.length)
      : t("Aucune pour l'instant");
  const liste = $("#historique-liste");
  liste.textContent = "";
  entrees.forEach((e, indice) => {
    const carte = element("article", "carte-note");
    carte.append(element("p", "note", dateCourte(e.quand)), element("p", "extrait", e.texte ?? ""));
    const b = element("button", "", t("Copier le texte"));
    b.type = "button";
    b.addEventListener("click", () =>
      actionNote("historique_copier", { indice }, t("Texte copié : collez-le où vous voulez.")));
    carte.append(b);
    liste.append(carte);
  });
  const vider = $("#historique-vider");
  vider.hidden = entrees.length === 0;
  delete vider.dataset.arme;
  vider.textContent = t("Effacer l'historique");
}

function lierNotes() {
  $("#notes-recherche").addEventListener("input", () => {
    clearTimeout(minuterieRecherche);
    minuterieRecherche = setTimeout(rafraichirNotes, DELAI_RECHERCHE);
  });
  $("#notes-fichier").addEventListener("click", () => invoquer("transcrire_fichier").catch(() => {}));
  $("#notes-dossier").addEventListener("click", () => actionNote("note_ouvrir", { id: "", quoi: "dossier" }));
  $("#notes-changer").addEventListener("click", () => invoquer("choisir_dossier_notes").catch(() => {}));
  const champ = $("#webhook-adresse");
  champ.addEventListener("change", enregistrerWebhook);
  $("#webhook-dictees").addEventListener("change", enregistrerWebhook);
  $("#bloc-webhook").addEventListener("toggle", (ev) => {
    if (ev.currentTarget.open) relireWebhook();
  });
  $("#garder-historique").addEventListener("change", async (ev) => {
    await invoquer("changer_garder_historique", { actif: ev.target.checked }).catch(() => {});
    await rafraichirEtat();
    await rafraichirHistorique();
  });
  $("#historique-jours").addEventListener("change", async (ev) => {
    await invoquer("changer_historique_jours", { jours: Number(ev.target.value) }).catch(() => {});
    await rafraichirEtat();
    await rafraichirHistorique();
  });
  const vider = $("#historique-vider");
  vider.addEventListener("click", async () => {
    if (vider.dataset.arme !== "1") {
      vider.dataset.arme = "1";
      vider.textContent = t("Effacer toutes les dictées gardées ?");
      return;
    }
    await invoquer("historique_vider").catch(() => {});
    await rafraichirHistorique();
  });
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

// --- polling of the native state -------------------------------------------------

async function rafraichirEtat() {
  let general;
  try {
    general = await invoquer("etat_general");
  } catch (_) {
    return;
  }
  let acces;
  try {
    acces = await invoquer("etat_acces");
  } catch (_) {
    acces = {};
  }
  etat = general && typeof general === "object" ? general : {};
  etat.acces = acces && typeof acces === "object" ? acces : {};
  if (etat.montrer_avis === true) ouvrirAvis(etat.temps_gagne);
  dessinerTempsGagne();
  dessinerDroits();
  afficherRaccourcis();
}

// Requests of the native side wait for settings mode, then are served once.
function servirDemandes() {
  if (mode !== "reglages") return;
  if (demandeAutorisations) {
    demandeAutorisations = false;
    aller(indexEtape("autorisations"), 1);
  }
  if (demandeMicros) {
    demandeMicros = false;
    aller(indexEtape("raccourci"), 1);
    const bloc = $("#bloc-micros");
    bloc.open = true;
    bloc.scrollIntoView({ block: "start" });
  }
}

// --- permissions --------------------------------------------------------------

const texteMoteur = $("#droit-moteur .texte-moteur").textContent;

function dessinerDroits() {
  const carteMicro = $("#droit-micro");
  const microOk = etat.micro === "autorise";
  carteMicro.classList.toggle("ok", microOk);
  pastille(
    $(".pastille", carteMicro),
    microOk ? "ok" : "attente",
    microOk ? t("Autorisé") : etat.micro === "refuse" ? t("Refusé") : t("À autoriser"),
  );

  dessinerAcces();

  const carteMoteur = $("#droit-moteur");
  const modele = etat.modele && typeof etat.modele === "object" ? etat.modele : {};
  const total = Number(modele.total) || 0;
  const p = total ? Math.round((Number(modele.fait) / total) * 100) : 0;
  const pret = etat.transcription === true;
  carteMoteur.classList.toggle("ok", pret);
  $(".jauge", carteMoteur).hidden = pret;
  const pill = $(".pastille", carteMoteur);
  if (pret) pastille(pill, "ok", t("Autorisé"));
  else if (modele.erreur) pastille(pill, "attente", t("Erreur"));
  else if (total && p < 100) pastille(pill, "attente", p + " %");
  else pastille(pill, "attente", t("Chargement…"));
  $("#jauge-moteur").style.width = p + "%";
  $(".texte-moteur", carteMoteur).textContent =
    !pret && modele.erreur
      ? t("Le téléchargement a échoué : {e}. Vérifiez votre connexion, puis relancez Quillora.", {
          e: texteErreur(modele.erreur),
        })
      : texteMoteur;
}

function dessinerAcces() {
  const A = etat.acces || {};
  const accorde = etat.accessibilite === true;
  const sans = !accorde && A.sans_accessibilite === true;
  const pressePapier = A.envoyer_touches !== true;
  const carte = $("#droit-accessibilite");
  carte.classList.toggle("ok", accorde);
  const pill = $(".pastille", carte);
  if (accorde) pastille(pill, "ok", t("Autorisé"));
  else if (sans) pastille(pill, "info", pressePapier ? t("Mode presse-papier") : t("Écran non lu"));
  else pastille(pill, "attente", t("Au choix"));
  $(".sans-elle", carte).hidden = accorde;
  $("#sans-accessibilite").hidden = accorde || sans;
  $("#acces-suite").hidden = !sans;

  const sansSelection = A.lire_ecran !== true && pressePapier;
  for (const ligne of $$("[data-sans-selection]")) {
    ligne.hidden = !sansSelection;
    ligne.textContent = sansSelection ? t("Demande l'accessibilité (écran « Autorisations »).") : "";
  }

  const alerte = $("#essai-sans-acces");
  alerte.hidden = !pressePapier;
  alerte.textContent = pressePapier
    ? t("Mode presse-papier : après le son de fin, collez dans le cadre avec {touche}.", {
        touche: A.touche_coller || "Ctrl+V",
      })
    : "";

  if (A.montrer_autorisations === true) demandeAutorisations = true;
  servirDemandes();
  enregistrerChoixSansAcces();
}

// Leaving the permissions step of the assistant without granting is the
// choice to go on without: recorded once, so the next start does not ask.
function enregistrerChoixSansAcces() {
  if (mode !== "assistant" || choixSansEnvoye) return;
  if (courante <= indexEtape("autorisations")) return;
  const A = etat.acces || {};
  if (etat.accessibilite === true || A.sans_accessibilite === true) return;
  if (!("accessibilite" in etat)) return; // nothing known yet
  choixSansEnvoye = true;
  invoquer("choisir_sans_accessibilite", { sans: true }).catch(() => {});
}

function lierDroits() {
  $('[data-demander="micro"]').addEventListener("click", async () => {
    try {
      if (etat.micro === "refuse") await invoquer("ouvrir_reglages_systeme", { panneau: "Privacy_Microphone" });
      else await invoquer("demander_droit", { quoi: "micro" });
    } catch (_) {
      // the next poll draws whatever the system decided
    }
    await rafraichirEtat();
  });
  $('[data-demander="accessibilite"]').addEventListener("click", async () => {
    choixSansEnvoye = false;
    await Promise.all([
      invoquer("demander_droit", { quoi: "accessibilite" }).catch(() => {}),
      invoquer("choisir_sans_accessibilite", { sans: false }).catch(() => {}),
    ]);
    await rafraichirEtat();
  });
  $("#sans-accessibilite").addEventListener("click", async () => {
    try {
      await invoquer("choisir_sans_accessibilite", { sans: true });
    } catch (_) {
      // shown as it stands by the next poll
    }
    await rafraichirEtat();
  });
}

// --- shortcuts ------------------------------------------------------------------

const CLE_RACCOURCI = {
  dicter: "raccourci",
  brut: "raccourci_brut",
  lire: "raccourci_lire",
  retoucher: "raccourci_retoucher",
  noter: "raccourci_note",
  pause: "raccourci_pause",
  recoller: "raccourci_recoller",
};

const SYMBOLES = { Control: "⌃", Alt: "⌥", Shift: "⇧", Super: "Super" };

const NOMS_LANGUES_DICTEE = {
  fr: t("Français"),
  en: t("Anglais"),
  de: t("Allemand"),
  es: t("Espagnol"),
  it: t("Italien"),
  nl: t("Néerlandais"),
  pt: t("Portugais"),
  auto: t("Détectée automatiquement"),
};

function symbole(partie) {
  if (partie === "Space") return t("Espace");
  return SYMBOLES[partie] ?? partie;
}

function joli(raccourci) {
  return raccourci ? raccourci.split("+").map(symbole) : [];
}

function dessinerTouches(conteneur, parties) {
  conteneur.textContent = "";
  parties.forEach((partie, i) => {
    if (i > 0) conteneur.append(element("span", "plus", "+"));
    conteneur.append(element("kbd", "touche", partie));
  });
}

const estToucheF = (partie) => /^F[0-9]+$/.test(partie);

function afficherRaccourcis() {
  for (const zone of $$(".touches-zone")) {
    const quoi = zone.dataset.zone;
    if (quoi === capture) continue;
    zone.classList.remove("ecoute");
    const valeur = typeof etat[CLE_RACCOURCI[quoi]] === "string" ? etat[CLE_RACCOURCI[quoi]] : "";
    if (valeursDessinees.get(quoi) === valeur) continue;
    dessinerTouches($(".touches", zone), joli(valeur));
    valeursDessinees.set(quoi, valeur);
  }
  for (const el of $$(".raccourci-texte")) el.textContent = joli(etat.raccourci).join(" ");
  for (const el of $$(".raccourci-note")) el.textContent = joli(etat.raccourci_note).join(" ");

  $("#aide-touches-f").hidden = !Object.values(CLE_RACCOURCI).some((cle) => {
    const parties = typeof etat[cle] === "string" && etat[cle] ? etat[cle].split("+") : [];
    return parties.length > 0 && estToucheF(parties[parties.length - 1]);
  });

  const vitesse = typeof etat.vitesse_lecture === "number" ? etat.vitesse_lecture : 1;
  let proche = null;
  let ecart = Infinity;
  for (const b of $$("#vitesse-lecture [data-vitesse]")) {
    const d = Math.abs(Number(b.dataset.vitesse) - vitesse);
    if (d < ecart) {
      ecart = d;
      proche = b;
    }
  }
  for (const b of $$("#vitesse-lecture [data-vitesse]")) b.classList.toggle("actif", b === proche);

  const langue = $("#langue-dictee");
  remplirChoix(
    langue,
    Array.isArray(etat.langues_dictee) ? etat.langues_dictee : ["fr"],
    (code) => NOMS_LANGUES_DICTEE[code],
  );
  if (document.activeElement !== langue) langue.value = etat.langue || "fr";

  $("#entree-apres-brut").checked = etat.entree_apres_brut === true;
  $("#baisser-son").checked = etat.baisser_son === true;
  $("#texte-en-direct").checked = etat.texte_en_direct === true;
  $("#lancement-auto").checked = etat.lancement_auto === true;
  $("#annuler-avec-echap").checked = etat.annuler_avec_echap !== false;

  dessinerConsignes();
  dessinerMicros(etat.micros_preferes);
}

function commencerCapture(quoi) {
  const precedente = capture;
  capture = quoi;
  if (precedente && precedente !== quoi) valeursDessinees.delete(precedente);
  const zone = $(`.touches-zone[data-zone="${quoi}"]`);
  zone.classList.add("ecoute");
  valeursDessinees.delete(quoi);
  const touches = $(".touches", zone);
  touches.textContent = "";
  touches.append(element("kbd", "touche attente", t("Tapez votre combinaison…")));
  const msg = $("#message-raccourci");
  msg.classList.remove("erreur");
  msg.textContent = t("Échap pour annuler.");
  afficherRaccourcis();
}

async function appliquerRaccourci(quoi, raccourci) {
  const msg = $("#message-raccourci");
  try {
    await invoquer("changer_raccourci", { quoi, raccourci });
    msg.classList.remove("erreur");
    msg.textContent = t("Raccourci enregistré.");
  } catch (e) {
    msg.classList.add("erreur");
    msg.textContent = texteErreur(e);
  }
  if (capture === quoi) capture = null;
  valeursDessinees.delete(quoi);
  afficherRaccourcis();
  await rafraichirEtat();
}

// Taken before anything else sees the key, the assistant's Enter included.
async function surToucheCapture(ev) {
  if (capture === null) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  const quoi = capture;
  if (ev.key === "Escape") {
    capture = null;
    $("#message-raccourci").textContent = "";
    valeursDessinees.delete(quoi);
    afficherRaccourcis();
    return;
  }
  const tenues = [];
  if (ev.ctrlKey) tenues.push(SYMBOLES.Control);
  if (ev.altKey) tenues.push(SYMBOLES.Alt);
  if (ev.shiftKey) tenues.push(SYMBOLES.Shift);
  if (ev.metaKey) tenues.push(SYMBOLES.Super);
  if (tenues.length) dessinerTouches($(`.touches-zone[data-zone="${quoi}"] .touches`), tenues);
  let propose;
  try {
    propose = await invoquer("proposer_raccourci", {
      ctrl: ev.ctrlKey,
      alt: ev.altKey,
      shift: ev.shiftKey,
      meta: ev.metaKey,
      code: ev.code,
    });
  } catch (_) {
    return;
  }
  if (typeof propose === "string" && capture === quoi) await appliquerRaccourci(quoi, propose);
}

function lierRaccourcis() {
  window.addEventListener("keydown", surToucheCapture, true);
  for (const b of $$("[data-changer]")) b.addEventListener("click", () => commencerCapture(b.dataset.changer));
  for (const b of $$(".puce-choix[data-raccourci]")) {
    b.addEventListener("click", () => appliquerRaccourci("dicter", b.dataset.raccourci));
  }
  $("#langue-dictee").addEventListener("change", async (ev) => {
    await invoquer("changer_langue", { langue: ev.target.value }).catch(() => {});
    await rafraichirEtat();
  });
  for (const b of $$("#vitesse-lecture [data-vitesse]")) {
    b.addEventListener("click", async () => {
      await invoquer("changer_vitesse_lecture", { vitesse: Number(b.dataset.vitesse) }).catch(() => {});
      await rafraichirEtat();
    });
  }
  const interrupteurs = {
    "#entree-apres-brut": "changer_entree_apres_brut",
    "#annuler-avec-echap": "changer_annuler_avec_echap",
    "#texte-en-direct": "changer_texte_en_direct",
    "#baisser-son": "changer_baisser_son",
  };
  for (const [sel, commande] of Object.entries(interrupteurs)) {
    const el = $(sel);
    el.addEventListener("change", async () => {
      try {
        el.checked = (await invoquer(commande, { actif: el.checked })) === true;
      } catch (_) {
        // the next poll draws the stored value
      }
    });
  }
  const lancement = $("#lancement-auto");
  lancement.addEventListener("change", async () => {
    const msg = $("#message-lancement");
    const avant = !lancement.checked;
    msg.textContent = "";
    try {
      lancement.checked = (await invoquer("changer_lancement_auto", { actif: lancement.checked })) === true;
    } catch (_) {
      lancement.checked = avant;
      msg.textContent = t(
        "Le système n'a pas accepté ce réglage. Vous pouvez le changer dans ses réglages, à la rubrique des applications ouvertes au démarrage.",
      );
    }
  });
}

// --- microphones ----------------------------------------------------------------

async function gesteMicro(geste, nom) {
  let m;
  try {
    m = await invoquer("changer_micros", { geste, nom });
  } catch (_) {
    return;
  }
  etat.micros_preferes = m;
  dessinerMicros(m);
}

function boutonGeste(texte, geste, nom, libelle) {
  const b = element("button", "geste", texte);
  b.type = "button";
  b.dataset.geste = geste;
  b.dataset.nom = nom;
  b.setAttribute("aria-label", libelle);
  return b;
}

function dessinerMicros(m) {
  if (!m || typeof m !== "object") return;
  if (m.montrer === true) demandeMicros = true;
  servirDemandes();
  const cle = JSON.stringify({ ...m, montrer: false });
  if (cle === microsDessines) return;
  microsDessines = cle;

  const liste = $("#liste-micros");
  const actif = document.activeElement;
  const focus =
    actif && liste.contains(actif) && actif.dataset.geste ? { geste: actif.dataset.geste, nom: actif.dataset.nom } : null;

  $("#valeur-micros").textContent = !m.pris
    ? t("Aucun micro trouvé")
    : m.pris_par_systeme
      ? t("Celui du système : {nom}", { nom: m.pris })
      : m.pris;

  const preferes = Array.isArray(m.preferes) ? m.preferes : [];
  liste.textContent = "";
  preferes.forEach((p, i) => {
    const li = element("li", p.branche ? "micro" : "micro debranche");
    li.append(element("span", "numero", String(i + 1)));
    li.append(element("span", "nom-micro", p.nom + (p.branche && p.bluetooth ? t(" (Bluetooth, son moins net)") : "")));
    if (p.pris) {
      const pill = element("span", "pastille", t("Utilisé maintenant"));
      pill.dataset.etat = "ok";
      li.append(pill);
    } else if (!p.branche) {
      li.append(element("span", "statut", t("Débranché")));
    }
    const monter = boutonGeste("↑", "monter", p.nom, t("Monter {nom}", { nom: p.nom }));
    monter.disabled = i === 0;
    const descendre = boutonGeste("↓", "descendre", p.nom, t("Descendre {nom}", { nom: p.nom }));
    descendre.disabled = i === preferes.length - 1;
    const retirer = boutonGeste(t("Retirer"), "retirer", p.nom, t("Retirer {nom} de la liste", { nom: p.nom }));
    li.append(monter, descendre, retirer);
    liste.append(li);
  });

  const vide = $("#micros-vide");
  vide.hidden = preferes.length > 0;
  vide.textContent = preferes.length
    ? ""
    : t("Aucun micro préféré pour l'instant. Ajoutez votre casque : il passera devant dès qu'il sera branché, sans rien toucher.");

  $("#micro-sinon-texte").textContent = !m.systeme
    ? t("Aucun micro trouvé sur cet ordinateur.")
    : preferes.length === 0
      ? t("En attendant : celui du système ({nom}).", { nom: m.systeme })
      : t("Si aucun n'est branché : celui du système ({nom}).", { nom: m.systeme });
  $("#micro-sinon-pris").hidden = !(m.pris && m.pris_par_systeme);

  const ajout = $("#micro-ajout");
  const aAjouter = Array.isArray(m.a_ajouter) ? m.a_ajouter : [];
  while (ajout.options.length > 1) ajout.remove(1);
  for (const d of aAjouter) {
    const o = element("option", "", d.nom + (d.bluetooth ? t(" (Bluetooth, son moins net)") : ""));
    o.value = d.nom;
    ajout.append(o);
  }
  ajout.value = "";
  ajout.hidden = aAjouter.length === 0;
  $("#micros-tous-ajoutes").hidden = !(aAjouter.length === 0 && preferes.length > 0);

  if (focus) {
    const boutons = $$("button[data-geste]", liste);
    const trouver = (geste) => boutons.find((b) => b.dataset.nom === focus.nom && b.dataset.geste === geste && !b.disabled);
    const oppose = { monter: "descendre", descendre: "monter" }[focus.geste];
    const cible = trouver(focus.geste) || (oppose && trouver(oppose)) || boutons.find((b) => !b.disabled);
    if (cible) cible.focus();
  }
}

function lierMicros() {
  $("#liste-micros").addEventListener("click", (ev) => {
    const b = ev.target.closest("button[data-geste]");
    if (!b || b.disabled) return;
    if (b.dataset.geste === "retirer" && b.dataset.arme !== "1") {
      b.dataset.arme = "1";
      b.classList.add("erreur");
      b.textContent = t("Retirer ?");
      return;
    }
    gesteMicro(b.dataset.geste, b.dataset.nom);
  });
  const ajout = $("#micro-ajout");
  ajout.addEventListener("change", () => {
    if (ajout.value) gesteMicro("ajouter", ajout.value);
  });
}

// --- trial ---------------------------------------------------------------------

function lierEssai() {
  const zone = $("#zone-essai");
  zone.addEventListener("input", () => {
    if (zone.value.trim().length > MIN_CARACTERES_ESSAI) $("#reussite").hidden = false;
  });
}

// --- feedback dialog -------------------------------------------------------------

function ouvrirAvis(temps) {
  $("#avis-temps").textContent = temps ? temps : "1 h";
  $("#fenetre-avis").hidden = false;
}

function fermerAvis() {
  $("#fenetre-avis").hidden = true;
}

function choisirNote(n) {
  noteAvis = n;
  for (const b of $$(".etoiles [data-note]")) {
    const choisie = Number(b.dataset.note) <= n;
    b.classList.toggle("choisie", choisie);
    b.setAttribute("aria-checked", String(Number(b.dataset.note) === n));
  }
  $("#avis-suite").hidden = false;
  $("#avis-publication").hidden = n < 4;
  $("#avis-question").textContent =
    n >= 4 ? t("Une phrase pour les autres ?") : t("Qu'est-ce qui manque ? Votre réponse vient directement à nous.");
}

async function envoyerAvis() {
  const bouton = $("#avis-envoyer");
  const msg = $("#avis-message");
  bouton.disabled = true;
  try {
    await invoquer("avis_envoyer", {
      note: noteAvis,
      texte: $("#avis-texte").value,
      publier: noteAvis >= 4 && $("#avis-publier").checked,
      signature: $("#avis-signature").value,
    });
    msg.textContent = t("Merci !");
    setTimeout(fermerAvis, DELAI_FERMETURE_AVIS);
  } catch (e) {
    msg.textContent = texteErreur(e);
  }
  bouton.disabled = false;
}

function lierAvis() {
  for (const b of $$(".etoiles [data-note]")) b.addEventListener("click", () => choisirNote(Number(b.dataset.note)));
  $("#avis-envoyer").addEventListener("click", envoyerAvis);
  $("#avis-plus-tard").addEventListener("click", fermerAvis);
}

// --- start-up --------------------------------------------------------------------

// The general state is polled while the window is shown; a hidden window polls
// nothing and catches up once when shown again.
function demarrerPolling() {
  setInterval(() => {
    if (!document.hidden) rafraichirEtat();
  }, PERIODE_ETAT);
  document.addEventListener("visibilitychange", () => {
    if (!document.hidden) rafraichirEtat();
  });
}

async function demarrer() {
  lierLangueInterface();
  invoquer("changer_langue_interface", { langue: i18n.langue }).catch(() => {});
  try {
    profil = normaliserProfil(await invoquer("lire_profil"));
    carnet = await invoquer("lister_profils");
  } catch (_) {
    return;
  }
  indexProfil = carnet.actif;
  dessinerProfils();
  lierProfils();
  await rafraichirEtat();
  if (etat.onboarding_termine !== true && etat.langue === "fr" && i18n.langue !== "fr") {
    await invoquer("changer_langue", { langue: i18n.langue.slice(0, 2) }).catch(() => {});
    await rafraichirEtat();
  }
  afficherRaccourcis();
  remplirProfil();
  if (etat.onboarding_termine === true) passerEnModeReglages();
  else aller(0, 1);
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
invoquer("styles_modeles")
  .then((modeles) => {
    stylesModeles = Array.isArray(modeles) ? modeles : [];
    if (profil) dessinerStyles();
  })
  .catch(() => {});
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

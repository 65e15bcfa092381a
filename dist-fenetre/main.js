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
  if (etape.id === "notes") rafraichirNotes();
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
    if (cible && (cible.closest?.("textarea") || cible.closest?.("button"))) return;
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

// Profile, account and notes steps draw themselves from these entry points.
function dessinerProfils() {}
function rafraichirNotes() {}
function rafraichirCompte() {}
function dessinerTempsGagne() {}
function dessinerConsignes() {}

async function surProfilsChanges(resume) {
  if (!resume || resume.actif === carnet.actif) return;
  await enregistrerMaintenant();
  carnet = resume;
  indexProfil = resume.actif;
  try {
    profil = normaliserProfil(await invoquer("lire_profil"));
  } catch (_) {
    return;
  }
  dessinerProfils();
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
  await rafraichirEtat();
  if (etat.onboarding_termine !== true && etat.langue === "fr" && i18n.langue !== "fr") {
    await invoquer("changer_langue", { langue: i18n.langue.slice(0, 2) }).catch(() => {});
    await rafraichirEtat();
  }
  afficherRaccourcis();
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
pont.listen("profils-changes", surProfilsChanges);
pont.listen("notes-changees", () => rafraichirNotes());
pont.listen("montrer-notes", () => {
  if (mode === "reglages") aller(indexEtape("notes"), 1);
  rafraichirNotes();
});
demarrer();

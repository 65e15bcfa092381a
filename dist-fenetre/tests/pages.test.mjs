// The settings page in a real browser engine, against a stub of the bridge and
// a fake clock, served under the application's content policy. A policy
// violation, a console error, an uncaught exception or a call to a command the
// stub does not know fails the test. Screenshots of each step go to
// $QUILLORA_CAPTURES (CTest names one in the build folder), else to a fresh
// temporary folder; never into the source tree.
import { after, before, describe, test as cas } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";
import { demarrerServeur } from "./serveur.mjs";
import { installerPont } from "./pont-factice.mjs";
import { installerCarnet } from "./carnet-factice.mjs";
import { DOSSIER_PAGES } from "./outils.mjs";

const CAPTURES = process.env.QUILLORA_CAPTURES
  ? path.resolve(process.env.QUILLORA_CAPTURES)
  : fs.mkdtempSync(path.join(os.tmpdir(), "quillora-captures-"));
if (!path.relative(DOSSIER_PAGES, CAPTURES).startsWith("..")) {
  throw new Error(`captures asked inside the page folder: ${CAPTURES}`);
}
fs.mkdirSync(CAPTURES, { recursive: true });
console.log(`screenshots in ${CAPTURES}`);

let navigateur;
let serveur;

before(async () => {
  serveur = await demarrerServeur({
    "/en-ligne.html": '<!doctype html><title>t</title><script>window.enLigne = 1;</script>',
  });
  navigateur = await chromium.launch({ executablePath: process.env.QUILLORA_CHROMIUM || "/usr/bin/chromium" });
});

after(async () => {
  await navigateur?.close();
  await serveur?.fermer();
});

// --- answers of the native side ---------------------------------------------------

function microsVides() {
  return { a_ajouter: [], montrer: false, preferes: [], pris: "Micro interne", pris_par_systeme: true, systeme: "Micro interne" };
}

function etatGeneral(extra = {}) {
  return {
    accessibilite: false,
    annuler_avec_echap: true,
    applications_exclues: [],
    baisser_son: false,
    entree_apres_brut: false,
    fournisseur: "aucun",
    garder_historique: true,
    historique_jours: 30,
    lancement_auto: false,
    langue: "fr",
    langues_dictee: ["fr", "en", "de", "es", "it", "nl", "pt", "auto"],
    lexique: [],
    micro: "autorise",
    micros_preferes: microsVides(),
    modele: { erreur: null, fait: 0, total: 0 },
    montrer_avis: false,
    onboarding_termine: false,
    raccourci: "Alt+Space",
    raccourci_brut: "Control+Alt+B",
    raccourci_lire: "Control+Alt+L",
    raccourci_note: "Control+Alt+N",
    raccourci_pause: "Control+Alt+P",
    raccourci_recoller: "Control+Alt+V",
    raccourci_retoucher: "Control+Alt+R",
    remplacements: "",
    systeme: "linux",
    temps_gagne: "2 h 10 min",
    texte_en_direct: false,
    transcription: true,
    vitesse_lecture: 1,
    webhook_adresse: "",
    webhook_dictees: false,
    ...extra,
  };
}

function etatAcces(extra = {}) {
  return { envoyer_touches: true, lire_ecran: true, montrer_autorisations: false, sans_accessibilite: false, touche_coller: "Ctrl+V", ...extra };
}

function reponsesDeBase({ general = {}, acces = {}, autres = {} } = {}) {
  return {
    changer_langue_interface: null,
    changer_langue: "fr",
    lire_profil: { prenom: "Camille" },
    lister_profils: { actif: 0, libelles: ["Travail"] },
    etat_general: etatGeneral(general),
    etat_acces: etatAcces(acces),
    choisir_sans_accessibilite: true,
    demander_droit: null,
    ouvrir_reglages_systeme: null,
    terminer_onboarding: null,
    proposer_raccourci: null,
    changer_raccourci: null,
    styles_modeles: [
      { nom: "LinkedIn", sites: ["linkedin"], exemples: [], consignes: "" },
      { nom: "Instagram", sites: ["instagram"], exemples: [], consignes: "" },
      { nom: "Facebook", sites: ["facebook"], exemples: [], consignes: "" },
      { nom: "X", sites: ["x.com", "twitter"], exemples: [], consignes: "" },
    ],
    compte_etat: { cle: false, compte: null, erreur: null },
    notes_lister: { dossier: "/home/camille/Documents/Quillora", notes: [] },
    historique_lister: [],
    webhook_etat: { etat: "", equipe: false },
    ...autres,
  };
}

// --- opening the page ----------------------------------------------------------------

// Time moves only when a test runs the clock. Once installed, the clock runs
// on real time until it is paused: it starts a minute early, so that a
// loaded machine never passes the pause point before the pause is asked.
const DEPART = Date.parse("2026-03-02T09:00:00Z");
async function figerHorloge(page) {
  await page.clock.install({ time: DEPART - 60_000 });
  await page.clock.pauseAt(DEPART);
}

// Reduced motion by default: no entrance animation to wait for, and the page
// is seen honouring the setting.
async function ouvrir(t, { reponses = reponsesDeBase(), stockage = {}, locale = "fr-FR", schema = "light", mouvement = "reduce", carnet = null } = {}) {
  const contexte = await navigateur.newContext({
    locale,
    colorScheme: schema,
    reducedMotion: mouvement,
    viewport: { width: 1280, height: 800 },
  });
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("console", (m) => {
    if (m.type() === "error") erreurs.push("console: " + m.text());
  });
  page.on("pageerror", (e) => erreurs.push("exception: " + e.message));
  await figerHorloge(page);
  await page.addInitScript(installerPont, { reponses, stockage });
  if (carnet) await page.addInitScript(installerCarnet, carnet);
  await page.goto(serveur.url + "/index.html");
  await page.waitForFunction(() => document.querySelector("#etapes button") !== null);
  let n = 0;
  const capture = (nom) => page.screenshot({ path: path.join(CAPTURES, `${t.name.replace(/[^\w]+/g, "-")}-${++n}-${nom}.png`) });
  t.after(async () => {
    await capture("fin");
    const bilan = await page.evaluate(() => ({ violations: window.__violations, inconnues: window.__pont.inconnues }));
    await contexte.close();
    assert.deepEqual(bilan.violations, [], "content policy violations");
    assert.deepEqual(bilan.inconnues, [], "commands the stub does not know");
    assert.deepEqual(erreurs, [], "errors in the page");
  });
  return { page, capture };
}

const appels = (page, nom) => page.evaluate((n) => window.__pont.appelsDe(n), nom);
const noms = (page) => page.evaluate(() => window.__pont.appels.map((a) => a.nom));
const texte = (page, sel) => page.locator(sel).innerText();
const etapeVisible = (page) => page.evaluate(() => document.querySelector("section.page.visible")?.dataset.etape);
const changerReponse = (page, nom, valeur) =>
  page.evaluate(([n, v]) => {
    window.__pont.reponses[n] = v;
  }, [nom, valeur]);
// The stub settles its answers in microtasks: once the page has run one more
// task, every chain started before has ended. The clock does not move.
const attendreCalme = (page) => page.evaluate(() => 0);
async function tic(page, ms = 1500) {
  await page.clock.runFor(ms);
  await attendreCalme(page);
}

// --- tests -----------------------------------------------------------------------------

// Each test has a browser context of its own (its page, its clock, its stub
// of the bridge) and waits mostly on the browser's answers: they run a few
// at a time, so that one test's waits are another's work.
const TESTS = [];
const test = (nom, corps) => TESTS.push([nom, corps]);

test("the harness itself sees an inline script blocked by the policy", async () => {
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();
  const consoles = [];
  page.on("console", (m) => consoles.push(m.type()));
  await page.addInitScript(installerPont, { reponses: {} });
  await page.goto(serveur.url + "/en-ligne.html");
  await page.waitForFunction(() => window.__violations.length > 0);
  assert.equal(await page.evaluate(() => window.enLigne), undefined);
  assert.match((await page.evaluate(() => window.__violations))[0], /^script-src-elem inline/);
  assert.ok(consoles.includes("error"));
  await contexte.close();
});

test("start-up and the assistant: rail, navigation, Enter, finishing", async (t) => {
  const { page, capture } = await ouvrir(t);
  // The style models are asked once, independently of the start-up sequence.
  assert.equal((await appels(page, "styles_modeles")).length, 1);
  assert.deepEqual((await noms(page)).filter((n) => n !== "styles_modeles").slice(0, 5), [
    "changer_langue_interface",
    "lire_profil",
    "lister_profils",
    "etat_general",
    "etat_acces",
  ]);
  assert.deepEqual(await appels(page, "changer_langue_interface"), [{ langue: "fr" }]);
  assert.deepEqual(await appels(page, "changer_langue"), [], "a French interface keeps the dictation language");
  assert.equal(await etapeVisible(page), "bienvenue");
  assert.equal(await texte(page, "#suivant"), "Commencer");
  assert.equal(await page.locator("#retour").evaluate((b) => getComputedStyle(b).visibility), "hidden");
  assert.equal(await texte(page, "#progression-texte"), "9 étapes restantes");
  const rail = page.locator("#etapes button");
  assert.equal(await rail.count(), 10);
  assert.deepEqual(await rail.evaluateAll((bs) => bs.map((b) => b.querySelector(".badge").textContent)),
    ["·", "1", "2", "3", "4", "5", "6", "7", "8", "9"]);
  assert.deepEqual(await rail.evaluateAll((bs) => bs.map((b) => b.disabled)), [false, ...Array(9).fill(true)]);
  await capture("bienvenue");

  // Forward through the buttons only: a later rail entry does nothing.
  await rail.nth(3).click({ force: true });
  assert.equal(await etapeVisible(page), "bienvenue");
  for (let i = 0; i < 3; i++) await page.click("#suivant");
  await attendreCalme(page);
  assert.equal(await etapeVisible(page), "vous");
  assert.equal(await texte(page, "#suivant"), "Continuer : Votre style");
  assert.equal(await texte(page, "#progression-texte"), "6 étapes restantes");
  assert.equal(await page.locator("#barre").evaluate((b) => b.style.width), "33%");
  assert.deepEqual(await rail.evaluateAll((bs) => bs.slice(0, 4).map((b) => b.className)),
    ["entree-rail faite", "entree-rail faite", "entree-rail faite", "entree-rail active"]);
  // Passing the permissions step without granting records the choice, once.
  assert.deepEqual(await appels(page, "choisir_sans_accessibilite"), [{ sans: true }]);
  await capture("vous");

  // Back by the rail, forward again by the button.
  await rail.nth(1).click();
  assert.equal(await etapeVisible(page), "autorisations");
  assert.ok(await page.locator('section[data-etape="autorisations"]').evaluate((s) => s.classList.contains("depuis-droite")));
  // "Autoriser" takes the choice back; leaving again records it again.
  await page.click('[data-demander="accessibilite"]');
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "demander_droit"), [{ quoi: "accessibilite" }]);
  assert.deepEqual(await appels(page, "choisir_sans_accessibilite"), [{ sans: true }, { sans: false }]);
  await page.click("#suivant");
  assert.equal(await etapeVisible(page), "raccourci");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "choisir_sans_accessibilite"), [{ sans: true }, { sans: false }, { sans: true }]);

  // Enter outside fields and buttons walks on; on a button it only presses it;
  // during a shortcut capture it is the captured key.
  await page.locator("h1").nth(2).click();
  await page.keyboard.press("Enter");
  assert.equal(await etapeVisible(page), "vous");
  await page.focus("#retour");
  await page.keyboard.press("Enter");
  assert.equal(await etapeVisible(page), "raccourci");
  await page.click('[data-changer="dicter"]');
  await page.locator("h1").nth(2).click();
  await page.keyboard.press("Enter");
  await attendreCalme(page);
  assert.equal(await etapeVisible(page), "raccourci");
  assert.equal((await appels(page, "proposer_raccourci")).at(-1).code, "Enter");
  await page.keyboard.press("Escape");

  // Optional steps offer "Passer"; the last one finishes the assistant.
  await page.click("#suivant");
  await page.click("#suivant");
  assert.equal(await etapeVisible(page), "style");
  assert.ok(await page.locator("#passer").isVisible());
  await page.click("#passer");
  assert.equal(await etapeVisible(page), "contacts");
  for (let i = 0; i < 4; i++) await page.click("#suivant");
  assert.equal(await etapeVisible(page), "essai");
  assert.equal(await texte(page, "#suivant"), "Terminer");
  assert.equal(await texte(page, "#progression-texte"), "Dernière étape");
  // A text area keeps Enter for a new line.
  await tic(page, 300);
  assert.equal(await page.evaluate(() => document.activeElement.id), "zone-essai");
  await page.keyboard.type("Bonjour");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Julien");
  assert.equal(await page.inputValue("#zone-essai"), "Bonjour\nJulien");
  assert.equal(await etapeVisible(page), "essai");
  await capture("essai");

  await page.click("#suivant");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "terminer_onboarding"), [{}]);
  assert.ok(await page.locator("body").evaluate((b) => b.classList.contains("mode-reglages")));
  assert.equal(await etapeVisible(page), "autorisations");
  assert.equal(await rail.count(), 9);
  assert.deepEqual(await rail.evaluateAll((bs) => bs.filter((b) => b.disabled).length), 0);
  assert.ok(!(await page.locator("#suivant").isVisible()));
  await capture("reglages");
});

test("settings mode at start-up, polling on the clock, one-shot requests", async (t) => {
  const reponses = reponsesDeBase({ general: { onboarding_termine: true } });
  const { page, capture } = await ouvrir(t, { reponses });
  assert.ok(await page.locator("body").evaluate((b) => b.classList.contains("mode-reglages")));
  assert.equal(await etapeVisible(page), "autorisations");
  const titres = await page.locator("#etapes button .titre-etape").allInnerTexts();
  assert.equal(titres.length, 9);
  assert.ok(!titres.includes("Bienvenue"));
  assert.ok(!(await page.locator("#etapes .badge").first().isVisible()));

  const sondages = async () => (await appels(page, "etat_general")).length;
  const depart = await sondages();
  await tic(page, 4500);
  assert.equal(await sondages(), depart + 3);
  assert.equal((await appels(page, "etat_acces")).length, depart + 3);

  // A hidden window polls nothing and catches up once when shown.
  await page.evaluate(() => window.__pont.cacher(true));
  await tic(page, 6000);
  assert.equal(await sondages(), depart + 3);
  await page.evaluate(() => window.__pont.cacher(false));
  await attendreCalme(page);
  assert.equal(await sondages(), depart + 4);

  // The microphone-order request opens the block on the shortcuts step, once.
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, micros_preferes: { ...microsVides(), montrer: true } }));
  await tic(page);
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
  assert.equal(await etapeVisible(page), "raccourci");
  assert.ok(await page.locator("#bloc-micros").evaluate((d) => d.open));
  await capture("micros-demandes");
  await page.click("#etapes button[data-aller='7']");
  await tic(page);
  assert.equal(await etapeVisible(page), "compte", "the request is served once only");

  // The permissions request shows the permissions step.
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
  await changerReponse(page, "etat_acces", etatAcces({ montrer_autorisations: true }));
  await tic(page);
  assert.equal(await etapeVisible(page), "autorisations");

  // The shell's events: a notes request moves to the notes step; a change of
  // the active profile reads the new one, a repeat of the same does nothing.
  await page.evaluate(() => window.__pont.emettre("montrer-notes", null));
  assert.equal(await etapeVisible(page), "notes");
  const lectures = (await appels(page, "lire_profil")).length;
  await page.evaluate(() => window.__pont.emettre("profils-changes", { actif: 0, libelles: ["Travail"] }));
  await page.evaluate(() => window.__pont.emettre("profils-changes", { actif: 1, libelles: ["Travail", "Asso"] }));
  await attendreCalme(page);
  assert.equal((await appels(page, "lire_profil")).length, lectures + 1);
  await page.click('#etapes button[data-aller="1"]');

  // A rejected poll changes nothing on the page.
  await changerReponse(page, "etat_general", { __refus: "indisponible" });
  await changerReponse(page, "etat_acces", etatAcces({ montrer_autorisations: false }));
  await tic(page);
  assert.equal(await page.locator("#droit-micro .pastille").innerText(), "Autorisé");
});

test("a poll that has not answered is not followed by another", async (t) => {
  const reponses = reponsesDeBase({ general: { onboarding_termine: true } });
  const { page } = await ouvrir(t, { reponses });
  const sondages = async () => (await appels(page, "etat_general")).length;
  await changerReponse(page, "etat_general", { __differe: true });
  await tic(page);
  const depart = await sondages();
  await tic(page, 9000);
  assert.equal(await sondages(), depart, "no poll while one waits for its answer");
  // A refresh asked meanwhile (the window shown again) waits too, then runs once.
  await page.evaluate(() => window.__pont.cacher(false));
  await attendreCalme(page);
  assert.equal(await sondages(), depart);
  const general = etatGeneral({ onboarding_termine: true });
  await changerReponse(page, "etat_general", general);
  await page.evaluate((v) => window.__pont.regler("etat_general", v), general);
  await attendreCalme(page);
  assert.equal(await sondages(), depart + 1);
  await tic(page, 4500);
  assert.equal(await sondages(), depart + 4, "polling goes on once answered");
});

test("a request during the assistant waits for settings mode", async (t) => {
  const reponses = reponsesDeBase({ general: { micros_preferes: { ...microsVides(), montrer: true } } });
  const { page } = await ouvrir(t, { reponses });
  await changerReponse(page, "etat_general", etatGeneral());
  await tic(page);
  await page.evaluate(() => window.__pont.emettre("montrer-notes", null));
  assert.equal(await etapeVisible(page), "bienvenue");
  for (let i = 0; i < 9; i++) await page.click("#suivant");
  await page.click("#suivant");
  await attendreCalme(page);
  assert.equal(await etapeVisible(page), "raccourci");
  assert.ok(await page.locator("#bloc-micros").evaluate((d) => d.open));
});

test("permission cards, engine progress and the clipboard mode", async (t) => {
  const reponses = reponsesDeBase({
    general: { onboarding_termine: true, micro: "refuse", transcription: false, modele: { erreur: null, fait: 512, total: 1024 } },
    acces: { envoyer_touches: false, lire_ecran: false, sans_accessibilite: true },
  });
  const { page, capture } = await ouvrir(t, { reponses });
  assert.equal(await texte(page, "#droit-micro .pastille"), "Refusé");
  assert.equal(await texte(page, "#droit-moteur .pastille"), "50 %");
  assert.equal(await page.locator("#jauge-moteur").evaluate((j) => j.style.width), "50%");
  assert.equal(await texte(page, "#droit-accessibilite .pastille"), "Mode presse-papier");
  assert.equal(await page.locator("#droit-accessibilite .pastille").getAttribute("data-etat"), "info");
  assert.ok(await page.locator("#acces-suite").isVisible());
  assert.ok(!(await page.locator("#sans-accessibilite").isVisible()));
  await capture("presse-papier");

  await page.click('[data-demander="micro"]');
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "ouvrir_reglages_systeme"), [{ panneau: "Privacy_Microphone" }]);
  assert.deepEqual(await appels(page, "demander_droit"), []);

  await page.click('#etapes button[data-aller="2"]');
  for (const zone of ["lire", "retoucher"]) {
    assert.equal(await texte(page, `[data-zone="${zone}"] [data-sans-selection]`), "Demande l'accessibilité (écran « Autorisations »).");
  }
  await page.click('#etapes button[data-aller="9"]');
  assert.equal(await texte(page, "#essai-sans-acces"), "Mode presse-papier : après le son de fin, collez dans le cadre avec Ctrl+V.");

  // Trial: more than twenty characters once trimmed show the success line.
  await page.fill("#zone-essai", "   " + "a".repeat(20) + "   ");
  assert.ok(!(await page.locator("#reussite").isVisible()));
  await page.fill("#zone-essai", "a".repeat(21));
  assert.ok(await page.locator("#reussite").isVisible());
  await page.fill("#zone-essai", "");
  assert.ok(await page.locator("#reussite").isVisible(), "the success line stays");

  const cas = [
    [{ micro: "a-demander", transcription: false, modele: { erreur: null, fait: 0, total: 0 } }, {}, "À autoriser", "Chargement…", "Au choix"],
    [{ micro: "autorise", transcription: false, modele: { erreur: "hôte injoignable", fait: 3, total: 9 } }, { sans_accessibilite: true, envoyer_touches: true }, "Autorisé", "Erreur", "Écran non lu"],
    [{ micro: "autorise", transcription: true, accessibilite: true }, { sans_accessibilite: true }, "Autorisé", "Autorisé", "Autorisé"],
  ];
  for (const [general, acces, micro, moteur, accessibilite] of cas) {
    await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, ...general }));
    await changerReponse(page, "etat_acces", etatAcces(acces));
    await tic(page);
    assert.deepEqual(
      [await texte(page, "#droit-micro .pastille"), await texte(page, "#droit-moteur .pastille"), await texte(page, "#droit-accessibilite .pastille")],
      [micro, moteur, accessibilite],
      JSON.stringify(general),
    );
  }
  assert.ok(await page.locator("#droit-accessibilite").evaluate((c) => c.classList.contains("ok")));
  assert.ok(!(await page.locator("#jauge-moteur").isVisible()));
  assert.ok(!(await page.locator("#essai-sans-acces").isVisible()));

  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, transcription: false, modele: { erreur: "hôte injoignable", fait: 0, total: 0 } }));
  await tic(page);
  assert.equal(
    await texte(page, "#droit-moteur .texte-moteur"),
    "Le téléchargement a échoué : hôte injoignable. Vérifiez votre connexion, puis relancez Quillora.",
  );
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, micro: "a-demander" }));
  await tic(page);
  await page.click('#etapes button[data-aller="1"]');
  await page.click('[data-demander="micro"]');
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "demander_droit"), [{ quoi: "micro" }]);
});

test("shortcut capture, refusals, hint, speed and switches", async (t) => {
  const reponses = reponsesDeBase({ general: { onboarding_termine: true } });
  const { page, capture } = await ouvrir(t, { reponses });
  await page.evaluate(() => {
    const p = window.__pont;
    p.reponses.proposer_raccourci = (a) => (a.code === "KeyD" && a.ctrl && a.alt ? "Control+Alt+D" : null);
    p.reponses.changer_raccourci = ({ quoi, raccourci }) => {
      if (quoi !== "dicter") return { __refus: "ce raccourci est déjà utilisé pour un autre mode" };
      p.reponses.etat_general = { ...p.reponses.etat_general, raccourci };
      return raccourci;
    };
  });
  await page.click('#etapes button[data-aller="2"]');
  const touches = (zone) => page.locator(`[data-zone="${zone}"] .touches`).evaluate((z) => z.textContent);
  assert.equal(await touches("dicter"), "Alt+Espace");
  assert.equal(await page.locator(".raccourci-texte").first().textContent(), "Alt + Espace");

  await page.click('[data-changer="dicter"]');
  assert.ok(await page.locator('[data-zone="dicter"]').evaluate((z) => z.classList.contains("ecoute")));
  assert.equal(await touches("dicter"), "Tapez votre combinaison…");
  assert.equal(await texte(page, "#message-raccourci"), "Échap pour annuler.");
  await tic(page);
  assert.equal(await touches("dicter"), "Tapez votre combinaison…", "a poll leaves the captured zone alone");

  await page.keyboard.down("Control");
  await attendreCalme(page);
  assert.equal(await touches("dicter"), "Ctrl");
  assert.ok(await page.locator('[data-zone="dicter"]').evaluate((z) => z.classList.contains("ecoute")));
  await page.keyboard.down("Alt");
  await page.keyboard.press("KeyD");
  await page.keyboard.up("Alt");
  await page.keyboard.up("Control");
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "proposer_raccourci")).map((a) => a.code), ["ControlLeft", "AltLeft", "KeyD"]);
  assert.deepEqual((await appels(page, "proposer_raccourci"))[2], { ctrl: true, alt: true, shift: false, meta: false, code: "KeyD" });
  assert.deepEqual(await appels(page, "changer_raccourci"), [{ quoi: "dicter", raccourci: "Control+Alt+D" }]);
  assert.equal(await texte(page, "#message-raccourci"), "Raccourci enregistré.");
  assert.equal(await touches("dicter"), "Ctrl+Alt+D");
  assert.equal(await page.locator(".raccourci-texte").first().textContent(), "Ctrl + Alt + D");
  await capture("raccourci-applique");

  // Escape ends a capture and puts the previous keys back.
  await page.click('[data-changer="brut"]');
  await page.keyboard.press("Escape");
  assert.equal(await touches("brut"), "Ctrl+Alt+B");
  assert.equal(await texte(page, "#message-raccourci"), "");
  assert.ok(!(await page.locator('[data-zone="brut"]').evaluate((z) => z.classList.contains("ecoute"))));

  // A refusal is shown in red and the zone keeps its keys.
  await page.click('[data-changer="lire"]');
  await page.keyboard.down("Control");
  await page.keyboard.down("Alt");
  await page.keyboard.press("KeyD");
  await page.keyboard.up("Alt");
  await page.keyboard.up("Control");
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-raccourci"), "ce raccourci est déjà utilisé pour un autre mode");
  assert.ok(await page.locator("#message-raccourci").evaluate((m) => m.classList.contains("erreur")));
  assert.equal(await touches("lire"), "Ctrl+Alt+L");
  await capture("raccourci-refuse");

  // A suggestion chip applies to the dictation shortcut.
  await page.click('.puce-choix[data-raccourci="F9"]');
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "changer_raccourci")).at(-1), { quoi: "dicter", raccourci: "F9" });
  assert.ok(await page.locator("#aide-touches-f").isVisible(), "F9 shows the function-key hint");
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, raccourci: "Control+F" }));
  await tic(page);
  assert.ok(!(await page.locator("#aide-touches-f").isVisible()), "a letter hides it");

  // The speed button nearest to the stored value.
  for (const [vitesse, attendu] of [[1.1, "1"], [1.2, "1.3"], [2.0, "1.6"], [0.5, "0.8"], [null, "1"]]) {
    await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, vitesse_lecture: vitesse }));
    await tic(page);
    assert.deepEqual(await page.locator("#vitesse-lecture .actif").evaluateAll((bs) => bs.map((b) => b.dataset.vitesse)), [attendu], String(vitesse));
  }
  await changerReponse(page, "changer_vitesse_lecture", 1.3);
  await page.click('[data-vitesse="1.3"]');
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "changer_vitesse_lecture"), [{ vitesse: 1.3 }]);

  // Switches take the answered value; start at login goes back on a refusal.
  await changerReponse(page, "changer_baisser_son", false);
  await page.click("#baisser-son");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "changer_baisser_son"), [{ actif: true }]);
  assert.equal(await page.isChecked("#baisser-son"), false);
  await changerReponse(page, "changer_lancement_auto", { __refus: "pas de dossier autostart" });
  await page.click("#lancement-auto");
  await attendreCalme(page);
  assert.equal(await page.isChecked("#lancement-auto"), false);
  assert.match(await texte(page, "#message-lancement"), /^Le système n'a pas accepté ce réglage/);

  // The dictation language: sent on change; a poll does not overwrite the
  // list while it has the focus.
  await page.evaluate(() => {
    const p = window.__pont;
    p.reponses.changer_langue = ({ langue }) => {
      p.reponses.etat_general = { ...p.reponses.etat_general, langue };
      return langue;
    };
  });
  await page.selectOption("#langue-dictee", "de");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "changer_langue"), [{ langue: "de" }]);
  assert.equal(await page.inputValue("#langue-dictee"), "de");
  await page.focus("#langue-dictee");
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, langue: "en" }));
  await tic(page);
  assert.equal(await page.inputValue("#langue-dictee"), "de");
  await page.locator("#langue-dictee").blur();
  await tic(page);
  assert.equal(await page.inputValue("#langue-dictee"), "en");
  assert.equal(await page.locator('#langue-dictee option[value="auto"]').textContent(), "Détectée automatiquement");
});

test("Linux key caps: words in the interface language, a spoken name on a symbol cap; native errors translated", async (t) => {
  const reponses = reponsesDeBase({
    general: {
      onboarding_termine: true,
      raccourci_lire: "Control+Shift+Up",
      raccourci_note: "Super+Alt+N",
      transcription: false,
      modele: { erreur: "téléchargement impossible : Could not resolve host: hf.co", fait: 0, total: 0 },
    },
  });
  const { page, capture } = await ouvrir(t, { reponses, locale: "de-DE" });
  await page.click('#etapes button[data-aller="1"]');
  const moteur = await texte(page, "#droit-moteur .texte-moteur");
  assert.match(moteur, /^Der Download ist fehlgeschlagen: Server nicht erreichbar oder Datei verweigert: Could not resolve host: hf\.co\./);
  assert.doesNotMatch(moteur, /téléchargement/);
  await page.click('#etapes button[data-aller="2"]');
  const caps = (zone) =>
    page.locator(`[data-zone="${zone}"] .touches kbd`).evaluateAll((ks) => ks.map((k) => [k.textContent, k.getAttribute("aria-label")]));
  assert.deepEqual(await caps("dicter"), [["Alt", null], ["Leertaste", null]]);
  assert.deepEqual(await caps("brut"), [["Strg", null], ["Alt", null], ["B", null]]);
  assert.deepEqual(await caps("lire"), [["Strg", null], ["Umschalt", null], ["↑", "Pfeil nach oben"]]);
  assert.deepEqual(await caps("noter"), [["Super", null], ["Alt", null], ["N", null]]);
  assert.equal(await page.locator('[data-zone="lire"] kbd[aria-label]').getAttribute("title"), "Pfeil nach oben");
  assert.equal(await page.locator(".raccourci-texte").first().textContent(), "Alt + Leertaste");
  assert.equal(await page.locator(".raccourci-note").first().textContent(), "Super + Alt + N");
  assert.deepEqual(await page.locator(".puce-choix[data-raccourci]").allTextContents(), ["Alt + Leertaste", "Strg + Alt + D", "Strg + Umschalt + Leertaste", "F9"]);
  // The held modifiers while a combination is typed, in the same words.
  await page.click('[data-changer="dicter"]');
  await page.keyboard.down("Shift");
  await page.keyboard.down("Control");
  await attendreCalme(page);
  assert.deepEqual(await caps("dicter"), [["Strg", null], ["Umschalt", null]]);
  await page.keyboard.up("Control");
  await page.keyboard.up("Shift");
  await capture("touches-allemand");
  await page.keyboard.press("Escape");

  // English names Shift as such; French draws "Maj".
  for (const [locale, attendu] of [
    ["en-US", [["Ctrl", null], ["Shift", null], ["↑", "Up arrow"]]],
    ["fr-FR", [["Ctrl", null], ["Maj", null], ["↑", "Flèche haut"]]],
  ]) {
    const autre = (await ouvrir(t, { reponses, locale })).page;
    await autre.click('#etapes button[data-aller="2"]');
    const lus = await autre.locator('[data-zone="lire"] .touches kbd').evaluateAll((ks) => ks.map((k) => [k.textContent, k.getAttribute("aria-label")]));
    assert.deepEqual(lus, attendu, locale);
  }

  // The paste key the clipboard mode names, as the German caps print it.
  const sansTouches = reponsesDeBase({
    general: { onboarding_termine: true },
    acces: { envoyer_touches: false, lire_ecran: false, sans_accessibilite: true },
  });
  const allemand = (await ouvrir(t, { reponses: sansTouches, locale: "de-DE" })).page;
  await allemand.click('#etapes button[data-aller="9"]');
  assert.equal(await texte(allemand, "#essai-sans-acces"), "Zwischenablage-Modus: Fügen Sie nach dem Schlusston mit Strg+V in den Rahmen ein.");
});

test("microphone block: rows, two-click removal, redraws that keep the focus", async (t) => {
  const micros = (preferes, extra = {}) => ({
    a_ajouter: [{ bluetooth: true, nom: "Casque BT" }],
    montrer: false,
    preferes,
    pris: "Jabra",
    pris_par_systeme: false,
    systeme: "Micro interne",
    ...extra,
  });
  const ligne = (nom, extra = {}) => ({ bluetooth: false, branche: true, nom, pris: false, ...extra });
  const depart = [ligne("Jabra", { pris: true }), ligne("Rode", { branche: false }), ligne("Buds", { bluetooth: true })];
  const reponses = reponsesDeBase({ general: { onboarding_termine: true, micros_preferes: micros(depart) } });
  const { page, capture } = await ouvrir(t, { reponses });
  await page.evaluate(() => {
    const p = window.__pont;
    p.reponses.changer_micros = ({ geste, nom }) => {
      const m = p.reponses.etat_general.micros_preferes;
      const l = m.preferes;
      const i = l.findIndex((x) => x.nom === nom);
      if (geste === "descendre" && i < l.length - 1) [l[i], l[i + 1]] = [l[i + 1], l[i]];
      if (geste === "monter" && i > 0) [l[i - 1], l[i]] = [l[i], l[i - 1]];
      if (geste === "retirer") l.splice(i, 1);
      if (geste === "ajouter") l.push({ bluetooth: true, branche: true, nom, pris: false });
      return m;
    };
  });
  await page.click('#etapes button[data-aller="2"]');
  await page.click("#bloc-micros summary");
  assert.equal(await texte(page, "#valeur-micros"), "Jabra");
  assert.deepEqual(await page.locator("#liste-micros .nom-micro").allInnerTexts(), ["Jabra", "Rode", "Buds (Bluetooth, son moins net)"]);
  assert.equal(await texte(page, "#liste-micros li:nth-child(1) .pastille"), "Utilisé maintenant");
  assert.equal(await texte(page, "#liste-micros li:nth-child(2) .statut"), "Débranché");
  assert.equal(await texte(page, "#micro-sinon-texte"), "Si aucun n'est branché : celui du système (Micro interne).");
  assert.ok(!(await page.locator("#micro-sinon-pris").isVisible()));
  assert.equal(await page.locator('[data-geste="monter"][data-nom="Jabra"]').isDisabled(), true);
  assert.equal(await page.locator('[data-geste="descendre"][data-nom="Buds"]').isDisabled(), true);
  assert.equal(await page.locator('[data-geste="retirer"][data-nom="Rode"]').getAttribute("aria-label"), "Retirer Rode de la liste");
  await capture("micros");

  // The focus follows the device down, then turns to the other direction at the bottom.
  await page.focus('[data-geste="descendre"][data-nom="Jabra"]');
  await page.keyboard.press("Enter");
  await attendreCalme(page);
  assert.deepEqual(await page.locator("#liste-micros .nom-micro").allInnerTexts(), ["Rode", "Jabra", "Buds (Bluetooth, son moins net)"]);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.geste, document.activeElement.dataset.nom]), ["descendre", "Jabra"]);
  await page.keyboard.press("Enter");
  await attendreCalme(page);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.dataset.geste, document.activeElement.dataset.nom]), ["monter", "Jabra"]);

  // Removal takes two clicks, and the armed button survives the polls.
  const retirer = page.locator('[data-geste="retirer"][data-nom="Rode"]');
  await retirer.click();
  assert.equal(await retirer.innerText(), "Retirer ?");
  await tic(page, 3000);
  assert.equal(await retirer.innerText(), "Retirer ?");
  assert.deepEqual((await appels(page, "changer_micros")).filter((a) => a.geste === "retirer"), []);
  await retirer.click();
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "changer_micros")).at(-1), { geste: "retirer", nom: "Rode" });
  assert.equal(await page.evaluate(() => document.activeElement.dataset.geste), "descendre", "the first enabled button of the list");

  await page.selectOption("#micro-ajout", "Casque BT");
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "changer_micros")).at(-1), { geste: "ajouter", nom: "Casque BT" });

  // No device at all, no preference.
  await changerReponse(page, "etat_general", etatGeneral({
    onboarding_termine: true,
    micros_preferes: { a_ajouter: [], montrer: false, preferes: [], pris: null, pris_par_systeme: true, systeme: null },
  }));
  await tic(page);
  assert.equal(await texte(page, "#valeur-micros"), "Aucun micro trouvé");
  assert.equal(await texte(page, "#micro-sinon-texte"), "Aucun micro trouvé sur cet ordinateur.");
  assert.ok(await page.locator("#micros-vide").isVisible());
  assert.ok(!(await page.locator("#micro-ajout").isVisible()));
  assert.ok(!(await page.locator("#micros-tous-ajoutes").isVisible()));
  await capture("sans-micro");
});

test("feedback dialog: opened once, rating rules, sending", async (t) => {
  const reponses = reponsesDeBase({
    general: { onboarding_termine: true, montrer_avis: true, temps_gagne: "" },
    autres: { avis_envoyer: { __differe: true } },
  });
  const { page, capture } = await ouvrir(t, { reponses });
  assert.ok(await page.locator("#fenetre-avis").isVisible());
  assert.equal(await texte(page, "#avis-titre"), "Quillora vous a fait gagner 1 h ce mois-ci.");
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
  await page.click("#avis-plus-tard");
  await tic(page, 3000);
  assert.ok(!(await page.locator("#fenetre-avis").isVisible()), "later answers leave it closed");

  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, montrer_avis: true, temps_gagne: "3 h" }));
  await tic(page);
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
  await tic(page, 3000);
  assert.ok(await page.locator("#fenetre-avis").isVisible(), "and leave it open");
  assert.equal(await texte(page, "#avis-temps"), "3 h");

  await page.click('[data-note="5"]');
  assert.ok(await page.locator("#avis-publication").isVisible());
  assert.equal(await texte(page, "#avis-question"), "Une phrase pour les autres ?");
  assert.equal(await page.locator(".etoiles .choisie").count(), 5);
  await page.check("#avis-publier");
  await page.click('[data-note="3"]');
  assert.ok(!(await page.locator("#avis-publication").isVisible()));
  assert.equal(await texte(page, "#avis-question"), "Qu'est-ce qui manque ? Votre réponse vient directement à nous.");
  assert.equal(await page.locator(".etoiles .choisie").count(), 3);
  await page.fill("#avis-texte", "Les contacts");
  await capture("avis");

  await page.click("#avis-envoyer");
  assert.ok(await page.locator("#avis-envoyer").isDisabled());
  assert.deepEqual(await appels(page, "avis_envoyer"), [{ note: 3, texte: "Les contacts", publier: false, signature: "" }]);
  await page.evaluate(() => window.__pont.regler("avis_envoyer", null, "relais injoignable"));
  await attendreCalme(page);
  assert.equal(await texte(page, "#avis-message"), "relais injoignable");
  assert.ok(!(await page.locator("#avis-envoyer").isDisabled()));

  await page.click('[data-note="4"]');
  await page.check("#avis-publier");
  await page.click("#avis-envoyer");
  assert.deepEqual((await appels(page, "avis_envoyer")).at(-1).publier, true);
  await page.evaluate(() => window.__pont.regler("avis_envoyer", null));
  await attendreCalme(page);
  assert.equal(await texte(page, "#avis-message"), "Merci !");
  await tic(page, 899);
  assert.ok(await page.locator("#fenetre-avis").isVisible());
  await tic(page, 1);
  assert.ok(!(await page.locator("#fenetre-avis").isVisible()));
});

test("every text of the French page is a key of the tables", async (t) => {
  const { page } = await ouvrir(t);
  // The markup as served, before any script changed it. The language names of
  // the interface selector are each in their own language, not French.
  const manquants = await page.evaluate((source) => {
    const doc = new DOMParser().parseFromString(source, "text/html");
    const exclus = new Set(["SCRIPT", "STYLE", "TEXTAREA", "svg", "SVG"]);
    const cles = new Set();
    const marcheur = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    while (marcheur.nextNode()) {
      const n = marcheur.currentNode;
      let exclu = false;
      for (let p = n.parentNode; p; p = p.parentNode) if (exclus.has(p.nodeName)) exclu = true;
      if (!exclu && /\p{L}/u.test(n.nodeValue)) cles.add(n.nodeValue.replace(/\s+/g, " ").trim());
    }
    for (const a of ["placeholder", "aria-label", "data-titre", "data-consigne", "title"]) {
      for (const el of doc.querySelectorAll(`[${a}]`)) cles.add(el.getAttribute(a));
    }
    return { nombre: cles.size, manquants: [...cles].filter((c) => !(c in window.I18N_EN)) };
  }, fs.readFileSync(path.join(DOSSIER_PAGES, "index.html"), "utf8"));
  assert.ok(manquants.nombre > 100);
  assert.deepEqual(manquants.manquants, []);
});

test("the page in another language: start-up, texts, rejections", async (t) => {
  const { page, capture } = await ouvrir(t, { locale: "en-US" });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.deepEqual(await appels(page, "changer_langue_interface"), [{ langue: "en" }]);
  assert.deepEqual(await appels(page, "changer_langue"), [{ langue: "en" }], "a first run dictates in the interface language");
  assert.equal(await texte(page, "#suivant"), "Start");
  await page.click("#suivant");
  assert.equal(await texte(page, "#suivant"), "Continue: Shortcuts");
  assert.equal(await page.inputValue("#langue-interface"), "en");

  // Spacing kept around a translated text node; a text area's own text is the
  // user's, its placeholder is translated; attribute values are exact keys.
  const essai = await page.evaluate(() => {
    const div = document.createElement("div");
    div.innerHTML = '<p>   Retour   </p><p>Retour</p><textarea placeholder="Retour">Retour</textarea><b title=" Retour">x</b>';
    document.body.append(div);
    window.i18n.traduireDOM(div);
    const p = div.querySelectorAll("p");
    const zone = div.querySelector("textarea");
    return [p[0].textContent, p[1].textContent, zone.value, zone.placeholder, div.querySelector("b").title];
  });
  assert.deepEqual(essai, [" Back ", "Back", "Retour", "Back", " Retour"]);

  // A native French refusal is shown translated, values included.
  await page.evaluate(() => {
    window.__pont.reponses.proposer_raccourci = () => "Control+Alt+D";
    window.__pont.reponses.changer_raccourci = { __refus: "raccourci « Control+Alt+D » refusé : ce raccourci est déjà utilisé pour un autre mode" };
  });
  await page.click("#suivant");
  await page.click('[data-changer="noter"]');
  await page.keyboard.press("KeyD");
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-raccourci"), "shortcut “Control+Alt+D” refused: this shortcut is already used for another mode");
  await capture("anglais");
});

test("the space before a colon after a key cap is each language's own", async (t) => {
  // French keeps a no-break space before its colon; English and German put
  // theirs straight after the key.
  const attendus = [
    ["fr-FR", "Appuyez sur Échap\u00a0: rien n'est écrit. Échap arrête"],
    ["en-US", "Press Esc: nothing is written. Esc also"],
    ["de-DE", "Esc: Nichts wird geschrieben. Esc beendet"],
  ];
  for (const [locale, attendu] of attendus) {
    const { page } = await ouvrir(t, { locale });
    const note = await page.evaluate(() =>
      [...document.querySelectorAll('[data-etape="raccourci"] p.note')].find((p) => p.querySelector("kbd")).textContent);
    assert.ok(note.includes(attendu), `${locale}: ${JSON.stringify(note)}`);
  }
});

test("a stored Brazilian Portuguese beats a German system", async (t) => {
  const { page } = await ouvrir(t, { locale: "de-DE", stockage: { langue_interface: "pt-BR" } });
  assert.equal(await page.evaluate(() => document.documentElement.lang), "pt-BR");
  assert.deepEqual(await appels(page, "changer_langue_interface"), [{ langue: "pt-BR" }]);
  assert.deepEqual(await appels(page, "changer_langue"), [{ langue: "pt" }]);
  assert.equal(await texte(page, "#suivant"), "Começar");
  // Choosing another language stores it and reloads the page in it.
  await page.selectOption("#langue-interface", "de");
  await page.waitForFunction(() => document.documentElement.lang === "de");
  await page.waitForFunction(() => document.querySelector("#suivant").textContent === "Loslegen");
});

test("a change of interface language keeps the step shown and the assistant's ticks", async (t) => {
  const { page } = await ouvrir(t);
  for (let i = 0; i < 3; i++) await page.click("#suivant");
  assert.equal(await etapeVisible(page), "vous");
  await page.selectOption("#langue-interface", "en");
  await page.waitForFunction(() => document.documentElement.lang === "en" && document.querySelector("section.page.visible"));
  assert.equal(await etapeVisible(page), "vous");
  assert.equal(await texte(page, "#suivant"), "Continue: Your style");
  const rail = page.locator("#etapes button");
  assert.deepEqual(await rail.evaluateAll((bs) => bs.slice(0, 5).map((b) => b.className)),
    ["entree-rail faite", "entree-rail faite", "entree-rail faite", "entree-rail active", "entree-rail"]);
  assert.deepEqual(await rail.evaluateAll((bs) => bs.map((b) => b.disabled)), [false, false, false, false, ...Array(6).fill(true)]);
  // Once only: a later reload of its own starts at the welcome step again.
  await page.reload();
  await page.waitForFunction(() => document.querySelector("section.page.visible"));
  assert.equal(await etapeVisible(page), "bienvenue");

  // In settings mode the step shown stays too.
  const reglages = await ouvrir(t, { reponses: reponsesDeBase({ general: { onboarding_termine: true } }) });
  await reglages.page.locator('#etapes button[data-aller="8"]').click();
  assert.equal(await etapeVisible(reglages.page), "notes");
  await reglages.page.selectOption("#langue-interface", "de");
  await reglages.page.waitForFunction(() => document.documentElement.lang === "de" && document.querySelector("section.page.visible"));
  assert.equal(await etapeVisible(reglages.page), "notes");
  assert.ok(await reglages.page.locator("body").evaluate((b) => b.classList.contains("mode-reglages")));
});

test("a dictation language chosen before is kept by a first run in another language", async (t) => {
  // French chosen in the tray or on the page, the assistant not finished: an
  // English session leaves it French.
  const { page } = await ouvrir(t, {
    locale: "en-US",
    reponses: reponsesDeBase({ general: { langue: "fr", langue_choisie: true } }),
  });
  assert.deepEqual(await appels(page, "changer_langue_interface"), [{ langue: "en" }]);
  assert.deepEqual(await appels(page, "changer_langue"), []);
});

test("a failed start-up stops before drawing and polling", async (t) => {
  const reponses = reponsesDeBase({ autres: { lister_profils: { __refus: "profils illisibles" } } });
  const contexte = await navigateur.newContext();
  const page = await contexte.newPage();
  await figerHorloge(page);
  await page.addInitScript(installerPont, { reponses });
  await page.goto(serveur.url + "/index.html");
  await page.waitForFunction(() => window.__pont.appels.some((a) => a.nom === "lister_profils"));
  await page.clock.runFor(4500);
  assert.deepEqual(await appels(page, "etat_general"), []);
  assert.equal(await page.locator("#etapes button").count(), 0);
  assert.equal(await etapeVisible(page), undefined);
  await contexte.close();
});

test("contrast of the texts in both palettes, motion only when allowed", async (t) => {
  for (const [schema, mouvement] of [["light", "no-preference"], ["dark", "reduce"]]) {
    const { page } = await ouvrir(t, {
      schema,
      mouvement,
      reponses: reponsesDeBase({ general: { micro: "refuse", transcription: false }, acces: { sans_accessibilite: true } }),
    });
    await page.click("#suivant");
    const faibles = await page.evaluate(() => {
      const rgb = (c) => c.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const fond = (el) => {
        for (let e = el; e; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.length === 3 || c[3] > 0) return c.slice(0, 3);
        }
        return [255, 255, 255];
      };
      const resultat = [];
      for (const el of document.querySelectorAll("body *")) {
        if (!el.offsetParent && el.tagName !== "BODY") continue;
        if (![...el.childNodes].some((n) => n.nodeType === 3 && n.nodeValue.trim())) continue;
        const style = getComputedStyle(el);
        if (style.visibility === "hidden" || el.closest("[disabled]")) continue;
        const a = lum(rgb(style.color).slice(0, 3));
        const b = lum(fond(el));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        if (ratio < 4.5) resultat.push(`${el.tagName}.${el.className} ${ratio.toFixed(2)}`);
      }
      return resultat;
    });
    assert.deepEqual(faibles, [], schema);
    const animation = await page.locator("section.page.visible").evaluate((s) => getComputedStyle(s).animationName);
    assert.equal(animation, mouvement === "reduce" ? "none" : "monter", mouvement);
  }
});

// --- profiles, style, contacts, instructions -------------------------------------------

const DEUX_PROFILS = {
  actif: 0,
  signataires: [
    { libelle: "Moi", profil: { prenom: "Camille", nom: "Durand", formule_par_messagerie: true, consignes: "Vouvoyer.", exemples: ["Bonjour,"] } },
    { libelle: "Direction", profil: { prenom: "Hélène", nom: "Roux", ajouter_signature: true, signature: "H. Roux" } },
  ],
};

function reglages(autres = {}, general = {}) {
  return reponsesDeBase({ general: { onboarding_termine: true, ...general }, autres });
}

async function allerA(page, etape) {
  await page.evaluate((id) => {
    const i = [...document.querySelectorAll("section.page")].findIndex((s) => s.dataset.etape === id);
    document.querySelector(`#etapes button[data-aller="${i}"]`).click();
  }, etape);
  await attendreCalme(page);
}

const valeur = (page, sel) => page.locator(sel).inputValue();
const carnetNatif = (page) => page.evaluate(() => window.__carnet);

test("profiles: what is typed before a switch lands in its own profile; menu changes redraw; a failed save stays shown", async (t) => {
  const { page, capture } = await ouvrir(t, { reponses: reglages(), carnet: DEUX_PROFILS });
  await allerA(page, "vous");
  assert.equal(await valeur(page, '[data-profil="prenom"]'), "Camille");
  assert.equal(await page.locator('input[name="fin"]:checked').getAttribute("value"), "messagerie");
  assert.ok(await page.locator("#champ-signature").isHidden());
  assert.deepEqual(await page.locator(".profil-courant").evaluateAll((bs) => bs.map((b) => [b.hidden, b.textContent])),
    Array(3).fill([false, "Profil : Moi"]));
  await capture("vous");

  // Typed, then another profile chosen 100 ms later: the save leaves first,
  // into the profile the text was typed in.
  await page.fill('[data-profil="prenom"]', "Camille-Anne");
  await page.clock.runFor(100);
  await page.selectOption("#profil-choix", "1");
  await attendreCalme(page);
  const suite = (await noms(page)).filter((n) => ["enregistrer_profil", "choisir_profil"].includes(n));
  assert.deepEqual(suite, ["enregistrer_profil", "choisir_profil"]);
  assert.equal((await appels(page, "enregistrer_profil"))[0].index, 0);
  let livre = await carnetNatif(page);
  assert.equal(livre.signataires[0].profil.prenom, "Camille-Anne");
  assert.equal(livre.signataires[1].profil.prenom, "Hélène");
  assert.equal(await valeur(page, '[data-profil="prenom"]'), "Hélène");
  assert.equal(await page.locator('input[name="fin"]:checked').getAttribute("value"), "signature");
  assert.ok(await page.locator("#champ-signature").isVisible());
  assert.equal(await texte(page, "#profil-message"), "Vous écrivez maintenant au nom de Direction.");
  await tic(page, 1000);
  assert.equal((await appels(page, "enregistrer_profil")).length, 1, "the pending save was flushed, not repeated");

  // The end-of-mail cards set both flags.
  await page.check('input[name="fin"][value="formule"]');
  await tic(page, 450);
  livre = await carnetNatif(page);
  assert.equal(livre.signataires[1].profil.ajouter_signature, false);
  assert.equal(livre.signataires[1].profil.formule_par_messagerie, false);
  assert.ok(await page.locator("#champ-signature").isHidden());

  // A change from the menu: pending input goes to the profile shown, then the
  // page follows the book. An echo of the page's own index changes nothing.
  await page.fill('[data-profil="nom"]', "Roux-Martin");
  await page.evaluate(() => {
    window.__carnet.actif = 0;
    window.__pont.emettre("profils-changes", { actif: 0, libelles: ["Moi", "Direction"] });
  });
  await attendreCalme(page);
  livre = await carnetNatif(page);
  assert.equal(livre.signataires[1].profil.nom, "Roux-Martin");
  assert.equal(await valeur(page, '[data-profil="prenom"]'), "Camille-Anne");
  assert.equal(await page.locator("#profil-choix").inputValue(), "0");
  const lectures = (await appels(page, "lire_profil")).length;
  await page.evaluate(() => window.__pont.emettre("profils-changes", { actif: 0, libelles: ["Moi", "Direction"] }));
  await attendreCalme(page);
  assert.equal((await appels(page, "lire_profil")).length, lectures);

  // A failed save: the error stays in the footer until a save succeeds.
  await changerReponse(page, "enregistrer_profil", { __refus: "Erreur : disque plein" });
  await page.fill('[data-profil="prenom"]', "Cam");
  await tic(page, 450);
  assert.equal(await texte(page, "#enregistre"), "Erreur : Erreur : disque plein");
  await tic(page, 3000);
  assert.ok(await page.locator("#enregistre.visible.erreur").isVisible());
  assert.equal((await appels(page, "enregistrer_profil")).at(-1).profil.prenom, "Cam");
});

test("profiles: create, rename and delete, with the native refusals translated", async (t) => {
  const { page, capture } = await ouvrir(t, {
    reponses: reglages(),
    stockage: { langue_interface: "en" },
    carnet: { actif: 0, signataires: [{ libelle: "Moi", profil: { prenom: "Camille", consignes: "Vouvoyer." } }] },
  });
  await allerA(page, "vous");
  assert.ok(await page.locator("#profil-supprimer").isDisabled(), "one profile cannot be deleted");
  assert.ok(await page.locator(".profil-courant").first().isHidden());

  await page.click("#profil-nouveau");
  assert.ok(await page.locator("#profil-nom").evaluate((c) => c === document.activeElement));
  assert.ok(await page.locator("#profil-copier-ligne").isVisible());
  await page.fill("#profil-nom", "moi");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.equal(await texte(page, "#profil-message"), "a profile is already named “moi”");
  assert.ok(await page.locator("#profil-edition").isVisible(), "the form stays open");
  await page.fill("#profil-nom", "   ");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.equal(await texte(page, "#profil-message"), "give this profile a name");
  await capture("refus");

  // Created with the box ticked: a copy of the current profile, shown.
  await page.fill("#profil-nom", " Équipe ");
  await page.check("#profil-copier");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.ok(await page.locator("#profil-edition").isHidden());
  assert.deepEqual(await appels(page, "ajouter_profil"), [
    { libelle: "moi", copier: false },
    { libelle: "   ", copier: false },
    { libelle: " Équipe ", copier: true },
  ]);
  assert.equal(await texte(page, "#profil-message"), "Profile “Équipe” created: fill in its name, style and contacts.");
  assert.equal(await valeur(page, '[data-profil="prenom"]'), "Camille");
  assert.equal(await page.locator("#profil-choix option:checked").innerText(), "Équipe");
  assert.equal(await page.locator(".profil-courant").first().textContent(), "Profile: Équipe");
  assert.ok(await page.locator("#profil-supprimer").isEnabled());

  // Without the box: an empty profile.
  await page.click("#profil-nouveau");
  assert.equal(await page.locator("#profil-copier").isChecked(), false);
  await page.fill("#profil-nom", "Vide");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.equal(await valeur(page, '[data-profil="prenom"]'), "");

  // Rename: the form holds the active label and has no box.
  await page.click("#profil-renommer");
  assert.equal(await valeur(page, "#profil-nom"), "Vide");
  assert.ok(await page.locator("#profil-copier-ligne").isHidden());
  assert.equal(await texte(page, "#profil-valider"), "Rename");
  await page.fill("#profil-nom", "MOI");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.equal(await texte(page, "#profil-message"), "a profile is already named “MOI”");
  await page.fill("#profil-nom", "Perso");
  await page.click("#profil-valider");
  await attendreCalme(page);
  assert.equal(await texte(page, "#profil-message"), "Profile renamed.");
  assert.deepEqual((await carnetNatif(page)).signataires.map((s) => s.libelle), ["Moi", "Équipe", "Perso"]);
  await page.click("#profil-nouveau");
  await page.click("#profil-annuler");
  assert.ok(await page.locator("#profil-edition").isHidden());

  // Delete takes two clicks; the first asks.
  await page.click("#profil-supprimer");
  assert.equal(await texte(page, "#profil-supprimer"), "Delete “Perso”? Click again");
  assert.deepEqual(await appels(page, "supprimer_profil"), []);
  await page.click("#profil-supprimer");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "supprimer_profil"), [{ index: 2 }]);
  assert.equal(await texte(page, "#profil-message"), "Profile deleted.");
  assert.equal(await texte(page, "#profil-supprimer"), "Delete");
  assert.deepEqual((await carnetNatif(page)).signataires.map((s) => s.libelle), ["Moi", "Équipe"]);
});

test("style: examples, content styles split and redrawn on leaving, model chips", async (t) => {
  const carnet = { actif: 0, signataires: [{ libelle: "Moi", profil: { prenom: "Camille" } }] };
  const { page, capture } = await ouvrir(t, { reponses: reglages(), carnet });
  await allerA(page, "style");
  // No example: one empty card, saved as [""] once something else changes.
  assert.equal(await page.locator("#exemples textarea").count(), 1);
  await page.click("#ajouter-exemple");
  assert.equal(await page.locator("#exemples textarea").count(), 2);
  assert.ok(await page.locator("#exemples textarea").nth(1).evaluate((z) => z === document.activeElement));
  await page.locator("#exemples textarea").nth(1).fill("Salut Paul,");
  await tic(page, 450);
  assert.deepEqual((await carnetNatif(page)).signataires[0].profil.exemples, ["", "Salut Paul,"]);
  await page.click('#exemples [data-exemple="0"] button.retirer');
  await tic(page, 450);
  assert.deepEqual((await carnetNatif(page)).signataires[0].profil.exemples, ["Salut Paul,"]);
  assert.equal(await page.locator("#exemples [data-exemple] span").first().textContent(), "Exemple 1");

  const puces = () => page.locator("#styles-ajout button").allInnerTexts();
  assert.deepEqual(await puces(), ["+ LinkedIn", "+ Instagram", "+ Facebook", "+ X", "+ Autre"]);
  await page.click('#styles-ajout button:text-is("+ LinkedIn")');
  await attendreCalme(page);
  assert.deepEqual(await puces(), ["+ Instagram", "+ Facebook", "+ X", "+ Autre"]);
  const bloc = page.locator('#styles [data-style="0"]');
  assert.equal(await bloc.evaluate((d) => d.open), true, "a style just added opens");
  assert.equal(await bloc.locator('[data-champ="sites"]').inputValue(), "linkedin");

  await bloc.locator('[data-champ="sites"]').fill(" linkedin.com , ,lnkd.in ,");
  await bloc.locator('[data-champ="exemples"]').fill("Premier post.\n---\nDeuxième --- avec tirets.\n----\n\nTroisième.\n---\n");
  await tic(page, 450);
  let style = (await carnetNatif(page)).signataires[0].profil.styles[0];
  assert.deepEqual(style.sites, ["linkedin.com", "lnkd.in"]);
  assert.deepEqual(style.exemples, ["Premier post.", "Deuxième --- avec tirets.", "Troisième."]);
  assert.equal("nouveau" in style, false, "the transient flag never reaches a save");
  // Leaving the field redraws: the summary counts, the fields show the parsed values.
  await bloc.locator('[data-champ="consignes"]').focus();
  await attendreCalme(page);
  assert.equal(await bloc.locator(".bloc-valeur").textContent(), "3 exemple(s)");
  assert.equal(await bloc.locator('[data-champ="sites"]').inputValue(), "linkedin.com, lnkd.in");
  assert.equal(await bloc.evaluate((d) => d.open), true, "open blocks stay open across redraws");

  // A style of one's own renamed "linkedin" also hides the chip; "Autre" stays.
  await page.click('#styles-ajout button:text-is("+ Autre")');
  const autre = page.locator('#styles [data-style="1"]');
  assert.equal(await autre.locator(".bloc-nom").textContent(), "Style sans nom");
  assert.equal(await autre.locator(".bloc-valeur").textContent(), "Aucun exemple");
  await autre.locator('[data-champ="nom"]').fill("  Instagram ");
  await autre.locator('[data-champ="consignes"]').focus();
  await attendreCalme(page);
  assert.deepEqual(await puces(), ["+ Facebook", "+ X", "+ Autre"]);
  await capture("styles");

  // Deleting a style takes two clicks.
  await bloc.locator("button.supprimer-style").click();
  assert.equal(await bloc.locator("button.supprimer-style").textContent(), "Supprimer ce style et ses exemples ?");
  await bloc.locator("button.supprimer-style").click();
  await tic(page, 450);
  style = (await carnetNatif(page)).signataires[0].profil.styles;
  assert.deepEqual(style.map((s) => s.nom), ["  Instagram "]);
  assert.deepEqual(await puces(), ["+ LinkedIn", "+ Facebook", "+ X", "+ Autre"]);
});

test("style models refused: only the chip for a style of one's own", async (t) => {
  const { page } = await ouvrir(t, { reponses: reglages({ styles_modeles: { __refus: "indisponible" } }) });
  await allerA(page, "style");
  assert.deepEqual(await page.locator("#styles-ajout button").allInnerTexts(), ["+ Autre"]);
});

test("contacts with both forms of address, instruction chips, text-rule messages", async (t) => {
  const carnet = {
    actif: 0,
    signataires: [{ libelle: "Moi", profil: { prenom: "Camille", contacts: [{ prenom: "Paul", nom: "Vidal", email: "", tutoie: true }] } }],
  };
  const reponses = reglages({ changer_lexique: ["Lumen", "CRM"], changer_remplacements: "", changer_applications_exclues: [] });
  const { page, capture } = await ouvrir(t, { reponses, carnet, stockage: { langue_interface: "en" } });
  // The stored forms: trimmed rules, trimmed non-empty lines.
  await page.evaluate(() => {
    window.__pont.reponses.changer_remplacements = ({ texte: t }) => t.trim();
    window.__pont.reponses.changer_applications_exclues = ({ texte: t }) =>
      t.split("\n").map((l) => l.trim()).filter((l) => l);
  });
  await allerA(page, "contacts");
  const ligne = (i) => page.locator(`#contacts [data-contact="${i}"]`);
  assert.deepEqual(await ligne(0).locator(".bascule button").allInnerTexts(), ["Formal", "Familiar"]);
  assert.equal(await ligne(0).locator("button.actif").innerText(), "Familiar");
  await ligne(0).locator('button[data-tutoie="false"]').click();
  await page.click("#ajouter-contact");
  assert.ok(await ligne(1).locator('[data-champ="prenom"]').evaluate((c) => c === document.activeElement));
  assert.equal(await ligne(1).locator("button.actif").innerText(), "Formal");
  await ligne(1).locator('[data-champ="email"]').fill("lea@exemple.fr");
  await tic(page, 450);
  assert.deepEqual((await carnetNatif(page)).signataires[0].profil.contacts, [
    { prenom: "Paul", nom: "Vidal", email: "", tutoie: false },
    { prenom: "", nom: "", email: "lea@exemple.fr", tutoie: false },
  ]);
  await capture("contacts");
  await ligne(0).locator("button.retirer").click();
  await ligne(0).locator("button.retirer").click();
  await tic(page, 450);
  assert.deepEqual((await carnetNatif(page)).signataires[0].profil.contacts, []);
  assert.equal(await texte(page, "#contacts"), "No contacts yet. Add the people you write to most.");

  // Instruction chips: in the interface language, added once, on a new line.
  await allerA(page, "consignes");
  const zone = page.locator('[data-profil="consignes"]');
  await zone.fill("Be brief.  ");
  await page.click('[data-consigne="No exclamation marks."]');
  await page.click('[data-consigne="No exclamation marks."]');
  await tic(page, 450);
  assert.equal(await zone.inputValue(), "Be brief.\nNo exclamation marks.");
  assert.equal((await carnetNatif(page)).signataires[0].profil.consignes, "Be brief.\nNo exclamation marks.");

  // The text rules are sent when left, and the field takes the stored form.
  const regle = async (sel, valeurTapee) => {
    await page.fill(sel, valeurTapee);
    await page.locator('[data-profil="consignes"]').focus();
    await attendreCalme(page);
  };
  await regle("#lexique", "lumen\ncrm\n");
  assert.equal(await valeur(page, "#lexique"), "Lumen\nCRM");
  assert.equal(await texte(page, "#message-lexique"), "2 words saved.");
  await changerReponse(page, "changer_lexique", ["Lumen"]);
  await regle("#lexique", "Lumen");
  assert.equal(await texte(page, "#message-lexique"), "1 word saved.");
  await regle("#remplacements", "a => b\nc => d\ne => f\n");
  assert.equal(await texte(page, "#message-remplacements"), "Saved: 3 replacement(s).");
  await regle("#remplacements", "");
  assert.equal(await texte(page, "#message-remplacements"), "");
  await regle("#exclues", "Banque\n");
  assert.equal(await valeur(page, "#exclues"), "Banque");
  assert.equal(await texte(page, "#message-exclues"), "Saved: Quillora will never read these windows.");
  assert.deepEqual(await appels(page, "changer_applications_exclues"), [{ texte: "Banque\n" }]);

  // A refusal shows nothing; the poll puts the stored value back, except into
  // the field being typed in.
  await changerReponse(page, "changer_lexique", { __refus: "lexique illisible" });
  await regle("#lexique", "perdu");
  assert.equal(await texte(page, "#message-lexique"), "1 word saved.");
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true, lexique: ["Stocké"], remplacements: "x => y" }));
  await page.fill("#remplacements", "en cours");
  await tic(page, 1500);
  assert.equal(await valeur(page, "#lexique"), "Stocké");
  assert.equal(await valeur(page, "#remplacements"), "en cours");
});

test("markup in a profile name or a style creates no element", async (t) => {
  const piege = '<img src=x onerror="window.__pirate=1">';
  const carnet = {
    actif: 1,
    signataires: [
      { libelle: "Moi", profil: {} },
      { libelle: piege, profil: { prenom: piege, styles: [{ nom: piege, sites: [piege], exemples: [piege], consignes: piege }], contacts: [{ prenom: piege, nom: "", email: "", tutoie: false }] } },
    ],
  };
  const reponses = reglages({
    notes_lister: { dossier: piege, notes: [{ id: "n1", fiche: { cree: piege, duree_s: 3, titre: piege }, extrait: piege }] },
  });
  const { page } = await ouvrir(t, { reponses, carnet });
  for (const etape of ["vous", "style", "contacts", "notes"]) await allerA(page, etape);
  assert.equal(await page.locator("img").count(), 0);
  assert.equal(await page.evaluate(() => window.__pirate), undefined);
  assert.equal(await page.locator("#profil-choix option:checked").textContent(), piege);
  assert.equal(await page.locator('#styles [data-style="0"] .bloc-nom').textContent(), piege);
  assert.equal(await page.locator(".profil-courant").first().textContent(), `Profil : ${piege}`);
  assert.equal(await page.locator('#notes-liste .titre-note').textContent(), piege);
  assert.ok((await page.locator('#notes-liste button').allInnerTexts()).includes(`Post ${piege}`));
});

// --- account ---------------------------------------------------------------------------

const JOUR = Date.parse("2026-02-10T12:00:00Z") / 1000;

function compteRelais(extra = {}) {
  return {
    region: "europe",
    region_verrouillee: false,
    regions: ["europe", "etats-unis", "monde"],
    fournisseurs: ["google", "openrouter"],
    fournisseur: "google",
    noms_fournisseurs: { google: "Gemini" },
    equipe: null,
    ...extra,
  };
}

const visibles = (page, sels) => Promise.all(sels.map((s) => page.locator(s).isVisible()));

test("account: key, processing region and provider, relay errors, deletion", async (t) => {
  const reponses = reglages({
    compte_etat: { cle: false, compte: null, erreur: null },
    compte_enregistrer_cle: { cle: true, compte: compteRelais(), erreur: null },
    compte_region: compteRelais({ region: "monde" }),
    compte_fournisseur: { __refus: "le relais a refusé : quota atteint" },
    compte_supprimer: null,
  });
  const { page, capture } = await ouvrir(t, { reponses });
  await allerA(page, "compte");
  assert.deepEqual(await visibles(page, ["#compte-sans-cle", "#compte-avec-cle", "#temps-gagne", "#bloc-equipe"]), [true, false, false, false]);

  await page.click("#ins-cle-manuelle summary");
  await page.fill("#cle-compte", "ql_secret");
  await page.click("#enregistrer-cle");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_enregistrer_cle"), [{ cle: "ql_secret" }]);
  assert.equal(await valeur(page, "#cle-compte"), "", "the key never stays in the field");
  assert.equal(await texte(page, "#message-compte"), "Clé enregistrée.");
  assert.deepEqual(await visibles(page, ["#compte-sans-cle", "#compte-avec-cle", "#temps-gagne"]), [false, true, true]);
  assert.equal(await texte(page, "#temps-gagne-texte"), "Temps gagné ce mois-ci : environ 2 h 10 min");
  await page.click("#bloc-traitement summary");
  assert.equal(await texte(page, "#valeur-traitement"), "Europe · Gemini");
  assert.equal(await texte(page, "#nom-fournisseur-second"), "OpenRouter");
  await capture("compte");

  await page.check('input[name="region"][value="monde"]');
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_region"), [{ region: "monde" }]);
  assert.equal(await texte(page, "#message-compte"), "Vos textes sont maintenant traités : Monde.");
  assert.equal(await texte(page, "#valeur-traitement"), "Monde · Gemini");
  await page.click('input[name="fournisseur"][value="openrouter"]');
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-compte"), "le relais a refusé : quota atteint");
  assert.ok(await page.locator("#message-compte.erreur").isVisible());
  assert.ok(await page.locator('input[name="fournisseur"][value="openrouter"]').isEnabled());
  assert.equal(await page.locator('input[name="fournisseur"]:checked').getAttribute("value"), "google", "a refused card is not left chosen");

  // Relay unreachable: the French error in red, nothing else redrawn.
  await changerReponse(page, "compte_etat", { cle: true, compte: null, erreur: "relais injoignable" });
  await page.click("#actualiser-compte");
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-compte"), "relais injoignable");
  assert.ok(await page.locator("#message-compte.erreur").isVisible());
  assert.equal(await texte(page, "#valeur-traitement"), "Monde · Gemini");

  // Deleting takes two clicks; "Annuler" disarms.
  await page.click("#supprimer-compte");
  assert.equal(await texte(page, "#supprimer-compte"), "Oui, supprimer mon compte pour de bon");
  assert.ok(await page.locator("#message-compte.erreur").isVisible());
  await page.click("#supprimer-annuler");
  assert.equal(await texte(page, "#supprimer-compte"), "Supprimer mon compte");
  assert.equal(await texte(page, "#message-compte"), "");
  assert.deepEqual(await appels(page, "compte_supprimer"), []);
  await page.click("#supprimer-compte");
  await page.click("#supprimer-compte");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_supprimer"), [{}]);
  assert.equal(await texte(page, "#message-compte"), "Compte supprimé. Vos données de compte sont effacées.");
  assert.deepEqual(await visibles(page, ["#compte-sans-cle", "#compte-avec-cle"]), [true, false]);
});

test("account: offered regions and providers, a locked region, the administrator's team view", async (t) => {
  const webhooks = {
    webhooks: [
      { compte: 7, nom: "Léa", adresse: "https://a.example/h", etat: "en_attente", demande: JOUR, decision: 0 },
      { compte: 8, nom: "Paul", adresse: "https://b.example/h", etat: "approuve", demande: JOUR, decision: JOUR + 86400 },
      { compte: 9, nom: "Zoé", adresse: "https://c.example/h", etat: "refuse", demande: JOUR, decision: JOUR + 86400 },
    ],
    journal: [
      { date: JOUR, auteur: "", membre: "Léa", adresse: "https://a.example/h", action: "approuve" },
      { date: JOUR + 60, auteur: "Camille", membre: "Paul", adresse: "https://b.example/h", action: "bizarre" },
    ],
  };
  const compte = compteRelais({ regions: ["europe", "monde"], fournisseurs: ["google"], region_verrouillee: true, equipe: { admin: true } });
  const reponses = reglages({
    compte_etat: { cle: true, compte, erreur: null },
    compte_journal_equipe: { changements: [{ date: JOUR, auteur: "Camille", cible: "toute l'équipe", ancienne: "europe", nouvelle: "monde", verrouillee: true }] },
    compte_webhooks_equipe: webhooks,
    compte_decider_webhook: { __refus: "adresse changée entre-temps" },
    compte_ajouter_membre: "ql_membre",
    compte_region_equipe: compte,
  });
  const { page, capture } = await ouvrir(t, { reponses });
  await allerA(page, "compte");
  await page.click("#bloc-traitement summary");
  assert.ok(await page.locator('input[name="region"][value="etats-unis"]').locator("..").isHidden());
  assert.deepEqual(await page.locator("#equipe-region option").allTextContents(), ["Europe", "Monde"]);
  assert.deepEqual(await visibles(page, ["#bloc-fournisseur", "#region-verrou"]), [false, true]);
  assert.deepEqual(await page.locator('input[name="region"]').evaluateAll((rs) => rs.map((r) => r.disabled)), [true, true, true]);
  assert.equal(await texte(page, "#valeur-traitement"), "Europe · fixé par votre équipe");

  await page.click("#bloc-equipe summary");
  assert.equal(await texte(page, "#valeur-equipe"), "Webhooks à approuver : 1");
  const actions = await page.locator("#webhooks-equipe li").evaluateAll((lis) =>
    lis.map((li) => [...li.querySelectorAll(".actions button")].map((b) => b.textContent)));
  assert.deepEqual(actions, [["Approuver", "Refuser"], ["Retirer l'approbation"], ["Approuver"]]);
  const dates = await page.locator("#webhooks-equipe li .note").allInnerTexts();
  assert.deepEqual(dates, ["Demandé le 10 février 2026", "Approuvé le 11 février 2026", "Refusé le 11 février 2026"]);
  assert.deepEqual(await page.locator("#journal-webhooks li").allTextContents(), [
    "10 février 2026 · Camille : bizarre, Paul, https://b.example/h",
    "10 février 2026 · Compte supprimé a approuvé le webhook de Léa : https://a.example/h",
  ]);
  assert.deepEqual(await page.locator("#journal-equipe li").allTextContents(),
    ["10 février 2026 · Camille : toute l'équipe, Europe → Monde (imposée)"]);
  assert.ok(await page.locator("#champ-equipe-fournisseur").isHidden());
  await capture("equipe");

  // A refused decision is shown and the list asked again.
  const listages = (await appels(page, "compte_webhooks_equipe")).length;
  await page.locator("#webhooks-equipe li").first().locator("button:text-is('Approuver')").click();
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_decider_webhook"), [{ compte: 7, adresse: "https://a.example/h", approuver: true }]);
  assert.equal(await texte(page, "#message-compte"), "adresse changée entre-temps");
  assert.equal((await appels(page, "compte_webhooks_equipe")).length, listages + 1);
  await changerReponse(page, "compte_decider_webhook", { webhooks: [], journal: [] });
  await page.locator("#webhooks-equipe li").nth(1).locator("button").click();
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-compte"), "C'est noté : rien ne partira vers cette adresse.");
  assert.equal(await texte(page, "#valeur-equipe"), "Vous administrez cette équipe");

  // A seat: the key is shown once, the field emptied.
  await page.fill("#membre-nom", "  Léa Petit ");
  await page.click("#ajouter-membre");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_ajouter_membre"), [{ nom: "Léa Petit" }]);
  assert.equal(await texte(page, "#cle-membre"), "Clé de compte de Léa Petit : ql_membre — transmettez-la-lui. Elle ne sera plus affichée.");
  assert.equal(await valeur(page, "#membre-nom"), "");

  // Team settings without a second provider: the region alone, then a re-read.
  const lectures = (await appels(page, "compte_etat")).length;
  await page.selectOption("#equipe-region", "monde");
  await page.check("#equipe-verrou");
  await page.click("#appliquer-region-equipe");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "compte_region_equipe"), [{ region: "monde", verrouiller: true }]);
  assert.equal(await texte(page, "#message-compte"), "Région de l'équipe : Monde, imposée à tous les membres.");
  assert.equal((await appels(page, "compte_etat")).length, lectures + 1);
});

// --- notes, webhook, history ---------------------------------------------------------------

const NOTES = {
  dossier: "/home/camille/Documents/Quillora",
  notes: [
    { id: "2026-02-10 0900", fiche: { cree: "2026-02-10T09:00:00Z", duree_s: 125, titre: "Réunion", langue: "fr", mots: 200 }, extrait: "Ordre du jour" },
    { id: "b", fiche: { cree: "2026-02-11T09:00:00Z", duree_s: 42.6, titre: "", langue: "fr", mots: 20 }, extrait: "" },
    { id: "c", fiche: { cree: "pas une date", duree_s: 119.7, titre: "Idée", langue: "fr", mots: 9 }, extrait: "x" },
  ],
};

test("notes: list, durations, search, actions and their refusals", async (t) => {
  const carnet = { actif: 0, signataires: [{ libelle: "Moi", profil: { styles: [{ nom: "LinkedIn", sites: [] }, { nom: "  ", sites: [] }] } }] };
  const reponses = reglages({
    notes_lister: NOTES,
    note_copier: null,
    note_ouvrir: null,
    note_supprimer: { gardes: [] },
    note_en_publication: { __differe: true },
    transcrire_fichier: null,
    choisir_dossier_notes: null,
  });
  const { page, capture } = await ouvrir(t, { reponses, carnet });
  await allerA(page, "notes");
  assert.equal(await texte(page, "#notes-chemin"), NOTES.dossier);
  assert.deepEqual(await page.locator("#notes-liste .titre-note").allInnerTexts(), ["Réunion", "Note sans titre", "Idée"]);
  const lignes = await page.locator("#notes-liste .carte-note > p.note").allInnerTexts();
  assert.deepEqual(lignes.map((l) => l.split(" · ").at(-1)), ["2 min 5 s", "43 s", "2 min 0 s"]);
  assert.equal(lignes[2], "pas une date · 2 min 0 s");
  assert.deepEqual(await page.locator("#notes-liste .carte-note").first().locator("button").allInnerTexts(),
    ["Copier le texte", "Écouter", "Fichiers", "Post LinkedIn", "Supprimer"]);
  assert.ok(await page.locator("#notes-vide").isHidden());
  assert.ok(await page.locator("#message-notes").isHidden());
  await capture("notes");

  const premiere = page.locator("#notes-liste .carte-note").first();
  await premiere.locator("button:text-is('Copier le texte')").click();
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "note_copier"), [{ id: "2026-02-10 0900" }]);
  assert.equal(await texte(page, "#message-notes"), "Texte copié : collez-le où vous voulez.");
  await premiere.locator("button:text-is('Écouter')").click();
  await premiere.locator("button:text-is('Fichiers')").click();
  await page.click("#notes-dossier");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "note_ouvrir"), [
    { id: "2026-02-10 0900", quoi: "voix" },
    { id: "2026-02-10 0900", quoi: "dossier" },
    { id: "", quoi: "dossier" },
  ]);

  // A publication: the button waits for the answer, then comes back.
  const post = premiere.locator("button:text-is('Post LinkedIn')");
  await post.click();
  assert.ok(await post.isDisabled());
  assert.equal(await texte(page, "#message-notes"), "Rédaction de la publication…");
  await page.evaluate(() => window.__pont.regler("note_en_publication", null, "la rédaction a échoué : délai dépassé"));
  await attendreCalme(page);
  assert.ok(await post.isEnabled());
  assert.equal(await texte(page, "#message-notes"), "la rédaction a échoué : délai dépassé");
  assert.deepEqual(await appels(page, "note_en_publication"), [{ id: "2026-02-10 0900", style: "LinkedIn" }]);

  // Delete: two clicks, then the list is asked again.
  const avant = (await appels(page, "notes_lister")).length;
  await premiere.locator("button:text-is('Supprimer')").click();
  assert.equal(await premiere.locator(".lien-rouge").innerText(), "Supprimer la voix et le texte ?");
  assert.deepEqual(await appels(page, "note_supprimer"), []);
  await premiere.locator(".lien-rouge").click();
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "note_supprimer"), [{ id: "2026-02-10 0900" }]);
  assert.equal((await appels(page, "notes_lister")).length, avant + 1);
  assert.ok(await page.locator("#message-notes").isHidden(), "nothing else was in the folder");
  // The user's files beside a note stay, and one line names them; a
  // refusal shows its text.
  const supprimer = async (rang) => {
    const carte = page.locator("#notes-liste .carte-note").nth(rang);
    await carte.locator("button:text-is('Supprimer')").click();
    await carte.locator(".lien-rouge").click();
    await attendreCalme(page);
  };
  await changerReponse(page, "note_supprimer", { gardes: ["tableau.jpg", "pièces"] });
  await supprimer(1);
  assert.equal(await texte(page, "#message-notes"),
    "Note supprimée ; les autres fichiers du dossier sont restés : tableau.jpg, pièces");
  assert.equal((await appels(page, "notes_lister")).length, avant + 2);
  await changerReponse(page, "note_supprimer", { __refus: "Permission denied" });
  await supprimer(2);
  assert.equal(await texte(page, "#message-notes"), "Permission denied");
  assert.equal((await appels(page, "notes_lister")).length, avant + 2);

  // The search leaves 200 ms after the last key; no result hides the empty line.
  await changerReponse(page, "notes_lister", { dossier: NOTES.dossier, notes: [] });
  await page.fill("#notes-recherche", "zèbre");
  await tic(page, 150);
  assert.equal((await appels(page, "notes_lister")).at(-1).recherche, "");
  await tic(page, 100);
  assert.equal((await appels(page, "notes_lister")).at(-1).recherche, "zèbre");
  assert.ok(await page.locator("#notes-vide").isHidden());
  await page.fill("#notes-recherche", "");
  await tic(page, 250);
  assert.ok(await page.locator("#notes-vide").isVisible());

  // A refused listing shows its text and keeps the rest.
  await changerReponse(page, "notes_lister", { __refus: "dossier des notes introuvable : /x" });
  await page.evaluate(() => window.__pont.emettre("notes-changees"));
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-notes"), "dossier des notes introuvable : /x");
  assert.equal(await texte(page, "#notes-chemin"), NOTES.dossier);
});

test("webhook: saving with and without a team approval, re-read on opening; history block", async (t) => {
  const reponses = reglages({
    changer_webhook: { etat: "", equipe: false },
    historique_lister: [],
    historique_copier: null,
    historique_vider: null,
    changer_garder_historique: false,
    changer_historique_jours: 7,
  }, { garder_historique: false });
  const { page, capture } = await ouvrir(t, { reponses });
  // The general state follows what was saved, like the native side.
  await page.evaluate(() => {
    const r = window.__pont.reponses;
    const etat = r.etat_general;
    r.etat_general = () => etat;
    r.changer_webhook = ({ adresse, dictees }) => {
      etat.webhook_adresse = adresse.trim();
      etat.webhook_dictees = dictees;
      return r.prochainWebhook ?? { etat: "", equipe: false };
    };
  });
  await allerA(page, "notes");
  await page.click("#bloc-webhook summary");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "webhook_etat"), [{ relire: false }], "no address: no re-read on opening");
  assert.equal(await texte(page, "#valeur-webhook"), "Éteint");

  await page.fill("#webhook-adresse", "https://n8n.example/hook");
  await page.check("#webhook-dictees");
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "changer_webhook"))[0], { adresse: "https://n8n.example/hook", dictees: false });
  assert.deepEqual((await appels(page, "changer_webhook")).at(-1), { adresse: "https://n8n.example/hook", dictees: true });
  assert.equal(await texte(page, "#message-webhook"), "Enregistré : la prochaine note y sera envoyée.");
  assert.equal(await texte(page, "#valeur-webhook"), "Activé");
  assert.ok(await page.locator("#etat-webhook").isHidden());

  // A team account awaiting approval: the amber pill, the team note, no message.
  await page.evaluate(() => {
    window.__pont.reponses.prochainWebhook = { etat: "en_attente", equipe: true };
    window.__pont.reponses.webhook_etat = { etat: "en_attente", equipe: true };
  });
  await page.uncheck("#webhook-dictees");
  await attendreCalme(page);
  assert.equal(await texte(page, "#message-webhook"), "");
  assert.equal(await page.locator("#pastille-webhook").getAttribute("data-etat"), "attente");
  assert.equal(await texte(page, "#pastille-webhook"), "En attente de l'approbation de votre administrateur");
  assert.deepEqual(await visibles(page, ["#etat-webhook", "#webhook-equipe"]), [true, true]);
  assert.equal(await texte(page, "#valeur-webhook"), "En attente de l'approbation de votre administrateur");
  await capture("webhook");

  // The administrator decided: re-read when the block is opened again, and
  // on "webhook-change" the kept state is asked.
  await changerReponse(page, "webhook_etat", { etat: "approuve", equipe: true });
  // Closed and opened again: each toggle is delivered before the next click,
  // as with a person's two clicks (a second click before the first toggle's
  // task would fold both into one with no change).
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => {
      window.__bascule = new Promise((r) => document.querySelector("#bloc-webhook").addEventListener("toggle", r, { once: true }));
    });
    await page.click("#bloc-webhook summary");
    await page.evaluate(() => window.__bascule);
  }
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "webhook_etat")).at(-1), { relire: true });
  assert.equal(await page.locator("#pastille-webhook").getAttribute("data-etat"), "ok");
  await changerReponse(page, "webhook_etat", { __refus: "relais injoignable" });
  await page.evaluate(() => window.__pont.emettre("webhook-change"));
  await attendreCalme(page);
  assert.deepEqual((await appels(page, "webhook_etat")).at(-1), { relire: false });
  assert.equal(await texte(page, "#pastille-webhook"), "Approuvé", "a refused state read keeps the drawn one");

  // History not kept: no days field.
  await page.click("#bloc-historique summary");
  assert.equal(await texte(page, "#valeur-historique"), "Non gardées");
  assert.ok(await page.locator("#ligne-historique-jours").isHidden());
  assert.ok(await page.locator("#historique-vider").isHidden());

  // Kept, with entries: count, copy, clearing in two clicks.
  await page.evaluate(() => {
    const r = window.__pont.reponses;
    const etat = r.etat_general();
    etat.garder_historique = true;
    etat.historique_jours = 90;
    r.historique_lister = [
      { quand: "2026-02-10T09:00:00Z", mode: "dicter", texte: "Bonjour Paul" },
      { quand: "2026-02-09T09:00:00Z", mode: "brut", texte: "ok" },
    ];
  });
  await tic(page, 1500);
  await page.evaluate(() => window.__pont.emettre("notes-changees"));
  await attendreCalme(page);
  assert.equal(await texte(page, "#valeur-historique"), "2");
  assert.equal(await valeur(page, "#historique-jours"), "90");
  await page.locator("#historique-liste button").nth(1).click();
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "historique_copier"), [{ indice: 1 }]);
  assert.equal(await texte(page, "#message-notes"), "Texte copié : collez-le où vous voulez.");
  await page.selectOption("#historique-jours", "7");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "changer_historique_jours"), [{ jours: 7 }]);
  await page.click("#historique-vider");
  assert.equal(await texte(page, "#historique-vider"), "Effacer toutes les dictées gardées ?");
  await page.click("#historique-vider");
  await attendreCalme(page);
  assert.deepEqual(await appels(page, "historique_vider"), [{}]);
  assert.equal(await texte(page, "#historique-vider"), "Effacer l'historique");
  await changerReponse(page, "historique_lister", { __refus: "historique illisible" });
  await page.evaluate(() => window.__pont.emettre("notes-changees"));
  await attendreCalme(page);
  assert.equal(await page.locator("#historique-liste .carte-note").count(), 0);
  assert.equal(await texte(page, "#valeur-historique"), "Aucune pour l'instant");
});

// --- the live strip ---------------------------------------------------------------------------

test("live strip: the end of a long text without its cut word, an exact fit, the notice style", async (t) => {
  const contexte = await navigateur.newContext({ viewport: { width: 640, height: 96 } });
  t.after(() => contexte.close());
  const page = await contexte.newPage();
  const erreurs = [];
  page.on("pageerror", (e) => erreurs.push(e.message));
  page.on("console", (m) => m.type() === "error" && erreurs.push(m.text()));
  await page.addInitScript(installerPont, { reponses: {} });
  await page.goto(serveur.url + "/direct.html");
  await page.waitForFunction(() => window.__pont && document.querySelector("#texte"));
  await page.waitForFunction(() => window.__pont.emettre && document.readyState === "complete");
  const montrer = (evenement, charge) => page.evaluate(([e, c]) => window.__pont.emettre(e, c), [evenement, charge]);
  const lu = () => page.locator("#texte").textContent();

  // 300 characters: "…" and the last 220, less the word the cut went through.
  const mots = [];
  while (mots.join(" ").length < 300) mots.push("mot" + mots.length);
  const long = mots.join(" ").slice(0, 300);
  assert.equal(long.length, 300);
  await montrer("texte-direct", long);
  const fin = long.slice(-220);
  assert.equal(await lu(), "…" + fin.slice(fin.indexOf(" ") + 1));
  // Exactly 220 is shown whole; 221 without any space keeps all 220.
  await montrer("texte-direct", "a".repeat(110) + " " + "b".repeat(109));
  assert.equal((await lu()).length, 220);
  await montrer("texte-direct", "x".repeat(221));
  assert.equal(await lu(), "…" + "x".repeat(220));
  // Counted in UTF-16 units, as the page's script counts.
  await montrer("texte-direct", "😀".repeat(111));
  assert.equal(await lu(), "…" + "😀".repeat(110));
  // Long words take the last 220 characters past three lines: the band shows
  // the newest words, whole lines of them, and lets the oldest go.
  const allemand = "Sehr geehrte Damen und Herren, hiermit bestätige ich unseren Termin am kommenden Donnerstag um vierzehn Uhr " +
    "in Ihren Geschäftsräumen, gemeinsam mit dem Vertriebsteam und dem neuen technischen Geschäftsführer, der " +
    "Datenschutzgrundverordnungsanforderungen prüft";
  await montrer("texte-direct", allemand);
  const vu = await page.evaluate(() => {
    const x = document.querySelector("#texte");
    const boite = x.getBoundingClientRect();
    const n = [...x.childNodes].find((c) => c.nodeType === Node.TEXT_NODE);
    const dernier = document.createRange();
    dernier.setStart(n, n.length - "prüft".length);
    dernier.setEnd(n, n.length);
    const r = dernier.getBoundingClientRect();
    const hauteurLigne = parseFloat(getComputedStyle(x).lineHeight);
    const tout = document.createRange();
    tout.selectNodeContents(n);
    const premiere = Math.min(...[...tout.getClientRects()].map((b) => b.top));
    return {
      lignes: new Set([...tout.getClientRects()].map((b) => Math.round(b.top))).size,
      dernierVu: r.top >= boite.top - 0.5 && r.bottom <= boite.bottom + 0.5 && r.bottom <= innerHeight - 12 + 0.5,
      // The box starts on a line's edge: no line is shown cut through.
      bordDeLigne: Math.abs((boite.top - premiere) / hauteurLigne - Math.round((boite.top - premiere) / hauteurLigne)) < 0.05,
      hauteur: boite.height / hauteurLigne,
    };
  });
  assert.ok(vu.lignes > 3, `the text takes more than three lines: ${JSON.stringify(vu)}`);
  assert.ok(vu.dernierVu && vu.bordDeLigne && Math.abs(vu.hauteur - 3) < 0.05, `the newest words are shown: ${JSON.stringify(vu)}`);

  const style = () => page.evaluate(() => {
    const b = getComputedStyle(document.body);
    const x = getComputedStyle(document.querySelector("#texte"));
    return { avis: document.body.classList.contains("avis"), bord: b.borderTopColor, taille: x.fontSize, poids: x.fontWeight, alignement: x.textAlign, hauteur: document.querySelector("#texte").getBoundingClientRect().height };
  });
  assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.title, document.querySelector("#texte").getAttribute("aria-live"),
    document.body.hasAttribute("data-glisser"), document.querySelector("#texte").hasAttribute("data-glisser")]), ["fr", "Quillora", "polite", true, true]);
  let s = await style();
  assert.deepEqual([s.avis, s.bord, s.taille], [false, "rgb(217, 102, 63)", "15px"]);

  // A notice: centred, larger, green border, shown whole as plain text but
  // clamped to three lines.
  const avis = "<b>Texte prêt</b> : collez avec Ctrl+V. " + "Encore une phrase assez longue pour déborder. ".repeat(6);
  await montrer("avis-direct", avis);
  assert.equal(await lu(), avis);
  assert.equal(await page.locator("#texte b").count(), 0);
  s = await style();
  assert.deepEqual([s.avis, s.bord, s.taille, s.poids, s.alignement], [true, "rgb(76, 175, 122)", "18px", "600", "center"]);
  assert.ok(s.hauteur <= 3 * 18 * 1.45 + 1, `clamped to three lines: ${s.hauteur}`);
  // The three lines fit whole in the band, inside its padding: the text box
  // holds a whole number of lines, none cut through.
  const place = await page.evaluate(() => {
    const b = document.body.getBoundingClientRect();
    const x = document.querySelector("#texte");
    const r = x.getBoundingClientRect();
    return { haut: r.top - (b.top + 3 + 12), bas: b.bottom - 12 - r.bottom, lignes: r.height / parseFloat(getComputedStyle(x).lineHeight) };
  });
  assert.ok(place.haut >= 0 && place.bas >= 0 && Math.abs(place.lignes - 3) < 0.05, JSON.stringify(place));
  await page.screenshot({ path: path.join(CAPTURES, "bande-avis.png") });

  // Live text again: the notice style goes, an empty text shows the ellipsis.
  await montrer("texte-direct", undefined);
  s = await style();
  assert.equal(s.avis, false);
  assert.equal(await lu(), "");
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector("#texte"), "::before").content), '"…"');
  assert.deepEqual(erreurs, []);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
});

// --- layout at the window's sizes --------------------------------------------------

// What the page shows of a filled profile, a team and a few devices, so that
// every row kind is drawn.
function reponsesRemplies(general = {}) {
  return reponsesDeBase({
    general: {
      micros_preferes: {
        a_ajouter: [{ nom: "Casque Bluetooth WH-1000XM4 de Camille", bluetooth: true }],
        montrer: false,
        preferes: [
          { nom: "Micro USB Blue Yeti Stereo Microphone analogique", branche: true, pris: true },
          { nom: "Jabra Evolve2 65 Headset", branche: false },
        ],
        pris: "Micro USB Blue Yeti Stereo Microphone analogique",
        pris_par_systeme: false,
        systeme: "Micro interne",
      },
      webhook_adresse: "https://hooks.exemple.fr/quillora/notes/équipe-commerciale",
      ...general,
    },
    autres: {
      lire_profil: {
        prenom: "Camille", nom: "Moreau-Delacroix",
        contacts: [
          { prenom: "Julien", nom: "Moreau", email: "julien.moreau@exemple.fr", tutoie: false },
          { prenom: "Anne-Sophie", nom: "Lefèvre-Duchâteau", email: "anne-sophie.lefevre-duchateau@exemple-entreprise.fr", tutoie: true },
        ],
        styles: [{ nom: "LinkedIn", sites: ["linkedin"], exemples: ["Un texte"], consignes: "" }],
        exemples: ["Bonjour Julien"],
      },
      webhook_etat: { etat: "en_attente", equipe: true },
      compte_etat: { cle: true, compte: compteRelais({ fournisseurs: ["google", "openrouter"], equipe: { admin: true } }), erreur: null },
      compte_journal_equipe: { changements: [{ date: JOUR, auteur: "Camille", cible: "toute l'équipe", ancienne: "europe", nouvelle: "monde", verrouillee: true }] },
      compte_webhooks_equipe: {
        webhooks: [{ compte: 7, nom: "Léa", adresse: "https://hooks.exemple.fr/quillora/lea-martin-commerciale", etat: "en_attente", demande: JOUR, decision: 0 }],
        journal: [{ date: JOUR, auteur: "Camille", membre: "Léa", adresse: "https://hooks.exemple.fr/quillora/lea", action: "approuve" }],
      },
      historique_lister: [{ quand: "2026-03-01T10:00:00Z", texte: "Une dictée gardée" }],
      notes_lister: {
        dossier: "/home/camille/Documents/Quillora",
        notes: [{ id: "n1", extrait: "Rappeler le client", fiche: { titre: "Appel", cree: "2026-03-01T10:00:00Z", duree_s: 75 } }],
      },
    },
  });
}

const TABLES_PAGE = { en: "I18N_EN", es: "I18N_ES", de: "I18N_DE", pt: "I18N_PT", "pt-BR": "I18N_PT_BR" };

// Findings of one view: horizontal overflow of the content column, the rail
// or the footer; an element past the right edge of its region; a text cut in
// its own box (a control or a box that clips); a field's placeholder wider
// than the field, whether the field is empty or not; a word of the page's own
// texts broken across two lines; a French text shown while the interface
// language's table has it.
function constats(nomTable) {
  const sortie = [];
  const nom = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}`;
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
  const regions = [
    [".pages", document.querySelector(".pages")],
    [".rail", document.querySelector(".rail")],
    [".pied", document.querySelector(".pied")],
  ];
  if (!document.querySelector("#fenetre-avis").hidden) regions.push([".dialogue", document.querySelector(".dialogue")]);
  for (const [n, region] of regions) {
    if (region.scrollWidth > region.clientWidth + 1) sortie.push(`${n} scrolls sideways (${region.scrollWidth} > ${region.clientWidth})`);
    const droite = Math.min(region.getBoundingClientRect().left + region.clientWidth, window.innerWidth);
    for (const el of region.querySelectorAll("*")) {
      if (!visible(el) || el.closest("svg") && el.tagName !== "svg") continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > droite + 1) sortie.push(`${n}: ${nom(el)} ends at ${Math.round(r.right)} past ${Math.round(droite)}`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth) sortie.push("the window scrolls sideways");
  const mesure = document.createElement("canvas").getContext("2d");
  for (const el of document.querySelectorAll("body *")) {
    if (!visible(el) || el.closest("svg")) continue;
    const s = getComputedStyle(el);
    if (el.tagName === "SELECT") {
      const o = el.selectedOptions[0];
      if (!o) continue;
      mesure.font = s.font;
      const place = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - 16;
      if (mesure.measureText(o.textContent).width > place + 1) sortie.push(`${nom(el)} cuts "${o.textContent}"`);
      continue;
    }
    const coupe = ["hidden", "clip", "auto", "scroll"].includes(s.overflowX) || ["BUTTON", "INPUT"].includes(el.tagName);
    if (coupe && el.scrollWidth > el.clientWidth + 1 && !["TEXTAREA", "INPUT"].includes(el.tagName) && !el.matches(".pages, #etapes")) {
      sortie.push(`${nom(el)} cuts its text (${el.scrollWidth} > ${el.clientWidth})`);
    }
    if (["hidden", "clip"].includes(s.overflowY) && el.scrollHeight > el.clientHeight + 1 && s.webkitLineClamp === "none" && el.textContent.trim() !== "" && el.children.length === 0) {
      sortie.push(`${nom(el)} cuts its lines (${el.scrollHeight} > ${el.clientHeight})`);
    }
  }
  for (const el of document.querySelectorAll("input[placeholder]")) {
    if (!visible(el) || !el.placeholder) continue;
    const s = getComputedStyle(el);
    mesure.font = s.font;
    const place = el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
    if (mesure.measureText(el.placeholder).width > place + 1) sortie.push(`${nom(el)} cuts its placeholder "${el.placeholder}"`);
  }
  // The page's own texts are the French keys, or the table's translations.
  const textes = new Set(nomTable ? Object.values(window[nomTable]) : Object.keys(window.I18N_EN));
  const mots = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (mots.nextNode()) {
    const n = mots.currentNode;
    if (!n.parentElement || !visible(n.parentElement) || !textes.has(n.nodeValue.trim())) continue;
    // A word can only break in a text laid out on more than one line: one
    // look at the whole text spares a range per word in the rest.
    const tout = document.createRange();
    tout.selectNodeContents(n);
    if (new Set([...tout.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top))).size < 2) continue;
    for (const m of n.nodeValue.matchAll(/[\p{L}\p{N}]+/gu)) {
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      const lignes = new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top)));
      if (lignes.size > 1) sortie.push(`${nom(n.parentElement)} breaks the word "${m[0]}"`);
    }
  }
  const table = nomTable && window[nomTable];
  if (table) {
    const marcheur = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (marcheur.nextNode()) {
      const n = marcheur.currentNode;
      const parent = n.parentElement;
      if (!parent || !visible(parent) || parent.closest("script, style, textarea, #langue-interface")) continue;
      const cle = n.nodeValue.replace(/\s+/g, " ").trim();
      if (cle && Object.hasOwn(table, cle) && table[cle] !== cle) sortie.push(`French shown: "${cle}"`);
    }
    for (const el of document.querySelectorAll("[placeholder], [aria-label], [title]")) {
      for (const a of ["placeholder", "aria-label", "title"]) {
        const v = el.getAttribute(a);
        if (v && Object.hasOwn(table, v) && table[v] !== v) sortie.push(`French ${a} on ${nom(el)}: "${v}"`);
      }
    }
  }
  return sortie;
}

async function constatsDesEtapes(page, mode, code, taille, capture = null) {
  const sortie = [];
  const nombre = await page.locator("section.page").count();
  for (let i = 0; i < nombre; i++) {
    if (mode === "assistant") {
      if (i > 0) await page.click("#suivant");
    } else {
      const entree = page.locator(`#etapes button[data-aller="${i}"]`);
      if ((await entree.count()) === 0) continue;
      await entree.click();
    }
    await attendreCalme(page);
    const etape = await etapeVisible(page);
    // Folded, then with every block open.
    for (const ouvert of [false, true]) {
      await page.evaluate((o) => {
        for (const d of document.querySelectorAll("section.page.visible details")) d.open = o;
      }, ouvert);
      for (const c of await page.evaluate(constats, TABLES_PAGE[code])) {
        sortie.push(`${code} ${mode} ${taille} ${etape}${ouvert ? " (open)" : ""}: ${c}`);
      }
      if (capture && ouvert) await capture(`${code}-${mode}-${taille}-${etape}`);
    }
  }
  return sortie;
}

test("every step of both modes, in every language, fits from the window's minimum size up", async (t) => {
  const tous = [];
  for (const code of ["fr", "en", "es", "de", "pt", "pt-BR"]) {
    for (const mode of ["assistant", "reglages"]) {
      const reponses = reponsesRemplies({ onboarding_termine: mode === "reglages" });
      const { page, capture } = await ouvrir(t, { reponses, stockage: { langue_interface: code } });
      for (const [l, h] of [[980, 720], [860, 640], [640, 480]]) {
        await page.setViewportSize({ width: l, height: h });
        if (mode === "assistant") await page.click('#etapes button[data-aller="0"]');
        const vues = await constatsDesEtapes(page, mode, code, `${l}×${h}`, code === "de" && l < 980 ? capture : null);
        tous.push(...vues);
      }
    }
  }
  assert.equal(tous.length, 0, `\n${tous.join("\n")}`);
});

test("the feedback dialog in every language at the window's minimum size: nothing cut, the time saved whole on its line, the buttons clear of the field above", async (t) => {
  const tous = [];
  for (const code of ["fr", "en", "es", "de", "pt", "pt-BR"]) {
    const reponses = reponsesDeBase({ general: { onboarding_termine: true, montrer_avis: true, temps_gagne: "12 h 45 min" } });
    const { page, capture } = await ouvrir(t, { reponses, stockage: { langue_interface: code } });
    await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
    await page.setViewportSize({ width: 860, height: 640 });
    for (const note of ["2", "5"]) {
      await page.click(`[data-note="${note}"]`);
      for (const c of await page.evaluate(constats, TABLES_PAGE[code])) tous.push(`${code} ${note}: ${c}`);
      const vu = await page.evaluate(() => {
        const temps = document.querySelector("#avis-temps");
        const lignes = new Set([...temps.getClientRects()].map((r) => Math.round(r.top))).size;
        const champs = [...document.querySelectorAll(".dialogue textarea, .dialogue input")].filter((c) => c.getClientRects().length > 0);
        const dessus = Math.max(...champs.map((c) => c.getBoundingClientRect().bottom));
        return { lignes, ecart: document.querySelector(".dialogue .actions").getBoundingClientRect().top - dessus };
      });
      if (vu.lignes !== 1) tous.push(`${code} ${note}: the time saved is split over ${vu.lignes} lines`);
      if (vu.ecart < 8) tous.push(`${code} ${note}: the buttons stand ${vu.ecart} px under the field above`);
      if (code === "pt-BR") await capture(`avis-${note}`);
    }
  }
  assert.equal(tous.length, 0, `\n${tous.join("\n")}`);
});

test("contacts: each heading stands over its own column of fields, the form of address and the delete button on a line below, all inside the column", async (t) => {
  const { page, capture } = await ouvrir(t, { reponses: reponsesRemplies({ onboarding_termine: true }), stockage: { langue_interface: "de" } });
  await allerA(page, "contacts");
  for (const [l, h] of [[1280, 800], [980, 720], [860, 640]]) {
    await page.setViewportSize({ width: l, height: h });
    const mesure = await page.evaluate(() => {
      const bords = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.right), Math.round(r.top), Math.round(r.bottom)]; };
      const titres = [...document.querySelectorAll(".entete-contacts > span")].map((s) => [s.textContent, ...bords(s)]);
      const lignes = [...document.querySelectorAll("[data-contact]")].map((ligne) =>
        [...ligne.querySelectorAll('input[data-champ="prenom"], input[data-champ="nom"], input[data-champ="email"], .forme-contact > span, .bascule, .retirer')].map(bords));
      const colonne = document.querySelector("section.page.visible").getBoundingClientRect();
      return { titres, lignes, gauche: Math.round(colonne.left), droite: Math.round(colonne.right) };
    });
    const vu = `${l}×${h}: ${JSON.stringify(mesure)}`;
    assert.deepEqual(mesure.titres.map((t) => t[0]), ["Vorname", "Name", "E-Mail-Adresse"]);
    assert.equal(mesure.lignes.length, 2);
    for (const [p, n, e, libelle, bascule, retirer] of mesure.lignes) {
      // Vorname, Name, E-Mail-Adresse start where their fields do, side by side.
      [p, n, e].forEach((c, i) => assert.ok(Math.abs(c[0] - mesure.titres[i][1]) <= 1, `column ${i}, ${vu}`));
      assert.ok(p[1] <= n[0] && n[1] <= e[0] && e[1] <= mesure.droite + 1, `fields overlap or run past the column, ${vu}`);
      // Below them, from the column's left edge: "Sie schreiben", its switch,
      // and the delete button at the right end.
      for (const c of [libelle, bascule, retirer]) assert.ok(c[2] >= Math.max(p[3], n[3], e[3]), `not below the fields, ${vu}`);
      assert.ok(Math.abs(libelle[0] - p[0]) <= 1 && libelle[1] <= bascule[0] && bascule[1] <= retirer[0], `second line out of order, ${vu}`);
      assert.ok(Math.abs(retirer[1] - e[1]) <= 1, `the delete button ends with the fields, ${vu}`);
    }
    // The e-mail field is the widest.
    const [p, n, e] = mesure.lignes[0];
    assert.ok(e[1] - e[0] > p[1] - p[0] && e[1] - e[0] > n[1] - n[0], vu);
  }
  const bordures = await page.locator("#contacts [data-contact] input").evaluateAll((champs) => champs.map((c) => getComputedStyle(c).borderRadius));
  assert.deepEqual([...new Set(bordures)], ["8px"]);
  await capture("contacts");
});

test("feedback dialog: focus inside and kept there, Escape closes, sending waits for a rating, the overlay scrolls", async (t) => {
  const reponses = reponsesDeBase({ general: { onboarding_termine: true, montrer_avis: true }, autres: { avis_envoyer: null } });
  const { page, capture } = await ouvrir(t, { reponses });
  await changerReponse(page, "etat_general", etatGeneral({ onboarding_termine: true }));
  const focus = () => page.evaluate(() => {
    const el = document.activeElement;
    return { dedans: !!el.closest(".dialogue"), id: el.id || el.dataset.note || el.tagName };
  });
  assert.deepEqual(await focus(), { dedans: true, id: "1" }, "the focus moves to the first rating");
  assert.ok(await page.locator("#avis-envoyer").isDisabled(), "nothing to send before a rating");
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".rail, .contenu, .bande-glisser")].map((el) => el.inert)), [true, true, true]);

  // Tab walks the dialog only: from the last control back to the first, and
  // Shift+Tab the other way.
  const vus = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press("Tab");
    vus.push(await focus());
  }
  assert.ok(vus.every((f) => f.dedans), JSON.stringify(vus));
  assert.deepEqual(vus.map((f) => f.id), ["2", "3", "4", "5", "avis-plus-tard", "1", "2", "3"], "Envoyer, disabled, is no stop");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  await page.keyboard.press("Shift+Tab");
  assert.deepEqual(await focus(), { dedans: true, id: "avis-plus-tard" });

  // A rating of 5 in a short window: the dialog is taller than the window and
  // the overlay scrolls to its buttons.
  await page.setViewportSize({ width: 860, height: 400 });
  await page.click('[data-note="5"]');
  assert.ok(!(await page.locator("#avis-envoyer").isDisabled()));
  const hauteurs = await page.evaluate(() => {
    const voile = document.querySelector("#fenetre-avis");
    return { dialogue: document.querySelector(".dialogue").offsetHeight, fenetre: innerHeight, defile: voile.scrollHeight > voile.clientHeight };
  });
  assert.ok(hauteurs.dialogue > hauteurs.fenetre && hauteurs.defile, JSON.stringify(hauteurs));
  await page.locator("#avis-envoyer").scrollIntoViewIfNeeded();
  const haut = await page.evaluate(() => { const v = document.querySelector("#fenetre-avis"); v.scrollTop = 0; return document.querySelector("#avis-titre").getBoundingClientRect().top; });
  assert.ok(haut >= 0, `the dialog's top is reachable: ${haut}`);
  await capture("avis-court");

  // Escape closes it as "Plus tard" does, and the page behind comes back.
  await page.focus("#avis-texte");
  await page.keyboard.press("Escape");
  assert.ok(!(await page.locator("#fenetre-avis").isVisible()));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".rail, .contenu, .bande-glisser")].map((el) => el.inert)), [false, false, false]);
  assert.deepEqual(await appels(page, "avis_envoyer"), []);
});

test("a refused start-up says what failed, translated, and the assistant cannot be walked or finished", async (t) => {
  for (const refus of ["lire_profil", "lister_profils"]) {
    const reponses = reponsesDeBase({ autres: { [refus]: { __refus: "profils illisibles" } } });
    const contexte = await navigateur.newContext({ locale: "en-US" });
    const page = await contexte.newPage();
    await figerHorloge(page);
    await page.addInitScript(installerPont, { reponses });
    await page.goto(serveur.url + "/index.html");
    await page.waitForFunction(() => !document.querySelector("#echec-demarrage").hidden);
    assert.equal(await texte(page, "#echec-demarrage"),
      "The settings could not be read: profils illisibles. Close this window, then open it again from the Quillora menu.", refus);
    assert.equal(await page.locator("#echec-demarrage").getAttribute("role"), "alert");
    assert.ok(!(await page.locator("#suivant").isVisible()), "no way on");
    // Neither Enter nor a click by script walks the steps or finishes.
    await page.keyboard.press("Enter");
    await page.evaluate(() => {
      for (let i = 0; i < 12; i++) document.querySelector("#suivant").click();
      document.querySelector("#passer").click();
    });
    await page.clock.runFor(3000);
    assert.equal(await etapeVisible(page), undefined);
    assert.deepEqual(await appels(page, "terminer_onboarding"), []);
    assert.deepEqual(await appels(page, "etat_general"), []);
    await contexte.close();
  }
});

test("keyboard: a rail entry chosen keeps the focus; a refused shortcut is said at the zone being edited", async (t) => {
  const reponses = reglages({ proposer_raccourci: "Control+Alt+D", changer_raccourci: { __refus: "raccourci « Control+Alt+D » refusé : ce raccourci est déjà utilisé pour un autre mode" } });
  const { page } = await ouvrir(t, { reponses });
  await page.focus('#etapes button[data-aller="2"]');
  await page.keyboard.press("Enter");
  assert.equal(await etapeVisible(page), "raccourci");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.aller), "2");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.dataset.aller), "3", "the Tab walk goes on from the entry");

  const zones = () => page.evaluate(() => [...document.querySelectorAll(".touches-zone")]
    .map((z) => [z.dataset.zone, z.querySelector(".message-zone:not([hidden])")?.textContent ?? ""]).filter(([, m]) => m !== ""));
  await page.click('[data-changer="noter"]');
  assert.deepEqual(await zones(), [["noter", "Échap pour annuler."]]);
  await page.keyboard.press("KeyD");
  await attendreCalme(page);
  const refus = "raccourci « Control+Alt+D » refusé : ce raccourci est déjà utilisé pour un autre mode";
  assert.deepEqual(await zones(), [["noter", refus]]);
  assert.equal(await texte(page, "#message-raccourci"), refus, "still said under the step");
  assert.ok(await page.locator('.touches-zone[data-zone="noter"] .message-zone').evaluate((el) => el.classList.contains("erreur")));
  await page.click('[data-changer="brut"]');
  assert.deepEqual(await zones(), [["brut", "Échap pour annuler."]]);
  await page.keyboard.press("Escape");
  assert.deepEqual(await zones(), []);
  assert.equal(await texte(page, "#message-raccourci"), "");
});

test("layout details: check boxes beside their text, styled fields, the rail's foot, headings in order, focus rings, the drag band, placeholders", async (t) => {
  const { page } = await ouvrir(t, { reponses: reponsesRemplies({ onboarding_termine: true }) });
  await page.setViewportSize({ width: 860, height: 640 });
  await allerA(page, "notes");
  await page.evaluate(() => { for (const d of document.querySelectorAll("section.page.visible details")) d.open = true; });
  // A check box sits on its text's first line, on its left.
  for (const id of ["#webhook-dictees", "#garder-historique"]) {
    const [c, l] = await page.evaluate((sel) => {
      const boite = document.querySelector(sel);
      const r = boite.getBoundingClientRect();
      const texte = document.createRange();
      texte.selectNodeContents(boite.parentElement);
      texte.setStartAfter(boite);
      const t = texte.getClientRects()[0];
      return [{ gauche: r.left, droite: r.right, haut: r.top }, { gauche: t.left, haut: t.top, bas: t.bottom }];
    }, id);
    assert.ok(c.droite <= l.gauche && c.haut >= l.haut - 6 && c.haut < l.bas, `${id}: ${JSON.stringify([c, l])}`);
  }
  // Search, password, address and e-mail fields look like the text fields.
  const bords = await page.evaluate(() => ["#notes-recherche", "#cle-compte", "#webhook-adresse", "#profil-nom"].map((s) => {
    const c = getComputedStyle(document.querySelector(s));
    return `${c.borderTopWidth} ${c.borderRadius} ${c.paddingLeft}`;
  }));
  assert.deepEqual([...new Set(bords)], ["1px 8px 10px"]);
  // Nothing of the scrolled column lies under the drag band.
  assert.ok((await page.locator(".pages").evaluate((p) => p.getBoundingClientRect().top)) >= 30);

  // The administrator's labels each over their field.
  await allerA(page, "compte");
  await page.evaluate(() => { for (const d of document.querySelectorAll("section.page.visible details")) d.open = true; });
  for (const id of ["#membre-nom", "#equipe-region"]) {
    const [etiquette, champ] = await page.locator(id).evaluate((c) => [c.parentElement.getBoundingClientRect().top, c.getBoundingClientRect().top]);
    assert.ok(champ > etiquette + 10, `${id} under its label`);
  }
  // A radio card shows its focus as a ring of its own shape.
  await page.focus("#bloc-traitement summary");
  await page.keyboard.press("Tab");
  const anneau = await page.evaluate(() => {
    const r = document.activeElement;
    return [getComputedStyle(r).outlineStyle, getComputedStyle(r.closest(".carte-choix")).outlineStyle];
  });
  assert.deepEqual(anneau, ["none", "solid"]);

  // The rail's progress sits at its foot (assistant mode).
  const assistant = await ouvrir(t, { reponses: reponsesRemplies() });
  await assistant.page.setViewportSize({ width: 860, height: 640 });
  const pied = await assistant.page.evaluate(() => [document.querySelector(".pied-rail").getBoundingClientRect().bottom, document.querySelector(".rail").getBoundingClientRect().bottom]);
  assert.ok(Math.abs(pied[1] - 18 - pied[0]) <= 1, JSON.stringify(pied));

  // Headings go down one level at a time in every step.
  const sauts = await page.evaluate(() => [...document.querySelectorAll("section.page")].flatMap((s) => {
    let avant = 1;
    const fautes = [];
    for (const h of s.querySelectorAll("h1, h2, h3, h4")) {
      const n = Number(h.tagName[1]);
      if (n > avant + 1) fautes.push(`${s.dataset.etape}: ${h.tagName} ${h.textContent}`);
      avant = n;
    }
    return fautes;
  }));
  assert.deepEqual(sauts, []);
  const margeTitre = await page.evaluate(() => parseFloat(getComputedStyle(document.querySelector('[data-etape="vous"] h2')).marginTop));
  assert.ok(margeTitre >= 16, `h2 top margin ${margeTitre}`);
});

test("the footer's rule spans the column and its buttons end with the sections; an empty message line takes no room", async (t) => {
  for (const code of ["fr", "en", "de"]) {
    const { page, capture } = await ouvrir(t, { reponses: reponsesRemplies(), stockage: { langue_interface: code } });
    await page.click("#suivant");
    await page.click("#suivant");
    assert.equal(await etapeVisible(page), "raccourci");
    for (const [l, h] of [[980, 720], [860, 640], [1920, 1080]]) {
      await page.setViewportSize({ width: l, height: h });
      const m = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        const lancement = document.querySelector("#lancement-auto").closest("label").getBoundingClientRect();
        return {
          largeur: innerWidth, pied: r(".pied").right, suivant: r("#suivant").right,
          section: r("section.page.visible").right, ecart: r(".ligne-reglage:has(#vitesse-lecture)").top - lancement.bottom,
        };
      });
      const vue = `${code} ${l}×${h}: ${JSON.stringify(m)}`;
      assert.ok(Math.abs(m.pied - m.largeur) <= 1, vue);
      assert.ok(Math.abs(m.suivant - m.section) <= 1, vue);
      assert.ok(m.ecart <= 16, vue);
      await page.locator("#vitesse-lecture").scrollIntoViewIfNeeded();
      await capture(`${code}-${l}x${h}`);
    }
    // A message shown takes its line again.
    await page.evaluate(() => { document.querySelector("#message-lancement").textContent = "x"; });
    const avecMessage = await page.evaluate(() => document.querySelector("#message-lancement").getBoundingClientRect().height);
    assert.ok(avecMessage >= 20, `${code}: ${avecMessage}`);
  }
});

test("placeholders reach 4.5:1 on their field in both palettes", async (t) => {
  for (const schema of ["light", "dark"]) {
    const { page } = await ouvrir(t, { schema });
    const faibles = await page.evaluate(() => {
      const rgb = (c) => c.match(/[\d.]+/g).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const sortie = [];
      for (const el of document.querySelectorAll("[placeholder]")) {
        const p = rgb(getComputedStyle(el, "::placeholder").color);
        const f = rgb(getComputedStyle(el).backgroundColor);
        const fond = f.length === 4 && f[3] === 0 ? rgb(getComputedStyle(el.closest(".cadre-mail") || document.body).backgroundColor) : f;
        // A translucent placeholder colour is laid over the field.
        const a = p.length === 4 ? p[3] : 1;
        const vu = p.slice(0, 3).map((v, i) => v * a + fond[i] * (1 - a));
        const [x, y] = [lum(vu), lum(fond.slice(0, 3))];
        const ratio = (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
        if (ratio < 4.5) sortie.push(`${el.id || el.tagName} ${ratio.toFixed(2)}`);
      }
      return sortie;
    });
    assert.deepEqual(faibles, [], schema);
  }
});

describe("settings and live pages", { concurrency: Number(process.env.QUILLORA_PAGES_ENSEMBLE) || 4 }, () => {
  for (const [nom, corps] of TESTS) cas(nom, corps);
});

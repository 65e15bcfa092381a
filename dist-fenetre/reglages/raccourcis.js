// The shortcuts step: each action's key combination and its capture, the
// dictation language, the reading speed and the switches beside them.

import { $, $$, element, invoquer, remplirChoix, t, texteErreur } from "./commun.js";
import { dessinerConsignes } from "./consignes.js";
import { dessinerMicros } from "./micros.js";
import { capture, etat, poserCapture } from "./etat.js";
import { rafraichirEtat } from "./sondage.js";

const valeursDessinees = new Map(); // zone → shortcut text drawn

const CLE_RACCOURCI = {
  dicter: "raccourci",
  brut: "raccourci_brut",
  lire: "raccourci_lire",
  retoucher: "raccourci_retoucher",
  noter: "raccourci_note",
  pause: "raccourci_pause",
  recoller: "raccourci_recoller",
};

// On Linux the modifier keys are named by words, as their caps print them
// (each language its own: "Strg", "Umschalt"…); the arrows keep their
// symbol. A cap that shows only a symbol carries its spoken name.
const TOUCHES = {
  Control: t("Ctrl"),
  Alt: t("Alt"),
  Shift: t("Maj"),
  Super: t("Super"),
  Space: t("Espace"),
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
};
const NOMS_SYMBOLES = {
  "↑": t("Flèche haut"),
  "↓": t("Flèche bas"),
  "←": t("Flèche gauche"),
  "→": t("Flèche droite"),
};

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
  return Object.hasOwn(TOUCHES, partie) ? TOUCHES[partie] : partie;
}

function joli(raccourci) {
  return raccourci ? raccourci.split("+").map(symbole) : [];
}

function dessinerTouches(conteneur, parties) {
  conteneur.textContent = "";
  parties.forEach((partie, i) => {
    if (i > 0) conteneur.append(element("span", "plus", "+"));
    const cap = element("kbd", "touche", partie);
    if (!/[\p{L}\p{N}]/u.test(partie)) {
      const nom = NOMS_SYMBOLES[partie];
      if (nom) {
        cap.setAttribute("aria-label", nom);
        cap.title = nom;
      }
    }
    conteneur.append(cap);
  });
}

const estToucheF = (partie) => /^F[0-9]+$/.test(partie);

export function afficherRaccourcis() {
  for (const zone of $$(".touches-zone")) {
    const quoi = zone.dataset.zone;
    if (quoi === capture) continue;
    zone.classList.remove("ecoute");
    const valeur = typeof etat[CLE_RACCOURCI[quoi]] === "string" ? etat[CLE_RACCOURCI[quoi]] : "";
    if (valeursDessinees.get(quoi) === valeur) continue;
    dessinerTouches($(".touches", zone), joli(valeur));
    valeursDessinees.set(quoi, valeur);
  }
  for (const el of $$(".raccourci-texte")) el.textContent = joli(etat.raccourci).join(" + ");
  for (const el of $$(".raccourci-note")) el.textContent = joli(etat.raccourci_note).join(" + ");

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

// What a capture says goes under the step, in #message-raccourci (the live
// region), and, so that it is seen where the keys are typed, under the keys of
// the zone being edited; the other zones say nothing.
function direRaccourci(quoi, texte, erreur = false) {
  const msg = $("#message-raccourci");
  msg.classList.toggle("erreur", erreur);
  msg.textContent = texte;
  for (const zone of $$(".touches-zone")) {
    let ici = $(".message-zone", zone);
    if (!ici) {
      ici = element("p", "message-zone");
      $(".touches", zone).after(ici);
    }
    const montre = zone.dataset.zone === quoi ? texte : "";
    ici.textContent = montre;
    ici.classList.toggle("erreur", erreur);
    ici.hidden = montre === "";
  }
}

function commencerCapture(quoi) {
  const precedente = capture;
  poserCapture(quoi);
  if (precedente && precedente !== quoi) valeursDessinees.delete(precedente);
  const zone = $(`.touches-zone[data-zone="${quoi}"]`);
  zone.classList.add("ecoute");
  valeursDessinees.delete(quoi);
  const touches = $(".touches", zone);
  touches.textContent = "";
  touches.append(element("kbd", "touche attente", t("Tapez votre combinaison…")));
  direRaccourci(quoi, t("Échap pour annuler."));
  afficherRaccourcis();
}

async function appliquerRaccourci(quoi, raccourci) {
  try {
    await invoquer("changer_raccourci", { quoi, raccourci });
    direRaccourci(quoi, t("Raccourci enregistré."));
  } catch (e) {
    direRaccourci(quoi, texteErreur(e), true);
  }
  if (capture === quoi) poserCapture(null);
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
    poserCapture(null);
    direRaccourci(quoi, "");
    valeursDessinees.delete(quoi);
    afficherRaccourcis();
    return;
  }
  const tenues = [];
  if (ev.ctrlKey) tenues.push(TOUCHES.Control);
  if (ev.altKey) tenues.push(TOUCHES.Alt);
  if (ev.shiftKey) tenues.push(TOUCHES.Shift);
  if (ev.metaKey) tenues.push(TOUCHES.Super);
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

export function lierRaccourcis() {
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

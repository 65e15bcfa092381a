// The permissions step: the microphone, the desktop's accessibility and
// the transcription engine, and the choice to go on without accessibility.

import { $, $$, invoquer, pastille, t, texteErreur } from "./commun.js";
import { courante, etat, indexEtape, mode } from "./etat.js";
import { demander, servirDemandes } from "./rail.js";
import { rafraichirEtat } from "./sondage.js";

let choixSansEnvoye = false;

const texteMoteur = $("#droit-moteur .texte-moteur").textContent;

export function dessinerDroits() {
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

// The paste key as the caps of the user's keyboard print it ("Strg+V" in
// German): the native side names it once, in the Linux desktop's words.
function toucheLocale(touche) {
  return touche
    .split("+")
    .map((partie) => (partie === "Ctrl" ? t("Ctrl") : partie))
    .join("+");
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
        touche: toucheLocale(A.touche_coller || "Ctrl+V"),
      })
    : "";

  if (A.montrer_autorisations === true) demander("autorisations");
  servirDemandes();
  enregistrerChoixSansAcces();
}

// Leaving the permissions step of the assistant without granting is the
// choice to go on without: recorded once, so the next start does not ask.
export function enregistrerChoixSansAcces() {
  if (mode !== "assistant" || choixSansEnvoye) return;
  if (courante <= indexEtape("autorisations")) return;
  const A = etat.acces || {};
  if (etat.accessibilite === true || A.sans_accessibilite === true) return;
  if (!("accessibilite" in etat)) return; // nothing known yet
  choixSansEnvoye = true;
  invoquer("choisir_sans_accessibilite", { sans: true }).catch(() => {});
}

export function lierDroits() {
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

// The account step: the relay account's key, where texts are processed and
// by which provider, the team, the time saved, and deleting the account.

import { $, $$, invoquer, remplirChoix, t, texteErreur } from "./commun.js";
import { REGIONS, direCompte, nomRegion } from "./compte-commun.js";
import { dessinerEquipe } from "./equipe.js";
import { compteDessine, etat, poserCompteDessine } from "./etat.js";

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
  poserCompteDessine(c);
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
  dessinerEquipe(admin);
}

export async function rafraichirCompte() {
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

export function dessinerTempsGagne() {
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

export function lierCompte() {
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

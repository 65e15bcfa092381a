// The team administrator's view of the account step: the journal of region
// changes, and the members' webhooks waiting for a decision.

import { $, dateFr, element, invoquer, t, texteErreur } from "./commun.js";
import { direCompte, nomRegion } from "./compte-commun.js";
import { compteDessine } from "./etat.js";

let webhooksEnAttente = 0;

// The team part of the account drawn: its journals and members' webhooks
// for an administrator.
export function dessinerEquipe(admin) {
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

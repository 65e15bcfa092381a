// The preferred microphones, in the order they are tried.

import { $, $$, element, invoquer, t } from "./commun.js";
import { demander, servirDemandes } from "./rail.js";
import { etat } from "./etat.js";

let microsDessines = null;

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

export function dessinerMicros(m) {
  if (!m || typeof m !== "object") return;
  if (m.montrer === true) demander("micros");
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

export function lierMicros() {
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

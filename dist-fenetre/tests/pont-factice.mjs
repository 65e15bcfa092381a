// A stand-in for the bridge object that the shell injects into the page. It is
// installed as an init script, before the page's own scripts: it records every
// call, answers from a table the test fills, and lets the test send events and
// hide or show the window.
//
// Table entries: a value (answered as a fresh copy), { __refus: "texte" } (a
// rejection with that French text), { __differe: true } (settled later with
// __pont.regler), or a function of the arguments set from page.evaluate.
// A command with no entry is rejected and recorded in __pont.inconnues.
export function installerPont(config) {
  const appels = [];
  const ecouteurs = {};
  const enAttente = [];
  const inconnues = [];
  let cache = false;
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) =>
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`),
  );
  // Seeded once: a reload keeps what the page stored since.
  for (const [cle, valeur] of Object.entries(config.stockage || {})) {
    if (localStorage.getItem(cle) === null) localStorage.setItem(cle, valeur);
  }
  Object.defineProperty(document, "hidden", { configurable: true, get: () => cache });
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (cache ? "hidden" : "visible") });

  const reponses = config.reponses || {};
  const copie = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  function repondre(nom, args) {
    if (!(nom in reponses)) {
      inconnues.push(nom);
      return Promise.reject("commande inconnue : " + nom);
    }
    let r = reponses[nom];
    try {
      if (typeof r === "function") r = r(args);
    } catch (e) {
      return Promise.reject(e);
    }
    if (r && typeof r === "object" && "__refus" in r) return Promise.reject(r.__refus);
    if (r && typeof r === "object" && r.__differe) {
      return new Promise((resolve, reject) => enAttente.push({ nom, resolve, reject }));
    }
    return Promise.resolve(copie(r));
  }

  window.__QUILLORA__ = Object.freeze({
    invoke(nom, args = {}) {
      appels.push({ nom, args: copie(args) });
      return repondre(nom, args);
    },
    listen(evenement, rappel) {
      (ecouteurs[evenement] ||= []).push(rappel);
      return Promise.resolve(() => {
        ecouteurs[evenement] = ecouteurs[evenement].filter((f) => f !== rappel);
      });
    },
  });

  window.__pont = {
    appels,
    reponses,
    inconnues,
    appelsDe: (nom) => appels.filter((a) => a.nom === nom).map((a) => a.args),
    emettre(evenement, charge) {
      for (const f of ecouteurs[evenement] || []) f(charge);
    },
    regler(nom, valeur, refus) {
      const i = enAttente.findIndex((a) => a.nom === nom);
      const [attente] = enAttente.splice(i, 1);
      if (refus !== undefined) attente.reject(refus);
      else attente.resolve(copie(valeur));
    },
    cacher(oui) {
      cache = oui;
      document.dispatchEvent(new Event("visibilitychange"));
    },
  };
}

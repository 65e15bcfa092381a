// A stand-in for the native profile book, installed as an init script after
// the bridge stub: the profile commands keep one book in memory, answer the
// summary {actif, libelles} and reject with the native French texts, and a
// change of the book is announced with "profils-changes" like the shell does.
export function installerCarnet(depart) {
  const carnet = JSON.parse(JSON.stringify(depart));
  const resume = () => ({ actif: carnet.actif, libelles: carnet.signataires.map((s) => s.libelle) });
  const annoncer = () => {
    const r = resume();
    Promise.resolve().then(() => window.__pont.emettre("profils-changes", r));
    return r;
  };
  const existe = (index) => {
    if (!Number.isInteger(index) || index < 0 || index >= carnet.signataires.length) throw "ce profil n'existe pas";
  };
  const valider = (libelle, sauf) => {
    const l = String(libelle).trim();
    if (l === "") throw "donnez un nom à ce profil";
    carnet.signataires.forEach((s, i) => {
      if (i !== sauf && s.libelle.toLowerCase() === l.toLowerCase()) throw `un profil s'appelle déjà « ${l} »`;
    });
    return l;
  };
  const copie = (v) => JSON.parse(JSON.stringify(v));
  Object.assign(window.__pont.reponses, {
    lire_profil: () => copie(carnet.signataires[carnet.actif].profil),
    lister_profils: resume,
    enregistrer_profil: ({ index, profil }) => {
      existe(index);
      carnet.signataires[index].profil = copie(profil);
      return null;
    },
    choisir_profil: ({ index }) => {
      existe(index);
      carnet.actif = index;
      return annoncer();
    },
    ajouter_profil: ({ libelle, copier }) => {
      const l = valider(libelle, -1);
      const profil = copier ? copie(carnet.signataires[carnet.actif].profil) : {};
      carnet.signataires.push({ libelle: l, profil });
      carnet.actif = carnet.signataires.length - 1;
      return annoncer();
    },
    renommer_profil: ({ index, libelle }) => {
      existe(index);
      carnet.signataires[index].libelle = valider(libelle, index);
      return annoncer();
    },
    supprimer_profil: ({ index }) => {
      existe(index);
      if (carnet.signataires.length === 1) throw "il faut garder au moins un profil";
      carnet.signataires.splice(index, 1);
      carnet.actif = Math.min(carnet.actif, carnet.signataires.length - 1);
      return annoncer();
    },
  });
  window.__carnet = carnet;
}

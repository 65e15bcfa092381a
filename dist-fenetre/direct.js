// The live strip: the end of the text heard so far while a dictation records,
// or a short notice after a dictation that could not be pasted. It only
// listens; it calls no command.
const LONGUEUR = 220;

// The last LONGUEUR characters (UTF-16 units, as the script counts), without
// the word the cut went through.
export function finDuTexte(texte) {
  if (texte.length <= LONGUEUR) return texte;
  const fin = texte.slice(-LONGUEUR);
  const coupe = fin.match(/^\S*\s/);
  return "…" + (coupe ? fin.slice(coupe[0].length) : fin);
}

const texte = document.getElementById("texte");
const pont = window.__QUILLORA__;

pont.listen("texte-direct", (charge) => {
  document.body.classList.remove("avis");
  texte.textContent = finDuTexte(typeof charge === "string" ? charge : "");
});

pont.listen("avis-direct", (charge) => {
  document.body.classList.add("avis");
  texte.textContent = typeof charge === "string" ? charge : "";
});

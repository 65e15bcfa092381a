// The trial step: the box a first dictation is pasted into.

import { $ } from "./commun.js";

const MIN_CARACTERES_ESSAI = 20;

export function lierEssai() {
  const zone = $("#zone-essai");
  zone.addEventListener("input", () => {
    if (zone.value.trim().length > MIN_CARACTERES_ESSAI) $("#reussite").hidden = false;
  });
}

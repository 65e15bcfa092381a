// The program's page table against the pages: it holds exactly the files
// index.html and direct.html load, module imports included. The build writes
// the table's list; CTest gives its path in QUILLORA_PAGES_EMBARQUEES.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { cycleDImports, fichiersDesPages, referencesDe } from "./outils.mjs";

const LISTE = process.env.QUILLORA_PAGES_EMBARQUEES;

test("the page table holds exactly the pages and what they load", { skip: LISTE ? false : "run through CTest, which names the build's list" }, () => {
  const embarquees = fs.readFileSync(LISTE, "utf8").split("\n").filter((l) => l !== "").sort();
  const chargees = fichiersDesPages();
  assert.deepEqual(embarquees.filter((f) => !chargees.includes(f)), [], "embedded but loaded by no page");
  assert.deepEqual(chargees.filter((f) => !embarquees.includes(f)), [], "loaded by a page but not embedded");
  assert.equal(new Set(embarquees).size, embarquees.length, "a file embedded twice");
});

test("the references followed: scripts, style sheets, module imports; other schemes left out", () => {
  const chargees = fichiersDesPages();
  for (const f of ["index.html", "direct.html", "styles.css", "direct.css", "i18n/pt-br.js", "main.js", "reglages/commun.js", "reglages/equipe.js"]) {
    assert.ok(chargees.includes(f), f);
  }
  assert.ok(!chargees.some((f) => f.startsWith("tests/") || f.endsWith(".png") || f === "i18n/natif.txt" || f.includes(":")), chargees.join(" "));
});

test("the page's modules import one way: no module reaches itself through its imports", () => {
  // The check itself, on small graphs: a two-module and a longer cycle are
  // found, imports that meet again without a loop are not.
  const graphe = (aretes) => new Map(Object.entries(aretes));
  assert.deepEqual(cycleDImports(graphe({ "a.js": ["b.js"], "b.js": ["a.js"] })), ["a.js", "b.js", "a.js"]);
  assert.deepEqual(cycleDImports(graphe({ "m.js": ["a.js"], "a.js": ["b.js"], "b.js": ["c.js"], "c.js": ["a.js"] })),
    ["a.js", "b.js", "c.js", "a.js"]);
  assert.equal(cycleDImports(graphe({ "m.js": ["a.js", "b.js"], "a.js": ["c.js"], "b.js": ["c.js"], "c.js": [] })), null);
  assert.deepEqual(referencesDe("reglages/x.js", 'import { a } from "./a.js";\nexport { b } from "../b.js";\nconst c = import("./c.js");'),
    ["reglages/a.js", "b.js", "reglages/c.js"]);

  const modules = fichiersDesPages().filter((f) => f.endsWith(".js"));
  const imports = new Map(modules.map((m) => [m, referencesDe(m)]));
  assert.ok(imports.get("main.js").length > 0);
  const cycle = cycleDImports(imports);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(" → ")}`);
});

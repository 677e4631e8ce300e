// The help pages' console transcripts as one guide in the program guides'
// form (a ```console block per transcript, after its section's words), on
// standard output, for docs/tests/run_examples.py to run against the built
// programs as it runs the guides. Every command the same section lists, and
// every "Run <command>." of a procedure on the route, must stand in a
// transcript of that route (a <placeholder> standing for one word), so a
// listed command cannot drift from what the programs take. Exits 1, naming
// each one, when one does not.
// Usage: node examples.mjs
import { ARTICLES } from "./content/articles.mjs";
import { PROCEDURES } from "./content/procedures.mjs";

const PROGRAM = /^(vandrctl|vandr-[a-z-]+)(\s|$)/;

// The command lines of a transcript, without their "$ ".
const commandsOf = (lines) => lines.filter((l) => l.startsWith("$ ")).map((l) => l.slice(2));

// A listed command as a pattern of a whole shown command: a <placeholder> is
// one word (or one quoted text), the program may be given the socket of a
// service of the transcript's own (--socket PATH) before the listed words,
// and only a shell's own tail (a redirection, a pipe, "; echo $?") may
// follow them.
function listedPattern(listed) {
  const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const word = `(?:"[^"]*"|'[^']*'|[^\\s;|&<>]+)`;
  const head = escape(listed.split(" ")[0]);
  const words = listed.split(/<[^>]+>/).map(escape).join(word);
  return new RegExp(`^${head}(?: --socket ${word})?${words.slice(head.length)}(\\s*([;|&<]|[0-9]?>).*)?$`);
}

const faults = [];
let guide = "# The help pages' console transcripts\n";
for (const [route, article] of Object.entries(ARTICLES)) {
  const transcripts = article.sections.filter((s) => s.console?.length);
  const shown = transcripts.flatMap((s) => commandsOf(s.console));
  const check = (listed, where) => {
    if (!shown.some((c) => listedPattern(listed).test(c)))
      faults.push(`${where}: "${listed}" stands in no console transcript of the route ${route}`);
  };
  for (const section of article.sections) {
    for (const item of section.items || []) if (PROGRAM.test(item)) check(item, `${route}#${section.id}`);
  }
  for (const p of PROCEDURES.filter((p) => p.route === route)) {
    for (const step of p.steps) {
      const run = /^Run (.+)\.$/.exec(step.action);
      if (run && PROGRAM.test(run[1])) check(run[1], `${route}#${p.procedure_id}-${step.id}`);
    }
  }
  // The section's words stand before its transcript, as a reader meets them:
  // where they say how its programs are built, the runner checks that.
  for (const section of transcripts) {
    guide += `\n## ${route}#${section.id}: ${section.title}\n\n${section.paragraphs.join("\n\n")}\n\n`
      + `\`\`\`console\n${section.console.join("\n")}\n\`\`\`\n`;
  }
}
if (faults.length) {
  process.stderr.write(faults.map((f) => `examples: ${f}\n`).join(""));
  process.exit(1);
}
process.stdout.write(guide);

// The Settings window's pure rules, without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { localRuntimeDetectionNote } from "../settings/settings-model.js";

const ollama = (status) => ({ id: "discovery-ollama", display_name: "Ollama", status, discovery_source: "NATIVE_FILESYSTEM_PROBE" });
const readyScan = { state: "READY", candidates: [{ candidate_identity: "Local REST runtime 0.5.7", availability_state: "READY" }] };
const LOOKED = "AI Detect looks only for the Ollama program on this machine, not for a runtime answering at its endpoint.";

test("beside the local runtime not discovered, what this window's Scan found at its endpoint", () => {
  const cases = [
    ["no Scan yet", ollama("NOT_DISCOVERED"), null,
      `${LOOKED} Scan "Ollama Local" under Runtime Configuration to look for one at http://127.0.0.1:11434.`],
    ["Scan found it ready", ollama("NOT_DISCOVERED"), readyScan,
      `${LOOKED} Runtime Configuration's Scan found "Local REST runtime 0.5.7" answering at http://127.0.0.1:11434 (READY).`],
    ["Scan found nothing", ollama("NOT_DISCOVERED"), { state: "NOT_FOUND", candidates: [] },
      `${LOOKED} Runtime Configuration's Scan found none answering at http://127.0.0.1:11434 either.`],
    ["Scan found none ready", ollama("NOT_DISCOVERED"),
      { candidates: [{ candidate_identity: "Local REST runtime 0.5.7", availability_state: "UNAVAILABLE" }] },
      `${LOOKED} Runtime Configuration's Scan found none answering at http://127.0.0.1:11434 either.`],
    ["a discovery without candidates", ollama("NOT_DISCOVERED"), {},
      `${LOOKED} Runtime Configuration's Scan found none answering at http://127.0.0.1:11434 either.`],
    // Its program found: nothing to set beside it.
    ["program found", ollama("DISCOVERED"), readyScan, ""],
    ["another candidate", { id: "discovery-codex_cli", display_name: "Codex CLI", status: "NOT_DISCOVERED" }, readyScan, ""],
    ["another local engine", { id: "discovery-llama_cpp", display_name: "llama.cpp", status: "NOT_DISCOVERED" }, null, ""],
    ["no observation", null, readyScan, ""],
  ];
  for (const [name, observation, scan, note] of cases) assert.equal(localRuntimeDetectionNote(observation, scan), note, name);
});

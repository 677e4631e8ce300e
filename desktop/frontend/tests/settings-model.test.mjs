// The Settings window's pure rules, without a page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { adriftSentence, bindingAdrift, localRuntimeDetectionNote, localScanProblem } from "../settings/settings-model.js";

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

test("a Scan of the local runtime that found nothing says what did not answer at its address, and the way on", () => {
  const found = (diagnostics, candidates = []) => ({ runtime_definition_id: "ollama.local", candidates, diagnostics });
  const ready = { candidate_id: "candidate:1", candidate_identity: "Local REST runtime 0.5.7" };
  const NEXT = " Start it (ollama serve) or wait until it answers, then Scan again.";
  const cases = [
    ["nothing answered", found(["CATALOG_METADATA_READ_ONLY_PROBE_EXITED_WITH_ERROR", "VERSION_METADATA_READ_ONLY_PROBE_EXITED_WITH_ERROR"]),
      "Scan found no runtime answering at http://127.0.0.1:11434: it did not answer the requests for its version and its model list "
        + "(CATALOG_METADATA_READ_ONLY_PROBE_EXITED_WITH_ERROR, VERSION_METADATA_READ_ONLY_PROBE_EXITED_WITH_ERROR)." + NEXT],
    ["the version but no model list", found(["CATALOG_METADATA_READ_ONLY_PROBE_TIMED_OUT"]),
      "The runtime at http://127.0.0.1:11434 answered Scan's request for its version but not the one for its model list "
        + "(CATALOG_METADATA_READ_ONLY_PROBE_TIMED_OUT)." + NEXT],
    ["no curl", found(["CATALOG_METADATA_EXECUTABLE_NOT_FOUND", "LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE", "VERSION_METADATA_EXECUTABLE_NOT_FOUND"]),
      "Scan could not ask the runtime at http://127.0.0.1:11434: /usr/bin/curl, which it asks with, is not on this machine "
        + "(LOCAL_RUNTIME_METADATA_TRANSPORT_UNAVAILABLE). Install curl, then Scan again."],
    ["out of time", found(["DISCOVERY_TIMEOUT"]), "Scan of the runtime at http://127.0.0.1:11434 ran out of time (DISCOVERY_TIMEOUT)." + NEXT],
    ["found it", found(["READ_ONLY_METADATA_PROBE"], [ready]), ""],
    ["nothing to say", found([]), ""],
    ["another runtime", { runtime_definition_id: "vertex-ai", candidates: [], diagnostics: ["GCLOUD_NOT_INSTALLED"] }, ""],
    ["no Scan", null, ""],
  ];
  for (const [name, discovery, said] of cases) assert.equal(localScanProblem(discovery), said, name);
});

test("a binding whose candidate the runtime's current discovery lacks is said to be without its environment", () => {
  const binding = { selected_candidate_id: "candidate:1", model_reference: "model-ref://llama3.2:latest" };
  assert.equal(bindingAdrift(binding, { candidates: [{ candidate_id: "candidate:1" }] }), false);
  assert.equal(bindingAdrift(binding, { candidates: [{ candidate_id: "candidate:2" }] }), true);
  assert.equal(bindingAdrift(binding, { candidates: [] }), true);
  assert.equal(bindingAdrift(binding, undefined), false, "no discovery to judge by");
  assert.equal(bindingAdrift(undefined, { candidates: [] }), false, "nothing bound");
  const said = adriftSentence(binding);
  assert.match(said, /^Each Scan replaces the discovery before it, so the binding of llama3\.2:latest now names an environment the last Scan did not find: /);
  assert.match(said, /UNBOUND_MODEL/);
  assert.match(said, /Once the runtime answers, Scan again: the binding holds again when the Scan finds the same runtime with the same models; else choose the environment it finds and Bind again\.$/);
  assert.match(adriftSentence({}), /so the binding now names/);
});

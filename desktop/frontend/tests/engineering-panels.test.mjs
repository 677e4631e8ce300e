// The canonical panels' semantic states and grids, from projections alone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const P = require("../engineering-panels.js");
const S = require("../page-state.js");

const PUBLIC = { schema_version: "vandr.public-projection.v1", runtime: { availability: "AVAILABLE", selection_mode: "AUTO",
  candidates: [{ selection_reference: "ref-ollama", display_name: "Local Ollama", availability: "READY_FOR_SELECTION",
    runtime_ref: { runtime_definition_id: "ollama.local", runtime_class: "LOCAL_MODEL", provider_id: "ollama", location: "loopback", freshness: "FRESH" } }] },
  packs: { selectable: 2, executable: 1, unavailable: 0 } };
const decision = (freshness) => ({ selection_mode: "PIN", state: "BOUND", binding_revision: 4, decision_digest: "sha256:d", fallback_used: false,
  requested_runtime_ref: { runtime_definition_id: "ollama.local" },
  actual_runtime_ref: { runtime_definition_id: "ollama.local", resource_id: "res-1", ...(freshness ? { freshness } : {}) } });

function bound(works, extra = {}) {
  const maps = S.mapsFromBatch({ works, ...extra });
  return { maps, b: S.bindWork(maps, works.length ? works[0].work_id : null) };
}

test("runtime: the first matching semantic state", () => {
  const cases = [
    [null, [], "PROJECTION_UNAVAILABLE"],
    [PUBLIC, [], "NO_CURRENT_WORK"],
    [PUBLIC, [{ work_id: "w" }], "NO_RUNTIME_BINDING"],
    [PUBLIC, [{ work_id: "w", runtime_binding_decision: decision("STALE") }], "STALE_PROJECTION"],
    [PUBLIC, [{ work_id: "w", runtime_binding_decision: decision("UNKNOWN") }], "RUNTIME_STATE_UNKNOWN"],
    [PUBLIC, [{ work_id: "w", runtime_binding_decision: decision(null) }], "PROJECTED"],
  ];
  for (const [pub, works, state] of cases) assert.equal(P.runtimePanel(pub, bound(works).b).state, state, state);
  const p = P.runtimePanel(PUBLIC, bound([{ work_id: "w", runtime_binding_decision: decision(null) }]).b);
  const grid = Object.fromEntries(p.grid);
  assert.equal(grid.Freshness, "FRESH", "the candidate's freshness when the decision has none");
  assert.equal(grid["Fallback used"], "FALSE");
  assert.equal(grid["Error code"], "NONE_RECORDED");
  assert.deepEqual(p.list, ["Local Ollama · READY_FOR_SELECTION · LOCAL_MODEL · ollama · loopback · FRESH"]);
  assert.equal(Object.fromEntries(P.runtimePanel(PUBLIC, bound([]).b).grid)["Binding state"], "NOT_BOUND");
});

test("packs: semantic states and the sorted pack list", () => {
  const packs = [{ pack_id: "zeta", revision: "2", tresmill_state: "RELEASED", pack_digest: "d2", source_work_id: "w", lineage: [1], registry_ref: "r" },
    { pack_id: "alpha", revision: "1", tresmill_state: "RELEASED" }];
  const cases = [
    [null, [], [], "PACK_PROJECTION_UNAVAILABLE"],
    [PUBLIC, [], [], "NO_PACK_CONTEXT"],
    [PUBLIC, [{ work_id: "w" }], packs, "NO_PACK_SELECTED"],
    [PUBLIC, [], [{ pack_id: "p", revision: "1" }], "PACK_STATE_UNKNOWN"],
    [PUBLIC, [{ work_id: "w", user_pack_selection: { mode: "PIN" } }], packs, "PROJECTED"],
  ];
  for (const [pub, works, userPacks, state] of cases) {
    const { maps, b } = bound(works, { user_packs: userPacks });
    assert.equal(P.packsPanel(pub, maps, b).state, state, state);
  }
  const { maps, b } = bound([{ work_id: "w", user_pack_selection: { mode: "PIN", requested_pack: { canonical_id: "alpha", revision: "1" }, allow_fallback: false } }], { user_packs: packs });
  const p = P.packsPanel(PUBLIC, maps, b);
  assert.deepEqual(p.list.map((t) => t.split(" · ")[0]), ["alpha@1", "zeta@2"]);
  assert.equal(p.list[1], "zeta@2 · RELEASED · digest d2 · source w · lineage 1 · registry r");
  const grid = Object.fromEntries(p.grid);
  assert.equal(grid["Requested Pack"], "alpha@1");
  assert.equal(grid["Fallback allowed"], "FALSE");
  assert.equal(grid.Selectable, "2");
  // The service lists only its first packs: the counts say so.
  const held = Object.fromEntries(P.packsPanel(PUBLIC, maps, b, { packsHeld: 130 }).grid);
  assert.equal(held["Projected Pack records"], "first 2 of 130");
  assert.equal(held["Projected index records"], "0 of the packs listed");
  assert.equal(Object.fromEntries(P.packsPanel(PUBLIC, maps, b, { packsHeld: 2 }).grid)["Projected Pack records"], "2");
});

test("audit: roles of the pack sets and the composition's requirements", () => {
  const main = { pack_id: "legal", pack_revision: "3", source_class: "USER" };
  const helper = { pack_id: "style", pack_revision: "1" };
  const work = { work_id: "w", intent_id: "i", state: "RUNNING", semantic_intent: { workspace_id: "ws", workspace_revision: 7,
    pack_domain_resolution: { selection: { mode: "AUTO" }, direct_candidates: [main], eligible_direct_packs: [main], recommended_pack: main,
      applicable_supporting_packs: [helper], effective_pack_set: [main, helper], bound_pack: main, bound_pack_set: [main],
      effective_composition: { status: "RESOLVED", composition_id: "comp-1", pack_roles: [{ pack: helper, role: "POLICY" }],
        components: [{ object_type: "SKILL", canonical_id: "s", revision: "2", state: "ACTIVE" }],
        validation_requirements: [{ contributed_by_pack: { canonical_id: "legal" }, validation_profile: "strict" }],
        evidence_requirements: [{ contract_schema_id: "schema-x" }], repository_access_authorized: true } } } };
  const grid = Object.fromEntries(P.auditPanel(bound([work]).b).grid);
  assert.equal(grid["Main Pack candidates"], "legal@3 · MAIN_CANDIDATE · USER");
  assert.equal(grid["Effective Packs"], "legal@3 · MAIN · USER, style@1 · POLICY · UNKNOWN");
  assert.equal(grid["Applicable non-Main Packs"], "style@1 · POLICY · UNKNOWN");
  assert.equal(grid["Resolved components"], "SKILL · s@2 · ACTIVE");
  assert.equal(grid["Validation requirements"], "legal · strict");
  assert.equal(grid["Evidence requirements"], "UNKNOWN_PACK · schema-x");
  assert.equal(grid["Repository access authorized"], "TRUE");
  assert.equal(grid["Index access authorized"], "NOT_RECORDED");
  assert.equal(grid["Pack resolution block"], "NONE");
  assert.equal(P.auditPanel(bound([work]).b).state, "VALID_EMPTY_STATE");
  assert.equal(P.auditPanel(bound([]).b).empty, "No current Work is selected.");
  assert.equal(P.memoryPanel().state, "MEMORY_TYPED_BOUNDARY_UNPROVEN");
});

test("the runtime panel says what health read beside the availability, and the panels say unknown while the service did not answer", () => {
  const member = (state) => ({ runtime_id: "ollama.local", endpoint: "http://127.0.0.1:11434", bound_model: "llama3.2:latest", state,
    listed_models: ["mistral:latest"], listed_model_count: 1 });
  const work = bound([{ work_id: "w", runtime_binding_decision: decision(null) }]).b;
  // [health, the Availability row, Ollama's line in the list]
  const cases = [
    [null, "READY_FOR_SELECTION", "Local Ollama · READY_FOR_SELECTION · LOCAL_MODEL"],
    [member("MODEL_LISTED"), "READY_FOR_SELECTION", "Local Ollama · READY_FOR_SELECTION · LOCAL_MODEL"],
    [member("MODEL_NOT_LISTED"), "READY_FOR_SELECTION · read from the runtime: does not list llama3.2:latest",
      "Local Ollama · READY_FOR_SELECTION · read from the runtime: does not list llama3.2:latest · LOCAL_MODEL"],
    [member("NOT_ANSWERING"), "READY_FOR_SELECTION · read from the runtime: not answering at http://127.0.0.1:11434",
      "Local Ollama · READY_FOR_SELECTION · read from the runtime: not answering at http://127.0.0.1:11434 · LOCAL_MODEL"],
  ];
  for (const [health, availability, line] of cases) {
    const p = P.runtimePanel(PUBLIC, work, { health });
    assert.equal(Object.fromEntries(p.grid).Availability, availability, JSON.stringify(health));
    assert.ok(p.list[0].startsWith(line), p.list[0]);
  }

  const none = bound([]);
  for (const surface of ["runtime", "packs", "audit"]) {
    const p = P.panel(surface, PUBLIC, none.maps, none.b, { unread: true });
    assert.match(p.state, /PROJECTION_UNAVAILABLE$/, surface);
    const values = Object.fromEntries(p.grid);
    assert.equal(values["Current Work"] ?? values.Work, "unknown", surface);
    // The public projection's own counts were read; the Work's records were not.
    const pub = new Set(["Selectable", "Executable", "Unavailable", "Availability", "Selection mode"]);
    for (const [label, value] of p.grid) {
      if (!pub.has(label)) assert.ok(!["NOT_RECORDED", "NOT_BOUND", "NOT_SELECTED", "0"].includes(value), `${surface}: ${label} ${value}`);
    }
    if (!p.list.length && surface !== "runtime") assert.match(p.empty, /^Unknown: Vandr Engine is not answering/, surface);
  }

  // The public projection held from a read before one that failed: its values as of that read.
  const F = require("../failure-sentences.js");
  const projectionReads = F.newReads();
  F.readSucceeded(projectionReads, {});
  F.readFailed(projectionReads);
  const asOf = / \(as of \d\d:\d\d:\d\d (?:UTC|GMT(?:[+-]\d{1,2}(?::\d\d)?)?|[A-Z]{3,5})\)$/;
  const runtime = P.runtimePanel(PUBLIC, work, { projectionReads });
  assert.match(Object.fromEntries(runtime.grid).Availability, new RegExp("^READY_FOR_SELECTION" + asOf.source));
  assert.ok(runtime.list[0].startsWith("Local Ollama · READY_FOR_SELECTION (as of "), runtime.list[0]);
  const packs = Object.fromEntries(P.packsPanel(PUBLIC, none.maps, none.b, { projectionReads }).grid);
  for (const label of ["Selectable", "Executable", "Unavailable"]) assert.match(packs[label], asOf, label);
  F.readSucceeded(projectionReads, {});
  assert.equal(Object.fromEntries(P.runtimePanel(PUBLIC, work, { projectionReads }).grid).Availability, "READY_FOR_SELECTION");
});

// Drives vandr-agent-mcp through the MCP SDK's own client over stdio and
// prints what each step returned, and the server's standard error (the log
// a host keeps of it), as one JSON document.
import { writeFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

// `recordedResult`: the result.json the call of "sdk-recorded" records, which
// the session changes before that call comes again.
const [program, registration, pin, catalogDigest, recordedResult] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: program, args: ["serve", registration, pin], stderr: "pipe" });
const client = new Client({ name: "vandr-sdk-check", version: "1.0.0" });
const out = { steps: {}, log: "" };
transport.stderr.on("data", (chunk) => { out.log += chunk; });
const logEnded = new Promise((resolve) => transport.stderr.on("end", resolve));

function args(op, request, extra = {}) {
  return {
    schema_version: "vandr.agent-mcp.call.v1",
    operation_ref: op,
    expected_release_catalog_digest: catalogDigest,
    request,
    ...extra,
  };
}

async function step(name, fn) {
  try {
    out.steps[name] = { ok: await fn() };
  } catch (e) {
    out.steps[name] = { error: { code: e.code ?? null, message: String(e.message) } };
  }
}

// What the client reports outside any call: a server message it cannot take.
const reported = [];
client.onerror = (e) => reported.push({ name: e?.name ?? null, message: String(e?.message ?? e) });

await client.connect(transport);
out.server = client.getServerVersion();
out.instructions = client.getInstructions();
await step("ping", () => client.ping());
await step("tools", async () => (await client.listTools()).tools.map((t) => t.name));
await step("setup", () => client.callTool({ name: "quenvale.setup.status", arguments: args("sdk-setup", {}) }));
await step("setup_again", () => client.callTool({ name: "quenvale.setup.status", arguments: args("sdk-setup", {}) }));
await step("health", () => client.callTool({ name: "quenvale.headless.health", arguments: args("sdk-health", {}) }));
await step("work_list", () =>
  client.callTool({ name: "quenvale.headless.work_list", arguments: args("sdk-list", { limit: 3 }) }));
await step("compare", () =>
  client.callTool({
    name: "quenvale.vede.compare",
    arguments: args("sdk-compare", { before_input_id: "snap", after_input_id: "snap" }),
  }));
await step("analyze", () =>
  client.callTool({ name: "quenvale.sdk.analyze", arguments: args("sdk-analyze", { input_id: "quality" }) }));
await step("analyze_refused", () =>
  client.callTool({ name: "quenvale.sdk.analyze", arguments: args("sdk-analyze-bad", { input_id: "req" }) }));
await step("helper", () =>
  client.callTool({ name: "quenvale.integration_helper.discover", arguments: args("sdk-helper", { input_id: "req" }) }));
await step("bad_limit", () =>
  client.callTool({ name: "quenvale.headless.work_list", arguments: args("sdk-bad", { limit: 0 }) }));
// Refusals of the server, each answered with its code; the log says more.
await step("call_schema", () =>
  client.callTool({ name: "quenvale.setup.status", arguments: args("sdk-schema", {}, { workspace_id: 7 }) }));
await step("call_binding", () =>
  client.callTool({
    name: "quenvale.setup.status",
    arguments: args("sdk-binding", {}, { expected_release_catalog_digest: "0".repeat(64) }),
  }));
await step("request_fields", () =>
  client.callTool({ name: "quenvale.headless.work_show", arguments: args("sdk-fields", { work_id: "w" }) }));
await step("snapshot_schema", () =>
  client.callTool({ name: "quenvale.vede.validate_snapshot", arguments: args("sdk-snapshot", { input_id: "not_snap" }) }));
await step("output_size", () =>
  client.callTool({ name: "quenvale.headless.work_show", arguments: args("sdk-large", { work_reference: "large" }) }));
await step("recorded", () => client.callTool({ name: "quenvale.setup.status", arguments: args("sdk-recorded", {}) }));
writeFileSync(recordedResult, '{"a":1}');
await step("recorded_changed", () =>
  client.callTool({ name: "quenvale.setup.status", arguments: args("sdk-recorded", {}) }));
await step("ping_after", () => client.ping());
// A notification the server refuses is answered with an error whose id is
// null; the ping after it is answered only once that answer has been read.
await step("refused_notification", async () => {
  await client.notification({ method: "notifications/cancelled", params: { requestId: 1.5 } });
  await client.ping();
  return reported.splice(0);
});
await step("ping_after_refusal", () => client.ping());
await client.close();
await logEnded;
process.stdout.write(JSON.stringify(out) + "\n");

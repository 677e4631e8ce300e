// Drives vandr-agent-mcp through the MCP SDK's own client over stdio and
// prints what each step returned as one JSON document.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, registration, pin, catalogDigest] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: program, args: ["serve", registration, pin], stderr: "pipe" });
const client = new Client({ name: "vandr-sdk-check", version: "1.0.0" });
const out = { steps: {} };

function args(op, request) {
  return {
    schema_version: "vandr.agent-mcp.call.v1",
    operation_ref: op,
    expected_release_catalog_digest: catalogDigest,
    request,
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
process.stdout.write(JSON.stringify(out) + "\n");

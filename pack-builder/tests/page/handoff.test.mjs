// The passkey hand-off codec: both URL formats, the payload encoding's exact
// form, and the refusal code of each broken return URL.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  decodePayload, encodePayload, isValidHandoffId, makeBrowserLaunchUrl, newHandoffId, parseBuilderReturnUrl,
} from "../../frontend/safari_handoff.js";

const ID = "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9b";
const REQUEST = { schema_version: "vandr.builder-passkey-browser-request.v1", operation: "ASSERT", rp_id: "builder.vandr.test", challenge: "abc" };
const RESPONSE = { schema_version: "vandr.builder-passkey-browser-response.v1", operation: "ASSERT", credential_id: "cred", client_data_json: "e30", authenticator_data: "AAAA", signature: "MEUC" };
const b64 = (text) => Buffer.from(text, "utf8").toString("base64url");
const returnUrl = (response = b64(JSON.stringify(RESPONSE)), handoff = ID) =>
  `vandrbuilder://passkey/return?handoff=${handoff}&response=${response}`;

const code = (fn) => {
  try {
    fn();
  } catch (e) {
    return e.code ?? e.message;
  }
  return "accepted";
};

test("hand-off ids are fresh lower-case UUIDs of a valid version and variant", () => {
  const a = newHandoffId();
  assert.ok(isValidHandoffId(a));
  assert.notEqual(a, newHandoffId());
  for (const bad of [ID.toUpperCase(), "3f2b8c1e-9a4d-0e7f-8b21-0c5d6e7f8a9b", "3f2b8c1e-9a4d-4e7f-cb21-0c5d6e7f8a9b", ""])
    assert.equal(isValidHandoffId(bad), false, bad);
});

test("the launch URL carries v, handoff and the request in its fragment", () => {
  const url = makeBrowserLaunchUrl(REQUEST, ID);
  assert.ok(url.startsWith(`https://builder.vandr.test/#v=1&handoff=${ID}&request=`));
  const params = new URLSearchParams(new URL(url).hash.slice(1));
  assert.deepEqual(decodePayload(params.get("request")), REQUEST);
  assert.equal(code(() => makeBrowserLaunchUrl({ ...REQUEST, rp_id: "other.test" }, ID)), "HANDOFF_REQUEST_INVALID");
  assert.equal(code(() => makeBrowserLaunchUrl({ ...REQUEST, operation: "SIGN" }, ID)), "HANDOFF_REQUEST_INVALID");
  assert.equal(code(() => makeBrowserLaunchUrl(REQUEST, "not-an-id")), "HANDOFF_REQUEST_INVALID");
});

test("request JSON is taken up to exactly 32768 bytes", () => {
  const padTo = (n) => {
    const r = { ...REQUEST, challenge: "" };
    r.challenge = "x".repeat(n - JSON.stringify(r).length);
    return r;
  };
  assert.equal(JSON.stringify(padTo(32768)).length, 32768);
  assert.equal(code(() => makeBrowserLaunchUrl(padTo(32768), ID)), "accepted");
  assert.equal(code(() => makeBrowserLaunchUrl(padTo(32769), ID)), "HANDOFF_PAYLOAD_INVALID");
});

test("a valid return URL gives the browser response", () => {
  assert.deepEqual(parseBuilderReturnUrl(returnUrl(), ID, "ASSERT"), RESPONSE);
  const swapped = `vandrbuilder://passkey/return?response=${b64(JSON.stringify(RESPONSE))}&handoff=${ID}`;
  assert.deepEqual(parseBuilderReturnUrl(swapped, ID, "ASSERT"), RESPONSE);
});

test("each broken return URL is refused with its code", () => {
  const good = b64(JSON.stringify(RESPONSE));
  const cases = [
    ["not a url", "HANDOFF_URL_INVALID"],
    [`${returnUrl()}&extra=1`, "HANDOFF_URL_INVALID"],
    [`vandrbuilder://passkey/return?handoff=${ID}&handoff=${ID}&response=${good}`, "HANDOFF_URL_INVALID"],
    [`${returnUrl()}#frag`, "HANDOFF_URL_INVALID"],
    [`vandrbuilder://user@passkey/return?handoff=${ID}&response=${good}`, "HANDOFF_URL_INVALID"],
    [`vandrbuilder://passkey/other?handoff=${ID}&response=${good}`, "HANDOFF_URL_INVALID"],
    [`vandrbuilder://passkey/return?handoff=${ID}&response=${good}`.padEnd(44001, "x"), "HANDOFF_URL_INVALID"],
    [returnUrl(good, "3f2b8c1e-9a4d-4e7f-8b21-0c5d6e7f8a9c"), "HANDOFF_ID_MISMATCH"],
    [returnUrl(`${good}=`), "HANDOFF_PAYLOAD_INVALID"],
    [returnUrl(b64(JSON.stringify(RESPONSE, null, 1))), "HANDOFF_PAYLOAD_INVALID"],
    [returnUrl(Buffer.from(JSON.stringify(RESPONSE)).toString("base64").replace(/=+$/, "") + "+/"), "HANDOFF_PAYLOAD_INVALID"],
    [returnUrl(b64(JSON.stringify({ ...RESPONSE, operation: "REGISTER" }))), "HANDOFF_OPERATION_MISMATCH"],
    [returnUrl(b64(JSON.stringify({ ...RESPONSE, schema_version: "other" }))), "HANDOFF_OPERATION_MISMATCH"],
  ];
  for (const [url, expected] of cases) assert.equal(code(() => parseBuilderReturnUrl(url, ID, "ASSERT")), expected, url.slice(0, 80));
});

test("payloads re-encode to exactly the received text", () => {
  assert.equal(decodePayload(encodePayload({ a: 1 })).a, 1);
  assert.equal(code(() => decodePayload(b64('{"a":1.0}'))), "HANDOFF_PAYLOAD_INVALID");
  assert.equal(code(() => decodePayload(b64("\u00e9").slice(0, 1) + "A")), "HANDOFF_PAYLOAD_INVALID");
  assert.equal(code(() => decodePayload("")), "HANDOFF_PAYLOAD_INVALID");
});

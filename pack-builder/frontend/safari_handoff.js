// The passkey hand-off codec: the launch URL that carries the service's
// browser request to the passkey page, and the return URL that brings the
// browser's answer back. It carries data only; the service judges the answer.
export const BUILDER_WEB_ORIGIN = "https://builder.vandr.test";
export const PASSKEY_RP_ID = "builder.vandr.test";
export const REQUEST_SCHEMA = "vandr.builder-passkey-browser-request.v1";
export const RESPONSE_SCHEMA = "vandr.builder-passkey-browser-response.v1";
const RETURN_PREFIX = "vandrbuilder://passkey/return";
const MAX_URL_LENGTH = 44000;
const MAX_PAYLOAD_BYTES = 32768;
const MAX_ENCODED_LENGTH = 43700;

export class HandoffError extends Error {
  constructor(code) {
    super(code);
    this.code = code;
  }
}

const fail = (code) => {
  throw new HandoffError(code);
};

export function newHandoffId() {
  return crypto.randomUUID().toLowerCase();
}

export function isValidHandoffId(id) {
  return typeof id === "string" &&
    /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(id);
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

function base64url(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = i + 2 < bytes.length ? 4 : i + 1 < bytes.length ? 3 : 2;
    for (let c = 0; c < chars; c++) out += ALPHABET[(n >> (18 - 6 * c)) & 63];
  }
  return out;
}

function unbase64url(text) {
  if (text.length % 4 === 1) return null;
  const bytes = [];
  for (let i = 0; i < text.length; i += 4) {
    const group = text.slice(i, i + 4);
    let n = 0;
    for (let c = 0; c < 4; c++) n = (n << 6) | (c < group.length ? ALPHABET.indexOf(group[c]) : 0);
    bytes.push((n >> 16) & 255);
    if (group.length > 2) bytes.push((n >> 8) & 255);
    if (group.length > 3) bytes.push(n & 255);
  }
  return Uint8Array.from(bytes);
}

// Compact JSON in UTF-8, 1 to 32768 bytes, URL-safe base64 without padding.
export function encodePayload(value) {
  const text = JSON.stringify(value);
  const bytes = new TextEncoder().encode(text ?? "");
  if (bytes.length < 1 || bytes.length > MAX_PAYLOAD_BYTES) fail("HANDOFF_PAYLOAD_INVALID");
  return base64url(bytes);
}

// Only the exact encoding of compact JSON is taken: anything that would not
// re-encode to the same text is refused.
export function decodePayload(text) {
  if (typeof text !== "string" || text.length < 1 || text.length > MAX_ENCODED_LENGTH ||
      !/^[A-Za-z0-9_-]+$/.test(text)) fail("HANDOFF_PAYLOAD_INVALID");
  const bytes = unbase64url(text);
  if (!bytes || bytes.length < 1 || bytes.length > MAX_PAYLOAD_BYTES) fail("HANDOFF_PAYLOAD_INVALID");
  let value;
  try {
    value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
  } catch {
    fail("HANDOFF_PAYLOAD_INVALID");
  }
  if (encodePayload(value) !== text) fail("HANDOFF_PAYLOAD_INVALID");
  return value;
}

const isObject = (v) => typeof v === "object" && v !== null && !Array.isArray(v);

export function makeBrowserLaunchUrl(request, handoffId) {
  if (!isValidHandoffId(handoffId) || !isObject(request) || request.schema_version !== REQUEST_SCHEMA ||
      (request.operation !== "ASSERT" && request.operation !== "REGISTER") || request.rp_id !== PASSKEY_RP_ID) {
    fail("HANDOFF_REQUEST_INVALID");
  }
  const params = new URLSearchParams();
  params.set("v", "1");
  params.set("handoff", handoffId);
  params.set("request", encodePayload(request));
  return `${BUILDER_WEB_ORIGIN}/#${params.toString()}`;
}

export function parseBuilderReturnUrl(rawUrl, handoffId, operation) {
  let url;
  try {
    url = new URL(rawUrl);
  } catch {
    fail("HANDOFF_URL_INVALID");
  }
  const keys = [...url.searchParams.keys()].sort().join(",");
  if (rawUrl.length > MAX_URL_LENGTH || url.protocol !== "vandrbuilder:" || url.host !== "passkey" ||
      url.pathname !== "/return" || rawUrl.includes("#") || url.username !== "" || url.password !== "" ||
      keys !== "handoff,response" || !rawUrl.startsWith(`${RETURN_PREFIX}?`)) {
    fail("HANDOFF_URL_INVALID");
  }
  if (!isValidHandoffId(handoffId) || url.searchParams.get("handoff") !== handoffId) fail("HANDOFF_ID_MISMATCH");
  const response = decodePayload(url.searchParams.get("response"));
  if (!isObject(response) || response.schema_version !== RESPONSE_SCHEMA || response.operation !== operation) {
    fail("HANDOFF_OPERATION_MISMATCH");
  }
  return response;
}

// The test passkey page of the builder web origin: performs the ceremony the
// launch URL asks for and opens the builder's return URL with the answer.
(async () => {
  const status = document.getElementById("status");
  const b64 = (bytes) => btoa(String.fromCharCode(...new Uint8Array(bytes)))
    .replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const unb64 = (text) => Uint8Array.from(atob(text.replace(/-/g, "+").replace(/_/g, "/")), (c) => c.charCodeAt(0));
  try {
    const params = new URLSearchParams(location.hash.slice(1));
    const request = JSON.parse(new TextDecoder().decode(unb64(params.get("request"))));
    let response;
    if (request.operation === "ASSERT") {
      const credential = await navigator.credentials.get({
        publicKey: { challenge: unb64(request.challenge), rpId: request.rp_id, userVerification: "required", timeout: 30000 },
      });
      response = {
        schema_version: "vandr.builder-passkey-browser-response.v1",
        operation: "ASSERT",
        credential_id: b64(credential.rawId),
        client_data_json: b64(credential.response.clientDataJSON),
        authenticator_data: b64(credential.response.authenticatorData),
        signature: b64(credential.response.signature),
      };
    } else {
      const credential = await navigator.credentials.create({
        publicKey: {
          challenge: unb64(request.challenge), rp: { id: request.rp_id, name: "Vandr Builder" },
          user: { id: new TextEncoder().encode("builder"), name: "builder", displayName: "Builder" },
          pubKeyCredParams: [{ type: "public-key", alg: -7 }], timeout: 30000,
        },
      });
      response = {
        schema_version: "vandr.builder-passkey-browser-response.v1",
        operation: "REGISTER",
        credential_id: b64(credential.rawId),
        client_data_json: b64(credential.response.clientDataJSON),
        attestation_object: b64(credential.response.attestationObject),
      };
    }
    const payload = b64(new TextEncoder().encode(JSON.stringify(response)));
    const url = `vandrbuilder://passkey/return?handoff=${params.get("handoff")}&response=${payload}`;
    const link = document.getElementById("return");
    link.href = url;
    link.hidden = false;
    status.textContent = "Done.";
    location.href = url;
  } catch (failure) {
    status.textContent = `Failed: ${failure}`;
    document.body.dataset.failure = String(failure);
  }
})();

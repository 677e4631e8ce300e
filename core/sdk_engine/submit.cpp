/*
 * Sends a published candidate folder to the review service and returns the service's admission
 * receipt. submit_for_review runs the local steps in order: configuration, installed release,
 * candidate files, payload validation, TLS client. send_verified_sdk_candidate then checks the
 * submission against the verified release again, wraps it in an envelope, sends it, and accepts a
 * receipt only if it fits what was sent. The idempotency key serves as the request id and links
 * the answer to the request. Failures come back as a code, mostly with a line saying why passed to
 * tell_why first.
 */
#include "sdk_engine/submit.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/records.hpp"

namespace sdk_submit {

// The members of SubmitConfig are listed by hand, so a new one must be added here too.
JSON_RECORD_DEF(SubmitConfig, json::Unknown::Refuse, JSON_F(schema), JSON_F(client_config_path),
                JSON_F(release_manifest_path), JSON_F(platform_signature_path),
                JSON_F(expected_core_release_manifest_digest), JSON_F(idempotency_key));

namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<std::string>;
// This form returns the code alone; the two-argument form below also reports the reason and then
// ends here.
Fail fail(std::string_view code) { return Fail(std::string(code)); }
// The code after the line that says why.
Fail fail(std::string_view code, std::string_view why) {
    sdk_engine::tell_why(code, why);
    return fail(code);
}

// What of the configuration is out of form; none when it is in form.
std::optional<std::string> config_fault(const SubmitConfig& c) {
    const auto& d = c.expected_core_release_manifest_digest;
    if (c.schema != SUBMIT_CONFIG_SCHEMA) return "its schema is \"" + c.schema + "\", not " + std::string(SUBMIT_CONFIG_SCHEMA);
    // 71 is the 7 characters of "sha256:" plus 64 hex digits. The length is tested first, so the
    // substr(7) that follows starts inside the string.
    if (!(d.size() == 71 && d.starts_with("sha256:") &&
          offline_rust::native_tools::lower_hex(std::string_view(d).substr(7), 64)))
        return std::string("its expected_core_release_manifest_digest is not \"sha256:\" and 64 lower-case hex digits");
    // The same check runs again when the envelope is built; doing it here reports a bad key before
    // any release or candidate file is read.
    if (!customer_access::sdk_request_id_valid(c.idempotency_key))
        return std::string("its idempotency_key is not \"request:\" followed by letters, digits, ., _, : or -, 8 to 256 "
                           "characters in all");
    return std::nullopt;
}

// A run's private stage or quarantine, by the names the engine gives them.
bool engine_private_name(const std::string& name) {
    for (std::string_view prefix : {".vandr-sdk-stage-", ".vandr-sdk-quarantine-"})
        if (name.size() > prefix.size() && name.starts_with(prefix)) return true;
    return false;
}

// What keeps `text` from being a published candidate folder; none when it is one.
std::optional<std::string> candidate_directory_fault(std::string_view text) {
    const fs::path dir{std::string(text)};
    // Tested before any file system call, since the system would cut the path at the NUL and look
    // at a different folder.
    if (text.find('\0') != std::string_view::npos) return std::string("the candidate folder's path holds a NUL byte");
    if (!dir.is_absolute()) return std::string(text) + " is not an absolute path: name the candidate folder from /";
    for (const auto& part : dir)
        if (part == "..") return std::string(text) + " holds a \"..\": name the candidate folder by its own path";
    struct stat st {};
    // Looks at the entry as named, so a link to a folder is reported by the next check as not
    // being a folder.
    if (platform::status_of_named_entry(dir.string(), st) != 0)
        return std::string(text) + ": " + platform::contract::IoError::from_errno(errno).message;
    if (!S_ISDIR(st.st_mode)) return std::string(text) + " is not a folder (a link to one is not followed either)";
    std::set<std::string> names;
    std::error_code ec;
    // Uses the forms that report through `ec` and do not throw. The loop also stops on an error,
    // so `ec` must be checked afterwards or a partial listing would pass for a complete one.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.insert(it->path().filename());
    if (ec) return std::string(text) + " could not be listed: " + ec.message();
    std::string missing, extra;
    // Both sets are sorted, so the missing and extra names are listed in a stable order in the
    // message.
    const std::set<std::string> expected(sdk_candidate::CANDIDATE_FILES.begin(), sdk_candidate::CANDIDATE_FILES.end());
    for (const auto& name : expected)
        if (!names.contains(name)) missing += (missing.empty() ? "" : ", ") + name;
    for (const auto& name : names)
        if (!expected.contains(name)) extra += (extra.empty() ? "" : ", ") + name;
    // The names must match exactly, and one stray file is enough to refuse the folder. Only names
    // are compared here; whether each is a readable regular file is settled when submit_for_review
    // reads it.
    if (!missing.empty() || !extra.empty())
        return std::string(text) + " is not a published candidate, which holds README.md, adapter.rs, "
                                   "libadapter.rlib and manifest.json alone:" +
               (missing.empty() ? "" : " " + missing + " missing") + (!missing.empty() && !extra.empty() ? ";" : "") +
               (extra.empty() ? "" : " " + extra + " besides");
    // Resolves links in the parent folders, which the earlier checks leave alone. A path that
    // reaches a private stage through a linked parent shows its real components only after this
    // step.
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec) return std::string(text) + " could not be resolved: " + ec.message();
    // Looks at each component and not just the last, so a folder nested deeper inside a stage or
    // quarantine is caught too.
    for (const auto& part : canonical)
        if (engine_private_name(part.string()))
            return std::string(text) + " lies in a run's private stage or quarantine (" + part.string() +
                   "), which is never published: submit the folder the run published";
    return std::nullopt;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return headless::util::sha256_hex(bytes); }

// Stops at the first failing step. The network client is made only after the configuration, the
// release and the whole payload have passed, so a local fault is reported without contacting the
// service.
std::expected<sdk_candidate::AdmissionReceipt, std::string> submit_for_review(
    std::string_view config_path, std::string_view candidate_directory, const sdk_client_release::ReleaseTrust& trust) {
    namespace sc = sdk_candidate;
    // Shared by the calls below; each failing call writes its own reason, which is used at once.
    std::string why;
    // A file that cannot be read gives SDK_INPUT_INVALID, while one that reads but has the wrong
    // content gives SDK_CONFIG_INVALID further down.
    auto config_bytes = sdk_client_release::read_bounded_regular_file(config_path, MAX_SUBMIT_CONFIG_BYTES,
                                                                      "SDK_INPUT_INVALID", &why);
    if (!config_bytes) return fail(config_bytes.error(), "the submission configuration: " + why);
    auto config = json::from_text<SubmitConfig>(*config_bytes);
    const std::string config_named = "the submission configuration " + std::string(config_path);
    if (!config) return fail("SDK_CONFIG_INVALID", config_named + " is no submission configuration: " + config.error().to_string());
    if (auto fault = config_fault(*config)) return fail("SDK_CONFIG_INVALID", config_named + ": " + *fault);

    // Comes before the candidate is looked at, because the submission has to name the release that
    // sends it and those values are taken from this result.
    auto release = sdk_client_release::verify_installed_release(
        config->release_manifest_path.native(), config->platform_signature_path.native(), sdk_engine::engine_platform_id(),
        trust, &why);
    if (!release) return fail(release.error(), why);

    if (auto fault = candidate_directory_fault(candidate_directory)) return fail(sc::CANDIDATE_INVALID, *fault);
    sc::SdkCandidateSubmissionV1 submission;
    std::string manifest_bytes;
    const fs::path dir{std::string(candidate_directory)};
    // The files are added in the order of CANDIDATE_FILES, not in the order the folder lists them,
    // so the same candidate always gives the same sequence.
    for (auto name : sc::CANDIDATE_FILES) {
        // The limit applies to each file separately. The reader also refuses an empty file and a
        // link in the last path component.
        auto bytes = sdk_client_release::read_bounded_regular_file((dir / name).string(), sc::MAX_CANDIDATE_BYTES,
                                                                   sc::CANDIDATE_INVALID, &why);
        if (!bytes) return fail(bytes.error(), "a file of the candidate: " + why);
        submission.candidate_files.push_back(
            {std::string(name), bytes->size(), sha256_hex(*bytes), sdk_client_release::encode_base64(*bytes)});
        // Moves the bytes out only after their size, digest and Base64 text have been taken above.
        if (name == "manifest.json") manifest_bytes = std::move(*bytes);
    }
    auto manifest = json::from_text<sdk_engine::PackageManifest>(manifest_bytes);
    if (!manifest)
        return fail(sc::CANDIDATE_INVALID,
                    (dir / "manifest.json").string() + " is no candidate manifest: " + manifest.error().to_string());

    submission.schema = std::string(sc::SUBMISSION_SCHEMA);
    submission.idempotency_key = config->idempotency_key;
    submission.expected_core_release_manifest_digest = config->expected_core_release_manifest_digest;
    submission.sdk_ziz_contract_version = std::string(sc::ZIZ_CONTRACT_VERSION);
    // Made from the bytes kept in the loop and not from a second read, so the manifest sent here
    // is the same one listed among the candidate files.
    submission.candidate_manifest_base64 = sdk_client_release::encode_base64(manifest_bytes);
    submission.candidate_manifest_sha256 = sha256_hex(manifest_bytes);
    // These four values come from the verified release and not from the candidate or the
    // configuration. send_verified_sdk_candidate compares them with the release again.
    submission.sdk_engine_source_commit = release->source_commit;
    submission.sdk_engine_candidate_id = release->candidate_id;
    submission.sdk_engine_build_sha256 = release->executable_sha256;
    submission.sdk_engine_release_manifest_digest = release->release_manifest_digest;
    // Taken from the parsed manifest, which is not used after this move.
    submission.stage_digests = std::move(manifest->stage_digests);
    submission.authority_requested = false;
    if (!sc::validate_submission_payload(submission))
        return fail(sc::CANDIDATE_INVALID,
                    std::string(candidate_directory) +
                        " does not check whole: its manifest, the digests of its files and stages, its offline "
                        "receipt or a text no candidate may hold (such as a key or a password) is not what a run "
                        "publishes; make the candidate again into a new folder");

    // The client configuration need not be absolute; any failure is one code.
    auto client_config = customer_access::load_client_config(fs::path(config->client_config_path));
    if (!client_config)
        return fail("CONFIG_NOT_READY", "the customer-access client configuration " +
                                            config->client_config_path.string() +
                                            (client_config.error().cause.empty() ? std::string(" is not ready")
                                                                                 : ": " + client_config.error().cause));
    // Takes over the loaded configuration, which must not be read after this line.
    auto client = customer_access::CustomerAccessTlsClient::create(std::move(*client_config));
    if (!client)
        return fail(client.error().reason_code, client.error().cause.empty()
                                                    ? std::string("the TLS client could not be made")
                                                    : "the TLS client could not be made: " + client.error().cause);
    return customer_access::send_verified_sdk_candidate(*client, submission, *release);
}

}  // namespace sdk_submit

namespace customer_access {

bool sdk_request_id_valid(std::string_view key) {
    if (key.size() < 8 || key.size() > 256 || !key.starts_with("request:")) return false;
    // Spelled out as character ranges, so the result does not depend on the locale as std::isalnum
    // would. The colon is allowed, so a key such as "request:team:7" passes.
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == ':' || c == '-'))
            return false;
    return true;
}

// The issue time is a parameter, which keeps this step free of the clock: the same submission and
// time give the same envelope.
std::expected<CustomerAccessEnvelope, std::string_view> sdk_candidate_envelope(
    sdk_candidate::SdkCandidateSubmissionV1 submission, std::uint64_t issued_at) {
    if (!sdk_request_id_valid(submission.idempotency_key)) return std::unexpected("SDK_CANDIDATE_REQUEST_ID_INVALID");
    CustomerAccessEnvelope envelope;
    envelope.protocol_version = std::string(CUSTOMER_ACCESS_PROTOCOL_VERSION);
    // Copied before the submission is moved into the operation below. Sending again with the same
    // key therefore repeats the same request id.
    envelope.request_id = submission.idempotency_key;
    envelope.issued_at = issued_at;
    envelope.operation.v.emplace<sdk_candidate::SdkCandidateSubmissionV1>(std::move(submission));
    return envelope;
}

// Turns a wire response into the result value or a code. A success must match the version, request
// id, status and reason, and claim no authority; a success that misses any of these falls through
// to the final error and is not treated as a refusal.
std::expected<json::Value, std::string> accepted_response_result(const CustomerAccessWireResponse& response,
                                                                 std::string_view request_id,
                                                                 std::string_view expected_reason) {
    if (const auto* ok = std::get_if<CustomerAccessSuccess>(&response.v)) {
        const CustomerAccessResponse& r = ok->response;
        if (r.protocol_version == CUSTOMER_ACCESS_PROTOCOL_VERSION && r.request_id == request_id &&
            r.status == CustomerAccessResponseStatus::Accepted && r.reason_code == expected_reason &&
            !r.transport_is_authority && !r.authority_added)
            return r.result;
    } else if (const auto* refusal = std::get_if<CustomerAccessRefusal>(&response.v)) {
        // The service's own code is passed on only when the refusal names this request. A refusal
        // for some other id ends as an invalid response.
        if (refusal->request_id == request_id) return std::unexpected(refusal->reason_code);
    }
    return std::unexpected(std::string("CUSTOMER_ACCESS_RESPONSE_INVALID"));
}

std::expected<sdk_candidate::AdmissionReceipt, std::string> send_verified_sdk_candidate(
    const CustomerAccessTlsClient& client, const sdk_candidate::SdkCandidateSubmissionV1& submission,
    const sdk_client_release::VerifiedRelease& release) {
    using Fail = std::unexpected<std::string>;
    // A caller can reach this function without submit_for_review, so the submission must again
    // name the very release that was verified.
    if (submission.sdk_engine_release_manifest_digest != release.release_manifest_digest ||
        submission.sdk_engine_source_commit != release.source_commit ||
        submission.sdk_engine_candidate_id != release.candidate_id ||
        submission.sdk_engine_build_sha256 != release.executable_sha256)
        return Fail(std::string(sdk_client_release::NOT_TRUSTED));
    // Repeated for the same reason: whatever route led here, an invalid payload is not sent.
    if (!sdk_candidate::validate_submission_payload(submission))
        return Fail(std::string(sdk_candidate::CANDIDATE_INVALID));
    auto issued = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch gives a negative count, which is sent as 0. Cast directly, -1
    // would become 18446744073709551615.
    auto envelope = sdk_candidate_envelope(submission, issued < 0 ? 0 : static_cast<std::uint64_t>(issued));
    if (!envelope) return Fail(std::string(envelope.error()));
    // Kept as the id that the answer is compared with and that the refusal message names.
    const std::string request_id = envelope->request_id;
    if (operation_tag(envelope->operation) != "SDK_CANDIDATE_SUBMIT")
        return Fail(std::string("SDK_CANDIDATE_REQUEST_INVALID"));

    auto response = client.send(*envelope);
    if (!response) {
        const auto& e = response.error();
        // Each text is printed with an explicit length because a string view need not end in a
        // NUL. The precision argument must be an int, hence the casts.
        std::fprintf(stderr, "customer_access_diagnostic side=client stage=%.*s cause=%.*s public_code=%.*s\n",
                     static_cast<int>(e.stage.size()), e.stage.data(), static_cast<int>(e.class_.size()),
                     e.class_.data(), static_cast<int>(e.reason_code.size()), e.reason_code.data());
        return Fail(std::string(e.reason_code));
    }
    auto result = accepted_response_result(*response, request_id, "SDK_CANDIDATE_ACCEPTED_FOR_REVIEW");
    if (!result) {
        // Separates the code made locally by accepted_response_result from one the service sent,
        // so the message says whose verdict it is. It is worked out before the error is moved into
        // the return value.
        const bool own = result.error() == "CUSTOMER_ACCESS_RESPONSE_INVALID";
        sdk_engine::tell_why(result.error(), own ? "the review service's answer does not accept this request for "
                                                   "review as sent (its request id, status or reason differ, or it "
                                                   "claims an authority)"
                                                 : "the review service refused the submission " + request_id +
                                                       " with this code of its own");
        return Fail(std::move(result.error()));
    }
    // The accepted result is still plain JSON at this point. Reading it as a receipt proves only
    // its shape; the comparison with the submission follows.
    auto receipt = json::from_value<sdk_candidate::AdmissionReceipt>(std::move(*result));
    const std::string_view receipt_invalid = sdk_candidate::RECEIPT_INVALID;
    if (!receipt) {
        sdk_engine::tell_why(receipt_invalid, "the review service's admission receipt does not read as one: " +
                                                  receipt.error().to_string());
        return Fail(std::string(receipt_invalid));
    }
    // Checked against the submission exactly as it went out in the envelope.
    const auto& sent = std::get<sdk_candidate::SdkCandidateSubmissionV1>(envelope->operation.v);
    // `sent` refers to the submission inside the envelope, so the envelope must outlive this
    // check. An accepted response alone is not enough: the receipt must also fit the submission
    // and the release.
    if (!verify_sdk_candidate_receipt_for_release(sent, *receipt, release)) {
        sdk_engine::tell_why(receipt_invalid, "the review service's admission receipt does not echo what was sent "
                                              "(the candidate, its manifest, the request, the releases) or claims "
                                              "what it may not (a pack, a work, an authority)");
        return Fail(std::string(receipt_invalid));
    }
    // The move is needed because *receipt is a named object of another expected type, so returning
    // it plainly would copy the receipt.
    return std::move(*receipt);
}

}  // namespace customer_access

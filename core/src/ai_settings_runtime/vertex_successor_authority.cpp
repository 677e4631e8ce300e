// Reads and checks only; nothing here writes the consumption record.
#include "ai_settings_runtime/vertex_successor_authority.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "vertex_admission/validate.hpp"
#include "error/fail.hpp"

namespace ai_settings_runtime {

namespace documents {
std::string_view vertex_successor_execution_authority();
}

namespace fs = std::filesystem;

// Lists the members that are carried between the JSON record and the struct in the header. A field
// added to the struct has to be listed here too.
JSON_RECORD_DEF(SharedConsumptionRecord, json::Unknown::Skip,
    JSON_F(schema),
    JSON_F(authority_id),
    JSON_F(approval_id),
    JSON_F(budget_id),
    JSON_F(projection_id),
    JSON_F(provider_id),
    JSON_F(capability_id),
    JSON_F(work_order_sha256),
    JSON_F(intent_sha256),
    JSON_F(source_commit),
    JSON_F(request_id),
    JSON_F(execution_id),
    JSON_F(work_id),
    JSON_F(correlation_id),
    JSON_F(calls_consumed),
    JSON_F(approval_consumed),
    JSON_F(consumed_before_provider_call),
    JSON_F(evidence_root_changes_reset_budget),
    JSON_F(consumed_at_epoch_ms),
    JSON_F(haa),
    JSON_F(production_proof),
    JSON_F(final_receipt));

namespace {
using error::fail;
}  // namespace

std::expected<VertexSuccessorAuthority, std::string> load_vertex_successor_authority() {
    // Two separate gates: the embedded text must first parse into the contract type, then the
    // parsed contract must pass its own validation. Each has its own error code, so a malformed
    // document can be told from an unacceptable one.
    auto authority = json::from_text<VertexSuccessorAuthority>(documents::vertex_successor_execution_authority());
    if (!authority) return fail("VERTEX_SUCCESSOR_AUTHORITY_CONTRACT_INVALID");
    if (!vertex_admission::validate_vertex_program_contract(*authority)) return fail("VERTEX_SUCCESSOR_CONTRACT_INVALID");
    return std::move(*authority);
}

std::expected<void, std::string> verify_vertex_successor_authority_source(const VertexSuccessorAuthority& authority) {
    const std::string_view reference = authority.authority_source_path;
    if (reference.size() < 11 || !reference.starts_with("evidence://"))
        return fail("VERTEX_SUCCESSOR_AUTHORITY_REFERENCE_INVALID");
    const char* value = std::getenv(VERTEX_SUCCESSOR_SOURCE_VARIABLE);
    // A value that is not valid UTF-8 is reported just like an unset variable. An empty value
    // passes this line and is refused below, because an empty path is not absolute.
    if (!value || !json::utf8::valid(value)) return fail("VERTEX_SUCCESSOR_AUTHORITY_SOURCE_NOT_CONFIGURED");
    const fs::path path(value);
    if (!path.is_absolute()) return fail("VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID");
    // Compares whole path components, so "/a/../b" is refused while "/a/x..y" is accepted.
    for (const auto& part : path)
        if (part == "..") return fail("VERTEX_SUCCESSOR_AUTHORITY_PATH_INVALID");
    struct stat st {};
    // lstat describes a link itself and not its target, so a symbolic link fails the regular file
    // test that follows. With stat the link would be followed and would pass.
    if (::lstat(path.c_str(), &st) != 0) return fail("VERTEX_SUCCESSOR_AUTHORITY_SOURCE_MISSING");
    if (!S_ISREG(st.st_mode)) return fail("VERTEX_SUCCESSOR_AUTHORITY_SOURCE_INVALID");
    auto bytes = platform::contract::read_private_file(path, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!bytes) return fail("VERTEX_SUCCESSOR_AUTHORITY_SOURCE_READ_FAILED");
    // The digest covers the file's raw bytes, so a changed line ending or one added space is
    // already a mismatch.
    if (headless::util::sha256_hex(*bytes) != authority.work_order_sha256)
        return fail("VERTEX_SUCCESSOR_AUTHORITY_SOURCE_DIGEST_MISMATCH");
    return {};
}

fs::path vertex_successor_consumption_record_path(const fs::path& app_config_dir,
                                                  const VertexSuccessorAuthority& authority) {
    // The authority id is turned into a path component by the shared platform function. Whatever
    // writes the record has to build its path the same way, or this reader finds no file and
    // counts zero calls.
    return app_config_dir / "vertex-successor-authority" /
           platform::contract::canonical_identifier_path_component(authority.authority_id) /
           "one-shot-consumption.json";
}

std::expected<VertexSuccessorConsumption, std::string> vertex_successor_consumption_state(
    const fs::path& app_config_dir) {
    // The authority and its work order are checked before the record is looked for, so a missing
    // or altered work order yields an error even when no call has been spent.
    auto authority = load_vertex_successor_authority();
    if (!authority) return std::unexpected(authority.error());
    if (auto ok = verify_vertex_successor_authority_source(*authority); !ok) return std::unexpected(ok.error());
    if (app_config_dir.empty()) return fail("VERTEX_SUCCESSOR_CANONICAL_STATE_ROOT_UNAVAILABLE");
    const fs::path record_path = vertex_successor_consumption_record_path(app_config_dir, *authority);
    // Fail closed: only a record that is not there means the call is unspent.
    std::error_code ec;
    (void)fs::status(record_path, ec);
    if (ec) {
        // The default value means zero calls, with no projection and no digest. Other errors, such
        // as denied access, leave the count unknown and must not be read as zero.
        if (ec == std::errc::no_such_file_or_directory) return VertexSuccessorConsumption{};
        return fail("VERTEX_SUCCESSOR_CONSUMPTION_RECORD_READ_FAILED");
    }
    // A record reached through a link is the file it names (the work order
    // above is the one file read only where it stands).
    auto text = platform::contract::read_named_file(record_path, platform::contract::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return fail("VERTEX_SUCCESSOR_CONSUMPTION_RECORD_READ_FAILED");
    // Bytes, not text: a string that is not UTF-8 refuses the whole record.
    auto record = json::from_bytes<SharedConsumptionRecord>(*text);
    if (!record) return fail("VERTEX_SUCCESSOR_CONSUMPTION_RECORD_INVALID");
    const auto& a = *authority;
    // Each condition must hold, and calls_consumed must be exactly 1: a record that says 0 or 2 is
    // a mismatch, not another count. The projection id is not compared but handed to the caller,
    // who learns from it which projection spent the call.
    const bool matches = record->schema == "zelk.vertex_successor.shared_consumption.v1" &&
                         record->authority_id == a.authority_id && record->approval_id == a.approval.approval_id &&
                         record->budget_id == a.budget.budget_id && record->provider_id == a.runtime.provider_id &&
                         record->work_order_sha256 == a.work_order_sha256 && record->calls_consumed == 1 &&
                         record->approval_consumed && record->consumed_before_provider_call &&
                         !record->evidence_root_changes_reset_budget && record->haa == "NOT_CLAIMED" &&
                         record->production_proof == "NOT_CLAIMED" && record->final_receipt == "NOT_CLAIMED";
    if (!matches) return fail("VERTEX_SUCCESSOR_CONSUMPTION_RECORD_MISMATCH");
    // The hash is taken over the bytes as read, not over a new serialization, so it also reflects
    // members and spacing that the parsed record does not keep.
    return VertexSuccessorConsumption{1, record->projection_id, headless::util::sha256_hex(*text)};
}

}  // namespace ai_settings_runtime

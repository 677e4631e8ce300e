// Writes one record per accepted request, put at its name whole and never
// changed or deleted afterwards; a record standing there is read only to
// answer a retry of the same request.
#include "code_assistant/audit_history.hpp"

#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/contract/private_files.hpp"

namespace code_assistant::audit_history {
namespace {

Outcome<std::string> required_text(const json::Value& obj, std::string_view name) {
    const json::Value* v = obj.get(name);
    if (!v || !v->is_string() || is_blank(v->as_string())) return fail("MISSING_REQUIRED_FIELD:" + std::string(name));
    return v->as_string();
}

Outcome<void> check_identity(std::string_view id) {
    if (id.size() > 160) return fail("INVALID_RECORD_IDENTITY");
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == ':' || c == '_';
        if (!ok) return fail("INVALID_RECORD_IDENTITY");
    }
    return {};
}

// A record keeps every member the page sent; one past this size is refused
// rather than written.
constexpr std::size_t MAX_RECORD_BYTES = 65'536;

// A record standing at its name already: the same bytes in this program's
// own private file are this record, stored whole by an earlier write whose
// answer may have been lost, and answer as it did; anything else is refused,
// saying what stands there.
Outcome<void> stored_already(const std::filesystem::path& path, std::string_view text) {
    auto standing = platform::contract::compare_standing_file(path, text);
    if (!standing)
        return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + path.string() + " exists and could not be read: " +
                    standing.error().message);
    using K = platform::contract::StandingKind;
    const std::string held = std::to_string(standing->size) + " of the record's " + std::to_string(text.size()) + " bytes";
    switch (standing->kind) {
        case K::Same: return {};
        case K::Beginning:
            return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + path.string() + " holds only the first " + held +
                        ", cut short by an interrupted write of an earlier build; remove it and send the record again");
        case K::NotOwn:
            // Its bytes may be this record's (a backup restored as the copy
            // made it), but what anyone else may read or change through
            // another name is no record of this program's.
            if (standing->size < text.size())
                return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + path.string() + " holds only the first " + held +
                            ", in a file that is " + standing->not_own +
                            "; it is left as it is: remove it and send the record again");
            return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + path.string() +
                        " holds this very record, but in a file that is " + standing->not_own +
                        ", where this program keeps each record private, at one name; it is left as it is: " +
                        (standing->own_it.empty() ? "" : standing->own_it + " and ") + "send the record again");
        case K::Other: break;
    }
    return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + path.string() + " exists and holds other content (" +
                std::to_string(standing->size) + " bytes) than this record, which its name is for; it is left as "
                "it is: move it aside to store the record");
}

struct Written {
    std::string path, sha256;
};

Outcome<Written> write_immutable(const std::filesystem::path& dir, std::string_view identity, const json::Value& value) {
    const std::string pretty = value.to_pretty("  ");
    if (pretty.size() > MAX_RECORD_BYTES)
        return fail("AUDIT_HISTORY_SERIALIZE_FAILED:the record is larger than " + std::to_string(MAX_RECORD_BYTES) +
                    " bytes");
    if (auto r = platform::contract::create_directory_all(dir); !r)
        return fail("AUDIT_HISTORY_DIRECTORY_CREATE_FAILED:" + r.error().message);
    const std::string digest = sha256_hex(pretty);
    std::string name(identity);
    for (char& c : name)
        if (c == ':') c = '_';
    const auto path = dir / (name + "-" + digest.substr(0, 12) + ".json");
    const std::string text = pretty + "\n";
    // Readable by its owner only, as the code assistant's other records: it
    // holds whatever the page put beside the audit identities. Written
    // beside its name and put there whole, so that no kill leaves a torn
    // record at the name every retry of the same record takes.
    auto file = platform::contract::NewPrivateFile::create(path);
    if (!file) return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + file.error().message);
    if (auto r = file->write_all(text); !r) return fail("AUDIT_HISTORY_PERSIST_FAILED:" + r.error().message);
    if (auto r = file->sync(); !r) return fail("AUDIT_HISTORY_PERSIST_FAILED:" + r.error().message);
    auto put = file->publish();
    if (!put && file->published()) return fail("AUDIT_HISTORY_PERSIST_FAILED:" + put.error().message);
    if (!put && put.error().code != std::errc::file_exists)
        return fail("AUDIT_HISTORY_IMMUTABLE_WRITE_FAILED:" + put.error().message);
    if (!put) {
        // The name carries the digest: what stands there is this record, a
        // write of it that was cut short, or a file someone changed.
        if (auto stored = stored_already(path, text); !stored) return std::unexpected(stored.error());
    }
    return Written{path.string(), digest};
}

#define TRY_TEXT(var, obj, name)              \
    auto var = required_text(obj, name);      \
    if (!var) return std::unexpected(var.error())
#define TRY(expr)                                           \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error())

Outcome<std::filesystem::path> directory(const AppDataDir& app_data_dir, std::string_view subfolder) {
    auto base = app_data_dir();
    if (!base) return fail("AUDIT_HISTORY_APP_DATA_PATH_FAILED:" + base.error());
    return *base / "audit-history" / subfolder;
}

AppDataDir fixed(const std::filesystem::path& dir) {
    return [dir]() -> Outcome<std::filesystem::path> { return dir; };
}

}  // namespace

Outcome<Response> bind_reference(const std::filesystem::path& app_data_dir, const json::Value& ref) {
    return bind_reference(fixed(app_data_dir), ref);
}

Outcome<Response> create_fresh_candidate(const std::filesystem::path& app_data_dir, const json::Value& c) {
    return create_fresh_candidate(fixed(app_data_dir), c);
}

Outcome<Response> bind_reference(const AppDataDir& app_data_dir, const json::Value& ref) {
    TRY_TEXT(reference_id, ref, "reference_id");
    TRY(check_identity(*reference_id));
    TRY_TEXT(current, ref, "current_audit_id");
    TRY_TEXT(historical, ref, "historical_audit_id");
    TRY(check_identity(*current));
    TRY(check_identity(*historical));
    TRY_TEXT(state, ref, "historical_state");
    if (*current == *historical ||
        (*state != "ARCHIVED" && *state != "HISTORICAL" && *state != "SUPERSEDED" && *state != "REFERENCE_ONLY"))
        return fail("AUDIT_HISTORY_REFERENCE_REQUIRES_HISTORICAL_RECORD");
    TRY_TEXT(type, ref, "reference_type");
    if (*type != "HISTORICAL_AUDIT_REFERENCE") return fail("INVALID_REFERENCE_TYPE");
    TRY_TEXT(usage, ref, "allowed_usage");
    if (*usage != "REFERENCE_ONLY") return fail("HISTORICAL_REFERENCE_USAGE_ESCALATION_REJECTED");
    TRY_TEXT(evidence, ref, "current_evidence_status");
    if (*evidence != "NOT_CURRENT_EVIDENCE") return fail("HISTORICAL_EVIDENCE_PROMOTION_REJECTED");
    auto dir = directory(app_data_dir, "references");
    if (!dir) return std::unexpected(dir.error());
    // The record is the request as the page sent it, every member kept.
    auto written = write_immutable(*dir, *reference_id, ref);
    if (!written) return std::unexpected(written.error());
    return Response{"HISTORICAL_AUDIT_REFERENCED", "HISTORICAL_AUDIT_REFERENCE", *reference_id, written->path,
                    written->sha256, "REFERENCE_ONLY_NOT_CURRENT_EVIDENCE"};
}

Outcome<Response> create_fresh_candidate(const AppDataDir& app_data_dir, const json::Value& c) {
    TRY_TEXT(audit_id, c, "audit_id");
    TRY(check_identity(*audit_id));
    TRY_TEXT(work_id, c, "work_id");
    TRY(check_identity(*work_id));
    TRY_TEXT(historical, c, "historical_audit_id");
    if (*historical == *audit_id) return fail("FRESH_AUDIT_ID_REUSE_REJECTED");
    TRY_TEXT(freshness, c, "freshness_status");
    if (*freshness != "REVALIDATION_REQUIRED") return fail("INVALID_FRESHNESS_STATE");
    TRY_TEXT(decision, c, "decision");
    if (*decision != "NOT_EVALUATED") return fail("HISTORICAL_DECISION_REUSE_REJECTED");
    for (std::string_view member : {"execution_id", "execution_ids", "evidence_id", "evidence_ids", "receipt_id",
                                    "receipt_ids", "artifact_id", "artifact_ids", "validator_result"}) {
        if (c.get(member)) return fail("HISTORICAL_IDENTITY_COPY_REJECTED:" + std::string(member));
    }
    auto dir = directory(app_data_dir, "fresh-candidates");
    if (!dir) return std::unexpected(dir.error());
    auto written = write_immutable(*dir, *audit_id, c);
    if (!written) return std::unexpected(written.error());
    return Response{"NEW_AUDIT_CREATED_FROM_REFERENCE", "FRESH_AUDIT_CANDIDATE", *audit_id, written->path,
                    written->sha256, "REVALIDATION_REQUIRED_NO_RELEASE_CLAIM"};
}

JSON_RECORD_DEF(Response, json::Unknown::Skip,
    JSON_F(status),
    JSON_F(record_type),
    JSON_F(record_id),
    JSON_F(persisted_path),
    JSON_F(sha256),
    JSON_F(authority_boundary));

}  // namespace code_assistant::audit_history

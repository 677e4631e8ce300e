#include "headless/final_report/store.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "headless/final_report/pdf.hpp"
#include "headless/util/util.hpp"
#include "platform/contract/private_files.hpp"

namespace headless::final_report {

JSON_RECORD_DEF(IndexItem, json::Unknown::Skip, JSON_F(final_result), JSON_F(principal), JSON_F(projection_status),
                JSON_F(relative_directory), JSON_F(report_sha256), JSON_F(work_id), JSON_F(work_revision))
JSON_RECORD_DEF(ReportIndex, json::Unknown::Skip, JSON_F(authority), JSON_F(items), JSON_F(schema_version))
JSON_RECORD_DEF(ProjectionManifest, json::Unknown::Skip, JSON_F(json_file_sha256), JSON_F(pdf_sha256),
                JSON_F(projection_authority), JSON_F(renderer_identity), JSON_F(report_sha256),
                JSON_F(schema_version), JSON_F(template_identity))

namespace {

namespace pc = platform::contract;

Error io(const pc::IoError& e) { return Error{ErrorKind::IoFailure, e.message}; }
Error io_errno(int err) { return io(pc::IoError::from_errno(err)); }
Error security(std::string_view code) { return Error{ErrorKind::SecurityFailure, std::string(code)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_id_byte(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The record and value forms of every file here are written with sorted keys:
// record fields are declared in ascending key order.
template <class T>
std::expected<std::string, Error> pretty(const T& v) {
    auto text = json::to_pretty(v, "  ");
    if (!text) return std::unexpected(Error{ErrorKind::ProtocolFailure, text.error().to_string()});
    return std::move(*text);
}

}  // namespace

std::expected<void, Error> private_directory(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return std::unexpected(io_errno(errno));
    } else if (!S_ISDIR(st.st_mode)) {
        return std::unexpected(security("REPORT_DIRECTORY_TYPE_INVALID"));
    }
    if (auto r = pc::create_private_directory_all(path); !r) return std::unexpected(io(r.error()));
    return {};
}

std::expected<void, Error> safe_file(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(security("REPORT_FILE_TYPE_INVALID"));
    if (auto r = pc::validate_private_file_permissions(path); !r) return std::unexpected(io(r.error()));
    return {};
}

std::expected<void, Error> atomic(const std::filesystem::path& path, std::string_view bytes, bool immutable) {
    if (auto r = safe_file(path); !r) return r;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        auto existing = pc::read_private_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
        if (!existing) return std::unexpected(io(existing.error()));
        if (*existing == bytes) return {};
        if (immutable) return std::unexpected(integrity("REPORT_HASH_MISMATCH"));
    }
    // Written beside the target and renamed over it; the temporary file goes on failure.
    if (auto r = pc::atomic_replace_private_file(path, bytes); !r) return std::unexpected(io(r.error()));
    return safe_file(path);
}

std::expected<std::optional<IndexItem>, Error> project_event(const std::filesystem::path& root,
                                                             const ReportSource& snapshot, const json::Value& event) {
    const std::filesystem::path reports = root / "reports";
    if (auto r = private_directory(reports); !r) return std::unexpected(r.error());

    const json::Value* payload = event.get("payload");
    const json::Value* named = payload ? payload->get("work") : nullptr;
    named = named ? named->get("work_id") : nullptr;
    if (!named || !named->is_string()) return std::nullopt;
    const std::optional<json::Value> work_record = snapshot.work(named->as_string());
    if (!work_record) return std::unexpected(integrity("REPORT_CANONICAL_WORK_MISSING"));
    const json::Value* work = &*work_record;
    const json::Value* state = work->get("state");
    if (!state || !state->is_string() || !result_for(state->as_string())) return std::nullopt;

    auto doc = report(snapshot, *work, event);
    if (!doc) return std::unexpected(doc.error());

    const json::Value* created = work->get("created_at");
    const std::string created_at = created && created->is_string() ? created->as_string() : std::string();
    if (created_at.size() < 7 || !is_digit(created_at[0]) || !is_digit(created_at[1]) || !is_digit(created_at[2]) ||
        !is_digit(created_at[3]) || !is_digit(created_at[5]) || !is_digit(created_at[6]))
        return std::unexpected(integrity("REPORT_CANONICAL_DATE_INVALID"));
    const json::Value* id = work->get("work_id");
    const std::string work_id = id && id->is_string() ? id->as_string() : std::string();
    for (char c : work_id)
        if (!is_id_byte(c)) return std::unexpected(integrity("REPORT_WORK_ID_INVALID"));

    const json::Value* seq = event.get("sequence");
    const std::uint64_t sequence = seq && seq->kind() == json::Value::Kind::UInt ? seq->as_uint() : 0;
    const std::string year = created_at.substr(0, 4), month = created_at.substr(5, 2);
    const std::string relative = year + "/" + month + "/" + work_id + "/r" + std::to_string(sequence);
    std::filesystem::path dir = reports;
    for (const std::string& part : {year, month, work_id, "r" + std::to_string(sequence)}) {
        dir /= pc::canonical_identifier_path_component(part);
        if (auto r = private_directory(dir); !r) return std::unexpected(r.error());
    }

    const std::string json_bytes = canonical_pretty(*doc);
    if (auto r = atomic(dir / "final-report.json", json_bytes, true); !r) return std::unexpected(r.error());
    for (const char* name : {"final-report.pdf", "projection-manifest.json"})
        if (auto r = safe_file(dir / name); !r) return std::unexpected(r.error());
    auto pdf_bytes = pdf(*doc);
    if (!pdf_bytes) return std::unexpected(pdf_bytes.error());
    if (auto r = atomic(dir / "final-report.pdf", *pdf_bytes, true); !r) return std::unexpected(r.error());

    const auto copied = [&doc](std::string_view key) {
        const json::Value* v = doc->get(key);
        return v ? *v : json::Value();
    };
    const ProjectionManifest manifest{
        util::sha256_hex(json_bytes), util::sha256_prefixed(*pdf_bytes), false,
        std::string(native_pdf::RENDERER_IDENTITY), copied("report_sha256"), std::string(PROJECTION_SCHEMA),
        std::string(TEMPLATE_IDENTITY)};
    auto manifest_bytes = pretty(manifest);
    if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
    if (auto r = atomic(dir / "projection-manifest.json", *manifest_bytes, true); !r)
        return std::unexpected(r.error());

    for (const char* section : {"receipt", "closure", "evidence_references"}) {
        const std::string name = std::string(section) + ".json";
        if (auto r = atomic(dir / name, canonical_pretty(copied(section)), true); !r) return std::unexpected(r.error());
    }

    return IndexItem{copied("final_result"), copied("principal"), "AVAILABLE", relative, copied("report_sha256"),
                     work_id, sequence};
}

std::expected<ReportIndex, Error> write_index(const std::filesystem::path& root, std::span<const IndexItem> items) {
    const std::filesystem::path reports = root / "reports";
    if (auto r = private_directory(reports); !r) return std::unexpected(r.error());
    ReportIndex index{"CANONICAL_LEDGER_DERIVED_PROJECTION", {items.begin(), items.end()}, std::string(INDEX_SCHEMA)};
    auto bytes = pretty(index);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto r = atomic(reports / "index.json", *bytes, false); !r) return std::unexpected(r.error());
    return index;
}

}  // namespace headless::final_report

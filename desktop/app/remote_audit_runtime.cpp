// The marker is created by linking a fully written and flushed temporary file
// to its name, so a marker is either absent or complete, and an existing one
// is never replaced. Every check of an entry is made without following links.
#include "app/remote_audit_runtime.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"
#include "platform/random.hpp"
#include "platform/unique_fd.hpp"

namespace desktop::app::remote_audit_runtime {
namespace {

namespace fs = std::filesystem;
const std::string STORAGE = "REMOTE_AUDIT_STORAGE_UNAVAILABLE";
// A write or flush of the marker the system refused, with the cause it gave,
// so the window can say a full or read-only disk for what it is.
std::string storage(const platform::contract::IoError& why) { return STORAGE + ": " + why.message; }
const std::string MARKER_INVALID = "REMOTE_AUDIT_MARKER_INVALID";

bool private_and_owned(const struct stat& st) { return (st.st_mode & 077) == 0 && st.st_uid == ::geteuid(); }

bool hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

Result<void> marker_fields(const PendingMarker& m) {
    if (m.schema_version != MARKER_SCHEMA || !m.request_id.starts_with("request:") ||
        !(m.action_digest.size() == 71 && m.action_digest.starts_with("sha256:") &&
          hex(std::string_view(m.action_digest).substr(7))) ||
        !(m.handle.size() == 48 && hex(m.handle)))
        return std::unexpected(MARKER_INVALID);
    return {};
}

}  // namespace

Result<fs::path> pending_marker_path(const DataDirectory& data_dir) {
    auto base = data_dir();
    // The folder's own refusal says why it is unknown and the way on.
    if (!base) return std::unexpected(STORAGE + ": " + base.error());
    // Each missing folder made in the one held before it.
    const bool made = platform::contract::create_directory_all(*base).has_value();
    struct stat st {};
    if (!made || ::lstat(base->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(STORAGE);
    const fs::path dir = *base / PRIVATE_DIRECTORY;
    // Made here or, meanwhile, by another process of this user: private either way.
    if (!platform::contract::create_private_directory(dir)) return std::unexpected(STORAGE);
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !private_and_owned(st))
        return std::unexpected(STORAGE);
    return dir / MARKER_FILE;
}

Result<bool> pending_marker_exists(const fs::path& marker) {
    struct stat st {};
    if (::lstat(marker.c_str(), &st) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(STORAGE);
}

Result<std::optional<PendingMarker>> read_pending_marker(const DataDirectory& data_dir) {
    auto path = pending_marker_path(data_dir);
    if (!path) return std::unexpected(path.error());
    auto exists = pending_marker_exists(*path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::optional<PendingMarker>{};
    struct stat named {};
    if (::lstat(path->c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
        static_cast<std::uint64_t>(named.st_size) > MAX_MARKER_BYTES || !private_and_owned(named))
        return std::unexpected(MARKER_INVALID);
    platform::UniqueFd f(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!f.valid() || ::fstat(f.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        static_cast<std::uint64_t>(opened.st_size) > MAX_MARKER_BYTES || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino || !private_and_owned(opened))
        return std::unexpected(MARKER_INVALID);
    std::string text;
    if (!platform::read_at_most(f.get(), MAX_MARKER_BYTES + 1, text) || text.size() > MAX_MARKER_BYTES)
        return std::unexpected(MARKER_INVALID);
    auto marker = json::from_text<PendingMarker>(text);
    if (!marker) return std::unexpected(MARKER_INVALID);
    if (auto ok = marker_fields(*marker); !ok) return std::unexpected(ok.error());
    return std::optional<PendingMarker>(std::move(*marker));
}

Result<void> write_pending_marker(const DataDirectory& data_dir, const PendingMarker& marker) {
    auto path = pending_marker_path(data_dir);
    if (!path) return std::unexpected(path.error());
    auto exists = pending_marker_exists(*path);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return std::unexpected(std::string("REMOTE_AUDIT_OUTCOME_UNKNOWN"));
    auto text = json::to_compact(marker);
    if (!text || text->size() > MAX_MARKER_BYTES) return std::unexpected(STORAGE);
    // Created new (never through a link), 0600, put in place whole and
    // never over a marker that appeared meanwhile.
    auto file = platform::contract::NewPrivateFile::create(*path);
    if (!file) return std::unexpected(storage(file.error()));
    if (auto w = file->write_all(*text); !w) return std::unexpected(storage(w.error()));
    if (auto w = file->sync(); !w) return std::unexpected(storage(w.error()));
    if (auto put = file->publish(); !put) {
        // Nothing is sent under a marker that could not be made durable: it
        // is taken back, or every later audit would meet an outcome left unknown.
        if (file->published()) ::unlink(path->c_str());
        return std::unexpected(storage(put.error()));
    }
    return {};
}

Result<void> clear_pending_marker(const DataDirectory& data_dir) {
    auto path = pending_marker_path(data_dir);
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0) return std::unexpected(STORAGE);
    return sync_directory(path->parent_path());
}

Result<void> sync_directory(const fs::path& directory) {
    if (auto flushed = platform::contract::sync_directory_metadata(directory); !flushed)
        return std::unexpected(storage(flushed.error()));
    return {};
}

Result<std::uint64_t> unix_time_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::unexpected(std::string("REMOTE_AUDIT_CLOCK_INVALID"));
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<std::string> new_nonce() {
    auto random = platform::random_hex(24);
    if (!random) return std::unexpected(std::string("REMOTE_AUDIT_NONCE_UNAVAILABLE"));
    return std::move(*random);
}

Result<customer_access::RemoteAuditClient> load_remote_audit_client(std::string_view config_path) {
    if (!fs::path(config_path).is_absolute()) return std::unexpected(std::string("REMOTE_AUDIT_CONFIGURATION_INVALID"));
    auto config = customer_access::load_client_config(fs::path(config_path));
    if (!config) return std::unexpected(std::string(config.error().reason_code));
    return customer_access::RemoteAuditClient::create(std::move(*config));
}

Result<customer_access::CustomerAccessEnvelope> wrap_customer_access_request(customer_access::CustomerAccessOperation op,
                                                                              const Clock& clock) {
    auto nonce = new_nonce();
    if (!nonce) return std::unexpected(nonce.error());
    auto now = clock();
    if (!now) return std::unexpected(now.error());
    return customer_access::CustomerAccessEnvelope{std::string(customer_access::CUSTOMER_ACCESS_PROTOCOL_VERSION),
                                                   "request:" + *nonce, *now, std::move(op)};
}

Result<json::Value> parse_audit_completion(customer_access::CustomerAccessResponse response) {
    auto completion = json::from_value<customer_access::AuditWorkCompletion>(std::move(response.result));
    if (!completion) return std::unexpected(std::string("AUDIT_COMPLETION_INVALID"));
    return completion_summary(*completion);
}

Result<json::Value> completion_summary(const customer_access::AuditWorkCompletion& c) {
    if (auto ok = customer_access::verify_audit_work_completion(c); !ok) return std::unexpected(ok.error());
    auto text = [](const auto& id) { return json::to_value(id).value_or(json::Value()); };
    json::Object o;
    o.insert_or_assign("state", "COMPLETED");
    o.insert_or_assign("work_id", text(c.work.work_id));
    o.insert_or_assign("work_state", "AWAITING_HUMAN_ACCEPTANCE");
    o.insert_or_assign("receipt_id", text(c.receipt.receipt_id));
    o.insert_or_assign("receipt_digest", c.receipt.receipt_digest);
    // The evidence set the receipt binds; a receipt of an earlier build names none.
    auto optional_text = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
    o.insert_or_assign("validation_id", optional_text(c.receipt.validation_id));
    o.insert_or_assign("evidence_set_id", optional_text(c.receipt.evidence_set_id));
    o.insert_or_assign("evidence_set_digest", optional_text(c.receipt.evidence_set_digest));
    o.insert_or_assign("closure_id", text(c.closure.closure_id));
    o.insert_or_assign("closure_digest", c.closure.closure_digest);
    o.insert_or_assign("validation_disposition", "PASSED");
    o.insert_or_assign("human_acceptance_required", true);
    return json::Value(std::move(o));
}

}  // namespace desktop::app::remote_audit_runtime

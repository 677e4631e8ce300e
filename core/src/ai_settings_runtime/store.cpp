// Reads and writes the settings store file and its journal; it never decides
// what goes into the settings (the save pipeline does).
#include "ai_settings_runtime/store.hpp"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include <cstdio>
#include <unistd.h>

#include "error/fail.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"

namespace ai_settings_runtime {

namespace fs = std::filesystem;
namespace pc = platform::contract;
using error::fail;

std::string lossy_utf8(std::string_view rest) { return json::utf8::lossy(rest); }

std::string path_display_text(const fs::path& path) { return lossy_utf8(path.string()); }

// The text serves as a timestamp in the records and also as a part of mutation ids and temporary
// file names. It follows the system clock, which can be set back, so it gives no order between
// saves; the revision does that.
std::string epoch_millis_text() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return std::to_string(ms < 0 ? 0 : ms);
}

fs::path settings_store_path(const fs::path& app_data_dir) {
    return app_data_dir / "ai-management" / "ai-management-settings.json";
}

fs::path settings_mutation_log_path(const fs::path& app_data_dir) {
    return app_data_dir / "ai-management" / "ai-management-settings-mutations.jsonl";
}

// Only settings and objects go into the digest. Revision, schema version, status and last mutation
// are outside it, which lets a migration change them without a new digest and lets two saves of
// equal content be recognised as the same.
std::expected<std::string, std::string> settings_content_digest(const json::Value& settings,
                                                                const AiSettingsObjectRegistry& objects) {
    auto registry = json::to_value(objects);
    if (!registry) return std::unexpected(std::string("SETTINGS_SERIALIZATION_FAILED"));
    json::Object root;
    root.insert_or_assign("objects", std::move(*registry));
    root.insert_or_assign("settings", settings);
    return headless::util::sha256_hex(json::Value(std::move(root)).to_compact());
}

// The SHA-256 of zero bytes, used as the "before" digest of the first save. No stored content can
// be confused with it in practice, since even empty settings are hashed as a JSON object with two
// members.
std::string empty_store_digest() { return headless::util::sha256_hex(std::string_view{}); }

std::expected<std::string, std::string> store_file_text(const AiSettingsEnvelope& envelope) {
    auto text = json::to_pretty(envelope);
    if (!text) return std::unexpected(std::string("SETTINGS_SERIALIZATION_FAILED"));
    return std::move(*text);
}

// Each failure of a write is its code and the cause the system gave.
std::expected<void, std::string> write_settings_store_atomically(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    // A bare file name has no parent path, and there would be no folder to put the temporary file
    // in or to flush.
    if (parent.empty() || !target.has_filename()) return fail("SETTINGS_CANONICAL_STORE_UNRESOLVED");
    if (auto made = pc::create_directory_all(parent); !made)
        return fail("SETTINGS_STORE_DIRECTORY_CREATE_FAILED", made.error().message);
    // Named by the store and the millisecond, created new: two writes of the
    // same millisecond never share one temporary file.
    const fs::path temp = parent / (".ai-management-settings.json." + epoch_millis_text() + ".tmp");
    // A file already there under this name is an error rather than something to overwrite, and it
    // is not removed, because it may belong to another write still under way.
    auto file = pc::create_new_private_file(temp);
    if (!file) return fail("SETTINGS_TEMPORARY_WRITE_OPEN_FAILED", file.error().message);
    std::string content(bytes);
    content.push_back('\n');
    // A temporary file that could not be finished is of no use to anyone.
    auto discard = [&](const char* code, const pc::IoError& why) {
        (void)file->close();
        ::unlink(temp.c_str());
        // The cause comes from the step that failed first; the results of closing and removing the
        // file are ignored so that they cannot replace it.
        return fail(code, why.message);
    };
    if (auto written = file->write_all(content); !written) return discard("SETTINGS_TEMPORARY_WRITE_FAILED", written.error());
    // Must come before the rename. Otherwise a crash could leave the new name on disk pointing to
    // content that never reached it.
    if (auto synced = file->sync(); !synced) return discard("SETTINGS_TEMPORARY_SYNC_FAILED", synced.error());
    // Closing can report a write error that was delayed until then, so its result counts as much
    // as that of the write.
    if (auto closed = file->close(); !closed) return discard("SETTINGS_TEMPORARY_WRITE_FAILED", closed.error());
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // errno is taken before the unlink, which may set it to something else.
        const pc::IoError why = pc::IoError::from_errno(errno);
        ::unlink(temp.c_str());
        return fail("SETTINGS_ATOMIC_REPLACE_FAILED", why.message);
    }
    // A failure here differs from all earlier ones: the rename is done and the new store is in
    // place. Callers can tell by the code, and commit_settings_mutation relies on that to journal
    // the mutation anyway.
    return flush_settings_store_folder(target);
}

// The hold lasts as long as the returned descriptor stays open, so the caller has to keep the
// value in a named local until its write is over; a discarded result lets go at once.
std::optional<platform::UniqueFd> hold_store_folder(const fs::path& folder, bool make) {
    if (folder.empty() || (make && !pc::create_directory_all(folder))) return std::nullopt;
    auto held = pc::lock_directory(folder, true, true);
    if (held) return std::move(*held);
    // A folder not there yet is the read's own to meet. One a file system
    // refuses to lock is still written, and said: two programs saving at
    // the same moment may then lose one's change.
    if (held.error().code.value() != ENOENT)
        std::fprintf(stderr, "settings store %s goes on without its lock: %s; a change another program saves there "
                             "at the same moment as this one may be lost\n",
                     folder.string().c_str(), held.error().message.c_str());
    return std::nullopt;
}

std::expected<void, std::string> flush_settings_store_folder(const fs::path& target) {
    if (auto flushed = pc::sync_directory_metadata(target.parent_path()); !flushed)
        return fail("SETTINGS_DIRECTORY_SYNC_FAILED", flushed.error().message);
    return {};
}

std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view text) {
    std::array<std::uint64_t, 3> out{};
    std::size_t part = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Tested before the part is parsed, because a fourth part would be written past the end of
        // the array.
        if (part >= 3) return std::nullopt;
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out[part]);
        // Refuses a part above 64 bits as well as one with characters left over. A minus sign or a
        // second plus sign also ends here, since from_chars takes neither for an unsigned number.
        if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
        ++part;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (part != 3) return std::nullopt;
    return out;
}

namespace {

// Every path returns an error, and the caller reads that error without testing for it, so a
// success return must not be added here alone. It is asked only about versions that are neither
// the current text nor 0.9.0.
std::expected<void, std::string> check_version(std::string_view version) {
    auto triple = parse_version_triple(version);
    if (!triple) return std::unexpected(std::string("SETTINGS_SCHEMA_VERSION_INVALID"));
    constexpr std::array<std::uint64_t, 3> current{1, 0, 0};
    // Arrays compare part by part from the left, so 0.99.0 is older than 1.0.0 and 1.0.1 is newer.
    // Another spelling of the current version, such as "+1.0.0", is not newer and is answered as
    // needing migration.
    if (*triple > current) return std::unexpected(std::string("SETTINGS_FUTURE_SCHEMA_VERSION"));
    return std::unexpected(std::string("SETTINGS_MIGRATION_REQUIRED"));
}

}  // namespace

// The digest is verified against the stored one before the version is looked at, so a file whose
// content does not match is never migrated. The function writes nothing itself.
std::expected<std::optional<AiSettingsEnvelope>, std::string> load_settings_store(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) {
        // Only this error means "no store". A parent that is not a folder, or one that may not be
        // searched, is a read failure, so that callers do not start again from revision 0.
        if (ec == std::errc::no_such_file_or_directory) return std::optional<AiSettingsEnvelope>{};
        return std::unexpected(std::string("SETTINGS_STORE_READ_FAILED"));
    }
    // A link in the store's place is followed to the file it names, as any
    // reader of the file would; the next save replaces the link itself.
    auto text = pc::read_named_file(path, pc::MAX_STORE_DOCUMENT_BYTES);
    if (!text) return std::unexpected(std::string("SETTINGS_STORE_READ_FAILED"));
    auto envelope = json::from_text<AiSettingsEnvelope>(*text);
    if (!envelope) return std::unexpected(std::string("SETTINGS_STORE_MALFORMED"));
    auto digest = settings_content_digest(envelope->settings, envelope->objects);
    if (!digest) return std::unexpected(digest.error());
    if (*digest != envelope->content_digest_sha256)
        return std::unexpected(std::string("SETTINGS_READBACK_DIGEST_MISMATCH"));
    if (envelope->schema_version == "0.9.0") {
        const std::string now = epoch_millis_text();
        // The lift exists in memory only. Until someone writes it back, each load of a file at
        // revision 4 gives 5, so a caller that read 5 still matches when the save loads the file
        // again.
        envelope->revision += 1;
        envelope->updated_at = now;
        envelope->schema_version = std::string(STORE_SCHEMA_VERSION);
        envelope->migration_status = "MIGRATED_FROM_0.9.0";
        // The digest stands on both sides of this record because the lift leaves settings and
        // objects alone and the digest does not cover the fields it changes.
        envelope->last_mutation = SettingsMutationRecord{
            "settings-migration-" + now, "VUZEDUDU_NATIVE_MIGRATOR", "LOCAL_SETTINGS_SCHEMA_MIGRATION_ONLY",
            "AI_MANAGEMENT_SETTINGS", envelope->store_id, *digest, *digest, now, "MIGRATED"};
    } else if (envelope->schema_version != STORE_SCHEMA_VERSION) {
        auto refused = check_version(envelope->schema_version);
        return std::unexpected(refused.error());
    }
    return std::optional<AiSettingsEnvelope>(std::move(*envelope));
}

std::expected<void, std::string> append_settings_mutation(const fs::path& journal,
                                                          const SettingsMutationRecord& record) {
    const fs::path parent = journal.parent_path();
    if (parent.empty() || !journal.has_filename())
        return std::unexpected(std::string("SETTINGS_CANONICAL_STORE_UNRESOLVED"));
    if (auto made = pc::create_directory_all(parent); !made)
        return fail("SETTINGS_STORE_DIRECTORY_CREATE_FAILED", made.error().message);
    // The record becomes text before the journal is opened, so a record that cannot be serialized
    // leaves the file untouched.
    auto line = json::to_compact(record);
    if (!line) return fail("SETTINGS_MUTATION_SERIALIZATION_FAILED");
    line->push_back('\n');
    auto file = pc::AppendOnlyFile::open(journal, true);
    if (!file) return fail("SETTINGS_MUTATION_LOG_OPEN_FAILED", file.error().message);
    // A line torn by a crash would run into this one; cut it first.
    if (auto cut = file->cut_unterminated_tail(); !cut) return fail("SETTINGS_MUTATION_LOG_WRITE_FAILED", cut.error().message);
    if (auto appended = file->append(*line, true); !appended)
        return fail("SETTINGS_MUTATION_LOG_WRITE_FAILED", appended.error().message);
    // A new journal's name, or one an earlier append could not flush.
    if (auto flushed = pc::sync_directory_metadata(parent); !flushed)
        return fail("SETTINGS_MUTATION_LOG_NOT_YET_DURABLE", flushed.error().message);
    return {};
}

}  // namespace ai_settings_runtime

/*
 * Copies the audit PDF that the registry selects to a path picked in a dialog, filling one record
 * along the way. export_audit_pdf settles the source and its digest before a dialog opens, then
 * obtains the destination, lets copy_file_replacing do the writing, and hashes what landed on
 * disk. Cancelling gives a normal record with status CANCELLED, while a failed step gives an error
 * text and no record.
 */
#include "desktop_native/pdf_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop_native/audit_report.hpp"
#include "desktop_native/file_digest.hpp"
#include "desktop_native/locations.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/fd_io.hpp"

namespace desktop_native {

namespace fs = std::filesystem;

namespace {

// The default argument reads errno at the call itself, so call this before anything else can
// change it; fail(errno_text()) builds the text before the cleanup runs.
std::string errno_text(int err = errno) { return std::error_code(err, std::generic_category()).message(); }

NativeAuditPdfExport base_record(const AuditRegistryPdfExportSource& source, const std::string& provider) {
    NativeAuditPdfExport r;
    r.dialog_provider = provider;
    r.audit_id = source.audit_id;
    r.work_id = source.work_id;
    r.execution_id = source.execution_id;
    r.audit_registry_source = lossy_utf8(source.registry_path.string());
    r.selected_audit = source.audit_id;
    r.source_artifact_path = lossy_utf8(source.pdf_path.string());
    r.proposed_filename = source.file_name;
    return r;
}

}  // namespace

std::expected<void, std::string> copy_file_replacing(const fs::path& source, const fs::path& destination) {
    auto in = platform::open_regular_file(source, UINT64_MAX, platform::LastLink::Follow);
    if (!in) {
        if (in.error().kind == platform::FileReadError::Kind::Open) return std::unexpected(errno_text(in.error().os_error));
        return std::unexpected(std::move(in.error().message));
    }
    fs::path dir = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // rename works only within one file system, hence a neighbour of the destination; a fresh id
    // keeps two exports to the same name from sharing a temporary file.
    fs::path temp = dir / ("." + destination.filename().string() + "." + headless::util::new_id("export") + ".tmp");
    auto file = platform::contract::create_new_private_file(temp);
    if (!file) return std::unexpected(file.error().message);
    // For failures between creating the temporary file and renaming it: removes it, ignoring any
    // removal error so that the first cause is what gets reported.
    auto fail = [&](std::string err) -> std::expected<void, std::string> {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return std::unexpected(std::move(err));
    };
    std::vector<char> buf(std::size_t(1) << 20);
    for (;;) {
        ssize_t n = ::read(in->fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno_text());
        if (n == 0) break;
        if (auto w = file->write_all(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w)
            return fail(w.error().message);
    }
    // Done before the rename, so the destination does not first appear with the temporary file's
    // own mode.
    if (::chmod(temp.c_str(), in->mode) != 0) return fail(errno_text());
    if (auto s = file->sync(); !s) return fail(s.error().message);
    if (auto c = file->close(); !c) return fail(c.error().message);
    if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(errno_text());
    // The new file is already in place here and the temporary name is gone, so there is nothing
    // for fail to remove; an error now concerns only the flush of the directory.
    if (auto d = platform::contract::sync_directory_metadata(dir); !d) return std::unexpected(d.error().message);
    return {};
}

std::expected<NativeAuditPdfExport, std::string> export_audit_pdf(const fs::path& gui_root, ExportDialogs& dialogs,
                                                                  const std::optional<std::string>& starting_directory_env) {
    auto projection = audit_report_projection(gui_root, std::nullopt);
    if (!projection) return std::unexpected(projection.error());
    std::optional<std::string> projected = projection->selected_audit_id;
    projection = {};  // the bytes are not needed past this point

    auto source = resolve_audit_registry_pdf(gui_root);
    if (!source) return std::unexpected(source.error());
    // Projection and registry lookup run separately; no selected id, or a selection that moved
    // between the two, ends the export before a dialog opens.
    if (!projected || *projected != source->audit_id)
        return std::unexpected(std::string("native Audit Report export selection does not match validated projection"));
    std::error_code ec;
    if (!fs::is_regular_file(source->pdf_path, ec))
        return std::unexpected(fill("project audit PDF source artifact not found: {}", {lossy_utf8(source->pdf_path.string())}));
    // Taken before the dialogs, which may stay open for long: a source altered meanwhile shows up
    // as a mismatch at the end.
    auto source_digest = openssl_file_sha256(source->pdf_path);
    if (!source_digest) return std::unexpected(source_digest.error());

    NativeAuditPdfExport r = base_record(*source, dialogs.provider());
    r.source_artifact_hash_sha256 = *source_digest;

    SaveDialogRequest request{std::string(EXPORT_DIALOG_TITLE), source->file_name, "PDF", "pdf", std::nullopt};
    if (starting_directory_env && fs::is_directory(*starting_directory_env, ec))
        request.starting_directory = fs::path(*starting_directory_env);
    auto chosen = dialogs.save(request);
    if (!chosen) return std::unexpected("native save dialog worker failed: " + chosen.error());
    if (!*chosen) {
        r.status = "CANCELLED";
        r.save_state = "USER_CANCELLED_NATIVE_DIALOG";
        r.copy_identity = "NOT_COPIED";
        return r;
    }
    fs::path destination = **chosen;
    if (destination.empty() || !destination.has_filename())
        return std::unexpected(fill("native save dialog returned unsupported path: {}", {lossy_utf8(destination.string())}));
    // The comparison is exact and nothing is appended: "audit", "audit.PDF" and a file named just
    // ".pdf", which has no extension, are refused.
    if (destination.extension() != ".pdf")
        return std::unexpected(std::string("native export destination must retain .pdf extension"));
    // Set before the overwrite question, so a record cancelled there still tells the chosen path;
    // one cancelled in the save dialog has none.
    r.selected_destination = lossy_utf8(destination.string());

    if (fs::exists(destination, ec)) {
        std::string name = destination.filename().string();
        if (!json::utf8::valid(name)) name = "Selected PDF";
        auto answer = dialogs.ask(
            fill("{} already exists. Replace it with the selected Current Operational Audit PDF?", {name}),
            "Replace", "Cancel");
        if (!answer) return std::unexpected("native overwrite confirmation worker failed: " + answer.error());
        // A window closed unanswered holds no label, which also differs from "Replace", so only
        // that button leads to overwriting.
        if (*answer != "Replace") {
            r.status = "CANCELLED";
            r.save_state = "USER_CANCELLED_NATIVE_OVERWRITE_CONFIRMATION";
            r.copy_identity = "NOT_COPIED_EXISTING_DESTINATION_PRESERVED";
            return r;
        }
    }

    if (auto copied = copy_file_replacing(source->pdf_path, destination); !copied)
        return std::unexpected(fill("failed to copy PDF candidate to {}: {}", {lossy_utf8(destination.string()), copied.error()}));
    auto saved_digest = openssl_file_sha256(destination);
    if (!saved_digest) return std::unexpected(saved_digest.error());
    r.saved_artifact_path = lossy_utf8(destination.string());
    r.saved_artifact_hash_sha256 = *saved_digest;
    r.file_created = true;
    r.save_state = "NATIVE_DIALOG_SELECTED_DESTINATION";
    // On a mismatch the copied file stays where it is and the record still comes back, with status
    // ERROR and both digests to compare.
    bool same = *saved_digest == *source_digest;
    r.status = same ? "SAVED" : "ERROR";
    r.copy_identity = same ? "EXACT_HASH_MATCH" : "HASH_MISMATCH";
    return r;
}

}  // namespace desktop_native

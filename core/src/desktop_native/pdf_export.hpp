// Saving a copy of the current operational audit PDF where the user chooses:
// the projection is re-run and must agree with the registry, the native save
// dialog (and, for an existing file, a Replace/Cancel question) decides the
// destination, and the copy is proved by comparing SHA-256 digests.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_native/records.hpp"

namespace desktop_native {

struct SaveDialogRequest {
    std::string title;
    std::string default_name;
    std::string filter_name;  // "PDF"
    std::string extension;    // "pdf"
    std::optional<std::filesystem::path> starting_directory;
};

// The native dialogs, behind a seam so the flow runs the same with the real
// GTK dialogs and with a scripted stand-in. Each call blocks until answered;
// an error means the waiting itself failed.
class ExportDialogs {
public:
    virtual ~ExportDialogs() = default;
    // The fixed name of the facility that shows the dialogs.
    virtual std::string provider() const = 0;
    // None: nothing chosen (cancelled, or the dialog went away unanswered).
    virtual std::expected<std::optional<std::filesystem::path>, std::string> save(const SaveDialogRequest& request) = 0;
    // The label of the button pressed; none when closed unanswered.
    virtual std::expected<std::optional<std::string>, std::string> ask(std::string_view text, std::string_view accept,
                                                                      std::string_view decline) = 0;
};

inline constexpr std::string_view EXPORT_DIALOG_TITLE = "Export VuzedUDU Current Operational Audit PDF";

// `starting_directory_env`: VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY, used
// only when it names an existing folder.
std::expected<NativeAuditPdfExport, std::string> export_audit_pdf(const std::filesystem::path& gui_root,
                                                                  ExportDialogs& dialogs,
                                                                  const std::optional<std::string>& starting_directory_env);

// Copies `source` over `destination` through a temporary file beside it that
// is renamed into place only once complete and flushed, so a failed copy
// never destroys what was there. The copy takes the source's permission bits.
std::expected<void, std::string> copy_file_replacing(const std::filesystem::path& source,
                                                     const std::filesystem::path& destination);

}  // namespace desktop_native

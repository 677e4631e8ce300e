// The native save and question dialogs of the desktop, for flows that run off
// the window thread: each call shows its dialog on the window thread and
// blocks the calling thread until it is answered.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_native/pdf_export.hpp"

namespace desktop::shell {

class GtkDialogs final : public desktop_native::ExportDialogs {
public:
    std::string provider() const override;
    std::expected<std::optional<std::filesystem::path>, std::string> save(
        const desktop_native::SaveDialogRequest& request) override;
    std::expected<std::optional<std::string>, std::string> ask(std::string_view text, std::string_view accept,
                                                              std::string_view decline) override;
};

// Runs `work` on a thread of its own while the window thread's loop runs, and
// returns when it is done: lets a program without a window show dialogs.
void run_loop_while(std::function<void()> work);

}  // namespace desktop::shell

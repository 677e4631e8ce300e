#include "shell/chosen_files.hpp"

#include <utility>

#include "platform/random.hpp"

namespace desktop::shell {

ChosenFiles& ChosenFiles::process() {
    static ChosenFiles files;
    return files;
}

std::string ChosenFiles::issue(std::string_view window, FileChoice kind, std::filesystem::path path) {
    // 128 bits of the system's random source: a token cannot be guessed.
    auto random = platform::random_hex(16);
    if (!random) return {};
    std::string token = "chosen-file-" + *random;
    std::lock_guard lock(mutex_);
    if (grants_.size() >= MAX_LIVE) grants_.pop_front();
    grants_.push_back(Grant{std::string(window), kind, token, std::move(path)});
    return token;
}

std::optional<std::filesystem::path> ChosenFiles::take(std::string_view window, FileChoice kind,
                                                       std::string_view token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    for (auto it = grants_.begin(); it != grants_.end(); ++it) {
        if (it->token != token) continue;
        if (it->window != window || it->kind != kind) return std::nullopt;
        std::filesystem::path path = std::move(it->path);
        grants_.erase(it);
        return path;
    }
    return std::nullopt;
}

void ChosenFiles::forget_window(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [&](const Grant& g) { return g.window == window; });
}

}  // namespace desktop::shell

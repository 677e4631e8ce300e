#include "shell/chosen_files.hpp"

#include <sys/random.h>

#include <cerrno>

namespace desktop::shell {
namespace {

// 128 bits of the system's random source; a token cannot be guessed.
std::string fresh_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token = "chosen-file-";
    for (unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 0xF];
    }
    return token;
}

}  // namespace

ChosenFiles& ChosenFiles::process() {
    static ChosenFiles files;
    return files;
}

std::string ChosenFiles::issue(std::string_view window, FileChoice kind, std::filesystem::path path) {
    std::string token = fresh_token();
    if (token.empty()) return token;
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

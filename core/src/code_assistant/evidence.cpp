// Writes evidence events; never reads, lists, rotates or deletes them.
#include "code_assistant/evidence.hpp"

#include <dirent.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/app_data.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/printable.hpp"

namespace code_assistant {
namespace {

std::atomic<std::uint64_t> event_sequence{0};

constexpr std::array<std::string_view, 10> SENSITIVE_MARKERS = {
    "bearer ", "authorization:", "private key", "api_key", "apikey",
    "access_token", "refresh_token", "client_secret", "password=", "password ="};

std::string event_file_name(std::uint64_t sequence, std::string_view event_type) {
    char num[32];
    std::snprintf(num, sizeof num, "%06llu", static_cast<unsigned long long>(sequence));
    std::string type(event_type);
    for (char& c : type)
        if (c == '.') c = '-';
    return std::string(num) + "-" + type + ".json";
}

// The highest sequence number already used in a request directory, so that a
// restarted process never meets its own earlier event names.
std::uint64_t highest_sequence_in(const std::filesystem::path& dir) {
    std::uint64_t best = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (auto* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        std::size_t dash = name.find('-');
        if (dash == 0 || dash == std::string_view::npos) continue;
        std::uint64_t n = 0;
        bool digits = true;
        for (char c : name.substr(0, dash)) {
            if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) { digits = false; break; }
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits && n > best) best = n;
    }
    ::closedir(d);
    return best;
}

void raise_sequence_to(std::uint64_t floor) {
    std::uint64_t cur = event_sequence.load();
    while (cur < floor && !event_sequence.compare_exchange_weak(cur, floor)) {
    }
}

}  // namespace

Outcome<std::filesystem::path> resolve_evidence_root() {
    constexpr std::string_view code = "EVIDENCE_ROOT_MUST_BE_ABSOLUTE: ";
    constexpr const char* variable = "VANDR_CODE_ASSISTANT_EVIDENCE_ROOT";
    std::string candidate;
    if (auto v = env_text(variable)) {
        candidate = *v;
        if (!std::filesystem::path(candidate).is_absolute())
            return fail(std::string(code) + variable + " is \"" + platform::printable(candidate) +
                        "\", not an absolute path; quit vandr-desktop and start it again with it set to an absolute "
                        "folder, or unset for the folder under HOME");
    } else {
        // Evidence is never put in a shared temporary directory: no home, no root.
        auto home = env_text("HOME");
        auto fault = platform::home_fault();
        if (!fault && !home) fault = "HOME is not UTF-8 text";
        if (fault)
            return fail(std::string(code) + variable + " is unset and " + *fault +
                        ", so the folder where the code assistant keeps its evidence is unknown; quit vandr-desktop "
                        "and start it again with HOME set to your home folder (or " + variable +
                        " to an absolute folder)");
        candidate = (std::filesystem::path(*home) /
                     "Library/Application Support/Vandr/runtime-evidence/code-assistant")
                        .string();
    }
    std::filesystem::path root(candidate);
    if (!platform::contract::create_directory_all(root)) return fail("EVIDENCE_ROOT_CREATE_FAILED");
    return root;
}

std::string derive_evidence_id(std::string_view prefix, std::string_view seed) {
    std::string text = std::string(prefix) + ":" + std::string(seed) + ":" + std::to_string(current_epoch_millis());
    return std::string(prefix) + "-" + sha256_hex(text).substr(0, 20);
}

Outcome<std::string> append_code_assistant_event(std::string_view event_type, std::string_view request_id,
                                                 std::string_view state, json::Object payload) {
    auto root = resolve_evidence_root();
    if (!root) return std::unexpected(root.error());
    if (!plain_component(request_id)) return fail("EVIDENCE_DIRECTORY_CREATE_FAILED");
    const auto events = *root / "runtime-events";
    const auto dir = events / std::string(request_id);
    if (!platform::contract::create_directory_all(events) || !platform::contract::create_directory_all(dir))
        return fail("EVIDENCE_DIRECTORY_CREATE_FAILED");

    // What appends a kill cut short left beside their names: the names move
    // on, so no later append of this request would meet them.
    platform::contract::remove_interrupted_replacements(dir);
    json::Value payload_value(std::move(payload));
    for (int attempt = 0;; ++attempt) {
        const std::uint64_t sequence = event_sequence.fetch_add(1) + 1;
        const auto path = dir / event_file_name(sequence, event_type);
        std::string event_id = derive_evidence_id(
            "event", std::string(request_id) + ":" + std::string(event_type) + ":" + std::to_string(sequence));
        json::Object event;
        event.insert_or_assign("event_id", json::Value(event_id));
        event.insert_or_assign("event_type", json::Value(event_type));
        event.insert_or_assign("occurred_at", json::Value(epoch_ms_text()));
        event.insert_or_assign("payload", payload_value);
        event.insert_or_assign("request_id", json::Value(request_id));
        event.insert_or_assign("schema", json::Value("zelk.code_assistant.event.v1"));
        event.insert_or_assign("sequence", json::Value(sequence));
        event.insert_or_assign("state", json::Value(state));
        const std::string text = json::Value(std::move(event)).to_pretty("  ");
        // Whole or not at all: written beside its name and put there once
        // flushed, so that no torn event stands in the journal as an event
        // that was recorded, whatever cuts the write short.
        auto file = platform::contract::NewPrivateFile::create(path);
        if (!file) return fail("EVIDENCE_EVENT_CREATE_FAILED");
        if (!file->write_all(text) || !file->sync()) return fail("EVIDENCE_EVENT_WRITE_FAILED");
        // An event in place whose folder could not be flushed stands as
        // recorded, as events stood before their folder was flushed at all.
        auto put = file->publish();
        if (put || file->published()) return event_id;
        // A name left by an earlier run of the application: move past it.
        if (put.error().code == std::errc::file_exists && attempt < 3) {
            raise_sequence_to(highest_sequence_in(dir));
            continue;
        }
        return fail("EVIDENCE_EVENT_CREATE_FAILED");
    }
}

bool is_sensitive_line(std::string_view line) {
    const std::string lower = ascii_lower(line);
    for (auto marker : SENSITIVE_MARKERS)
        if (lower.find(marker) != std::string::npos) return true;
    return false;
}

std::pair<std::string, std::uint64_t> redact_sensitive_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::uint64_t count = 0;
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) out.push_back('\n');
        first = false;
        if (is_sensitive_line(line)) {
            out.append(REDACTED_LINE);
            ++count;
        } else {
            out.append(line);
        }
    });
    if (!text.empty() && text.back() == '\n') out.push_back('\n');
    return {std::move(out), count};
}

}  // namespace code_assistant

// Which workspace files the assistant may read or change: the name rules run
// before the file system is touched, and again on the canonical path so that
// a harmless-looking link cannot lead to a credential or protected file.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "code_assistant/patch/diff.hpp"

namespace code_assistant {
namespace {

constexpr std::array<std::string_view, 8> CREDENTIAL_NAMES = {
    ".netrc", ".npmrc", ".pypirc", ".git-credentials", "credentials.json", "service-account.json",
    "service_account.json", "application_default_credentials.json"};
constexpr std::array<std::string_view, 4> CREDENTIAL_EXTENSIONS = {"pem", "key", "p12", "pfx"};
constexpr std::array<std::string_view, 5> PROTECTED_DIRECTORIES = {".git", "build", "target", "evidence",
                                                                   "node_modules"};
constexpr std::array<std::string_view, 3> PROTECTED_EXTENSIONS = {"dmg", "app", "lock"};

bool ends_with(std::string_view s, std::string_view e) { return s.size() >= e.size() && s.substr(s.size() - e.size()) == e; }

// The extension: after the last dot of a name whose dot is not its first character.
std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// Credential first, then protected: the order decides the code when both apply.
Outcome<void> check_name_rules(const std::vector<std::string_view>& components) {
    std::string_view name = components.empty() ? std::string_view() : components.back();
    if (!is_utf8(name)) name = {};
    const std::string lower = ascii_lower(name);
    const std::string lower_ext = ascii_lower(extension_of(name));
    bool credential = lower == ".env" || lower.starts_with(".env.");
    for (auto n : CREDENTIAL_NAMES) credential = credential || lower == n;
    credential = credential || (lower.size() >= 17 && (ends_with(lower, "-credentials.json") ||
                                                       ends_with(lower, "_credentials.json")));
    for (auto e : CREDENTIAL_EXTENSIONS) credential = credential || lower_ext == e;
    if (credential) return fail("CREDENTIAL_FILE_CONTEXT_BLOCKED");
    for (auto c : components)
        for (auto p : PROTECTED_DIRECTORIES)
            if (c == p) return fail("PROTECTED_FILE_MUTATION_BLOCKED");
    for (auto e : PROTECTED_EXTENSIONS)
        if (extension_of(name) == e) return fail("PROTECTED_FILE_MUTATION_BLOCKED");
    return {};
}

}  // namespace

Outcome<std::string> resolve_workspace_file(std::string_view workspace_root, std::string_view relative_path) {
    if (!relative_path.empty() && relative_path[0] == '/') return fail("PATH_TRAVERSAL_REJECTED");
    std::vector<std::string_view> components;
    std::size_t pos = 0;
    bool first = true;
    while (pos <= relative_path.size()) {
        auto slash = relative_path.find('/', pos);
        auto comp = relative_path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (comp == "..") return fail("PATH_TRAVERSAL_REJECTED");
        if (comp == "." && first) return fail("PATH_TRAVERSAL_REJECTED");
        if (!comp.empty() && comp != ".") components.push_back(comp);
        if (!comp.empty()) first = false;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    if (auto r = check_name_rules(components); !r) return std::unexpected(r.error());

    std::error_code ec;
    const auto root = std::filesystem::canonical(std::string(workspace_root), ec);
    if (ec) return fail("WORKSPACE_ROOT_UNAVAILABLE");
    const auto target = std::filesystem::canonical(root / std::string(relative_path), ec);
    if (ec) return fail("TARGET_FILE_NOT_FOUND");
    if (!path_within(root, target) || !regular_file(target))
        return fail("PATH_TRAVERSAL_REJECTED");

    // Where the name really leads must pass the same name rules.
    const auto real = target.lexically_relative(root);
    std::vector<std::string> real_parts;
    for (const auto& part : real) real_parts.push_back(part.string());
    std::vector<std::string_view> real_views(real_parts.begin(), real_parts.end());
    if (auto r = check_name_rules(real_views); !r) return std::unexpected(r.error());
    return target.string();
}

Outcome<void> reject_generated_file(std::string_view relative_path, std::string_view file_text) {
    int seen = 0;
    bool generated = false;
    for_each_line(file_text, [&](std::string_view line) {
        if (seen++ >= 12 || generated) return;
        const std::string lower = ascii_lower(line);
        generated = lower.find("code generated") != std::string::npos || lower.find("do not edit") != std::string::npos ||
                    lower.find("@generated") != std::string::npos;
    });
    if (generated) return fail("GENERATED_FILE_MUTATION_BLOCKED");
    auto slash = relative_path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    if (is_utf8(name) && name.size() >= 13 && (ends_with(name, ".generated.rs") || ends_with(name, ".generated.go")))
        return fail("GENERATED_FILE_MUTATION_BLOCKED");
    return {};
}

}  // namespace code_assistant

/*
 * Looks up built-in assets by key, unpacks them with Brotli and turns request paths into keys. The
 * lookups work on a table the caller passes in and keep no state between calls. A request path
 * goes through asset_key_for_path first, and the key it yields is what asset_bytes looks up and
 * content_type_for classifies.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <utility>

namespace desktop::shell {

// The result points into the caller's table, so it lasts only as long as that table. On duplicate
// keys the first entry wins.
const Asset* find_asset(std::span<const Asset> assets, std::string_view key) {
    for (const Asset& a : assets)
        if (a.key == key) return &a;
    return nullptr;
}

std::optional<std::string> decompress_asset(const Asset& asset) {
    std::string out(asset.size, '\0');
    // In: the room in the buffer. Out: the bytes produced, so a stream shorter than stated is
    // caught below.
    std::size_t written = out.size();
    // One extra byte of room would hide a stream longer than stated; the
    // decoder reports that as an error with the exact buffer instead.
    auto result = BrotliDecoderDecompress(asset.compressed.size(),
                                          reinterpret_cast<const std::uint8_t*>(asset.compressed.data()), &written,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) return std::nullopt;
    return out;
}

std::optional<std::string> asset_bytes(std::span<const Asset> assets, std::string_view key) {
    const Asset* asset = find_asset(assets, key);
    if (!asset) return std::nullopt;
    return decompress_asset(*asset);
}

// The views share the table's storage; nothing is copied.
std::vector<std::string_view> script_digests(std::span<const Asset> assets) {
    std::vector<std::string_view> out;
    for (const Asset& a : assets)
        if (!a.script_digest.empty()) out.push_back(a.script_digest);
    return out;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},
    };
    // The match is case-sensitive, and "/a.mjs" does not end with ".js", so the order of entries
    // does not matter.
    for (const auto& [ext, type] : TYPES)
        if (key.ends_with(ext)) return type;
    return "application/octet-stream";
}

std::optional<std::string> asset_key_for_path(std::string_view path) {
    if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") return std::string("/index.html");
    if (path.front() != '/') return std::nullopt;
    // Keys are exact; a path naming a parent is never a key.
    std::string_view rest = path;
    // Each round drops one slash and one segment: "/js/../a.js" gives "js", then "..", and is
    // refused.
    while (!rest.empty()) {
        rest.remove_prefix(1);
        auto seg = rest.substr(0, rest.find('/'));
        if (seg == ".." || seg == ".") return std::nullopt;
        rest.remove_prefix(seg.size());
    }
    return std::string(path);
}

}  // namespace desktop::shell

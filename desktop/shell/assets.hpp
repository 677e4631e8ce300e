// The pages a desktop program carries: every asset compressed with Brotli at
// build time, decompressed on each lookup, and every script's SHA-256 digest
// ready for a content security policy. No GTK here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::shell {

struct Asset {
    std::string_view key;         // "/index.html"
    std::string_view compressed;  // Brotli stream of the asset's bytes
    std::size_t size = 0;         // bytes once decompressed
    std::string_view script_digest;  // "'sha256-<base64>'" for a script, else empty
};

const Asset* find_asset(std::span<const Asset> assets, std::string_view key);
// The asset's bytes; none when the stream is damaged or not the stated size.
std::optional<std::string> decompress_asset(const Asset& asset);
// Decompressed bytes of `key`, none when there is no such asset.
std::optional<std::string> asset_bytes(std::span<const Asset> assets, std::string_view key);
// One digest per script, in table order.
std::vector<std::string_view> script_digests(std::span<const Asset> assets);

// Content type by the key's extension ("application/octet-stream" otherwise).
std::string_view content_type_for(std::string_view key);
// The key a scheme request path names: query and fragment stripped, "/" is
// "/index.html". None for paths that climb out ("..") or are not absolute.
std::optional<std::string> asset_key_for_path(std::string_view path);

}  // namespace desktop::shell

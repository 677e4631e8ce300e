// The offline execution receipt: its self-digest, its check against the
// manifest that carries it, and the strict reading of a candidate manifest.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "offline_rust/tree.hpp"
#include "sdk_engine/records.hpp"

namespace sdk_engine {

std::expected<std::string, EngineError> receipt_sha256(const OfflineExecutionReceipt& receipt);
std::expected<std::string, EngineError> stage_digests_sha256(const std::vector<StageDigest>& digests);
std::expected<void, EngineError> validate_receipt(const OfflineExecutionReceipt& receipt,
                                                  const PackageManifest& manifest,
                                                  offline_rust::Documents docs = offline_rust::embedded_documents());
std::expected<PackageManifest, json::Error> read_canonical_manifest(std::string_view bytes);
bool stage_digests_equal(const std::vector<StageDigest>& a, const std::vector<StageDigest>& b);

}  // namespace sdk_engine

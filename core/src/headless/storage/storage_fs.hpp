// The storage root's private directory tree and whole-file replacement.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "headless/domain/error.hpp"
#include "platform/contract/store_folder.hpp"
#include "platform/path_at.hpp"

namespace headless::storage {

// The nine directories under the root, in the order they are prepared.
inline constexpr std::string_view STORAGE_DIRECTORIES[] = {"journal", "ledger", "work-records", "evidence", "receipts",
                                                            "reports", "recovery", "projections", "run"};

// The ledger under the root.
inline constexpr std::string_view LEDGER_FILE = "ledger/events.jsonl";

// The service's own folders beside the store's tree, made when first used:
// the bytes staged for source reviews, and the product assets.
inline constexpr std::string_view STAGED_INPUTS_DIRECTORY = "staged-inputs";
inline constexpr std::string_view PRODUCT_ASSETS_DIRECTORY = "product-assets";

// A real directory (never a link) with permission bits exactly 0700; made
// with its missing parents when absent, tightened when it has drifted.
std::expected<void, domain::ControlPlaneError> create_private_directory(const platform::PathAt& path);

// The state root as its first look found it: the folder it leads to, held
// open from that look on (none where nothing stood there yet, which the
// store then makes), so that everything after goes through that folder.
struct LookedAtRoot {
    std::filesystem::path given;
    std::optional<platform::contract::HeldFolder> held;
};

// What stands at the root and at the folders of its tree, looked at before
// anything is written: a root that is not the store's own (another user's,
// one others share, one of yours holding other files and no store) or an
// entry of the tree that is no folder, or another user's, is refused as it
// stands. A root holding the person's store (its ledger or snapshot) is the
// store's whatever else stands beside it, and is held from this look on.
std::expected<LookedAtRoot, domain::ControlPlaneError> look_at_storage_root(const std::filesystem::path& root);

struct StoragePaths {
    std::filesystem::path root;  // canonical: absolute, links resolved
    // The root's folder as it was looked at, held open; the three files are
    // reached through it, so that a folder put at `root` since is never
    // read or written. Said to a person, they are under `root`.
    platform::contract::HeldFolder held;
    platform::PathAt ledger_path;
    platform::PathAt snapshot_path;
    platform::PathAt writer_lock_path;
};

// Makes the root looked at (or, where nothing stood there, a new one, taken
// by the store folder rule) and its directories private, all through the
// descriptor the look opened.
std::expected<StoragePaths, domain::ControlPlaneError> prepare_storage_tree(LookedAtRoot looked);
// The same, looking at `root` first.
std::expected<StoragePaths, domain::ControlPlaneError> prepare_storage_tree(const std::filesystem::path& root);

// "." + the target's name + "." + a fresh "atomic" identifier + ".tmp", beside it.
std::filesystem::path atomic_temporary_path(const std::filesystem::path& target);

// Replaces `target` through a fresh private temporary file in its directory:
// written, flushed to stable storage, renamed over the target, then the
// directory flushed so the rename itself survives a crash.
std::expected<void, domain::ControlPlaneError> atomic_write(const platform::PathAt& target, std::string_view bytes);

// The control plane's I/O error for an errno value.
domain::ControlPlaneError io_errno(int err);
// The same for a step the system refused, naming the step and the path it
// acted on: "<step> <path> failed: <cause>", never the cause alone.
domain::ControlPlaneError step_failed(std::string_view step, const std::filesystem::path& path, int err);

// Flushes an open descriptor to stable storage, retrying on EINTR.
int full_sync(int fd);

}  // namespace headless::storage

// Dependency-tree verification throughput beside `sha256sum` over the same
// files (the floor: verification also walks, checks modes and identities).
// Usage: sdk_tree_verify_bench [megabytes per file] [files]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "offline_rust/tree.hpp"
#include "platform/process/runner.hpp"

namespace fs = std::filesystem;

// Builds a throwaway tree and a manifest that describes it exactly, then times verification and
// sha256sum over the same files; a failed parse, verification or hash run ends with status 1.
int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 6;
    // The process id in the name keeps concurrent runs out of each other's tree.
    const fs::path root = fs::temp_directory_path() / ("sdk-tree-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "toolchain/bin");
    fs::create_directories(root / "cargo-home");
    fs::permissions(root, fs::perms::owner_all);

    auto manifest = json::parse(offline_rust::embedded_documents().manifest);
    if (!manifest) return 1;
    json::Object files;
    // A fixed seed gives every run with the same arguments the same bytes.
    std::mt19937_64 rng(7);
    std::vector<std::string> paths;
    // Writes one file and records its facts together, so disk and manifest agree. The manifest is
    // keyed by the relative path, while paths collects the full one for sha256sum. Parent folders
    // must already exist.
    auto add = [&](const std::string& rel, const std::string& bytes, unsigned mode, const char* cls) {
        std::ofstream(root / rel, std::ios::binary) << bytes;
        // Set explicitly because the mode a new file gets depends on the umask, and the manifest
        // records an exact one.
        fs::permissions(root / rel, static_cast<fs::perms>(mode));
        json::Object a;
        a.insert_or_assign("sha256", json::Value(headless::util::sha256_hex(bytes)));
        a.insert_or_assign("bytes", json::Value(static_cast<std::uint64_t>(bytes.size())));
        a.insert_or_assign("mode", json::Value(mode));
        a.insert_or_assign("classification", json::Value(cls));
        files.insert_or_assign(rel, json::Value(std::move(a)));
        paths.push_back((root / rel).string());
    };
    for (const char* rel : {"toolchain/bin/rustc", "toolchain/bin/cargo"})
        add(rel, "#!/bin/false\n", 0755, "PUBLIC_UPSTREAM_TOOLCHAIN");
    for (const char* rel : {"DEPENDENCIES.json", "FILES.json", "NOTICE.txt", "README.en.txt", "README.ko.txt"})
        add(rel, "{}\n", 0644, "PUBLIC_DIRECT_EXECUTION_DOCUMENTATION");
    std::string blob(mb << 20, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // Refilled for each file, so contents differ; whole megabytes divide by 8, so no tail is
        // left unfilled.
        for (std::size_t k = 0; k + 8 <= blob.size(); k += 8) {
            auto v = rng();
            std::memcpy(blob.data() + k, &v, 8);
        }
        add("cargo-home/crate-" + std::to_string(i) + ".crate", blob, 0644, "PUBLIC_UPSTREAM_CRATE_INPUT");
    }
    // Replaces the platform's file list inside the parsed manifest, which therefore has to happen
    // before the manifest is turned into text below.
    auto* platform = manifest->as_object().find("platforms")->as_object().find("DEBIAN_13_AMD64");
    platform->as_object().insert_or_assign("files", json::Value(std::move(files)));
    const std::string text = manifest->to_compact();
    offline_rust::Documents docs{text, offline_rust::embedded_documents().contract};
    // The defaults give 64 * 6 = 384; the tiny addend keeps the figure above zero when either
    // argument is 0.
    const double total_mb = static_cast<double>(mb * count) + 1e-6;

    auto time = [](auto&& f) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = f();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        return std::pair{ok, s};
    };
    // Warm the page cache once so both sides read from memory.
    (void)offline_rust::verify_tree(root, "DEBIAN_13_AMD64", docs);
    // The fastest of three rounds counts for each side, which drops rounds slowed by other load;
    // 1e9 seconds is a start that a real time undercuts.
    double best_verify = 1e9, best_sum = 1e9;
    for (int round = 0; round < 3; ++round) {
        auto [ok, s] = time([&] { return offline_rust::verify_tree(root, "DEBIAN_13_AMD64", docs).has_value(); });
        if (!ok) { std::fprintf(stderr, "verification failed\n"); return 1; }
        best_verify = std::min(best_verify, s);
        platform::process::RunRequest req;
        req.program = "/usr/bin/sha256sum";
        // All files go to one process, so its start-up is paid once per round.
        req.args = paths;
        req.timeout = std::chrono::milliseconds(600'000);
        auto [ok2, s2] = time([&] {
            auto r = platform::process::run(req);
            return r && r->succeeded();
        });
        if (!ok2) { std::fprintf(stderr, "sha256sum failed\n"); return 1; }
        best_sum = std::min(best_sum, s2);
    }
    std::printf("tree: %zu files, %.0f MB\n", paths.size(), total_mb);
    std::printf("verify_tree  %8.1f MB/s  (%.3f s)\n", total_mb / best_verify, best_verify);
    std::printf("sha256sum    %8.1f MB/s  (%.3f s)  floor\n", total_mb / best_sum, best_sum);
    // Both sides cover the same megabytes, so the times alone give the throughput ratio: 1 s for
    // sha256sum against 2 s for verification prints 0.50.
    std::printf("ratio        %8.2f of the floor\n", best_sum / best_verify);
    // With an error code passed in, a failed removal does not throw after the results are printed.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

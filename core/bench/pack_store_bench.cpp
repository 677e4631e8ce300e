// Object put (staged write with hashing, flush, commit by rename) and verified
// get of a 32 MiB pack payload, beside `sha256sum` + `cp` of the same bytes
// (the floor: one hash pass and one copy through the page cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "headless/util/util.hpp"
#include "platform/process/runner.hpp"
#include "tresmill_storage/object_store.hpp"

namespace fs = std::filesystem;
using namespace tresmill_storage;

namespace {

// 32 shifted left by 20 bits is 33554432 bytes, the amount each of the three benchmarks counts per
// iteration, which keeps their byte rates comparable.
constexpr std::size_t kBytes = std::size_t(32) << 20;

const std::string& payload() {
    static const std::string p = [] {
        std::string s(kBytes, '\0');
        // Fills the buffer with a fixed pattern that is the same on every run. For i = 1 the
        // product 2654435761 shifted right by 13 is 324027, whose low byte is 187.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
        return s;
    }();
    return p;
}

const std::string& digest() {
    static const std::string d = headless::util::sha256_prefixed(payload());
    return d;
}

// The process id keeps concurrent runs apart, and remove_all clears what an earlier use of the
// name left. Only the parent is created, so a caller that needs the directory itself must make it.
fs::path scratch(const char* name) {
    fs::path p = fs::temp_directory_path() / ("vandr-pack-bench-" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p.parent_path());
    return p;
}

// Put, commit and get all describe the same payload, so digest and length are filled in here and
// only the operation and reference vary.
StorageRequest req(StorageOperation op, std::string ref) {
    StorageRequest r;
    r.operation = op;
    r.object_ref = std::move(ref);
    r.expected_digest = digest();
    r.content_length = payload().size();
    return r;
}

std::string ref_of(std::uint64_t n) {
    std::string hex = headless::util::sha256_hex(std::to_string(n));
    return hex;
}

void ObjectPut(benchmark::State& state) {
    auto store = *ObjectStore::open(scratch("put"), std::uint64_t(1) << 30);
    std::uint64_t n = 0;
    for (auto _ : state) {
        // A new number gives a new reference, so no put meets an object stored by an earlier pass.
        const auto ref = ref_of(n++);
        // The commit runs only if the staged write succeeded, and both must name the same
        // reference.
        if (!store.put_staged(req(StorageOperation::PutStaged, ref), payload()) ||
            !store.commit_staged(req(StorageOperation::CommitStaged, ref)))
            state.SkipWithError("put failed");
        state.PauseTiming();
        // Without this, every pass would leave another 32 MiB on disk. The path repeats the
        // store's own file layout, and remove reports a missing file only through its return
        // value, so a layout change would go unnoticed here.
        fs::remove(store.root() / "objects" / (ref + ".blob"));
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ObjectPut)->Unit(benchmark::kMillisecond)->UseRealTime();

void ObjectGetVerified(benchmark::State& state) {
    auto store = *ObjectStore::open(scratch("get"), std::uint64_t(1) << 30);
    const auto ref = ref_of(0);
    (void)store.put_staged(req(StorageOperation::PutStaged, ref), payload());
    (void)store.commit_staged(req(StorageOperation::CommitStaged, ref));
    std::string out;
    // Reserving up front, with a clear that keeps the capacity, avoids timing the buffer's growth.
    out.reserve(kBytes);
    for (auto _ : state) {
        out.clear();
        if (!store.get(req(StorageOperation::Get, ref), out)) state.SkipWithError("get failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(ObjectGetVerified)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: sha256sum of the file, then cp of it, each a child process.
void Sha256sumPlusCp(benchmark::State& state) {
    const fs::path dir = scratch("floor");
    fs::create_directories(dir);
    const fs::path src = dir / "payload";
    {
        FILE* f = std::fopen(src.c_str(), "wb");
        std::fwrite(payload().data(), 1, payload().size(), f);
        // Closing flushes the buffered bytes, so the child processes read the whole file.
        std::fclose(f);
    }
    const auto sha = platform::process::find_program("sha256sum");
    const auto cp = platform::process::find_program("cp");
    if (!sha || !cp) {
        state.SkipWithError("sha256sum or cp missing");
        return;
    }
    for (auto _ : state) {
        platform::process::RunRequest h{*sha, {src.string()}, {}, platform::process::fixed_environment(), {}};
        platform::process::RunRequest c{*cp, {src.string(), (dir / "copy").string()}, {},
                                        platform::process::fixed_environment(), {}};
        if (!platform::process::run(h) || !platform::process::run(c)) state.SkipWithError("floor failed");
        state.PauseTiming();
        // With the old copy gone, each cp creates its target afresh instead of overwriting it.
        fs::remove(dir / "copy");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// The work happens in child processes, whose CPU time is not this process's own, so the rate has
// to come from wall time.
BENCHMARK(Sha256sumPlusCp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

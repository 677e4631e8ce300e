// The five-stage candidate pipeline: analyse, generate, build, validate, package.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "headless/util/util.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "platform/contract/made_folder.hpp"
#include "platform/fd_io.hpp"
#include "sdk_engine/cli.hpp"
#include "sdk_engine/engine.hpp"

namespace sdk_engine {
namespace {

namespace fs = std::filesystem;
using Fail = std::unexpected<EngineError>;
// Turns a request into a folder holding generated Rust source, the library compiled from it, a
// readme and, when asked for, a manifest. generate_candidate does the work in a fixed order: it
// generates the texts, probes the compiler, makes the folder, builds the library, builds and runs
// a fixture test, then hashes the result. Children are set up by stage_command, which supplies a
// fixed environment or calls the offline context's prepare hook. The stage digests form a chain,
// each input being the output before it, and build_package_manifest refuses a broken chain or a
// file set the policy does not name.
constexpr std::uint64_t MAX_OUTPUT_FILE_BYTES = std::uint64_t(256) << 20;
using platform::process::RunRequest;
using offline_rust::native_tools::valid_utf8;

// Created or truncated with the default permission bits; a refusal is
// OUTPUT_WRITE_FAILED after the line naming the file and the system's cause.
std::expected<void, EngineError> write_file(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "made", errno));
    const bool written = platform::write_all(fd, bytes);
    // Saved because close may overwrite it. If the write succeeded and only the close failed, the
    // errno of the close is reported instead.
    const int err = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return refused(EngineError::OUTPUT_WRITE_FAILED, refused_call(path, "written", written ? errno : err));
    return {};
}

// What the compiler wrote: a regular file, bounded like any object the
// asset store keeps.
std::expected<std::string, std::string> read_file(const fs::path& path) {
    // The limit is 256 << 20, or 268,435,456 bytes. The error is plain text, so each caller picks
    // its own code: a failed validation for the fixture program, a failed write for a candidate
    // file.
    auto bytes = platform::read_regular_file(path, MAX_OUTPUT_FILE_BYTES, platform::LastLink::Follow);
    if (!bytes) return std::unexpected(bytes.error().message);
    return std::move(*bytes);
}

// The first line a child wrote on standard error, for the line that says
// why it failed; bounded, as the child's output may be anything.
std::string first_line(std::string_view text) {
    // Without a line break find yields npos, and the minimum then caps the text at 200 bytes.
    // "error: x\nmore" gives the 8 bytes "error: x".
    text = text.substr(0, std::min(text.find('\n'), std::size_t{200}));
    return valid_utf8(text) ? std::string(text) : std::string("(a line that is not UTF-8 text)");
}

// Removes the fixture's source and program on every exit once armed.
class TransientFixtureFiles {
public:
    TransientFixtureFiles(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {}
    ~TransientFixtureFiles() { release(); }
    TransientFixtureFiles(const TransientFixtureFiles&) = delete;
    TransientFixtureFiles& operator=(const TransientFixtureFiles&) = delete;
    // May run twice, once by hand and once from the destructor: removing a file that is already
    // gone is no error, and other failures are ignored.
    void release() {
        std::error_code ec;
        fs::remove(a_, ec);
        fs::remove(b_, ec);
    }

private:
    fs::path a_, b_;
};

// 600 seconds, or ten minutes, for each child on its own and not for the pipeline as a whole.
constexpr std::chrono::milliseconds kChildTimeout{600'000};

// Prepares a child without starting it. When the offline hook refuses, the error comes back in
// place of a request, so the caller has nothing to run.
std::expected<RunRequest, EngineError> stage_command(const fs::path& program, std::vector<std::string> args,
                                                     const OfflineContext* offline, std::string_view label) {
    RunRequest req;
    req.program = program;
    req.args = std::move(args);
    req.timeout = kChildTimeout;
    if (!offline) {
        // The child gets this fixed set of variables and not the caller's environment.
        req.environment = platform::process::fixed_environment();
        return req;
    }
    if (auto r = offline->prepare(label, req); !r) return Fail(r.error());
    return req;
}

// A child that could not say why it stopped, ended by a signal (a file-size
// limit, want of memory) or stopped at its time-out: one line says so.
void say_how_it_stopped(std::string_view label, const fs::path& program, const platform::process::RunResult& result) {
    // The time-out is tested first, so a child stopped for that reason is not also reported as
    // ended by a signal. An ordinary non-zero exit prints nothing here.
    if (result.timed_out)
        std::cerr << "vandr-sdk-engine: " << label << ": " << program.filename().string() << " was stopped after "
                  << std::chrono::duration_cast<std::chrono::seconds>(kChildTimeout).count() << " s\n";
    else if (result.signal != 0)
        std::cerr << "vandr-sdk-engine: " << label << ": " << program.filename().string() << " was ended by signal "
                  << result.signal << " (" << ::strsignal(result.signal) << ")\n";
}

// The builds and the fixture test write their diagnostics on the engine's
// own streams, so a refused build or test says why.
std::expected<void, EngineError> run_stage_command(const fs::path& program, std::vector<std::string> args,
                                                   const OfflineContext* offline, std::string_view label) {
    // Tells two failures apart: a compiler that cannot be started is TOOLCHAIN_UNAVAILABLE, while
    // one that ran and did not succeed is BUILD_FAILED.
    auto req = stage_command(program, std::move(args), offline, label);
    if (!req) return Fail(req.error());
    req->share_output = true;
    auto result = platform::process::run(*req);
    if (!result)
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       std::string(label) + ": the compiler could not be started: " + result.error());
    if (!result->succeeded()) {
        say_how_it_stopped(label, program, *result);
        return Fail(EngineError::BUILD_FAILED);
    }
    return {};
}

// What a build that stopped short leaves beside its output (the compiler's
// object files and temporary folders): removed, so that the folder holds
// only what the pipeline itself wrote, `ours`.
void remove_compiler_leftovers(const fs::path& dir, std::initializer_list<std::string_view> ours) {
    std::error_code ec;
    std::vector<fs::path> leftovers;
    // Names are collected first and removed afterwards, because deleting entries during the walk
    // could disturb it. An error ends the walk, and what was found until then is still removed.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (std::find(ours.begin(), ours.end(), it->path().filename().native()) == ours.end())
            leftovers.push_back(it->path());
    for (const auto& path : leftovers) fs::remove_all(path, ec);
}

constexpr std::string_view kNotText =
    "the output folder's name is not UTF-8 text, and it is printed in the result and handed to the compiler: name "
    "it in UTF-8";
constexpr std::string_view kResolvedNotText =
    "the output folder's whole path is not UTF-8 text, and it is handed to the compiler: make it in a folder whose "
    "path is";

// The map is walked in name order, so the same files and digests give the same text, whatever
// order they were hashed in.
std::string compact_file_digests(const std::map<std::string, std::string>& files) {
    json::Object o;
    for (const auto& [name, digest] : files) o.insert_or_assign(name, json::Value(digest));
    return json::Value(std::move(o)).to_compact();
}

}  // namespace

std::expected<PackageManifest, EngineError> build_package_manifest(std::string_view request,
                                                                   const std::map<std::string, std::string>& files,
                                                                   const std::string& compiler_version,
                                                                   const std::vector<StageDigest>& digests) {
    // The request is analysed again here, so the source digest in the manifest comes from the
    // request's bytes and not from a value the caller hands in.
    auto report = analyze_bytes(request);
    if (!report) return Fail(report.error());
    auto policy = load_policy();
    if (!policy) return Fail(policy.error());
    std::set<std::string> allowed(policy->package_allowlist.begin(), policy->package_allowlist.end());
    // The manifest cannot list its own digest, so its name is taken out before the comparison.
    allowed.erase("manifest.json");
    std::set<std::string> names;
    for (const auto& [name, _] : files) names.insert(name);
    // The sets must be equal, so a missing file is refused just as an extra one is. Checking the
    // count here also keeps the index into stage_names within range below.
    if (names != allowed || digests.size() != policy->stage_names.size()) return Fail(EngineError::GENERATION_INVALID);
    for (std::size_t i = 0; i < digests.size(); ++i) {
        if (digests[i].stage != policy->stage_names[i]) return Fail(EngineError::GENERATION_INVALID);
        // For i = 1, the input of GENERATE must be the output of ANALYZE_GAP; the first stage has
        // no predecessor to compare with.
        if (i > 0 && digests[i].input_sha256 != digests[i - 1].output_sha256)
            return Fail(EngineError::GENERATION_INVALID);
    }
    return PackageManifest{"vandr.sdk-engine.candidate-manifest.v1", policy->generated_status,
                           report->source_sha256, files, policy->stage_names, digests, false, compiler_version,
                           std::nullopt};
}

std::expected<Candidate, EngineError> generate_candidate(std::string_view request, const std::string& output_directory,
                                                         const fs::path& compiler, const OfflineContext* offline,
                                                         bool write_manifest) {
    using headless::util::sha256_hex;
    // Analysis and both generated texts come before any child or folder, so a request that fails
    // here leaves nothing on disk.
    auto report = analyze_saying_why(request);
    if (!report) return Fail(report.error());
    // The analysis passed, so what stops generation is a text of the request
    // that Rust source cannot hold.
    const std::string_view ungenerated =
        "the library's source could not be written from the request: a name or fixture value Rust source cannot hold";
    auto adapter = generate_mapping_source(request);
    if (!adapter) return refused(adapter.error(), ungenerated);
    auto fixture = generate_fixture_test_source(request);
    if (!fixture) return refused(fixture.error(), ungenerated);
    const std::string analyze_out = sha256_hex(analysis_compact(*report));
    const std::string generate_out = sha256_hex(*adapter);

    // Compiler version probe.
    auto probe = stage_command(compiler, {"--version"}, offline, "COMPILER_VERSION");
    if (!probe) return Fail(probe.error());
    auto version = platform::process::run(*probe);
    // The route's compiler for `run` is Debian's; a package of its own brings it for an offline run.
    const std::string way_on = offline ? "" : "; scripts/setup.sh installs Debian's rustc-web, which puts it there";
    if (!version)
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       "COMPILER_VERSION: the compiler could not be started: " + version.error() + way_on);
    if (!version->succeeded())
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       "COMPILER_VERSION: " + compiler.string() + " --version " +
                           (version->timed_out ? std::string("did not answer in time")
                            : version->signal != 0 ? "was ended by signal " + std::to_string(version->signal)
                                                   : "exited " + std::to_string(version->exit_code)) +
                           (version->err.empty() ? std::string() : ": " + first_line(version->err)));
    if (!valid_utf8(version->out))
        return refused(EngineError::TOOLCHAIN_UNAVAILABLE,
                       "COMPILER_VERSION: " + compiler.string() + " --version printed a version that is not UTF-8 text");
    std::string compiler_version = version->out;
    // A fixed set of six ASCII characters, independent of the locale, unlike isspace.
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!compiler_version.empty() && ws(compiler_version.back())) compiler_version.pop_back();
    // Only the ends are trimmed: " ab\n" first becomes " ab", then lead is 1 and "ab" is left.
    std::size_t lead = 0;
    while (lead < compiler_version.size() && ws(compiler_version[lead])) ++lead;
    compiler_version.erase(0, lead);

    // One level, never an existing directory. Its name goes into the printed
    // result and, resolved, into the compiler's arguments: a name that is no
    // text is refused before the folder is made, and a folder whose resolved
    // path is none is removed again while it is still empty.
    if (output_directory.empty())
        return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE,
                       "the output folder's name is empty; name a folder that does not exist yet");
    if (!valid_utf8(output_directory))
        return refused(EngineError::OUTPUT_WRITE_FAILED, kNotText);
    // Made in the folder that holds it, held: an exchange of that folder
    // meanwhile never puts it in another's.
    auto made = platform::contract::make_folder_held(fs::path(output_directory), offline ? 0700 : 0777, 0,
                                                     platform::contract::Parents::Required);
    // There are two ways to fail: an error from the call, or a call that succeeded without making
    // the folder because the name was already taken, which is reported as EEXIST.
    if (!made || !made->made) {
        if (!made && platform::contract::refused_in_anothers(made.error()))
            return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE, made.error().message);
        return refused(EngineError::OUTPUT_EXISTS_OR_UNAVAILABLE,
                       new_folder_refused(output_directory, made ? EEXIST : made.error().code.value()));
    }
    // Removes the new folder through its held parent and then refuses. AT_REMOVEDIR works only on
    // an empty folder, so this may be used only until the first file is written.
    auto unnamed = [&](std::string_view why) {
        ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
        return refused(EngineError::OUTPUT_WRITE_FAILED, why);
    };
    std::error_code ec;
    const fs::path out = fs::canonical(output_directory, ec);
    if (ec) return unnamed(output_directory + " could not be resolved: " + ec.message());
    const std::string remap_source = offline ? offline->stage.string() : out.string();
    if (!valid_utf8(remap_source)) return unnamed(kResolvedNotText);
    // Both routes end in the same recorded path. Offline, STAGE becomes /vandr-sdk, so
    // STAGE/candidate/adapter.rs turns into /vandr-sdk/candidate/adapter.rs; otherwise the output
    // folder itself becomes /vandr-sdk/candidate. The offline stage must therefore keep calling
    // its subfolder "candidate".
    const std::string remap = remap_source + "=" + (offline ? "/vandr-sdk" : "/vandr-sdk/candidate");

    const fs::path adapter_rs = out / "adapter.rs", rlib = out / "libadapter.rlib", test_bin = out / "sdk-fixture-test",
                   fixture_rs = out / "sdk-fixture.rs";
    // All four paths are checked before the first write, while the folder can still be removed as
    // empty.
    for (const auto* p : {&adapter_rs, &rlib, &test_bin, &fixture_rs})
        if (!valid_utf8(p->string())) return unnamed(kResolvedNotText);
    // Armed before either file exists, so a fixture source that was only partly written is removed
    // too.
    TransientFixtureFiles transient(fixture_rs, test_bin);
    if (auto w = write_file(adapter_rs, *adapter); !w) return Fail(w.error());
    if (auto w = write_file(fixture_rs, *fixture); !w) return Fail(w.error());

    if (auto r = run_stage_command(compiler,
                                   {"--edition=2021", "--crate-name=adapter", "--crate-type=rlib", "--remap-path-prefix",
                                    remap, adapter_rs.string(), "-o", rlib.string()},
                                   offline, "ADAPTER_BUILD");
        !r) {
        // The fixture source is listed as the pipeline's own because transient removes it on
        // return; adapter.rs stays in the folder.
        remove_compiler_leftovers(out, {"adapter.rs", "sdk-fixture.rs"});
        return Fail(r.error());
    }
    std::vector<std::string> fixture_args{"--edition=2021",    "--test", "--remap-path-prefix", remap,
                                          fixture_rs.string(), "-o",     test_bin.string()};
    // Only this build is given the linker: the fixture is an executable, while an rlib is an
    // archive that needs no linking.
    if (offline) {
        fixture_args.push_back("-C");
        fixture_args.push_back("linker=" + offline->linker_driver.string());
    }
    if (auto r = run_stage_command(compiler, std::move(fixture_args), offline, "FIXTURE_BUILD"); !r) {
        // The library is finished by now and is kept beside adapter.rs; the two fixture files are
        // left to transient.
        remove_compiler_leftovers(out, {"adapter.rs", "libadapter.rlib", "sdk-fixture.rs", "sdk-fixture-test"});
        return Fail(r.error());
    }

    auto exec = stage_command(test_bin, {}, offline, "FIXTURE_EXECUTION");
    if (!exec) return Fail(exec.error());
    // Output is captured here and passed on below before the result is judged, so a failing test
    // still shows its report.
    auto ran = platform::process::run(*exec);
    if (!ran)
        return refused(EngineError::VALIDATION_FAILED,
                       "FIXTURE_EXECUTION: the fixture test could not be started: " + ran.error());
    // The test's report reaches the engine's own streams through the engine:
    // a standard output that cannot be written is the engine's failure, not
    // the candidate's, which a test writing there itself would report.
    std::cerr << ran->err << std::flush;
    std::cout << ran->out << std::flush;
    // The flush just above makes a failed write show in the stream's state here; without it,
    // buffered text could be lost after this check.
    if (!std::cout) return Fail(EngineError::OUTPUT_WRITE_FAILED);
    if (!ran->succeeded()) {
        say_how_it_stopped("FIXTURE_EXECUTION", test_bin, *ran);
        return Fail(EngineError::VALIDATION_FAILED);
    }
    // Must come before release, which deletes the program.
    auto test_bytes = read_file(test_bin);
    if (!test_bytes)
        return refused(EngineError::VALIDATION_FAILED, "the fixture test could not be read back: " + test_bytes.error());
    // Reached only after the test succeeded. The outer hash covers 69 characters: the 64 hex
    // digits of the program's digest and "|PASS".
    const std::string validate_out = sha256_hex(sha256_hex(*test_bytes) + "|PASS");
    // Done before packaging, so the fixture files are gone by the time the package's files are
    // read and hashed.
    transient.release();

    const fs::path given(output_directory);
    if (auto w = write_file(given / "README.md", README_TEXT); !w) return Fail(w.error());
    std::map<std::string, std::string> files;
    std::string rlib_bytes;
    // The same three names must make up the policy's allowlist without manifest.json. The bytes
    // are read back from disk, so each digest covers what was stored and not what was meant to be
    // written.
    for (const char* name : {"README.md", "adapter.rs", "libadapter.rlib"}) {
        auto bytes = read_file(given / name);
        if (!bytes)
            return refused(EngineError::OUTPUT_WRITE_FAILED, "a file of the candidate could not be read back: " + bytes.error());
        if (bytes->empty())
            return refused(EngineError::VALIDATION_FAILED, (given / name).string() + " is empty, where the run wrote it whole");
        files[name] = sha256_hex(*bytes);
    }
    const std::string build_out = files.at("libadapter.rlib");
    // Covers the names and digests of the three files, but not the manifest, which itself carries
    // this value.
    const std::string package_out = sha256_hex(compact_file_digests(files));
    // In each row the input comes before the output, and the output appears again as the next
    // row's input. Reordering rows or replacing one digest makes build_package_manifest refuse.
    std::vector<StageDigest> digests{{"ANALYZE_GAP", report->source_sha256, analyze_out},
                                     {"GENERATE", analyze_out, generate_out},
                                     {"BUILD", generate_out, build_out},
                                     {"VALIDATE", build_out, validate_out},
                                     {"PACKAGE", validate_out, package_out}};
    auto manifest = build_package_manifest(request, files, compiler_version, digests);
    if (!manifest)
        return refused(manifest.error(), "the candidate's files and stage digests do not make the package the policy "
                                         "names; nothing of it is published");
    auto manifest_bytes = sorted_compact(*manifest);
    if (!manifest_bytes)
        return refused(EngineError::GENERATION_INVALID, "the candidate's manifest could not be written as JSON");
    // An offline run passes false and writes the file itself once the receipt is in it; writing it
    // here would make that run's exclusive create fail.
    if (write_manifest)
        if (auto w = write_file(given / "manifest.json", *manifest_bytes); !w) return Fail(w.error());
    PipelineResult result{manifest->status,  manifest->stages, report->source_sha256, output_directory, false, 0, false,
                          std::nullopt};
    return Candidate{std::move(result), std::move(*manifest)};
}

std::expected<PipelineResult, EngineError> run_pipeline(std::string_view request, const std::string& output_directory) {
    // Without the compiler nothing is created: its version probe fails first.
    auto c = generate_candidate(request, output_directory, fs::path(ROUTE_COMPILER), nullptr, true);
    if (!c) return Fail(c.error());
    // The manifest is dropped here because it is already on disk: this call asked for it to be
    // written.
    return std::move(c->result);
}

}  // namespace sdk_engine

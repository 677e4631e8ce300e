// `run-offline` and `verify-offline-dependencies` against a dependency package
// assembled from this machine's Debian toolchain: the build's shared copy,
// which these tests only read, or a private one where a test changes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "engine_test_support.hpp"
#include "groups.hpp"
#include "release_fixture.hpp"
#include "sdk_engine/candidate_check.hpp"
#include "offline_rust/native_tools/identity.hpp"
#include "offline_rust/native_tools/route.hpp"
#include "offline_rust/tree.hpp"
#include "headless/util/util.hpp"
#include "sdk_engine/receipt.hpp"
#include "waiting.hpp"

namespace {

using namespace sdk_test;


const fs::path kPackage = VANDR_OFFLINE_RUST_PACKAGE;
const fs::path kPackageScript = fs::path(VANDR_SOURCE_DIR) / "scripts/offline-rust-package.py";

void assemble_private_package(const fs::path& root) {
    auto r = run("/usr/bin/python3", {kPackageScript.string(), "assemble", root.string()});
    ASSERT_EQ(r.code, 0) << r.err;
}

void flip_byte(const fs::path& file, std::streamoff at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    const char c = static_cast<char>(f.get() ^ 0xff);
    f.seekp(at);
    f.put(c);
}

std::vector<std::string> stages_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".vandr-sdk-stage-")) out.push_back(e.path().filename());
    return out;
}

class Offline : public ::testing::Test {
protected:
    Outcome offline(const fs::path& out, const std::string& request = kRequest) {
        return engine({"run-offline", request, out.string(), kPackage.string()});
    }
    TempDir dir;
};

TEST_F(Offline, PublishesACandidateWithAValidReceipt) {
    auto r = offline(dir / "out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"offline_dependencies\": {"), std::string::npos);
    EXPECT_TRUE(stages_in(dir.path()).empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "out")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"README.md", "adapter.rs", "libadapter.rlib", "manifest.json"}));

    const std::string bytes = read(dir / "out/manifest.json");
    auto manifest = sdk_engine::read_canonical_manifest(bytes);
    ASSERT_TRUE(manifest.has_value()) << manifest.error().to_string();
    EXPECT_EQ(manifest->schema, "vandr.sdk-engine.candidate-manifest.v2");
    ASSERT_TRUE(manifest->offline_execution.has_value());
    const auto& receipt = *manifest->offline_execution;
    EXPECT_TRUE(sdk_engine::validate_receipt(receipt, *manifest).has_value());
    // The published candidate is what submission for review accepts.
    auto submission = candidate_submission(dir / "out", "request:offline-1", "sha256:" + std::string(64, '7'));
    EXPECT_TRUE(sdk_candidate::validate_submission_payload(submission).has_value());
    ASSERT_EQ(receipt.children.size(), 4u);
    EXPECT_EQ(receipt.children[2].argv.back(), "linker=@SYSTEM_LINKER_DRIVER");
    EXPECT_EQ(receipt.children[0].environment.at("PATH"), "@NATIVE_DIRECTORY_0:/bin");
    // No private path reaches the receipt.
    EXPECT_EQ(bytes.find(dir.path().string()), std::string::npos);

    // Any bound field changed, or the file re-serialized, no longer checks.
    auto changed = *manifest;
    changed.offline_execution->candidate_files["adapter.rs"] = std::string(64, '0');
    changed.offline_execution->receipt_sha256 = *sdk_engine::receipt_sha256(*changed.offline_execution);
    EXPECT_FALSE(sdk_engine::validate_receipt(*changed.offline_execution, changed).has_value());
    changed = *manifest;
    std::swap(changed.offline_execution->children[1], changed.offline_execution->children[2]);
    EXPECT_FALSE(sdk_engine::validate_receipt(*changed.offline_execution, changed).has_value());
    changed = *manifest;
    changed.offline_execution->native_before.privileged_or_same_user_writer_resistance = true;
    EXPECT_FALSE(sdk_engine::validate_receipt(*changed.offline_execution, changed).has_value());
    EXPECT_FALSE(sdk_engine::read_canonical_manifest(bytes + "\n").has_value());

    // The same output again: refused before anything is created.
    EXPECT_EQ(offline(dir / "out").err,
              denial_saying("OUTPUT_EXISTS_OR_UNAVAILABLE",
                            (dir / "out").string() + " exists already, and a run writes only into a folder it makes: "
                                                     "name one that does not exist yet"));
    EXPECT_TRUE(stages_in(dir.path()).empty());
}

TEST_F(Offline, OutputPlacesThatAreRefused) {
    // A folder its group or everyone may write to, said as who they are:
    // the person's own private group too, which the run refuses all the same.
    const auto own = test_support::own_private_group();
    const struct {
        const char* name;
        fs::perms perms;
        std::string who;
    } writable[] = {
        {"everyone", fs::perms::owner_all | fs::perms::others_all, "everyone"},
        {"group", fs::perms::owner_all | fs::perms::group_all,
         own ? "your own group " + *own + ", no one else's" : std::string()},
    };
    for (const auto& w : writable) {
        SCOPED_TRACE(w.name);
        if (w.who.empty()) {
            test_support::row_needs_group(w.name, "a private group of its own");
            continue;
        }
        const fs::path folder = dir / w.name;
        fs::create_directory(folder);
        fs::permissions(folder, w.perms);
        const std::string shared = fs::canonical(folder).string();
        EXPECT_EQ(offline(folder / "out").err,
                  denial_saying("OUTPUT_EXISTS_OR_UNAVAILABLE",
                                shared + " may be written by " + w.who +
                                    ", and a run publishes only into a folder that neither its group nor others may "
                                    "write: chmod go-w " + shared));
        EXPECT_TRUE(fs::is_empty(folder));
    }
    fs::create_directory_symlink(kPackage, dir / "deps-link");
    EXPECT_EQ(offline(dir / "deps-link/out").err,
              denial_saying("OUTPUT_EXISTS_OR_UNAVAILABLE",
                            (dir / "deps-link/out").string() + " lies inside the offline dependency package " +
                                fs::canonical(kPackage).string() + ", which a run never changes: name a folder "
                                                                   "outside it"));
    EXPECT_FALSE(fs::exists(kPackage / "out"));
}

// An output whose name, as given or resolved, is no UTF-8 text cannot be
// printed nor handed to the compiler: both verbs that make an output folder
// refuse it and leave nothing behind, so the same run refuses it again the
// same way. The folders the links lead to stay empty.
TEST_F(Offline, OutputsNamedByNoTextLeaveNothingBehind) {
    const std::string bad = "\xff\xfe";
    // Folders only their owner may write, whatever the umask: an output's
    // folder others may write is refused before its name is looked at.
    for (const auto& folder : {dir / ("real" + bad), dir / "real"}) {
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
    }
    fs::create_directory_symlink(dir / ("real" + bad), dir / "to-bad");
    fs::create_directory_symlink(dir / "real", dir / ("from" + bad));
    const std::vector<std::pair<const char*, fs::path>> outputs = {
        {"a name that is no text", dir / ("out" + bad)},
        {"a folder reached through a link to one that is no text", dir / "to-bad/out"},
        {"a name that is no text, linked to a folder that is", dir / ("from" + bad) / "out"},
    };
    for (const char* verb : {"run", "run-offline"}) {
        for (const auto& [name, out] : outputs) {
            SCOPED_TRACE(std::string(verb) + ": " + name);
            std::vector<std::string> args = {verb, kRequest, out.string()};
            if (std::string(verb) == "run-offline") args.push_back(kPackage.string());
            // Which name is no text: the one given, or the path it resolves to.
            const bool offline_run = std::string(verb) == "run-offline";
            const std::string why =
                out.string().find(bad) != std::string::npos
                    ? "the output folder's name is not UTF-8 text, and it is printed in the result and handed to the "
                      "compiler: name it in UTF-8"
                : offline_run
                    ? "the path of the folder to hold the output is not UTF-8 text, and the stage made in it is handed "
                      "to the compiler: make the output in a folder whose path is"
                    : "the output folder's whole path is not UTF-8 text, and it is handed to the compiler: make it in "
                      "a folder whose path is";
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto r = engine(args);
                EXPECT_EQ(r.err, denial_saying("OUTPUT_WRITE_FAILED", why));
                EXPECT_TRUE(r.out.empty()) << r.out;
            }
            EXPECT_FALSE(fs::exists(fs::symlink_status(out)));
        }
    }
    auto left = [](const fs::path& folder) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> made_here = {"real" + bad, "to-bad", "real", "from" + bad};
    EXPECT_EQ(left(dir.path()), made_here);
    EXPECT_TRUE(left(dir / ("real" + bad)).empty());
    EXPECT_TRUE(left(dir / "real").empty());
}

TEST_F(Offline, FailingFixtureIsQuarantined) {
    // A source property named "unexpected" makes the generated test's negative half fail.
    const std::string request = request_with_unexpected_property();
    write(dir / "r.json", request);
    auto r = offline(dir / "out", (dir / "r.json").string());
    EXPECT_TRUE(r.err.ends_with(denial("VALIDATION_FAILED"))) << r.err;
    // The fixture test's own report reaches the engine's streams.
    EXPECT_NE(r.out.find("test result: FAILED"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "out"));
    auto stages = stages_in(dir.path());
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(read(dir / stages[0] / "FAILURE.json").size(), 94u);
    EXPECT_TRUE(fs::exists(dir / stages[0] / "candidate/adapter.rs"));
    EXPECT_FALSE(fs::exists(dir / stages[0] / "candidate/manifest.json"));
}

// The integration helper's own validation refuses a draft whose fixture is
// not implemented; the offline run then builds and publishes nothing.
TEST_F(Offline, DraftTheHelperRefusesIsNotPublished) {
    write(dir / "r.json", edited_request([](json::Value& v) {
              at(v, {"draft", "fixture", "implemented"}) = json::Value(false);
          }));
    auto r = offline(dir / "out", (dir / "r.json").string());
    EXPECT_EQ(r.err, denial_saying("FIXTURE_REJECTED", "the integration helper refuses it while validating: "
                                                       "REQUIRES_IMPLEMENTATION / REQUIRES_IMPLEMENTATION; "
                                                       "vandr-integration-helper r2-validate REQUEST.json gives its "
                                                       "envelope"));
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(stages_in(dir.path()).empty());
}

TEST_F(Offline, ChangedPackageIsRefusedBeforeAnyStage) {
    assemble_private_package(dir / "deps");
    fs::permissions(dir / "deps/toolchain/bin/cargo", fs::perms::owner_read | fs::perms::owner_write);
    auto r = engine({"run-offline", kRequest, (dir / "out").string(), (dir / "deps").string()});
    // The run's own code, after the line that names the package's fault.
    EXPECT_EQ(r.err, "vandr-sdk-engine: OFFLINE_RUST_DISTRIBUTION_DENIED: " + (dir / "deps").string() +
                         "/toolchain/bin/cargo has mode 0600, not 0755 as the package's manifest names\n" +
                         denial("TOOLCHAIN_UNAVAILABLE"));
    EXPECT_TRUE(stages_in(dir.path()).empty());
}

TEST_F(Offline, KilledRunPublishesNothingAndTheNextRunSucceeds) {
    // The engine is killed (its whole process group) as soon as its stage is
    // there, whatever the machine's speed; a run that ends first is tried again.
    bool killed_mid_run = false;
    for (int attempt = 0; attempt < 3 && !killed_mid_run; ++attempt) {
        for (const auto& s : stages_in(dir.path())) fs::remove_all(dir / s);
        test_support::SpawnOptions options;
        options.environment = {"PATH=/usr/bin:/bin"};
        // The engine refuses to run with anything preloaded.
        options.pass_on_preloads = false;
        options.stdout_file = options.stderr_file = dir / "killed-run.log";
        pid_t pid = test_support::spawn({kEngine.string(), "run-offline", kRequest, (dir / "out").string(),
                                         kPackage.string()},
                                        options);
        ASSERT_GT(pid, 0);
        bool ended = false;
        const bool staged = test_support::eventually([&] {
            if (stages_in(dir.path()).size() == 1) return true;
            ended = test_support::wait_exit(pid, std::chrono::milliseconds(0)).has_value();
            return ended;
        });
        if (ended || !staged) {
            test_support::stop(pid, SIGKILL);
            continue;
        }
        test_support::stop(pid, SIGKILL, std::chrono::milliseconds(0));
        EXPECT_FALSE(fs::exists(dir / "out"));
        killed_mid_run = stages_in(dir.path()).size() == 1;
    }
    ASSERT_TRUE(killed_mid_run) << "the engine could not be killed during its build: "
                                << test_support::output_of(dir / "killed-run.log");
    auto r = offline(dir / "out");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/manifest.json"));
    // The killed run could not mark its stage as a quarantine: no run of its
    // goes on, and the next run removed it.
    EXPECT_TRUE(stages_in(dir.path()).empty());
}

TEST_F(Offline, RacingRunsPublishExactlyOnce) {
    Outcome a, b;
    std::thread ta([&] { a = offline(dir / "out"); });
    std::thread tb([&] { b = offline(dir / "out"); });
    ta.join();
    tb.join();
    EXPECT_EQ((a.code == 0) + (b.code == 0), 1) << a.err << b.err;
    const auto& loser = a.code == 0 ? b : a;
    // Refused as the folder stood there when it looked, or as it came to
    // stand there while the loser built: either way it says so and names it.
    EXPECT_TRUE(loser.err.starts_with("vandr-sdk-engine: OUTPUT_EXISTS_OR_UNAVAILABLE: " + (dir / "out").string()))
        << loser.err;
    EXPECT_TRUE(loser.err.ends_with(denial("OUTPUT_EXISTS_OR_UNAVAILABLE"))) << loser.err;
    EXPECT_TRUE(sdk_engine::read_canonical_manifest(read(dir / "out/manifest.json")).has_value());
    // A loser that got as far as a stage leaves it quarantined, without a manifest.
    for (const auto& s : stages_in(dir.path())) {
        EXPECT_EQ(read(dir / s / "FAILURE.json"),
                  "{\"classification\":\"PRIVATE_QUARANTINE\",\"candidate_complete\":false,\"release_authority\":"
                  "\"NONE\"}\n");
        EXPECT_FALSE(fs::exists(dir / s / "candidate/manifest.json"));
    }
}

TEST_F(Offline, DependencyTreeChecks) {
    auto verify = [&](const fs::path& root) {
        return engine({"verify-offline-dependencies", "DEBIAN_13_AMD64", root.string()});
    };
    auto ok = verify(kPackage);
    ASSERT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(verify(kPackage).out, ok.out);
    const std::string code = "OFFLINE_RUST_DISTRIBUTION_DENIED";
    fs::create_directory_symlink(kPackage, dir / "link");
    EXPECT_EQ(verify(dir / "link").err,
              denial_saying(code, (dir / "link").string() + " is not a folder (a link to one is not followed either)"));
    EXPECT_EQ(verify(dir / "absent").err,
              denial_saying(code, (dir / "absent").string() +
                                      ": No such file or directory: no offline dependency package there; python3 "
                                      "scripts/offline-rust-package.py assemble NEW_FOLDER lays one out from this "
                                      "machine's Debian Rust toolchain"));

    // Each change is made to one private package, checked, then undone.
    const fs::path deps = dir / "deps";
    assemble_private_package(deps);
    const std::string notice = read(deps / "NOTICE.txt"), readme = read(deps / "README.en.txt");
    // Each refused after a line that says which check failed on what.
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> change, undo;
        std::string why;  // after the package's folder
    };
    const std::string untrusted = ": NOTICE.txt is a link, not yours, or writable by group or others";
    const auto notice_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
    const std::vector<Case> cases{
        {"extra file", [](const fs::path& r) { write(r / "cargo-home/extra.txt", "x"); },
         [](const fs::path& r) { fs::remove(r / "cargo-home/extra.txt"); },
         ": cargo-home/extra.txt is not a file of the package: move it out of the folder, or lay the package out anew "
         "(" + std::string(offline_rust::LAYS_OUT_DEPENDENCIES) + ")"},
        {"extra empty directory", [](const fs::path& r) { fs::create_directory(r / "toolchain/extra"); },
         [](const fs::path& r) { fs::remove(r / "toolchain/extra"); },
         ": the package has no place for toolchain/extra (a link, a folder it does not hold, or another kind of "
         "file), or it could not be read"},
        // A '\\' in a name reads as '/': an entry named so as a path the
        // package has is one entry more, a file or an empty folder alike.
        {"a file named as a listed one",
         [](const fs::path& r) {
             write(r / "toolchain\\bin\\rustc", "x");
             fs::permissions(r / "toolchain\\bin\\rustc", fs::perms::owner_read | fs::perms::owner_write);
         },
         [](const fs::path& r) { fs::remove(r / "toolchain\\bin\\rustc"); },
         ": toolchain/bin/rustc is there twice, as a '\\' in a name reads as '/': the one named with '\\' is no "
         "part of the package"},
        {"a folder named as a listed one",
         [](const fs::path& r) {
             fs::create_directory(r / "toolchain\\lib");
             fs::permissions(r / "toolchain\\lib", fs::perms::owner_all);
         },
         [](const fs::path& r) { fs::remove(r / "toolchain\\lib"); },
         ": toolchain/lib is there twice, as a '\\' in a name reads as '/': the one named with '\\' is no part "
         "of the package"},
        {"missing file", [](const fs::path& r) { fs::rename(r / "NOTICE.txt", r / "../notice-aside"); },
         [](const fs::path& r) { fs::rename(r / "../notice-aside", r / "NOTICE.txt"); },
         ": NOTICE.txt is missing, so the folder is no whole package; " + std::string(offline_rust::LAYS_OUT_DEPENDENCIES)},
        {"changed content", [](const fs::path& r) { write(r / "README.en.txt", "changed\n"); },
         [&](const fs::path& r) { write(r / "README.en.txt", readme); },
         "/README.en.txt is not the file the package's manifest names (its size or SHA-256 differs)"},
        // A library the compiler loads is verified like every other file.
        {"changed library", [](const fs::path& r) { flip_byte(r / "toolchain/lib/libz.so.1", 100); },
         [](const fs::path& r) { flip_byte(r / "toolchain/lib/libz.so.1", 100); },
         "/toolchain/lib/libz.so.1 is not the file the package's manifest names (its size or SHA-256 differs)"},
        {"group-writable file",
         [](const fs::path& r) { fs::permissions(r / "NOTICE.txt", fs::perms::group_write, fs::perm_options::add); },
         [&](const fs::path& r) { fs::permissions(r / "NOTICE.txt", notice_mode); }, untrusted},
        {"mode differs",
         [](const fs::path& r) { fs::permissions(r / "NOTICE.txt", fs::perms::owner_read | fs::perms::owner_write); },
         [&](const fs::path& r) { fs::permissions(r / "NOTICE.txt", notice_mode); },
         "/NOTICE.txt has mode 0600, not 0644 as the package's manifest names"},
        {"link in the tree",
         [](const fs::path& r) {
             fs::rename(r / "NOTICE.txt", r / "../notice-real");
             fs::create_symlink(r / "../notice-real", r / "NOTICE.txt");
         },
         [](const fs::path& r) {
             fs::remove(r / "NOTICE.txt");
             fs::rename(r / "../notice-real", r / "NOTICE.txt");
         },
         untrusted},
    };
    for (const auto& c : cases) {
        c.change(deps);
        EXPECT_EQ(verify(deps).err, denial_saying(code, deps.string() + c.why)) << c.name;
        c.undo(deps);
        EXPECT_EQ(verify(deps).code, 0) << c.name << " undone";
    }
    EXPECT_EQ(read(deps / "NOTICE.txt"), notice);
    auto windows = engine({"verify-offline-dependencies", "WINDOWS_AMD64", kPackage.string()});
    EXPECT_TRUE(windows.err.starts_with("vandr-sdk-engine: " + code + ": ")) << windows.err;
    EXPECT_TRUE(windows.err.ends_with("\n" + denial(code))) << windows.err;
}

// What the packaged compiler maps while it builds and links a fixture test
// the way the offline run does (the route's environment, the system linker
// driver), by the dynamic loader's own account: every object lies inside the
// verified package, or belongs to the system's C library, which the package
// script leaves to the system (asked of the script, so the rule is one).
TEST(OfflinePackage, CompilerLoadsOnlyVerifiedFilesAndTheCLibrary) {
    TempDir dir;
    write(dir / "t.rs", "#[test]\nfn adds() { assert_eq!(1 + 1, 2); }\n");
    fs::create_directory(dir / "temporary");
    auto r = run(kPackage / "toolchain/bin/rustc",
                 {"--edition=2021", "--test", (dir / "t.rs").string(), "-o", (dir / "t").string(), "-C",
                  "linker=/usr/bin/cc"},
                 {"HOME=" + dir.path().string(), "LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin",
                  "TMPDIR=" + (dir / "temporary").string(), "LD_DEBUG=libs"});
    ASSERT_EQ(r.code, 0) << r.err.substr(0, 4000);
    EXPECT_EQ(run(dir / "t", {}).code, 0);

    // Lines "<pid>:\tcalling init: <path>", one per object mapped; the first
    // process to speak is the compiler, its linker children come later.
    std::istringstream lines(r.err);
    std::string line, compiler_pid;
    std::set<fs::path> loaded;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string pid = line.substr(0, colon);
        pid.erase(0, pid.find_first_not_of(' '));
        if (compiler_pid.empty()) compiler_pid = pid;
        const auto at = line.find("calling init: ");
        if (pid == compiler_pid && at != std::string::npos) loaded.insert(fs::canonical(line.substr(at + 14)));
    }
    const fs::path root = fs::canonical(kPackage);
    std::vector<std::string> outside;
    bool driver = false, llvm = false;
    for (const auto& p : loaded) {
        if (p.string().starts_with(root.string() + "/")) {
            driver |= p.filename().string().starts_with("librustc_driver-");
            llvm |= p.filename().string().starts_with("libLLVM");
        } else {
            outside.push_back(p.string());
        }
    }
    EXPECT_TRUE(driver && llvm) << "the compiler's driver and LLVM come from the package";
    ASSERT_FALSE(outside.empty());  // the C library at least
    std::vector<std::string> ask{kPackageScript.string(), "system-library"};
    ask.insert(ask.end(), outside.begin(), outside.end());
    auto verdict = run("/usr/bin/python3", ask);
    ASSERT_EQ(verdict.code, 0) << verdict.err;
    EXPECT_EQ(verdict.out.find("OUTSIDE"), std::string::npos) << verdict.out;
}

TEST(NativeRoute, ChildRecordsMustMatchTheProfile) {
    namespace nt = offline_rust::native_tools;
    nt::ChildRecord r;
    r.role = "COMPILER_VERSION";
    r.argv = {"@OFFLINE_DEPENDENCIES/toolchain/bin/rustc", "--version"};
    r.environment = {{"HOME", "@PRIVATE_STAGE"},
                     {"LANG", "C"},
                     {"LC_ALL", "C"},
                     {"PATH", "@NATIVE_DIRECTORY_0:/bin"},
                     {"TMPDIR", "@PRIVATE_STAGE/temporary"}};
    r.working_directory = "@PRIVATE_STAGE";
    auto digest = [](const nt::ChildRecord& c) {
        auto a = json::to_value(c.argv);
        auto e = json::to_value(c.environment);
        return std::pair{nt::canonical_sha256(*a), nt::canonical_sha256(*e)};
    };
    std::tie(r.argv_sha256, r.environment_sha256) = digest(r);
    EXPECT_TRUE(nt::rustc_commands("DEBIAN_13_AMD64", r).has_value());
    auto extra = r;
    extra.environment["USER"] = "root";
    std::tie(extra.argv_sha256, extra.environment_sha256) = digest(extra);
    EXPECT_FALSE(nt::rustc_commands("DEBIAN_13_AMD64", extra).has_value());
    auto reordered = r;
    reordered.argv_sha256 = nt::canonical_sha256(*json::to_value(std::vector<std::string>{r.argv[1], r.argv[0]}));
    EXPECT_FALSE(nt::rustc_commands("DEBIAN_13_AMD64", reordered).has_value());
    EXPECT_FALSE(nt::rustc_commands("MACOS_ARM64", r).has_value());
}

// A Debian route this system cannot give says which check failed on what,
// for the line before run-offline's TOOLCHAIN_UNAVAILABLE: another system's
// release, or a tool no package owns as it was installed.
TEST(NativeRoute, ARefusedDebianRouteSaysWhy) {
    namespace nt = offline_rust::native_tools;
    TempDir dir;
    write(dir / "os-release", "ID=ubuntu\nVERSION_ID=\"24.04\"\n");
    nt::Host another;
    another.os_release = dir / "os-release";
    nt::Host unowned;
    unowned.dpkg = "/bin/false";
    struct Case {
        std::string name;
        nt::Host host;
        std::string starts, ends;
    };
    const Case cases[] = {
        {"another system's release", another,
         (dir / "os-release").string() + " names ubuntu 24, and this build's route is for debian ",
         ": run the engine built for this system"},
        // The driver is asked of first.
        {"a tool its package does not own", unowned, "/usr/bin/",
         " is not as its Debian package installed it (no package owns it, or its md5sum differs from the "
         "package's): reinstall that package"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stage = dir / ("stage-" + std::to_string(++n));
        fs::create_directory(stage);
        std::string why;
        auto route = nt::resolve_route("DEBIAN_13_AMD64", stage, "", c.host, offline_rust::embedded_documents(),
                                       nt::first_failure::ignoring(), &why);
        ASSERT_FALSE(route.has_value());
        EXPECT_EQ(route.error(), nt::PREREQUISITE_DENIED);
        EXPECT_TRUE(why.starts_with(c.starts) && why.ends_with(c.ends)) << why;
    }
}

TEST(NativeRoute, WindowsPathsSymbolizeInAnySpelling) {
    namespace nt = offline_rust::native_tools;
    struct Case {
        const char* text;
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"C:\\Users\\Me\\Stage\\cand\\adapter.rs", "c:/users/me/stage/cand", "@CANDIDATE\\adapter.rs"},
        {"\\\\?\\C:\\Stage\\cand", "c:/stage/cand", "@CANDIDATE"},
        {"\\\\?\\UNC\\srv\\share\\cand\\x", "//?/UNC/srv/share/cand/", "@CANDIDATE\\x"},
        {"LIB=c:/stage/cand;C:/STAGE/CAND/lib", "c:/stage/cand", "LIB=@CANDIDATE;@CANDIDATE/lib"},
        // A sibling whose name begins with the path's name, and a match not at a value start.
        {"c:/stage/candidate", "c:/stage/cand", "c:/stage/candidate"},
        {"x c:/stage/cand", "c:/stage/cand", "x c:/stage/cand"},
        // Not a Windows path: nothing is replaced.
        {"/stage/cand", "/stage/cand", "/stage/cand"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nt::symbolize_windows_path(c.text, c.path, "@CANDIDATE"), c.want) << c.text;

    nt::NativeRoute route;
    route.platform_id = "WINDOWS_AMD64";
    route.private_stage = "c:/stage";
    route.environment["SystemRoot"] = "C:\\Windows";
    EXPECT_EQ(nt::symbolize(route, "C:\\STAGE\\Cand\\adapter.rs", "c:/deps", "c:/stage/cand"),
              "@CANDIDATE/adapter.rs");
    EXPECT_EQ(nt::symbolize(route, "c:/stage-two;c:\\windows\\system32", "c:/deps", "c:/stage/cand"),
              "c:/stage-two;@WINDOWS_ROOT/system32");
    route.platform_id = "MACOS_ARM64";
    route.private_stage = "/private/stage";
    EXPECT_EQ(nt::symbolize(route, "/private/stage=/vandr-sdk /private/stage/x", "/deps", "/private/stage/cand"),
              "@PRIVATE_STAGE=/vandr-sdk @PRIVATE_STAGE/x");
}

TEST(NativeRoute, ProfilesExistForTheThreePlatformsOnly) {
    namespace nt = offline_rust::native_tools;
    EXPECT_EQ(nt::child_command("DEBIAN_13_AMD64")->linker, "@SYSTEM_LINKER_DRIVER");
    EXPECT_EQ(nt::child_command("WINDOWS_AMD64")->roles.size(), 2u);
    EXPECT_FALSE(nt::child_command("FREEBSD_AMD64").has_value());
    nt::NativeRoute route;
    route.private_stage = "/stage";
    route.environment = {{"HOME", "/stage"}, {"LANG", "C"}};
    auto cmd = nt::route_command(route, "/deps/rustc");
    EXPECT_EQ(cmd.program, "/deps/rustc");
    EXPECT_EQ(cmd.working_directory, fs::path("/stage"));
    EXPECT_EQ(cmd.environment, (std::vector<std::string>{"HOME=/stage", "LANG=C"}));
    EXPECT_TRUE(cmd.input.empty() && cmd.args.empty());
}

}  // namespace

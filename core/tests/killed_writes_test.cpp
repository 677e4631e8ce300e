// Writes that put a file at its final name, each killed with SIGKILL at
// random moments while a child process makes one after another, then taken
// up by the next process: every retry is answered (a write that ended whole
// as it was answered the first time), and every name holds one whole record
// or blob, never a file a kill tore there that refuses the retry for good.
// VANDR_CRASH_TRIALS raises the number of kills.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "code_assistant/audit_history.hpp"
#include "code_assistant/evidence.hpp"
#include "child_process.hpp"
#include "crash_support.hpp"
#include "headless/util/util.hpp"
#include "json/record.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "tresmill_storage/object_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tresmill_storage;

// One kind of write: `write` makes item `i` in the child (true once it is
// answered); `take_up` runs in the next process after the kill, retrying
// what a retry of that kind retries, and answers every fault it finds.
struct KilledWrite {
    const char* name;
    int items;
    std::function<void(const fs::path& dir)> prepare;
    std::function<bool(const fs::path& dir, int i)> write;
    std::function<std::vector<std::string>(const fs::path& dir, int items)> take_up;
};

std::size_t files_in(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// The audit history: large records, so that a kill often falls inside one.
json::Value reference(int i) {
    json::Object o;
    o.insert_or_assign("reference_id", json::Value("ref:kill:" + std::to_string(i)));
    o.insert_or_assign("current_audit_id", json::Value("audit-2"));
    o.insert_or_assign("historical_audit_id", json::Value("audit-1"));
    o.insert_or_assign("historical_state", json::Value("ARCHIVED"));
    o.insert_or_assign("reference_type", json::Value("HISTORICAL_AUDIT_REFERENCE"));
    o.insert_or_assign("allowed_usage", json::Value("REFERENCE_ONLY"));
    o.insert_or_assign("current_evidence_status", json::Value("NOT_CURRENT_EVIDENCE"));
    o.insert_or_assign("note", json::Value(std::string(60'000, char('a' + i % 26))));
    return json::Value(std::move(o));
}

// The object store: sources of a few MiB each, copied or staged.
constexpr std::uint64_t MAX_OBJECT = std::uint64_t(1) << 24;
std::string ref(char c, int i) { return std::string(62, c) + char('a' + i / 16) + "0123456789abcdef"[i % 16]; }
std::string payload(int i) { return std::string((std::size_t(1) << 20) + 4096 * std::size_t(i), char('A' + i % 26)); }
std::string digest_of(const std::string& bytes) { return "sha256:" + headless::util::sha256_hex(bytes); }

StorageRequest request(StorageOperation op, std::string object, const std::string& bytes) {
    StorageRequest r;
    r.operation = op;
    r.object_ref = std::move(object);
    r.expected_digest = digest_of(bytes);
    r.content_length = bytes.size();
    return r;
}

StorageRequest copy_of(int i) {
    auto r = request(StorageOperation::CopyAuthorized, ref('d', i), payload(i));
    r.source_object_ref = ref('5', i);
    r.authorization_ref = "authority:kill-test";
    return r;
}

// The blob of `object` read back whole against the payload it must hold.
std::string whole_blob(const ObjectStore& store, const std::string& object, int i) {
    std::string out;
    auto got = store.get(request(StorageOperation::Get, object, payload(i)), out);
    if (!got) return object + ": " + got.error().to_string();
    return "";
}

// Payload `i` staged, and committed, under the reference `ref('5', i)`.
StorageResultOr<StorageResult> stage(const ObjectStore& store, int i) {
    const std::string bytes = payload(i);
    return store.put_staged(request(StorageOperation::PutStaged, ref('5', i), bytes), bytes);
}
StorageResultOr<StorageResult> commit(const ObjectStore& store, int i) {
    return store.commit_staged(request(StorageOperation::CommitStaged, ref('5', i), payload(i)));
}

// What a take-up of the object store finds: `each` answers the faults of item `i`.
std::vector<std::string> object_faults(const fs::path& dir, int items,
                                       const std::function<void(const ObjectStore&, int, std::vector<std::string>&)>& each) {
    auto store = ObjectStore::open(dir / "storage", MAX_OBJECT);
    if (!store) return {"the store: " + store.error().to_string()};
    std::vector<std::string> faults;
    for (int i = 0; i < items; ++i) each(*store, i, faults);
    return faults;
}

// A code-assistant event of the request "request-kill", large enough that
// a kill often falls inside it.
bool append_event(const fs::path& dir, int i) {
    test_support::ScopedEnv root("VANDR_CODE_ASSISTANT_EVIDENCE_ROOT", (dir / "evidence").string());
    json::Object p;
    p.insert_or_assign("n", json::Value(std::uint64_t(i)));
    p.insert_or_assign("text", json::Value(std::string(200'000, 'e')));
    return code_assistant::append_code_assistant_event("code_assistant.kill_test", "request-kill", "RECORDED",
                                                       std::move(p))
        .has_value();
}

const std::vector<KilledWrite>& killed_writes() {
    static const std::vector<KilledWrite> rows = {
        {"an audit-history reference", 24, [](const fs::path&) {},
         [](const fs::path& dir, int i) { return code_assistant::audit_history::bind_reference(dir, reference(i)).has_value(); },
         [](const fs::path& dir, int items) {
             std::vector<std::string> faults;
             for (int i = 0; i < items; ++i) {
                 auto again = code_assistant::audit_history::bind_reference(dir, reference(i));
                 if (!again) {
                     faults.push_back("record " + std::to_string(i) + ": " + again.error());
                     continue;
                 }
                 auto text = code_assistant::read_file_bytes(again->persisted_path);
                 if (!text || *text != reference(i).to_pretty("  ") + "\n")
                     faults.push_back("record " + std::to_string(i) + " is not whole at " + again->persisted_path);
             }
             // One record per reference, and nothing a killed write left beside them.
             if (files_in(dir / "audit-history/references") != std::size_t(items))
                 faults.push_back(std::to_string(files_in(dir / "audit-history/references")) + " files for " +
                                  std::to_string(items) + " records");
             return faults;
         }},
        {"an authorized copy", 8,
         [](const fs::path& dir) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT).value();
             for (int i = 0; i < 8; ++i) {
                 ASSERT_TRUE(stage(store, i));
                 ASSERT_TRUE(commit(store, i));
             }
         },
         [](const fs::path& dir, int i) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT);
             return store && store->copy_authorized(copy_of(i)).has_value();
         },
         [](const fs::path& dir, int items) {
             auto faults = object_faults(dir, items, [](const ObjectStore& store, int i, std::vector<std::string>& faults) {
                 auto again = store.copy_authorized(copy_of(i));
                 if (!again) faults.push_back("copy " + std::to_string(i) + ": " + again.error().to_string());
                 if (auto torn = whole_blob(store, ref('d', i), i); !torn.empty()) faults.push_back(torn);
             });
             const fs::path objects = dir / "storage" / "objects";
             if (files_in(objects) != std::size_t(2 * items))
                 faults.push_back(std::to_string(files_in(objects)) + " files for " + std::to_string(2 * items) + " blobs");
             return faults;
         }},
        {"a staged payload", 8, [](const fs::path&) {},
         [](const fs::path& dir, int i) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT);
             return store && stage(*store, i).has_value();
         },
         [](const fs::path& dir, int items) {
             return object_faults(dir, items, [](const ObjectStore& store, int i, std::vector<std::string>& faults) {
                 // Staged again, or staged whole already: either way it commits.
                 auto staged = stage(store, i);
                 if (!staged && staged.error().kind != StorageError::Kind::ObjectAlreadyExists)
                     faults.push_back("stage " + std::to_string(i) + ": " + staged.error().to_string());
                 auto committed = commit(store, i);
                 if (!committed) faults.push_back("commit " + std::to_string(i) + ": " + committed.error().to_string());
                 if (auto torn = whole_blob(store, ref('5', i), i); !torn.empty()) faults.push_back(torn);
             });
         }},
        {"a committed payload", 8, [](const fs::path&) {},
         [](const fs::path& dir, int i) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT);
             return store && stage(*store, i) && commit(*store, i);
         },
         [](const fs::path& dir, int items) {
             auto faults = object_faults(dir, items, [](const ObjectStore& store, int i, std::vector<std::string>& faults) {
                 // The commit again; one whose payload was never staged whole is staged first.
                 auto committed = commit(store, i);
                 if (!committed && committed.error().kind == StorageError::Kind::ObjectMissing) {
                     if (auto staged = stage(store, i); !staged)
                         faults.push_back("stage " + std::to_string(i) + ": " + staged.error().to_string());
                     committed = commit(store, i);
                 }
                 if (!committed)
                     faults.push_back("commit " + std::to_string(i) + ": " + committed.error().to_string());
                 else if (committed->byte_length != payload(i).size() || committed->digest != digest_of(payload(i)))
                     faults.push_back("commit " + std::to_string(i) + " is answered with another length or digest");
                 if (auto torn = whole_blob(store, ref('5', i), i); !torn.empty()) faults.push_back(torn);
             });
             const fs::path staged = dir / "storage" / "staged";
             if (files_in(staged) != 0) faults.push_back(std::to_string(files_in(staged)) + " payloads left staged");
             return faults;
         }},
        {"a code-assistant event", 40, [](const fs::path&) {},
         [](const fs::path& dir, int i) { return append_event(dir, i); },
         [](const fs::path& dir, int items) {
             // The next step of the request is recorded beside what the kill left.
             std::vector<std::string> faults;
             if (!append_event(dir, items)) faults.push_back("the next event was refused");
             const fs::path events = dir / "evidence/runtime-events/request-kill";
             std::error_code ec;
             for (const auto& e : fs::directory_iterator(events, ec)) {
                 const auto text = code_assistant::read_file_bytes(e.path()).value_or("");
                 const auto event = json::parse(text);
                 const json::Value* payload = event ? event->get("payload") : nullptr;
                 const json::Value* body = payload ? payload->get("text") : nullptr;
                 if (!body || body->as_string().size() != 200'000)
                     faults.push_back(e.path().filename().string() + " is not a whole event");
             }
             return faults;
         }},
    };
    return rows;
}

// The child: every item in turn, each answered on `report_fd` (none: -1),
// then an end of its own.
[[noreturn]] void writer(const KilledWrite& w, const fs::path& dir, int report_fd) {
    for (int i = 0; i < w.items; ++i) {
        if (!w.write(dir, i)) ::_exit(4);
        const std::uint64_t done = std::uint64_t(i) + 1;
        if (report_fd >= 0 && ::write(report_fd, &done, sizeof done) != sizeof done) ::_exit(5);
    }
    ::_exit(0);
}

TEST(KilledWrites, EachRetryIsAnsweredAndEveryNameHoldsAWholeFile) {
    std::mt19937 rng(20270101u);
    const int trials = crash_test::trials(8);
    for (const KilledWrite& w : killed_writes()) {
        SCOPED_TRACE(w.name);
        // How long the child takes when nothing stops it: the kills fall
        // anywhere in that, on this machine as loaded as it is now.
        test_support::TempDir whole("vandr-killed");
        w.prepare(whole.path());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(test_support::run_forked([&]() -> int { writer(w, whole.path(), -1); }, std::chrono::minutes(5)), 0);
        const long span_us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
        int cut = 0;
        for (int t = 0; t < trials; ++t) {
            test_support::TempDir dir("vandr-killed");
            w.prepare(dir.path());
            const long delay = std::uniform_int_distribution<long>(0, span_us)(rng);
            const auto run = crash_test::kill_writer_after(delay, [&](int fd) { writer(w, dir.path(), fd); });
            ASSERT_TRUE(run.started);
            if (!run.killed) {
                ASSERT_EQ(run.exit_code, 0);
            }
            cut += run.killed && run.acknowledged < std::uint64_t(w.items) ? 1 : 0;
            const auto faults = w.take_up(dir.path(), w.items);
            for (const auto& f : faults) ADD_FAILURE() << "trial " << t << " (killed after " << run.acknowledged << "): " << f;
        }
        std::fprintf(stderr, "KILLED_WRITES %s trials=%d cut=%d span_us=%ld\n", w.name, trials, cut, span_us);
    }
}

// What an earlier build's kill left at the name, or what else stands there,
// met by the same write: its own bytes whole are answered as written (a
// staged payload is refused as a second staging is, saying it is staged);
// their beginning, an empty file included, is told as a write cut short,
// with the way on; other content is refused, saying so. None is changed.
struct StandingWrite {
    const char* name;
    // Makes what the write needs in `dir`; answers where its file stands and what it holds.
    std::function<std::pair<fs::path, std::string>(const fs::path& dir)> prepare;
    // The write; empty when it was answered as done, else its refusal.
    std::function<std::string(const fs::path& dir)> write;
    const char* whole_answer;
    // The refusal of a file another user owns or may change, where the
    // write judges that before it reads (nullptr: it says what is wrong).
    const char* unowned_refusal;
};

std::vector<StandingWrite> standing_writes() {
    return {
        {"an audit-history reference",
         [](const fs::path& dir) {
             const std::string text = reference(0).to_pretty("  ");
             return std::pair{dir / "audit-history/references" /
                                  ("ref_kill_0-" + headless::util::sha256_hex(text).substr(0, 12) + ".json"),
                              text + "\n"};
         },
         [](const fs::path& dir) {
             auto r = code_assistant::audit_history::bind_reference(dir, reference(0));
             return r ? std::string() : r.error();
         },
         "", nullptr},
        {"an authorized copy",
         [](const fs::path& dir) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT).value();
             EXPECT_TRUE(stage(store, 0));
             EXPECT_TRUE(commit(store, 0));
             return std::pair{store.root() / "objects" / (ref('d', 0) + ".blob"), payload(0)};
         },
         [](const fs::path& dir) {
             auto r = ObjectStore::open(dir / "storage", MAX_OBJECT).value().copy_authorized(copy_of(0));
             return r ? std::string() : r.error().to_string();
         },
         "", "PermissionViolation"},
        {"a staged payload",
         [](const fs::path& dir) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT).value();
             return std::pair{store.root() / "staged" / (ref('5', 0) + ".stage"), payload(0)};
         },
         [](const fs::path& dir) {
             auto r = stage(ObjectStore::open(dir / "storage", MAX_OBJECT).value(), 0);
             return r ? std::string() : r.error().to_string();
         },
         "holds this payload whole already", nullptr},
        {"a commit onto its object, staged again",
         [](const fs::path& dir) {
             auto store = ObjectStore::open(dir / "storage", MAX_OBJECT).value();
             EXPECT_TRUE(stage(store, 0));
             return std::pair{store.root() / "objects" / (ref('5', 0) + ".blob"), payload(0)};
         },
         [](const fs::path& dir) {
             auto r = commit(ObjectStore::open(dir / "storage", MAX_OBJECT).value(), 0);
             return r ? std::string() : r.error().to_string();
         },
         "holds this payload whole already (1048576 bytes): it is committed; staged/", "PermissionViolation"},
    };
}

TEST(KilledWrites, WhatStandsAtTheNameIsToldApart) {
    const auto writes = standing_writes();
    struct Standing {
        const char* what;
        std::function<std::string(const std::string& whole)> bytes;
        const char* answer;  // nullptr: as the write answers a whole file of its own
    };
    const Standing standing[] = {
        {"its own bytes, whole", [](const std::string& whole) { return whole; }, nullptr},
        {"their first half", [](const std::string& whole) { return whole.substr(0, whole.size() / 2); },
         "cut short by an interrupted write of an earlier build; remove it and"},
        {"an empty file", [](const std::string&) { return std::string(); },
         "cut short by an interrupted write of an earlier build; remove it and"},
        {"other content", [](const std::string& whole) { return std::string(whole.size(), '#'); },
         "exists and holds other content"},
    };
    for (const StandingWrite& w : writes) {
        for (const Standing& s : standing) {
            SCOPED_TRACE(std::string(w.name) + ", " + s.what);
            test_support::TempDir dir("vandr-standing");
            auto [target, whole] = w.prepare(dir.path());
            fs::create_directories(target.parent_path());
            const std::string planted = s.bytes(whole);
            {
                std::ofstream out(target, std::ios::binary);
                out << planted;
            }
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
            const std::string answer = w.write(dir.path());
            const std::string expected = s.answer ? s.answer : w.whole_answer;
            if (expected.empty()) {
                EXPECT_EQ(answer, "");
            } else {
                EXPECT_NE(answer.find(expected), std::string::npos) << answer;
                EXPECT_NE(answer.find(target.filename().string()), std::string::npos) << answer;
            }
            EXPECT_EQ(code_assistant::read_file_bytes(target).value_or("<gone>"), planted);
        }
    }
}

// The write's own bytes, or their beginning, in a file that is not the
// program's own: another user's, open to others, or a second name of one
// file (through which its other name changes it). Anyone could have put
// them there, so the same write again is refused, saying why, and never
// answered as written or as cut short by an earlier build; the file stays
// as it is. Another user's files are made only as root.
TEST(KilledWrites, ItsBytesInAFileNotItsOwnAreRefused) {
    constexpr uid_t OTHER = 65534;
    struct Shape {
        const char* what;
        bool root_only;
        // Puts `bytes` at `target`; `elsewhere` is a free name on the same file system.
        std::function<void(const fs::path& target, const fs::path& elsewhere, const std::string& bytes)> plant;
        const char* fault;
        // Another owner or open bits, which a write may judge before it reads.
        bool owner_or_mode;
    };
    const auto write_file = [](const fs::path& p, const std::string& bytes, fs::perms mode) {
        {
            std::ofstream out(p, std::ios::binary);
            out << bytes;
        }
        fs::permissions(p, mode);
    };
    const auto own = fs::perms::owner_read | fs::perms::owner_write;
    const auto everyone = own | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read |
                          fs::perms::others_write;
    const Shape shapes[] = {
        {"its own file open to everyone", false,
         [&](const fs::path& target, const fs::path&, const std::string& bytes) { write_file(target, bytes, everyone); },
         "open to everyone (mode 0666)", true},
        {"a second name of its own private file", false,
         [&](const fs::path& target, const fs::path& elsewhere, const std::string& bytes) {
             write_file(elsewhere, bytes, own);
             fs::create_hard_link(elsewhere, target);
         },
         "one of 2 names of one file (hard links)", false},
        {"another user's private file", true,
         [&](const fs::path& target, const fs::path&, const std::string& bytes) {
             write_file(target, bytes, own);
             ASSERT_EQ(::chown(target.c_str(), OTHER, OTHER), 0);
         },
         "another user's (uid 65534)", true},
        {"a hard link to another user's file open to everyone", true,
         [&](const fs::path& target, const fs::path& elsewhere, const std::string& bytes) {
             write_file(elsewhere, bytes, everyone);
             ASSERT_EQ(::chown(elsewhere.c_str(), OTHER, OTHER), 0);
             fs::create_hard_link(elsewhere, target);
         },
         "another user's (uid 65534), open to everyone (mode 0666), one of 2 names of one file (hard links)",
         true},
    };
    for (const Shape& shape : shapes) {
        if (shape.root_only && ::geteuid() != 0) {
            std::fprintf(stderr, "skipped as user %u (another user's file is made by root): %s\n", unsigned(::geteuid()),
                         shape.what);
            continue;
        }
        for (const StandingWrite& w : standing_writes()) {
            for (bool whole : {true, false}) {
                SCOPED_TRACE(std::string(w.name) + ", " + shape.what + (whole ? ", its bytes whole" : ", their first half"));
                test_support::TempDir dir("vandr-not-own");
                auto [target, bytes] = w.prepare(dir.path());
                fs::create_directories(target.parent_path());
                const std::string planted = whole ? bytes : bytes.substr(0, bytes.size() / 2);
                shape.plant(target, dir.path() / "elsewhere", planted);
                struct stat before {};
                ASSERT_EQ(::lstat(target.c_str(), &before), 0);
                const std::string answer = w.write(dir.path());
                ASSERT_NE(answer, "") << "answered as written";
                const bool judged_first = shape.owner_or_mode && w.unowned_refusal != nullptr;
                EXPECT_NE(answer.find(judged_first ? w.unowned_refusal : shape.fault), std::string::npos) << answer;
                if (!judged_first) {
                    EXPECT_NE(answer.find(target.filename().string()), std::string::npos) << answer;
                }
                EXPECT_EQ(answer.find("cut short"), std::string::npos) << answer;
                struct stat after {};
                ASSERT_EQ(::lstat(target.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_uid, before.st_uid);
                EXPECT_EQ(after.st_mode, before.st_mode);
                EXPECT_EQ(code_assistant::read_file_bytes(target).value_or("<gone>"), planted);
            }
        }
    }
}

}  // namespace

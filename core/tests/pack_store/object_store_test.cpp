// The object store: references, staged writes, commits, verified reads,
// authorized copies, and the refusals that keep its files private.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "child_process.hpp"
#include "pack_store_support.hpp"
#include "platform/contract/private_files.hpp"

namespace {

using namespace pack_store_test;
using namespace tresmill_storage;
using K = StorageError::Kind;

const std::string REF(64, 'a');
const std::string OTHER(64, 'b');

// A private file of `bytes` put at `p` by hand, as a person restores one.
void write_private(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
}

StorageRequest req(StorageOperation op, std::string ref, std::string_view payload) {
    StorageRequest r;
    r.operation = op;
    r.object_ref = std::move(ref);
    r.expected_digest = digest_payload(payload);
    r.content_length = payload.size();
    return r;
}

struct Store {
    TempDir tmp;
    ObjectStore os = *ObjectStore::open(tmp.path() / "storage", 1 << 20);
    fs::path staged(const std::string& ref) const { return os.root() / "staged" / (ref + ".stage"); }
    fs::path blob(const std::string& ref) const { return os.root() / "objects" / (ref + ".blob"); }
    void put(const std::string& ref, std::string_view payload) const {
        ASSERT_TRUE(os.put_staged(req(StorageOperation::PutStaged, ref, payload), payload));
        ASSERT_TRUE(os.commit_staged(req(StorageOperation::CommitStaged, ref, payload)));
    }
};

TEST(PackObjectStore, PutCommitGetVerifyRoundTrip) {
    Store s;
    const std::string payload(200'000, 'z');  // several chunks
    s.put(REF, payload);
    EXPECT_FALSE(fs::exists(s.staged(REF)));
    struct stat st{};
    ASSERT_EQ(::stat(s.blob(REF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string out;
    auto got = s.os.get(req(StorageOperation::Get, REF, payload), out);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(out, payload);
    EXPECT_EQ(got->digest, digest_payload(payload));
    EXPECT_EQ(*got->byte_length, payload.size());
    EXPECT_TRUE(s.os.verify_digest(req(StorageOperation::VerifyDigest, REF, payload)));
    EXPECT_EQ(s.os.verify_digest(req(StorageOperation::VerifyDigest, REF, "other")).error().kind, K::DigestMismatch);
}

TEST(PackObjectStore, RefusalsLeaveNoFileBehind) {
    Store s;
    // Bad references fail before any file is touched.
    auto upper = req(StorageOperation::PutStaged, std::string(63, 'a') + "A", "x");
    EXPECT_EQ(s.os.put_staged(upper, "x").error().kind, K::InvalidObjectRef);
    auto short_ref = req(StorageOperation::PutStaged, std::string(63, 'a'), "x");
    EXPECT_EQ(s.os.put_staged(short_ref, "x").error().kind, K::InvalidObjectRef);
    // The wrong operation names both.
    auto wrong = s.os.put_staged(req(StorageOperation::Get, REF, "x"), "x");
    EXPECT_EQ(wrong.error().to_string(), "InvalidRequest(\"expected PutStaged, received Get\")");
    // A length that does not match, then a digest that does not match: no staged file remains.
    auto len = req(StorageOperation::PutStaged, REF, "");
    len.content_length = 1;
    EXPECT_EQ(s.os.put_staged(len, "").error().kind, K::ContentLengthMismatch);
    EXPECT_FALSE(fs::exists(s.staged(REF)));
    auto dig = req(StorageOperation::PutStaged, REF, "abc");
    EXPECT_EQ(s.os.put_staged(dig, "abd").error().kind, K::DigestMismatch);
    EXPECT_FALSE(fs::exists(s.staged(REF)));
    // Zero bytes with their own digest pass.
    EXPECT_TRUE(s.os.put_staged(req(StorageOperation::PutStaged, REF, ""), ""));
    EXPECT_EQ(s.os.put_staged(req(StorageOperation::PutStaged, REF, ""), "").error().kind, K::ObjectAlreadyExists);
}

TEST(PackObjectStore, CommitOntoExistingObjectKeepsTheStagedFile) {
    Store s;
    s.put(REF, "one");
    ASSERT_TRUE(s.os.put_staged(req(StorageOperation::PutStaged, REF, "one"), "one"));
    EXPECT_EQ(s.os.commit_staged(req(StorageOperation::CommitStaged, REF, "one")).error().kind,
              K::ObjectAlreadyExists);
    EXPECT_TRUE(fs::exists(s.staged(REF)));
}

// A commit that meets an object at its name: with nothing staged, the
// payload whole there is its own commit that ended whole (its answer lost)
// and is answered as it was; anything else is refused as ObjectAlreadyExists
// saying what stands there, and nothing there or staged is changed.
TEST(PackObjectStore, ACommitMeetingItsNameTakenSaysWhatStandsThere) {
    const struct {
        const char* what;
        std::string blob;  // what stands at the object's name
        bool staged;       // "one" is staged under the reference again
        const char* answer;  // nullptr: answered as the commit of "one"
    } cases[] = {
        {"its own commit, nothing staged", "one", false, nullptr},
        {"its own commit, staged again", "one", true,
         " holds this payload whole already (3 bytes): it is committed; staged/"},
        {"other content, nothing staged", "two", false, " exists and holds other content (3 bytes); it is left as it is"},
        {"other content, staged", "two", true, " exists and holds other content (3 bytes); it is left as it is"},
        {"its beginning, staged", "on", true,
         " holds only the first 2 of the 3 bytes, cut short by an interrupted write of an earlier build"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        spit(s.blob(REF), c.blob);
        ::chmod(s.blob(REF).c_str(), 0600);
        if (c.staged) {
            ASSERT_TRUE(s.os.put_staged(req(StorageOperation::PutStaged, REF, "one"), "one"));
        }
        auto committed = s.os.commit_staged(req(StorageOperation::CommitStaged, REF, "one"));
        if (c.answer == nullptr) {
            ASSERT_TRUE(committed) << committed.error().to_string();
            EXPECT_EQ(committed->byte_length, 3u);
            EXPECT_EQ(committed->digest, digest_payload("one"));
        } else {
            ASSERT_FALSE(committed);
            EXPECT_EQ(committed.error().kind, K::ObjectAlreadyExists);
            EXPECT_TRUE(committed.error().message.starts_with("objects/" + REF + ".blob" + c.answer))
                << committed.error().to_string();
        }
        EXPECT_EQ(slurp(s.blob(REF)), c.blob);
        EXPECT_EQ(fs::exists(s.staged(REF)), c.staged);
    }
}

TEST(PackObjectStore, OpenToOthersOrLinkedIsRefused) {
    Store s;
    s.put(REF, "one");
    ::chmod(s.blob(REF).c_str(), 0640);
    std::string out;
    EXPECT_EQ(s.os.get(req(StorageOperation::Get, REF, "one"), out).error().kind, K::PermissionViolation);
    EXPECT_EQ(s.os.verify_digest(req(StorageOperation::VerifyDigest, REF, "one")).error().kind,
              K::PermissionViolation);
    ::chmod(s.blob(REF).c_str(), 0600);
    fs::create_symlink(s.blob(REF), s.blob(OTHER));
    EXPECT_EQ(s.os.get(req(StorageOperation::Get, OTHER, "one"), out).error().kind, K::SymlinkForbidden);

    TempDir t;
    fs::create_directories(t.path() / "real");
    fs::create_directory_symlink(t.path() / "real", t.path() / "link");
    EXPECT_EQ(ObjectStore::open(t.path() / "link", 10).error().kind, K::SymlinkForbidden);
    EXPECT_EQ(ObjectStore::open(t.path() / "link" / "below", 10).error().kind, K::SymlinkForbidden);
    fs::create_directories(t.path() / "open");
    ::chmod((t.path() / "open").c_str(), 0755);
    EXPECT_EQ(ObjectStore::open(t.path() / "open", 10).error().kind, K::PermissionViolation);
    EXPECT_EQ(ObjectStore::open(t.path() / "zero", 0).error().to_string(),
              "InvalidRoot(\"max_object_bytes must be greater than zero\")");
}

// A commit, read or check the store refuses says, after its kind, which
// file or folder stopped it and the way on; taking that way, the same call
// goes through. The kinds stay what callers match on.
TEST(PackObjectStore, EachRefusalNamesItsPathAndTheWayOn) {
    const std::string payload = "one";
    struct Case {
        const char* what;
        // Done to the store after the payload was staged (`committed`: and committed).
        bool committed;
        std::function<void(const Store&)> spoil;
        K kind;
        // The message, of the store `s`.
        std::function<std::string(const Store&)> said;
        // The way on, taken.
        std::function<void(const Store&)> mend;
        // The call refused and then taken again.
        std::function<StorageResultOr<StorageResult>(const Store&)> call;
    };
    const auto commit = [&](const Store& s) { return s.os.commit_staged(req(StorageOperation::CommitStaged, REF, payload)); };
    const auto verify = [&](const Store& s) { return s.os.verify_digest(req(StorageOperation::VerifyDigest, REF, payload)); };
    const auto folder = [](const Store& s, const char* area) { return s.os.root() / area; };
    const Case cases[] = {
        {"the staged payload open to others", false,
         [](const Store& s) { ::chmod(s.staged(REF).c_str(), 0644); }, K::PermissionViolation,
         [](const Store& s) {
             return s.staged(REF).string() + " may be used by its group or others (mode 0644), and the store keeps "
                    "each file private (0600): chmod 600 " + s.staged(REF).string();
         },
         [](const Store& s) { ::chmod(s.staged(REF).c_str(), 0600); }, commit},
        {"the objects folder open to others", false,
         [&](const Store& s) { ::chmod(folder(s, "objects").c_str(), 0755); }, K::PermissionViolation,
         [&](const Store& s) {
             return folder(s, "objects").string() + " may be used by its group or others (mode 0755), and the store "
                    "keeps each folder private (0700): chmod 700 " + folder(s, "objects").string();
         },
         [&](const Store& s) { ::chmod(folder(s, "objects").c_str(), 0700); },
         [](const Store& s) -> StorageResultOr<StorageResult> {
             auto opened = ObjectStore::open(s.os.root(), 1 << 20);
             if (!opened) return std::unexpected(opened.error());
             return StorageResult{};
         }},
        {"the staged payload a link", false,
         [](const Store& s) {
             fs::rename(s.staged(REF), s.tmp.path() / "kept.stage");
             fs::create_symlink(s.tmp.path() / "kept.stage", s.staged(REF));
         },
         K::SymlinkForbidden,
         [](const Store& s) {
             return s.staged(REF).string() + ": it is a symbolic link to " + (s.tmp.path() / "kept.stage").string() +
                    ", a regular file, and the store follows no link where it keeps its files; it is left as it is: move it out of the store's "
                    "folders, or name the store by a path without links";
         },
         [](const Store& s) {
             fs::remove(s.staged(REF));
             fs::rename(s.tmp.path() / "kept.stage", s.staged(REF));
         },
         commit},
        {"the staged payload another payload", false,
         [](const Store& s) {
             fs::remove(s.staged(REF));
             write_private(s.staged(REF), "two");
         },
         K::DigestMismatch,
         [&](const Store& s) {
             return s.staged(REF).string() + " holds bytes of the digest " + digest_payload("two") +
                    ", not the expected " + digest_payload(payload) +
                    "; it is left as it is: remove it and stage the payload again";
         },
         [&](const Store& s) {
             fs::remove(s.staged(REF));
             ASSERT_TRUE(s.os.put_staged(req(StorageOperation::PutStaged, REF, payload), payload));
         },
         commit},
        {"the object changed since it was stored", true,
         [](const Store& s) {
             fs::remove(s.blob(REF));
             write_private(s.blob(REF), "two");
         },
         K::DigestMismatch,
         [&](const Store& s) {
             return s.blob(REF).string() + " holds bytes of the digest " + digest_payload("two") +
                    ", not the expected " + digest_payload(payload) +
                    "; it was changed since it was stored, and it is left as it is";
         },
         nullptr, verify},
        {"the object gone", true, [](const Store& s) { fs::remove(s.blob(REF)); }, K::ObjectMissing,
         [](const Store& s) { return s.blob(REF).string() + " does not exist"; }, nullptr, verify},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        ASSERT_TRUE(s.os.put_staged(req(StorageOperation::PutStaged, REF, payload), payload));
        if (c.committed) {
            ASSERT_TRUE(commit(s));
        }
        c.spoil(s);
        auto refused = c.call(s);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, c.kind);
        EXPECT_EQ(refused.error().message, c.said(s));
        EXPECT_TRUE(refused.error().to_string().ends_with("(\"" + c.said(s) + "\")")) << refused.error().to_string();
        if (!c.mend) continue;
        c.mend(s);
        auto again = c.call(s);
        EXPECT_TRUE(again) << again.error().to_string();
    }
}

TEST(PackObjectStore, CopyNeedsAnAuthorizationAndTwoReferences) {
    Store s;
    s.put(REF, "payload");
    auto copy = [&](std::optional<std::string> auth, std::optional<std::string> source) {
        StorageRequest r;
        r.operation = StorageOperation::CopyAuthorized;
        r.object_ref = OTHER;
        r.authorization_ref = std::move(auth);
        r.source_object_ref = std::move(source);
        r.expected_digest = digest_payload("payload");
        return s.os.copy_authorized(r);
    };
    EXPECT_EQ(copy(std::string(513, 'a'), REF).error().kind, K::AuthorizationRequired);
    EXPECT_EQ(copy("auth/1", REF).error().kind, K::AuthorizationRequired);
    EXPECT_EQ(copy(std::nullopt, REF).error().kind, K::AuthorizationRequired);
    EXPECT_EQ(copy("auth:1", std::nullopt).error().to_string(),
              "InvalidRequest(\"COPY_AUTHORIZED requires source_object_ref\")");
    EXPECT_EQ(copy("auth:1", OTHER).error().to_string(),
              "InvalidRequest(\"COPY_AUTHORIZED source and destination must differ\")");
    auto ok = copy("auth:1", REF);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(slurp(s.blob(OTHER)), "payload");
}

// The store opened in another process namespace, where this process's id
// names no process (or another one), as a sandboxed or containerised
// program opens it: a copy this process is writing into the store stays and
// goes into place whole, and a crashed copy's leftover goes, though its
// writer's id is this process's now.
TEST(PackObjectStore, ACopyUnderWayStaysWhenAnotherProcessNamespaceOpensTheStore) {
    if (auto why = test_support::no_other_pid_namespace()) GTEST_SKIP() << *why;
    Store s;
    const std::string payload(1 << 20, 'c');
    s.put(REF, payload);
    // Written as copy_authorized writes its copy, held by this process.
    auto copy = platform::contract::NewPrivateFile::create(
        s.blob(OTHER), platform::contract::NewPrivateFile::Leftovers::ClearedByTheStore);
    ASSERT_TRUE(copy) << copy.error().message;
    ASSERT_TRUE(copy->write_all(payload));
    const fs::path left =
        s.os.root() / "objects" / ("." + std::string(64, 'd') + ".blob.tmp-" + std::to_string(::getpid()) + "-5");
    spit(left, "half a copy");

    auto opened = test_support::run_forked_in_another_pid_namespace(
        [&] { return ObjectStore::open(s.os.root(), 1 << 21) ? 0 : 1; }, std::chrono::minutes(2));
    ASSERT_EQ(opened, std::optional<int>(0));
    EXPECT_FALSE(fs::exists(left));
    ASSERT_TRUE(copy->sync());
    auto put = copy->publish();
    ASSERT_TRUE(put) << put.error().message;
    StorageRequest check = req(StorageOperation::VerifyDigest, OTHER, payload);
    EXPECT_TRUE(s.os.verify_digest(check));
}

// A writer of an earlier build held no lock on the file it wrote, named with
// its process id (EarlierWriter stands in for one). Stopped while it stages
// a payload, the store opened beside it, as another program opens it, leaves
// that file as it is: the payload is staged whole and commits. Killed there,
// its file goes when the store is next opened; a leftover whose writer's id
// another process has now stays until that one has ended too.
TEST(PackObjectStore, AnEarlierBuildsWriteUnderWayStaysWhenTheStoreOpens) {
    Store s;
    const std::string half = "an object's first half, ", rest = "and the rest of it";
    const std::string payload = half + rest;
    const std::string staged_prefix = "." + REF + ".stage.tmp-";
    test_support::EarlierWriter writing(s.os.root() / "staged", staged_prefix, "-7", half, rest, s.staged(REF));
    ASSERT_TRUE(writing.stopped());
    ASSERT_TRUE(ObjectStore::open(s.os.root(), 1 << 20));
    EXPECT_EQ(slurp(writing.temporary()), half);
    EXPECT_EQ(writing.go_on(), std::optional<int>(0));
    auto committed = s.os.commit_staged(req(StorageOperation::CommitStaged, REF, payload));
    ASSERT_TRUE(committed) << committed.error().to_string();
    EXPECT_TRUE(s.os.verify_digest(req(StorageOperation::VerifyDigest, REF, payload)));

    test_support::EarlierWriter killed(s.os.root() / "staged", "." + OTHER + ".stage.tmp-", "-8", half, rest,
                                       s.staged(OTHER));
    ASSERT_TRUE(killed.stopped());
    killed.kill();
    pid_t other = test_support::spawn({"/bin/sleep", "600"});
    ASSERT_GT(other, 0);
    const fs::path reused = s.os.root() / "objects" / ("." + OTHER + ".blob.tmp-" + std::to_string(other) + "-5");
    spit(reused, "half an object");
    ASSERT_TRUE(ObjectStore::open(s.os.root(), 1 << 20));
    EXPECT_FALSE(fs::exists(killed.temporary()));
    EXPECT_TRUE(fs::exists(reused));
    ASSERT_GE(test_support::stop(other, SIGKILL), 0);
    ASSERT_TRUE(ObjectStore::open(s.os.root(), 1 << 20));
    EXPECT_FALSE(fs::exists(reused));
}

TEST(PackObjectStore, SizeLimitIsEnforcedOnTheWayIn) {
    TempDir tmp;
    auto os = *ObjectStore::open(tmp.path() / "s", 4);
    EXPECT_EQ(os.put_staged(req(StorageOperation::PutStaged, REF, "12345"), "12345").error().kind,
              K::SizeLimitExceeded);
    EXPECT_FALSE(fs::exists(os.root() / "staged" / (REF + ".stage")));
}

}  // namespace

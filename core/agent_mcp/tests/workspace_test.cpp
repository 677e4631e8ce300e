#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_mcp/workspace.hpp"
#include "another_user.hpp"
#include "child_process.hpp"
#include "mcp_support.hpp"
#include "platform/contract/private_files.hpp"
#include "platform/contract/shell_word.hpp"

namespace {

namespace ws = agent_mcp::workspace;
using mcp_test::write_file;
using mcp_test::code;

TEST(PrivateFiles, ReadRefusesWhatAnotherCouldHaveTouched) {
    test_support::TempDir d;
    auto f = d.path() / "f";
    write_file(f, "12345");
    EXPECT_EQ(*ws::read_private(f, 5), "12345");
    EXPECT_EQ(code(ws::read_private(f, 4)), "PRIVATE_FILE_TYPE_OR_SIZE_DENY");
    EXPECT_EQ(code(ws::read_private(d.path() / "missing", 10)), "PRIVATE_FILE_MISSING");

    std::filesystem::create_symlink(f, d.path() / "link");
    std::filesystem::create_symlink(d.path() / "nowhere", d.path() / "dangling");
    EXPECT_EQ(code(ws::read_private(d.path() / "link", 10)), "PRIVATE_FILE_TYPE_OR_SIZE_DENY");
    EXPECT_EQ(code(ws::read_private(d.path() / "dangling", 10)), "PRIVATE_FILE_TYPE_OR_SIZE_DENY");

    for (mode_t m : {0640, 0604}) {
        ::chmod(f.c_str(), m);
        EXPECT_EQ(code(ws::read_private(f, 10)), "PRIVATE_FILE_PERMISSIONS_DENY") << m;
    }
    ::chmod(f.c_str(), 0400);
    EXPECT_EQ(code(ws::read_private(f, 10)), "OK");

    auto empty = d.path() / "empty";
    write_file(empty, "");
    EXPECT_EQ(code(ws::read_private(empty, 0)), "OK");
    auto g = d.path() / "g";
    write_file(g, "x");
    ASSERT_EQ(::link(g.c_str(), (d.path() / "g2").c_str()), 0);
    EXPECT_EQ(code(ws::read_private(g, 10)), "PRIVATE_FILE_IDENTITY_DENY");
}

TEST(PrivateFiles, TextRules) {
    for (const char* ok : {"inputs/a.json", "...", ".hidden/x"}) EXPECT_TRUE(ws::safe_relative(ok)) << ok;
    for (const char* bad : {"", "/a", "a//b", "a/", "./a", "a/../b", "a:b", "a\\b", ".."})
        EXPECT_FALSE(ws::safe_relative(bad)) << bad;
    EXPECT_FALSE(ws::safe_relative(std::string_view("a\0b", 3)));

    std::string d(64, 'a');
    EXPECT_TRUE(ws::valid_digest(d));
    EXPECT_FALSE(ws::valid_digest(d.substr(1)));
    EXPECT_FALSE(ws::valid_digest(d + "a"));
    EXPECT_FALSE(ws::valid_digest(std::string(63, 'a') + "A"));

    EXPECT_EQ(code(agent_mcp::operation_directory_name("")), "OPERATION_REFERENCE_DENY");
    EXPECT_EQ(code(agent_mcp::operation_directory_name(std::string(257, 'a'))), "OPERATION_REFERENCE_DENY");
    for (const char* bad : {"a b", "a/b", "caf\xC3\xA9"})
        EXPECT_EQ(code(agent_mcp::operation_directory_name(bad)), "OPERATION_REFERENCE_DENY") << bad;
    auto name = agent_mcp::operation_directory_name(std::string(256, 'Z'));
    ASSERT_TRUE(name);
    EXPECT_TRUE(ws::valid_digest(*name));
}

TEST(PrivateFiles, WriteNewJsonNeverOverwrites) {
    test_support::TempDir d;
    auto f = d.path() / "doc.json";
    json::Object o;
    o.insert_or_assign("b", json::Value(1));
    o.insert_or_assign("a", json::Value("x"));
    ASSERT_TRUE(ws::write_new_json(f, json::Value(o)));
    EXPECT_EQ(mcp_test::read_file(f), R"({"a":"x","b":1})");
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(code(ws::write_new_json(f, json::Value(1))), "JOURNAL_CREATE_NEW_DENY");
    EXPECT_EQ(mcp_test::read_file(f), R"({"a":"x","b":1})");
    auto big = d.path() / "big.json";
    EXPECT_EQ(code(ws::write_new_json(big, json::Value(std::string(1048576, 'x')))), "JOURNAL_SIZE_DENY");
    EXPECT_FALSE(std::filesystem::exists(big));
}

// A workspace folder that is missing, or open to others, is refused with the
// command that mends it, which runs as written by a shell in a folder whose
// name holds a space, a quote and a dollar; the folder is then taken.
TEST(PrivateFiles, AFoldersWayOnRunsAsWritten) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> put;
        std::string command;  // where the way on begins
    };
    const Case cases[] = {
        {"a folder not made yet", [](const std::filesystem::path&) {}, "mkdir -m 700 "},
        {"a folder others may use",
         [](const std::filesystem::path& f) {
             ::mkdir(f.c_str(), 0755);
             ::chmod(f.c_str(), 0755);
         },
         "chmod 700 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir d;
        const auto folder = d.path() / "ann's $HOME workspace";
        c.put(folder);
        auto refused = ws::validate_directory(folder);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().ends_with(c.command + test_support::shell_word(folder.native()))) << refused.error();
        const auto at = refused.error().rfind(c.command);
        ASSERT_NE(at, std::string::npos) << refused.error();
        const std::string line = refused.error().substr(at);
        const auto ran = test_support::run_program("/bin/sh", {"-c", line});
        EXPECT_EQ(ran.exit_code, 0) << line << ": " << ran.err;
        EXPECT_EQ(code(ws::validate_directory(folder)), "OK") << line;
    }
}

TEST(PrivateFiles, DirectoriesAndDeclaredInputs) {
    test_support::TempDir d;
    auto root = d.path() / "ws";
    ::mkdir(root.c_str(), 0700);
    EXPECT_EQ(code(ws::validate_directory(root)), "OK");
    std::filesystem::create_directory_symlink(root, d.path() / "wslink");
    EXPECT_EQ(ws::validate_directory(d.path() / "wslink").error(),
              "WORKSPACE_PRIVATE_DIRECTORY_DENY: " + (d.path() / "wslink").string() + " is a symbolic link to " +
                  root.string() + ", a folder, where a private folder must be and no link is followed");
    ::mkdir((d.path() / "open").c_str(), 0750);
    ::chmod((d.path() / "open").c_str(), 0750);
    EXPECT_EQ(code(ws::validate_directory(d.path() / "open")), "WORKSPACE_PRIVATE_DIRECTORY_DENY");
    if (::geteuid() == 0) {
        auto other = d.path() / "other";
        ::mkdir(other.c_str(), 0700);
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        EXPECT_EQ(code(ws::validate_directory(other)), "WORKSPACE_OWNER_DENY");
        // A folder of a uid no account here has: the way on keeps what it holds.
        if (const auto uid = test_support::throwaway_user()) {
            auto old = d.path() / "from another machine";
            ::mkdir(old.c_str(), 0700);
            ASSERT_TRUE(test_support::give_to(old, *uid));
            EXPECT_EQ(ws::validate_directory(old).error(),
                      "WORKSPACE_OWNER_DENY: " + old.string() + " belongs to uid " + std::to_string(*uid) +
                          ", which has no account here, not to you (user 0); name a folder of your own, or, to keep "
                          "what it holds as yours, chown -R root: " + platform::contract::shell_word(old.native()));
        }
    }

    ::mkdir((root / "in").c_str(), 0700);
    const std::string doc = R"({"k":1})";
    write_file(root / "in/a.json", doc);
    const std::string sum = ws::digest(doc);
    EXPECT_EQ(*ws::read_declared_input(root, "in/a.json", sum, 100), doc);
    EXPECT_EQ(code(ws::read_declared_input(root, "in/a.json", sum, 0)), "INPUT_DESCRIPTOR_DENY");
    EXPECT_EQ(code(ws::read_declared_input(root, "in/a.json", sum, 1048577)), "INPUT_DESCRIPTOR_DENY");
    std::string upper = sum;
    for (auto& c : upper) c = static_cast<char>(std::toupper(c));
    EXPECT_EQ(code(ws::read_declared_input(root, "in/a.json", upper, 100)), "INPUT_DESCRIPTOR_DENY");
    EXPECT_EQ(code(ws::read_declared_input(root, "in/a.json", ws::digest("other"), 100)), "INPUT_DIGEST_DRIFT");
    write_file(root / "in/b.json", "{} {}");
    EXPECT_EQ(code(ws::read_declared_input(root, "in/b.json", ws::digest("{} {}"), 100)), "TRAILING_DATA_DENY");
    ::chmod((root / "in").c_str(), 0755);
    EXPECT_EQ(code(ws::read_declared_input(root, "in/a.json", sum, 100)), "WORKSPACE_PRIVATE_DIRECTORY_DENY");
}

TEST(Reservations, OneIdentityPerReferenceForEver) {
    test_support::TempDir d;
    auto root = d.path() / "ws";
    ::mkdir(root.c_str(), 0700);
    const std::string id1 = ws::digest("one"), id2 = ws::digest("two");
    auto first = ws::reserve_operation(root, "op-1", id1);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->existed);
    EXPECT_EQ(first->directory, root / *agent_mcp::operation_directory_name("op-1"));
    EXPECT_EQ(mcp_test::read_file(first->directory / "reservation.json"),
              R"({"identity_sha256":")" + id1 +
                  R"(","operation_ref":"op-1","product_evidence":false,"schema_version":"vandr.agent-mcp.adapter-reservation.v1"})");
    // Its call has answered: the claim is let go.
    first->hold.reset();
    // A server that died while writing this operation's result left its
    // temporary file; the operation's next call clears it, also where the
    // id in its name is a running process's now (this one's).
    const std::vector<std::filesystem::path> leftovers = {
        first->directory / (".result.json.tmp-" + std::to_string(test_support::ended_process_id()) + "-0"),
        first->directory / (".result.json.tmp-" + std::to_string(::getpid()) + "-1"),
    };
    for (const auto& leftover : leftovers) write_file(leftover, "{\"half");
    auto again = ws::reserve_operation(root, "op-1", id1);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->existed);
    for (const auto& leftover : leftovers) EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
    EXPECT_EQ(code(ws::reserve_operation(root, "op-1", id2)), "OPERATION_IDENTITY_CONFLICT");
    std::string upper(64, 'A');
    EXPECT_EQ(code(ws::reserve_operation(root, "bad ref", upper)), "OPERATION_IDENTITY_DENY");

    // An operation folder without its reservation, as a server of an earlier
    // build left it when stopped between making its folder and writing the
    // reservation: whether its tool ran cannot be told, so the reference is
    // used up, and said so, never taken for a missing input.
    const auto dir2 = root / *agent_mcp::operation_directory_name("op-2");
    ::mkdir(dir2.c_str(), 0700);
    auto bare = ws::reserve_operation(root, "op-2", id1);
    ASSERT_FALSE(bare);
    EXPECT_EQ(code(bare), "RECONCILIATION_REQUIRED_NO_REINVOKE");
    EXPECT_NE(bare.error().find("send the call with a new operation_ref"), std::string::npos) << bare.error();
    EXPECT_TRUE(std::filesystem::is_empty(dir2));

    // A reservation that differs in any member is another identity.
    auto dir3 = root / *agent_mcp::operation_directory_name("op-3");
    ::mkdir(dir3.c_str(), 0700);
    write_file(dir3 / "reservation.json",
               R"({"identity_sha256":")" + id1 +
                   R"(","operation_ref":"op-3","product_evidence":true,"schema_version":"vandr.agent-mcp.adapter-reservation.v1"})");
    EXPECT_EQ(code(ws::reserve_operation(root, "op-3", id1)), "OPERATION_IDENTITY_CONFLICT");
}

// The claim is the rename of a folder that holds the reservation already:
// no reader ever meets an operation folder without it. A claim folder that a
// server killed before its rename left is cleared, and the reference, under
// which nothing ran, is claimed anew, whatever process the id in its name
// names now; one its maker still holds stays.
TEST(Reservations, AClaimCutOffBeforeItsRenameLeavesTheReferenceFree) {
    test_support::TempDir d;
    auto root = d.path() / "ws";
    ::mkdir(root.c_str(), 0700);
    const std::string id = ws::digest("one");
    const std::string name = *agent_mcp::operation_directory_name("op-1");
    const auto claims = root / ".operation-claims";
    ::mkdir(claims.c_str(), 0700);
    const auto dead = claims / (name + "-" + std::to_string(test_support::ended_process_id()) + "-0");
    // One whose maker's id a running process (this one) has now, and one a
    // maker holds, as a server holds its claim while it writes it.
    const auto reused = claims / (name + "-" + std::to_string(::getpid()) + "-999998");
    const auto live = claims / (name + "-" + std::to_string(::getpid()) + "-999999");
    for (const auto& folder : {dead, reused, live}) {
        ::mkdir(folder.c_str(), 0700);
        write_file(folder / "reservation.json", "{\"identity_sha256\":");
    }
    auto held = platform::contract::lock_directory(live, true, false);
    ASSERT_TRUE(held);
    auto claimed = ws::reserve_operation(root, "op-1", id);
    ASSERT_TRUE(claimed) << claimed.error();
    EXPECT_FALSE(claimed->existed);
    EXPECT_FALSE(std::filesystem::exists(dead));
    EXPECT_FALSE(std::filesystem::exists(reused));
    EXPECT_TRUE(std::filesystem::exists(live / "reservation.json"));
    EXPECT_EQ(mcp_test::read_file(claimed->directory / "reservation.json"),
              R"({"identity_sha256":")" + id +
                  R"(","operation_ref":"op-1","product_evidence":false,"schema_version":"vandr.agent-mcp.adapter-reservation.v1"})");
    // Beside the operation's folder only the one a maker still holds:
    // no claim folder of this call stays behind.
    std::vector<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(root)) entries.push_back(e.path());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::filesystem::path>{claims, claimed->directory}));
    std::vector<std::filesystem::path> claiming;
    for (const auto& e : std::filesystem::directory_iterator(claims)) claiming.push_back(e.path());
    EXPECT_EQ(claiming, std::vector<std::filesystem::path>{live});
}

// A reservation an earlier build's server was stopped while writing in place
// is some first bytes of the document, from none to all but the last: each is
// a claim whose tool may have run, so the reference is used up, as a folder
// without any reservation is. Bytes that go wrong before their end were no
// reservation the server wrote, and keep the reader's own code.
TEST(Reservations, AReservationCutShortIsAClaimThatUsedTheReferenceUp) {
    test_support::TempDir d;
    auto root = d.path() / "ws";
    ::mkdir(root.c_str(), 0700);
    const std::string id = ws::digest("one");
    auto made = ws::reserve_operation(root, "op-1", id);
    ASSERT_TRUE(made) << made.error();
    const std::filesystem::path dir = made->directory;
    made->hold.reset();
    const std::string whole = mcp_test::read_file(dir / "reservation.json");
    auto leave = [&](std::string_view bytes) {
        std::filesystem::remove(dir / "reservation.json");
        write_file(dir / "reservation.json", bytes);
        return ws::reserve_operation(root, "op-1", id);
    };
    for (std::size_t n = 0; n < whole.size(); ++n) {
        auto r = leave(std::string_view(whole).substr(0, n));
        ASSERT_EQ(code(r), "RECONCILIATION_REQUIRED_NO_REINVOKE") << n << " bytes";
        EXPECT_NE(r.error().find("holds a reservation.json cut short (" + std::to_string(n) + " bytes)"),
                  std::string::npos)
            << r.error();
    }
    const struct {
        std::string bytes;
        const char* code;
    } not_cut[] = {
        {"nope", "JSON_PARSE_DENY"},
        {"{\"identity_sha256\" 1}", "JSON_PARSE_DENY"},
        {whole + " {}", "TRAILING_DATA_DENY"},
        {"{}", "OPERATION_IDENTITY_CONFLICT"},
        {whole, "OK"},
    };
    for (const auto& row : not_cut) EXPECT_EQ(code(leave(row.bytes)), row.code) << row.bytes;
}

// A claim is held until its call has answered: the same reference meanwhile,
// from another server, is a call under way, not one that left no record;
// once it is let go, the reference reads as claimed before.
TEST(Reservations, AClaimUnderWayIsToldApartFromOneThatEnded) {
    test_support::TempDir d;
    auto root = d.path() / "ws";
    ::mkdir(root.c_str(), 0700);
    const std::string id = ws::digest("one");
    std::optional<ws::Reservation> first;
    if (auto r = ws::reserve_operation(root, "op-1", id)) first = std::move(*r);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->existed);
    auto meanwhile = ws::reserve_operation(root, "op-1", id);
    ASSERT_FALSE(meanwhile);
    EXPECT_EQ(code(meanwhile), "OPERATION_IN_PROGRESS");
    EXPECT_NE(meanwhile.error().find("send the same call again once that server has answered"), std::string::npos)
        << meanwhile.error();
    // Another identity is refused as ever, under way or not.
    EXPECT_EQ(code(ws::reserve_operation(root, "op-1", ws::digest("two"))), "OPERATION_IDENTITY_CONFLICT");
    first.reset();
    auto after = ws::reserve_operation(root, "op-1", id);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->existed);
}

}  // namespace

// Client configuration: the bounded no-follow file read, the strict record
// and every check of validate, each refusal with its code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "customer_access/client_config.hpp"
#include "peers.hpp"
#include "record_test_support.hpp"
#include "remote_admin/records.hpp"
#include "temp_dir.hpp"

namespace customer_access {
namespace {

namespace fs = std::filesystem;
using testing::spit;

// Each test gets a fresh fixture object, and with it its own temporary directory, so names such as
// "one" or "good" can be reused between tests without clashing.
class ClientConfigFiles : public ::testing::Test {
protected:
    test_support::TempDir tmp_{"vandr-ca-config"};
    // Must stay declared below tmp_: members are initialised in declaration order, and this one is
    // taken from tmp_.path().
    fs::path dir_ = tmp_.path();
};

// The accepted baseline that the other tests alter one value at a time. Several values sit on the
// edge of their range on purpose: port 0, a connect time-out of 1, a response time-out of 300 and
// a bound of 1'048'576. Leaving it unedited thus proves those edges are allowed, and the double
// slash in the key path shows that an empty path component is too.
CustomerAccessClientConfig valid_config() {
    return CustomerAccessClientConfig{
        .schema_version = std::string(CLIENT_CONFIG_SCHEMA),
        .endpoint = "127.0.0.1:0",
        .server_name = "localhost",
        .ca_certificate_der_path = "/etc/ca.der",
        .client_certificate_der_path = "/etc/client.der",
        .client_private_key_der_path = "/etc//client.key",
        .connect_timeout_seconds = 1,
        .response_timeout_seconds = 300,
        .maximum_response_bytes = {1'048'576},
    };
}

TEST(ClientConfigValidate, ChecksEachValueInItsBounds) {
    using Edit = void (*)(CustomerAccessClientConfig&);
    // Each row holds one edit and whether validate must still accept the result. The lambdas
    // capture nothing, which is what lets them convert to the plain function pointer Edit. Limits
    // come in pairs where it matters: a name of 256 bytes passes and 257 fails. For paths, a
    // relative one or one with a ".." component fails, while ".", "..." and ".ca.der" are
    // accepted, so a check that merely searched for dots would break these rows.
    const std::vector<std::pair<Edit, bool>> cases = {
        {[](CustomerAccessClientConfig&) {}, true},
        {[](CustomerAccessClientConfig& c) { c.schema_version = "Quenvale.customer-access-client-config.v1"; }, false},
        {[](CustomerAccessClientConfig& c) { c.schema_version += " "; }, false},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "[::1]:443"; }, true},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "0.0.0.0:443"; }, false},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "[::]:443"; }, false},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "localhost:443"; }, false},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "127.0.0.1"; }, false},
        {[](CustomerAccessClientConfig& c) { c.endpoint = "127.0.0.1:65536"; }, false},
        {[](CustomerAccessClientConfig& c) { c.server_name = std::string(256, 'a'); }, true},
        {[](CustomerAccessClientConfig& c) { c.server_name = std::string(257, 'a'); }, false},
        {[](CustomerAccessClientConfig& c) { c.server_name = " \t\xe2\x80\x83"; }, false},
        {[](CustomerAccessClientConfig& c) { c.server_name = "bad name!"; }, true},  // judged at send time
        {[](CustomerAccessClientConfig& c) { c.connect_timeout_seconds = 0; }, false},
        {[](CustomerAccessClientConfig& c) { c.connect_timeout_seconds = 301; }, false},
        {[](CustomerAccessClientConfig& c) { c.response_timeout_seconds = 0; }, false},
        {[](CustomerAccessClientConfig& c) { c.response_timeout_seconds = 301; }, false},
        {[](CustomerAccessClientConfig& c) { c.maximum_response_bytes = json::Usize{1}; }, true},
        {[](CustomerAccessClientConfig& c) { c.maximum_response_bytes = json::Usize{0}; }, false},
        {[](CustomerAccessClientConfig& c) { c.maximum_response_bytes = json::Usize{1'048'577}; }, false},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "ca.der"; }, false},
        {[](CustomerAccessClientConfig& c) { c.client_certificate_der_path = "/etc/../client.der"; }, false},
        {[](CustomerAccessClientConfig& c) { c.client_private_key_der_path = "/etc/key/.."; }, false},
        {[](CustomerAccessClientConfig& c) { c.client_certificate_der_path = "/etc/./client.der"; }, true},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "/etc/ca.der/."; }, true},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "/./etc//ca.der"; }, true},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "/etc/..."; }, true},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "/.."; }, false},
        {[](CustomerAccessClientConfig& c) { c.ca_certificate_der_path = "/etc/.ca.der"; }, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Built anew for each row, so an edit that makes one configuration invalid can't be the
        // reason the next row is refused.
        auto config = valid_config();
        cases[i].first(config);
        auto result = config.validate();
        // The row number is the only clue to which edit failed, since the lambdas can't be
        // printed. It counts from zero: case 0 is the unedited baseline.
        EXPECT_EQ(bool(result), cases[i].second) << "case " << i;
        if (!result) {
            // All refusals of validate share this one code, so a caller can't tell from it which
            // member was at fault.
            EXPECT_EQ(result.error(), client_errors::CONFIG_NOT_READY);
        }
    }
}

// Both mutual-TLS client configurations read their members alike: the
// response bound is a size ("usize" in its refusals), the time-outs are
// "u64", and null is refused for each as its own kind.
TEST(ClientConfigReaders, EachNumberNamesItsKindInRefusals) {
    remote_admin::RemoteAdminClientConfig remote;
    remote.maximum_response_bytes = json::Usize{65536};
    // Returns the reader's message, or "<ok>" when the text is accepted, so an unexpected success
    // shows up as a plain string mismatch and error() is never called on a good result. Only
    // parsing runs here; validate is not called.
    const auto customer_error = [](std::string_view text) {
        auto r = json::from_text<CustomerAccessClientConfig>(text);
        return r ? std::string("<ok>") : r.error().message;
    };
    const auto admin_error = [](std::string_view text) {
        auto r = json::from_text<remote_admin::RemoteAdminClientConfig>(text);
        return r ? std::string("<ok>") : r.error().message;
    };
    const std::pair<std::string_view, std::string_view> members[] = {
        {"maximum_response_bytes", "usize"},
        {"connect_timeout_seconds", "u64"},
        {"response_timeout_seconds", "u64"},
    };
    for (const auto& [key, kind] : members) {
        // Rebuilt for each member because the expected text ends in that member's kind. For
        // connect_timeout_seconds, -1 must give "invalid value: integer `-1`, expected u64". A
        // negative integer is an invalid value, while null, a fraction and a quoted number are
        // invalid types.
        const std::pair<std::string_view, std::string> values[] = {
            {"null", "invalid type: null, expected " + std::string(kind)},
            {"-1", "invalid value: integer `-1`, expected " + std::string(kind)},
            {"1.5", "invalid type: floating point `1.5`, expected " + std::string(kind)},
            {R"("5")", "invalid type: string \"5\", expected " + std::string(kind)},
        };
        for (const auto& [value, expected] : values) {
            // The same key and value go through both record types against one expected string, so
            // a change of wording in just one of the readers fails here.
            EXPECT_EQ(customer_error(test_support::edited(valid_config(), key, value)), expected) << key << " " << value;
            EXPECT_EQ(admin_error(test_support::edited(remote, key, value)), expected) << key << " " << value;
        }
    }
    // Read by position, the ninth member is the bound.
    json::Value array = test_support::array_form<CustomerAccessClientConfig>(json::to_value(valid_config()).value());
    // Replaces the last element, the 1'048'576 of the baseline, and leaves the eight before it
    // valid, so the refusal can only come from the bound.
    array.as_array().back() = *json::parse("-1");
    EXPECT_EQ(customer_error(array.to_compact()), "invalid value: integer `-1`, expected usize");
}

TEST_F(ClientConfigFiles, ReadRegularFileRefusesLinksDirectoriesAndSizesOutOfBounds) {
    spit(dir_ / "one", "x");
    spit(dir_ / "max", std::string(1'048'576, ' '));
    // One byte above the largest accepted size, next to "max", which is exactly on it.
    spit(dir_ / "over", std::string(1'048'577, ' '));
    spit(dir_ / "empty", "");
    // The link points at "one", which is readable under its own name, so its refusal below is due
    // to the link and not to the content.
    fs::create_symlink(dir_ / "one", dir_ / "link");
    ::mkfifo((dir_ / "fifo").c_str(), 0600);
    EXPECT_EQ(read_regular_file(dir_ / "one", false).value(), "x");
    EXPECT_EQ(read_regular_file(dir_ / "max", false).value().size(), 1'048'576u);
    // None of these may block: a plain blocking open of a FIFO for reading waits for a writer, and
    // none ever comes here, so such an open would hang the test.
    for (const char* name : {"over", "empty", "link", "fifo", "missing"})
        EXPECT_EQ(read_regular_file(dir_ / name, false).error(), client_errors::CONFIG_NOT_READY) << name;
    EXPECT_EQ(read_regular_file(dir_, false).error(), client_errors::CONFIG_NOT_READY);
}

TEST_F(ClientConfigFiles, PrivateKeyFileMustHaveNoGroupOrOtherBits) {
    spit(dir_ / "key", "k", fs::perms(0600));
    EXPECT_TRUE(read_regular_file(dir_ / "key", true));
    // Group read alone, other read alone, then both, so a check that masks only one of the two
    // sets of bits is caught.
    for (unsigned mode : {0640u, 0604u, 0644u}) {
        fs::permissions(dir_ / "key", fs::perms(mode));
        EXPECT_EQ(read_regular_file(dir_ / "key", true).error(), client_errors::TRUST_MATERIAL_INVALID) << mode;
        // The same file and mode pass once the private-key flag is off, which ties the refusal
        // above to the flag and not to a failed open.
        EXPECT_TRUE(read_regular_file(dir_ / "key", false)) << mode;
    }
    // The size is judged first: an empty key with loose bits is not ready.
    spit(dir_ / "empty-key", "", fs::perms(0644));
    EXPECT_EQ(read_regular_file(dir_ / "empty-key", true).error(), client_errors::CONFIG_NOT_READY);
}

TEST_F(ClientConfigFiles, LoadClientConfigReadsOneStrictRecord) {
    const std::string good = json::to_compact(valid_config()).value();
    // Also shows that a trailing newline is allowed and that mode 0644 is fine for the
    // configuration itself, unlike for a private key.
    spit(dir_ / "good", good + "\n", fs::perms(0644));
    auto loaded = load_client_config(dir_ / "good");
    // Has to stop the test on failure, as the next line dereferences the result.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->server_name, "localhost");

    // In order: two records in one file, a bare string in place of a record, an unknown member put
    // in before the closing brace, an array with two of the nine members, and a broken byte inside
    // the server name.
    const std::vector<std::string> refused = {
        good + good,
        "\"" + std::string(CLIENT_CONFIG_SCHEMA) + "\"",
        good.substr(0, good.size() - 1) + R"(,"extra":1})",
        R"([")" + std::string(CLIENT_CONFIG_SCHEMA) + R"(","127.0.0.1:1"])",
        // The file is read as bytes: a server name that is not UTF-8 refuses it.
        std::string(good).replace(good.find("localhost"), 9, "local\xffhost"),
    };
    for (const auto& text : refused) {
        spit(dir_ / "bad", text);
        EXPECT_EQ(load_client_config(dir_ / "bad").error(), client_errors::CONFIG_NOT_READY) << text;
    }
    // The target has just loaded under its own name, so only the link can be the cause of the
    // refusal.
    fs::create_symlink(dir_ / "good", dir_ / "link");
    EXPECT_EQ(load_client_config(dir_ / "link").error(), client_errors::CONFIG_NOT_READY);
}

}  // namespace
}  // namespace customer_access

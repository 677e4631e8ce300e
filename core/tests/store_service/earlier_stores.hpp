// State roots an earlier build left, kept as fixtures: made by that build's
// service as root, and carried over to the user a test runs as.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "headless/domain/work_enums.hpp"
#include "headless/service/invocation/records.hpp"
#include "headless/service/invocation/requests.hpp"
#include "headless/service/local_work.hpp"
#include "headless/storage/event.hpp"
#include "held_execution.hpp"
#include "json/record.hpp"
#include "platform/contract/private_files.hpp"
#include "service_process.hpp"

namespace store_service {

// The user the fixtures were made as.
constexpr uid_t kFixtureUser = 0;
// The request every fixture's local runs made.
constexpr const char* kFixtureIntent = "Record an audit artifact";

inline std::string principal_of(uid_t uid) { return "local-user:" + std::to_string(uid); }

// The key a run of the registered operation under `idempotency_key` is kept by.
inline std::string invocation_key(uid_t uid, const std::string& idempotency_key) {
    headless::service::invocation::HeadlessInvocation inv;
    inv.principal = principal_of(uid);
    inv.operation_id = "CREATE_AUDIT_ARTIFACT";
    inv.idempotency_key = idempotency_key;
    return headless::service::local_invocation_key(inv);
}

// The digest of what the fixtures' runs asked for (vandrctl's request) as
// `uid` asks it: who asks is part of it.
inline std::string request_digest(uid_t uid) {
    headless::service::invocation::LocalPlanRequest req;
    req.invocation.operation_id = "CREATE_AUDIT_ARTIFACT";
    req.invocation.origin = "SCRIPT";
    req.invocation.principal = principal_of(uid);
    req.raw_intent = kFixtureIntent;
    req.requested_capabilities = {headless::domain::RequestedCapability::InspectRuntime};
    return headless::service::local_request_digest(req);
}

// A fixture's ledger as this user's service would have written it: the
// principal, the session's identity, each invocation's key under `keys` and
// the request's digest (both digests of the principal) carry this user's id,
// and every event is chained again.
inline std::string rehomed_ledger(const std::string& text, uid_t to, const std::vector<std::string>& keys) {
    std::vector<std::pair<std::string, std::string>> swaps = {
        {'"' + principal_of(kFixtureUser) + '"', '"' + principal_of(to) + '"'},
        {"\"uid:" + std::to_string(kFixtureUser) + '"', "\"uid:" + std::to_string(to) + '"'},
        {request_digest(kFixtureUser), request_digest(to)}};
    EXPECT_NE(text.find(swaps.back().first), std::string::npos) << "the fixture's runs asked for something else";
    for (const auto& key : keys) swaps.emplace_back(invocation_key(kFixtureUser, key), invocation_key(to, key));
    std::string out, previous;
    for (const auto& line : store_test::lines_of(text)) {
        if (line.empty()) continue;
        auto event = headless::storage::read_event_line(line);
        EXPECT_TRUE(event.has_value()) << line.substr(0, 120);
        if (!event) return {};
        std::string payload = event->payload.to_compact();
        for (const auto& [from, with] : swaps)
            for (auto at = payload.find(from); at != std::string::npos; at = payload.find(from, at + with.size()))
                payload.replace(at, from.size(), with);
        event->payload = parsed(payload);
        if (!previous.empty()) event->previous_event_digest = previous;
        event->event_digest = headless::storage::calculate_event_digest(*event).value_or("");
        previous = event->event_digest;
        out += headless::storage::encode_event_line(*event).value_or("") + "\n";
    }
    return out;
}

inline void put_private(const fs::path& path, const std::string& bytes) {
    // Made by hand, as a store another build or user left is: the store's
    // own making refuses a folder inside one that is not root's or this
    // user's, where a test lays such a store out.
    std::vector<fs::path> missing;
    for (fs::path p = path.parent_path(); !p.empty() && !fs::exists(p); p = p.parent_path()) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        fs::create_directory(*it);
        fs::permissions(*it, fs::perms::owner_all);
    }
    ASSERT_TRUE(platform::contract::atomic_replace_private_file(path, bytes).has_value());
}

// Lays the fixture's ledger and snapshot out as a state root at `root`,
// for this user: as they are when the test runs as the user who made them,
// else the ledger rehomed over a fresh store's snapshot, which the opening
// rolls forward. Answers whether the files are the fixture's own bytes.
inline bool lay_out_earlier_store(const fs::path& fixture, const fs::path& root, const std::vector<std::string>& keys) {
    const std::string ledger = store_test::slurp(fixture / "ledger/events.jsonl");
    if (::geteuid() == kFixtureUser) {
        put_private(root / "ledger/events.jsonl", ledger);
        put_private(root / "canonical-state.json", store_test::slurp(fixture / "canonical-state.json"));
        return true;
    }
    {
        ServiceProcess fresh(root.parent_path() / (root.filename().string() + " fresh"));
        EXPECT_TRUE(fresh.start()) << fresh.log_text();
        EXPECT_EQ(fresh.stop(), 0);
        put_private(root / "canonical-state.json", store_test::slurp(fresh.snapshot()));
    }
    put_private(root / "ledger/events.jsonl", rehomed_ledger(ledger, ::geteuid(), keys));
    return false;
}

// What validation.record wrote for a passed validation in the builds before
// receipts bound their evidence set (test_support's, held_execution.hpp).
inline void validate_as_before_evidence_was_bound(const fs::path& root, const std::string& execution_id,
                                                  const std::vector<std::string>& references) {
    auto written = test_support::validate_as_before_evidence_was_bound(root, execution_id, references);
    ASSERT_TRUE(written.has_value()) << written.error();
}

}  // namespace store_service

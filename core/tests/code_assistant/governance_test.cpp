// The compiled-in governance documents: each reads with its own loader, and
// an edit that breaks exactly one checked value gives exactly its code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ai_settings_runtime/vertex_successor_authority.hpp"
#include "code_assistant/commands.hpp"
#include "code_assistant/documents.hpp"
#include "code_assistant/policy.hpp"
#include "code_assistant/repository.hpp"
#include "code_assistant/validation.hpp"
#include "json/record.hpp"

namespace {

using namespace code_assistant;

// Only the first occurrence is replaced, and the match is exact, spaces included. If the text is
// gone from the document the expectation fails, so a reworded document cannot quietly turn a
// broken-value case into a test of the intact one.
std::string edit(std::string_view doc, std::string_view from, std::string_view to) {
    std::string s(doc);
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The counts pin the size of each registry, so adding or removing a profile, command, provider or
// replay entry has to be matched here.
TEST(GovernanceDocuments, EveryDocumentReadsWithItsLoader) {
    auto gate = run_policy_gate("CODE_FIX");
    ASSERT_TRUE(gate.has_value()) << gate.error();
    EXPECT_EQ(gate->profile.authority_ceiling, "L1");
    // The work order hash is tied in two directions: to the constant compiled into the assistant,
    // and below to the Vertex authority. Changing it in one place alone fails one of the two
    // comparisons.
    EXPECT_EQ(gate->binding.work_order_sha256, APPROVED_WORK_ORDER_SHA256);
    // The binding projects the Vertex program authority: one work order, one budget.
    auto authority = ai_settings_runtime::load_vertex_successor_authority();
    ASSERT_TRUE(authority.has_value()) << authority.error();
    EXPECT_EQ(gate->binding.work_order_sha256, authority->work_order_sha256);
    EXPECT_EQ(gate->binding.authority_id, authority->authority_id);
    EXPECT_EQ(gate->binding.shared_budget_id, authority->budget.budget_id);
    auto limits = load_context_resolver_profile();
    ASSERT_TRUE(limits.has_value());
    // A later test edits this same number by its text in the document, so a new limit has to be
    // changed there too.
    EXPECT_EQ(limits->max_total_bytes.value, 64000u);
    auto profiles = load_language_profile_registry();
    ASSERT_TRUE(profiles.has_value());
    EXPECT_EQ(profiles->profiles.size(), 9u);
    auto allowlist = load_command_allowlist();
    ASSERT_TRUE(allowlist.has_value());
    EXPECT_EQ(allowlist->commands.size(), 11u);
    // The rule holds for the whole list: a command marked as using the network cannot be added
    // without failing here under its id.
    for (const auto& c : allowlist->commands) EXPECT_FALSE(c.network) << c.command_id;
    auto budget = json::from_text<ProviderCallBudget>(documents::code_assistant_budget_projection());
    ASSERT_TRUE(budget.has_value());
    EXPECT_EQ(budget->authorized_calls, 1u);
    auto providers = json::parse(documents::provider_registry());
    ASSERT_TRUE(providers.has_value());
    EXPECT_EQ(providers->get("records")->as_array().size(), 13u);
    // Every registered replay names a profile's language and allow-listed commands.
    auto registry = json::from_text<ReplayProposalRegistry>(documents::approved_replay_proposal_registry());
    ASSERT_TRUE(registry.has_value());
    EXPECT_EQ(registry->entries.size(), 11u);
    for (const auto& e : registry->entries) {
        for (const auto& id : e.validation_recommendations) {
            // The id and the language must match on the same command, so a Python replay that
            // recommends a Rust check is reported even though that id exists.
            bool listed = false;
            for (const auto& c : allowlist->commands) listed = listed || (c.command_id == id && c.language_id == e.language_id);
            EXPECT_TRUE(listed) << e.replay_id << " " << id;
        }
    }
}

// The desktop application's package manifest is one path: the one the Rust
// checks validate is the one the repository context lists, and the Rust
// replays change a file of that package.
TEST(GovernanceDocuments, TheRustChecksValidateTheManifestTheRepositoryContextNames) {
    auto allowlist = load_command_allowlist();
    ASSERT_TRUE(allowlist.has_value());
    // The loops skip commands and entries of other languages, so they would pass with nothing to
    // check. The counts after each loop prove that the Rust rows were really seen.
    int cargo = 0;
    for (const auto& c : allowlist->commands) {
        if (c.executable != "cargo") continue;
        ++cargo;
        std::string manifest;
        // The bound i + 1 leaves out a flag in last place, which has no value after it, and also
        // holds for an empty list. For "check", "--manifest-path", "p/Cargo.toml" the flag is at 1
        // and the value at 2. Without the flag the text stays empty and the comparison below
        // fails.
        for (std::size_t i = 0; i + 1 < c.arguments.size(); ++i)
            if (c.arguments[i] == "--manifest-path") manifest = c.arguments[i + 1];
        EXPECT_EQ(manifest, DESKTOP_PACKAGE_MANIFEST) << c.command_id;
    }
    EXPECT_EQ(cargo, 2);
    // The slash at the end makes the prefix a whole folder name: from "p/Cargo.toml" it becomes
    // "p/", which accepts "p/src/lib.rs" and refuses "p2/src/lib.rs".
    const std::string package = std::filesystem::path(std::string(DESKTOP_PACKAGE_MANIFEST)).parent_path().string() + "/";
    auto registry = json::from_text<ReplayProposalRegistry>(documents::approved_replay_proposal_registry());
    ASSERT_TRUE(registry.has_value());
    int rust = 0;
    for (const auto& e : registry->entries) {
        if (e.language_id != "rust") continue;
        ++rust;
        EXPECT_TRUE(e.file_path.starts_with(package) && e.file_path.ends_with(".rs")) << e.replay_id << " " << e.file_path;
    }
    EXPECT_EQ(rust, 2);
}

// Each row breaks one document and leaves the others as compiled in, so the returned code can be
// traced to that single edit.
TEST(GovernanceDocuments, EachBrokenValueGivesTheCodeOfItsStep) {
    const GovernanceDocuments base;
    struct Case {
        const char* name;
        // A pointer to a member lets a row choose which document to edit, so one loop serves all
        // of them.
        std::string_view GovernanceDocuments::*doc;
        // Both texts go to edit, which changes the first match only, so the search text must be
        // long enough to hit the intended value first. Replacing the first "{" or removing the
        // first "}" is enough to unbalance the document and make it unreadable.
        std::string from, to;
        std::string code;
    } cases[] = {
        {"governance unreadable", &GovernanceDocuments::governance_policy, "{", "[", "CODE_ASSISTANT_GOVERNANCE_POLICY_INVALID"},
        {"authority unreadable", &GovernanceDocuments::authority_policy, "}", "", "CODE_ASSISTANT_AUTHORITY_POLICY_INVALID"},
        {"output authority", &GovernanceDocuments::governance_policy, "\"CANDIDATE_ONLY\"", "\"AUTHORITATIVE\"",
         "CODE_ASSISTANT_POLICY_BOUNDARY_INVALID"},
        {"instruction count as float", &GovernanceDocuments::governance_policy,
         "\"user_authored_governance_instruction_count\": 0", "\"user_authored_governance_instruction_count\": 0.0",
         "CODE_ASSISTANT_POLICY_BOUNDARY_INVALID"},
        {"instruction count as text", &GovernanceDocuments::governance_policy,
         "\"user_authored_governance_instruction_count\": 0", "\"user_authored_governance_instruction_count\": \"0\"",
         "CODE_ASSISTANT_POLICY_BOUNDARY_INVALID"},
        {"automatic ceiling", &GovernanceDocuments::authority_policy, "\"L1\"", "\"L2\"",
         "CODE_ASSISTANT_POLICY_BOUNDARY_INVALID"},
        {"capability registry", &GovernanceDocuments::capability_registry, "\"capabilities\"", "\"capability_list\"",
         "CODE_ASSISTANT_CAPABILITY_REGISTRY_INVALID"},
        {"binding unreadable", &GovernanceDocuments::provider_binding_registry, "\"projection_only\": true",
         "\"projection_only\": \"yes\"", "CODE_ASSISTANT_PROVIDER_BINDING_INVALID"},
        {"provider registry", &GovernanceDocuments::provider_registry, "{", "", "UNIVERSAL_PROVIDER_REGISTRY_INVALID"},
        {"attempts", &GovernanceDocuments::provider_binding_registry, "\"maximum_attempts_per_request\": 1",
         "\"maximum_attempts_per_request\": 2", "CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH"},
        {"binding id", &GovernanceDocuments::provider_binding_registry, "\"binding_id\": \"vertex-code-assistant-primary\"",
         "\"binding_id\": \"other\"", "CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH"},
        {"work order", &GovernanceDocuments::provider_binding_registry, "de85819c", "ee85819c",
         "CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH"},
        {"provider not listed", &GovernanceDocuments::provider_registry, "\"provider_id\": \"google_vertex_ai\"",
         "\"provider_id\": \"google_vertex\"", "CODE_ASSISTANT_PROVIDER_BINDING_MISMATCH"},
        {"active binding", &GovernanceDocuments::capability_registry, "\"vertex-code-assistant-primary\"", "\"other\"",
         "CAPABILITY_PROVIDER_BINDING_MISMATCH"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row keeps an earlier row's edit from showing up in a later one.
        GovernanceDocuments docs = base;
        // The document member is a view that owns no text, so the edited string needs a name of
        // its own that lives until the gate has run. Assigning the result of edit directly would
        // leave the view pointing at freed memory.
        std::string edited = edit(base.*(c.doc), c.from, c.to);
        docs.*(c.doc) = edited;
        auto r = run_policy_gate("CODE_FIX", docs);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error(), c.code) << c.name;
    }
    // Capability names are matched with their letter case, so the lower-case form is unknown.
    EXPECT_EQ(run_policy_gate("code_fix").error(), "UNSUPPORTED_CODE_ASSISTANT_CAPABILITY");
}

// The level must be exact: CODE_FIX is refused at L0 and at L2. A fix needs a selection or, in its
// place, a diagnostic. Refactoring and test generation need the selection even when a diagnostic
// is present, and a review needs neither.
TEST(GovernanceDocuments, AuthorityLevelsAndSelections) {
    struct Case {
        const char* capability;
        const char* level;
        const char* selection;
        bool diagnostic;
        bool ok;
    } cases[] = {
        {"CODE_EXPLAIN", "L1", "x", false, false}, {"CODE_EXPLAIN", "L0", "x", false, true},
        {"CODE_FIX", "L0", "x", false, false},     {"CODE_FIX", "L2", "x", false, false},
        {"CODE_FIX", "L1", "", false, false},      {"CODE_FIX", "L1", "", true, true},
        {"CODE_REFACTOR", "L1", "", true, false},  {"CODE_REVIEW", "L0", "", false, true},
        {"CODE_TEST_GENERATE", "L1", "", true, false},
    };
    for (const auto& c : cases) {
        auto gate = run_policy_gate(c.capability);
        ASSERT_TRUE(gate.has_value());
        // Only the capability, level, selection and diagnostics are filled in, so the outcome of a
        // row cannot depend on hashes, paths or other request fields.
        CodeAssistantRequest r;
        r.capability = c.capability;
        r.authority_level = c.level;
        r.selected_text = c.selection;
        if (c.diagnostic) r.diagnostics.push_back(json::Value("unused variable"));
        EXPECT_EQ(check_authority(gate->profile, r).has_value(), c.ok) << c.capability << " " << c.level;
    }
    // The edited document is still well formed; only the number differs. The loader must refuse
    // it, which shows that it checks the limit's value and not just that a number is there.
    std::string narrow = edit(documents::context_resolver_registry(), "\"max_total_bytes\": 64000",
                              "\"max_total_bytes\": 20000");
    EXPECT_EQ(load_context_resolver_profile(narrow).error(), "CODE_ASSISTANT_CONTEXT_POLICY_INVALID");
}

TEST(ReplayRegistry, EntriesAndDiffs) {
    EXPECT_EQ(find_replay_entry("unknown").error(), "REPLAY_PROPOSAL_NOT_REGISTERED");
    // Only the first "FORBIDDEN" in the registry is changed, and the lookup of rust-positive must
    // then fail. Being registered is not enough when the provider call policy has been loosened.
    std::string allowed = edit(documents::approved_replay_proposal_registry(), "\"FORBIDDEN\"", "\"ALLOWED\"");
    EXPECT_EQ(find_replay_entry("rust-positive", allowed).error(), "REPLAY_PROVIDER_CALL_POLICY_INVALID");
    EXPECT_EQ(find_replay_entry("rust-positive", "{").error(), "REPLAY_PROPOSAL_REGISTRY_INVALID");

    // The searched text is the third line, after the comment and the empty line, so the hunk
    // header reads -3,1 +3,1. The diff carries no context lines, only the removed and the added
    // one.
    auto diff = build_replay_diff("src/lib.rs", "//!\n\nconst V: &str = \"0.1.0\";\n", "const V: &str = \"0.1.0\";",
                                  "const V: &str = \"0.1.1\";");
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(*diff,
              "--- a/src/lib.rs\n+++ b/src/lib.rs\n@@ -3,1 +3,1 @@\n-const V: &str = \"0.1.0\";\n+const V: &str = \"0.1.1\";\n");
    // The old text must be exactly one whole line of the file, and the new text must differ from
    // it. These three calls break that in turn: the line occurs twice, the text is only part of a
    // line, and the replacement changes nothing.
    EXPECT_EQ(build_replay_diff("f", "x = 1\nx = 1\n", "x = 1", "x = 2").error(), "REPLAY_SOURCE_CONTRACT_MISMATCH");
    EXPECT_EQ(build_replay_diff("f", "a x = 1\n", "x = 1", "x = 2").error(), "REPLAY_SOURCE_CONTRACT_MISMATCH");
    EXPECT_EQ(build_replay_diff("f", "x\n", "x", "x").error(), "REPLAY_SOURCE_CONTRACT_MISMATCH");
}

}  // namespace

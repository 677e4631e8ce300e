/*
 * Checks how the registry loader judges four JSON documents that have to agree with one another:
 * definitions, adapters, contracts and policy. The first test loads the compiled-in texts as they
 * are. The second parses them into structures, applies one edit per case, writes them back to JSON
 * and compares the resulting error code. Because each edit goes through the same text form as the
 * real input, both the loader's parsing and its cross-document rules are exercised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "portable_runtime/registry.hpp"

namespace pr = portable_runtime;

namespace {

// Member order matters, because compiled_docs() fills this struct by position.
struct Docs {
    pr::RuntimeDefinitionRegistry definitions;
    pr::AdapterRegistry adapters;
    pr::ContractRegistry contracts;
    pr::PolicyRegistry policy;
};

// Parses the texts again on each call, so a caller may change the result freely. The parse results
// are dereferenced without a check, so this relies on the compiled-in texts being readable.
Docs compiled_docs() {
    auto t = pr::PortableRuntimeRegistryTexts::compiled_in();
    return {*json::from_text<pr::RuntimeDefinitionRegistry>(t.definitions),
            *json::from_text<pr::AdapterRegistry>(t.adapters), *json::from_text<pr::ContractRegistry>(t.contracts),
            *json::from_text<pr::PolicyRegistry>(t.policy)};
}

// Turns a load into a string that can be compared: the error code on failure, an empty string on
// success. A case that expects an empty string therefore expects its edited documents to load.
std::string load_error(const Docs& d) {
    std::string a = *json::to_compact(d.definitions), b = *json::to_compact(d.adapters),
                c = *json::to_compact(d.contracts), p = *json::to_compact(d.policy);
    // The four texts are positional: definitions, adapters, contracts, policy.
    auto r = pr::load_portable_runtime_registry({a, b, c, p});
    return r ? "" : r.error();
}

}  // namespace

TEST(PortableRuntimeRegistry, CompiledInDocumentsLoad) {
    auto r = pr::load_portable_runtime_registry();
    ASSERT_TRUE(r) << r.error();
    // These counts are exact, so adding or removing an entry in a compiled-in document means
    // changing them here. The check on index 3 below also depends on the order of the definitions.
    EXPECT_EQ(r->runtime_definitions.size(), 4u);
    EXPECT_EQ(r->adapters.size(), 4u);
    EXPECT_EQ(r->contracts.size(), 7u);
    EXPECT_EQ(r->policy.admission_states.size(), 9u);
    EXPECT_EQ(r->runtime_definitions[3].display_metadata.compatibility_display_names,
              std::vector<std::string>{"Vertex AI"});
}

TEST(PortableRuntimeRegistry, CrossChecks) {
    using Edit = std::function<void(Docs&)>;
    // Each pair is an edit and the code it must cause. Among the capability cases, two names that
    // differ only in letter case are refused just like an empty list.
    const std::pair<Edit, const char*> cases[] = {
        {[](Docs& d) { d.definitions.default_runtime_definition_id = "chatgpt"; },
         "PORTABLE_RUNTIME_DEFAULT_SELECTION_FORBIDDEN"},
        {[](Docs& d) { d.definitions.runtime_definitions[0].capabilities = {"GENERATE_TEXT", "generate_text"}; },
         "PORTABLE_RUNTIME_CAPABILITIES_INVALID"},
        {[](Docs& d) { d.definitions.runtime_definitions[0].capabilities.clear(); },
         "PORTABLE_RUNTIME_CAPABILITIES_INVALID"},
        {[](Docs& d) { d.definitions.runtime_definitions[0].settings_schema_id = "nowhere.v1"; },
         "PORTABLE_RUNTIME_CONTRACT_SCHEMA_NOT_REGISTERED"},
        {[](Docs& d) { d.definitions.runtime_definitions[0].health_contract_id = "nowhere.v1"; }, ""},
        {[](Docs& d) { d.adapters.adapters[2].requires_human_transfer = true; },
         "PORTABLE_RUNTIME_ADAPTER_MANIFEST_INVALID"},
        {[](Docs& d) { d.adapters.adapters[0].supports_direct_execution = false; d.adapters.adapters[0].requires_human_transfer = false; }, ""},
        {[](Docs& d) { auto extra = d.adapters.adapters[0]; extra.adapter_id = "ghost"; extra.runtime_definition_id = "ghost";
                        // Two rules are broken at once: the adapter points to an unregistered
                        // runtime and a definition has no capabilities. The capability code wins,
                        // which pins the order of the checks. The next case leaves out the second
                        // edit and gets the adapter code.
                        d.adapters.adapters.push_back(extra); d.definitions.runtime_definitions[0].capabilities.clear(); },
         "PORTABLE_RUNTIME_CAPABILITIES_INVALID"},
        {[](Docs& d) { auto extra = d.adapters.adapters[0]; extra.adapter_id = "ghost"; extra.runtime_definition_id = "ghost";
                        d.adapters.adapters.push_back(extra); },
         "PORTABLE_RUNTIME_ADAPTER_RUNTIME_NOT_REGISTERED"},
        {[](Docs& d) { d.contracts.contracts.push_back(d.contracts.contracts[0]); },
         "PORTABLE_RUNTIME_CONTRACT_SCHEMA_DUPLICATE"},
        {[](Docs& d) { d.definitions.runtime_definitions.push_back(d.definitions.runtime_definitions[0]); },
         "PORTABLE_RUNTIME_DEFINITION_DUPLICATE"},
        {[](Docs& d) { d.policy.discovery_policy.auto_select_model = "ALLOWED"; }, "PORTABLE_RUNTIME_POLICY_INVALID"},
        {[](Docs& d) { std::reverse(d.policy.admission_states.begin(), d.policy.admission_states.end());
                        // Reversing the admission states and appending one more still loads, so
                        // their order is not part of the rule. Dropping the last state, as the
                        // next case does, is refused.
                        d.policy.admission_states.push_back("BOUND"); }, ""},
        {[](Docs& d) { d.policy.admission_states.pop_back(); }, "PORTABLE_RUNTIME_ADMISSION_POLICY_INVALID"},
    };
    for (const auto& [edit, code] : cases) {
        // Fresh documents for each case keep one edit from leaking into the next.
        auto d = compiled_docs();
        edit(d);
        EXPECT_EQ(load_error(d), code);
    }
    auto t = pr::PortableRuntimeRegistryTexts::compiled_in();
    // This text is valid JSON of the wrong shape, which Docs cannot express, so the texts are
    // passed to the loader directly.
    EXPECT_EQ(pr::load_portable_runtime_registry({t.definitions, "[]", t.contracts, t.policy}).error(),
              "PORTABLE_RUNTIME_ADAPTER_REGISTRY_INVALID");
}

// The public integration guide and the screens that keep private paths,
// credentials and internal evidence out of anything handed to an integrator.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "integration_helper/r2/architecture/planning.hpp"
#include "integration_helper/text.hpp"

namespace integration_helper::r2::architecture {

namespace {

bool contains(std::string_view text, std::string_view fragment) { return text.find(fragment) != std::string_view::npos; }

// Takes sets and vectors alike. The flag decides about the separator rather than `out.empty()`, so
// an empty first item still counts: {"", "a"} with ", " gives ", a". No items give an empty
// string.
std::string joined(const auto& items, std::string_view sep) {
    std::string out;
    bool first = true;
    for (const auto& s : items) {
        if (!first) out += sep;
        out += s;
        first = false;
    }
    return out;
}

}  // namespace

// The size limit counts bytes, not characters, and an empty text is refused too. The planner puts
// request ids, capability ids and the values of provided inputs through this screen.
bool is_public_safe_value(std::string_view text) {
    if (text.empty() || text.size() > 512 || text.front() == '/') return false;
    if (contains(text, "../") || contains(text, "\\Users\\")) return false;
    // Folding the case lets one lower-case list catch "Access_Token" as well. The path tests above
    // run on the text as written, so case matters there.
    auto lower = integration_helper::lower_ascii(text);
    for (std::string_view f : {"password", "private_key", "access_token", "secret="})
        if (contains(lower, f)) return false;
    return true;
}

// Plans appear in the order given. The bundle validator renders them again and compares the whole
// text, so a change of wording or spacing here makes bundles made earlier fail validation.
PlanResult<std::string> render_public_guide(const std::vector<BindingPlan>& plans, std::string* why) {
    std::vector<std::string> lines{"# Quenvale Integration Guide R2", ""};
    for (const auto& p : plans) {
        lines.push_back("## " + p.capability_id);
        lines.push_back("- Readiness: " + std::string(json::enum_name(p.readiness)));
        lines.push_back("- Product surface: " + p.component_id.value_or("UNRESOLVED") + " / " +
                        p.interface_id.value_or("UNRESOLVED"));
        lines.push_back("- Contract: " + (p.contract ? p.contract->contract_id : std::string("UNRESOLVED")));
        lines.push_back("- Authority: " +
                        (p.authority ? std::string(json::enum_name(p.authority->state)) : std::string("NOT_PROVEN")));
        // Planning stops at the first missing required input, so a refused plan may list fewer
        // inputs here than its capability declares.
        std::vector<std::string> required;
        for (const auto& d : p.required_inputs)
            if (d.requirement == Requirement::Required) required.push_back(d.public_description);
        lines.push_back("- Required input: " + joined(required, ", "));
        lines.push_back("- Expected output: " + joined(p.expected_outputs, ", "));
        lines.push_back("- Validation: " + std::string(p.validation.empty()
                                                           ? "NOT_READY"
                                                           : "TARGET / CONTRACT / REGISTRY / OWNER / AUTHORITY / INPUT / EVIDENCE"));
        lines.push_back("- Unresolved: " + (p.unresolved.empty() ? std::string("NONE") : joined(p.unresolved, ", ")));
        lines.push_back("");
    }
    // The last entry is an empty string, so the joined text ends in one newline.
    auto guide = joined(lines, "\n");
    const auto unsafe = [&](std::string_view fragment) {
        if (why)
            *why = "the public guide would hold \"" + std::string(fragment) +
                   "\", which a guide handed to an integrator never holds; take it out of the capabilities' "
                   "identifiers, descriptions and outputs";
        return std::unexpected(ArchitectureReason::PublicSafeViolation);
    };
    for (std::string_view f : {"/Users/", "\\Users\\"})
        if (contains(guide, f)) return unsafe(f);
    // Screens the whole text, fixed labels included. "evidence/" needs its slash right after the
    // word, so the "EVIDENCE" that ends the validation line does not trip it.
    auto lower = integration_helper::lower_ascii(guide);
    for (std::string_view f : {"evidence/", "password", "private_key", "access_token", "sandbox-only"})
        if (contains(lower, f)) return unsafe(f);
    return guide;
}

}  // namespace integration_helper::r2::architecture

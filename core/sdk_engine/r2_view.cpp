/*
 * Turns the bytes of an onboarding request into typed records, then checks that the draft binds to
 * a policy contract and that its fixture response maps onto that contract's fields. parse builds
 * the Request that normalize and validate take. validate calls normalize for the contract's output
 * fields and passes them to apply_mapping with the chosen operation's output schema. No state is
 * kept between calls, and the Fault tells which step refused: Invalid from parse, Target from
 * normalize, Fixture from validate and apply_mapping.
 */
#include "sdk_engine/r2_view.hpp"

#include <charconv>
#include <cstring>

#include "headless/util/util.hpp"
#include "integration_helper/r2/machine_request.hpp"
#include "integration_helper/r2/stages.hpp"

namespace sdk_engine::r2 {

JSON_RECORD_DEF(PrimitiveSchema, json::Unknown::Refuse, JSON_F(type));
JSON_RECORD_DEF(ObjectSchema, json::Unknown::Refuse, JSON_F(type), JSON_F(properties), JSON_F(required));
JSON_RECORD_DEF(OperationSchema, json::Unknown::Refuse, JSON_F(input_schema), JSON_F(output_schema));
JSON_RECORD_DEF(Definition, json::Unknown::Refuse, JSON_F(integration_id), JSON_F(revision), JSON_F(source_system),
                JSON_F(source_class), JSON_F(integration_type), JSON_F(capability_id), JSON_F(contract_id),
                JSON_F(contract_revision), JSON_F(adapter_id), JSON_F(adapter_revision), JSON_F(operation_id),
                JSON_F(credential_requirements), JSON_F(data_boundary), JSON_F(execution_boundary));
JSON_RECORD_DEF(FieldMapping, json::Unknown::Refuse, JSON_F(source), JSON_F(target), JSON_F(transform));
JSON_RECORD_DEF(Mapping, json::Unknown::Refuse, JSON_F(mapping_id), JSON_F(revision), JSON_F(source_schema_digest),
                JSON_F(target_contract_revision), JSON_F(field_mappings), JSON_F(optional_unmapped_fields));

namespace {

// value_fits handles the same four names; a type added here alone would pass schema_ok and then
// fail on every response value that uses it.
bool primitive(std::string_view t) { return t == "string" || t == "integer" || t == "number" || t == "boolean"; }

// Accepts flat objects only: a property typed "object" or "array" is refused. An empty property
// list passes.
bool schema_ok(const ObjectSchema& s) {
    if (s.type != "object") return false;
    for (const auto& [_, p] : s.properties)
        if (!primitive(p.type)) return false;
    return true;
}

// Returns null both for a missing key and for a value that is not an object, so lookups can be
// chained without a kind check first.
const json::Value* member(const json::Value& v, std::string_view key) {
    return v.is_object() ? v.get(key) : nullptr;
}

// The operations of the source document, by name.
std::expected<void, Fault> read_source(json::Value source, Request& out) {
    const auto* kind = member(source, "document_kind");
    if (!kind || !kind->is_string()) return std::unexpected(Fault::Invalid);
    out.document_kind = kind->as_string();
    if (out.document_kind == "CUSTOM_API") {
        const auto* rev = member(source, "protocol_revision");
        const auto* ops = member(source, "operations");
        // The three keys looked up are all present by now, so a size of 3 means there are no
        // others. The revision has to be a string, but its value is not kept.
        if (!rev || !rev->is_string() || !ops || source.as_object().size() != 3) return std::unexpected(Fault::Invalid);
        auto read = json::from_value<std::map<std::string, OperationSchema>>(*ops);
        if (!read) return std::unexpected(Fault::Invalid);
        out.operations = std::move(*read);
        return {};
    }
    if (out.document_kind == "MCP_TRANSCRIPT") {
        const auto* init = member(source, "initialize");
        const auto* list = member(source, "tools_list");
        // The initialize part only has to be present; its content is not looked at.
        if (!init || !list || source.as_object().size() != 3) return std::unexpected(Fault::Invalid);
        // A missing response, a missing result and a missing tools list all end as a null pointer,
        // which the next check turns into Invalid.
        const auto* result = member(*list, "response") ? member(*member(*list, "response"), "result") : nullptr;
        const auto* tools = result ? member(*result, "tools") : nullptr;
        if (!tools || !tools->is_array()) return std::unexpected(Fault::Invalid);
        for (const auto& tool : tools->as_array()) {
            const auto* name = member(tool, "name");
            const auto* in = member(tool, "inputSchema");
            const auto* outs = member(tool, "outputSchema");
            // One tool without a name or without either schema refuses the whole document; it is
            // not skipped.
            if (!name || !name->is_string() || !in || !outs) return std::unexpected(Fault::Invalid);
            auto i = json::from_value<ObjectSchema>(*in);
            auto o = json::from_value<ObjectSchema>(*outs);
            if (!i || !o) return std::unexpected(Fault::Invalid);
            out.operations[name->as_string()] = OperationSchema{std::move(*i), std::move(*o)};
        }
        return {};
    }
    return std::unexpected(Fault::Invalid);
}

// Reads an optional sign followed by decimal digits and nothing else, so " 7", "7.0" and a lone
// "-" fail while "+007" gives 7. On failure out is left as it was.
bool read_i64(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    // Magnitude first, so the smallest value reads too.
    unsigned __int128 mag = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        mag = mag * 10 + static_cast<unsigned>(text[k] - '0');
        // Checking after every digit keeps mag near 2^63, so a digit string of any length is
        // refused long before 128 bits could overflow.
        if (mag > (static_cast<unsigned __int128>(1) << 63)) return false;
    }
    // A magnitude of 2^63 is allowed only with a minus sign: "-9223372036854775808" reads as
    // INT64_MIN, while "9223372036854775808" is refused here.
    if (!negative && mag > static_cast<unsigned __int128>(INT64_MAX)) return false;
    out = negative ? static_cast<std::int64_t>(-static_cast<__int128>(mag)) : static_cast<std::int64_t>(mag);
    return true;
}

// The string limit of 4096 counts bytes, not characters. A type name outside the four fits no
// value.
bool value_fits(const json::Value& v, std::string_view type) {
    using K = json::Value::Kind;
    if (type == "string") return v.is_string() && v.as_string().size() <= 4096;
    if (type == "integer") return v.kind() == K::UInt || v.kind() == K::Int;
    if (type == "number") return v.is_number();
    if (type == "boolean") return v.is_bool();
    return false;
}

}  // namespace

// The outer object is joined by hand so that its key order is fixed here. An object schema with
// one required string property "id" gives
// {"type":"object","properties":{"id":{"type":"string"}},"required":["id"]}. The required names
// keep their order in the vector, so reordering them changes the digest that a mapping has to
// carry.
std::string schema_canonical_text(const ObjectSchema& s) {
    json::Object props;
    for (const auto& [name, p] : s.properties) {
        json::Object t;
        t.insert_or_assign("type", json::Value(p.type));
        props.insert_or_assign(name, json::Value(std::move(t)));
    }
    json::Array req;
    for (const auto& r : s.required) req.emplace_back(r);
    // Declaration order: type, properties, required.
    std::string out = "{\"type\":";
    out += json::Value(s.type).to_compact();
    out += ",\"properties\":" + json::Value(std::move(props)).to_compact();
    out += ",\"required\":" + json::Value(std::move(req)).to_compact() + "}";
    return out;
}

std::expected<Request, Fault> parse(std::string_view bytes) {
    auto machine = integration_helper::r2::parse_request(bytes);
    if (!machine || !machine->draft.is_object()) return std::unexpected(Fault::Invalid);
    auto& draft = machine->draft.as_object();
    // Together with the four lookups below, this refuses a draft with any extra key.
    if (draft.size() != 4) return std::unexpected(Fault::Invalid);
    auto* def = draft.find("definition");
    auto* src = draft.find("source");
    auto* map = draft.find("mapping");
    auto* fix = draft.find("fixture");
    if (!def || !src || !map || !fix) return std::unexpected(Fault::Invalid);
    Request out;
    // The parts are moved out of the draft, which is local to this call. The pointers found above
    // stay good because nothing is added to or removed from the draft in between.
    auto d = json::from_value<Definition>(std::move(*def));
    auto m = json::from_value<Mapping>(std::move(*map));
    if (!d || !m) return std::unexpected(Fault::Invalid);
    out.definition = std::move(*d);
    out.mapping = std::move(*m);
    if (auto r = read_source(std::move(*src), out); !r) return std::unexpected(r.error());
    // Only the response of the fixture is used, and it has to be an object, because apply_mapping
    // looks its fields up by name.
    const auto* response = member(*fix, "response");
    if (!response || !response->is_object()) return std::unexpected(Fault::Invalid);
    out.fixture_response = response->as_object();
    return out;
}

std::expected<Normalized, Fault> normalize(const Request& r) {
    // The contracts and adapters are the onboarding policy's, read where the
    // integration helper reads them; it names an MCP transcript's protocol "MCP".
    auto policy = integration_helper::r2::load_onboarding_policy();
    if (!policy) return std::unexpected(Fault::Target);
    const auto& d = r.definition;
    std::string_view protocol = r.document_kind == "MCP_TRANSCRIPT" ? std::string_view("MCP") : r.document_kind;
    for (const auto& c : policy->contracts) {
        if (c.contract_id != d.contract_id) continue;
        // The first contract with the wanted id decides: if its revision, capability or
        // integration type differs, the search ends with Target and does not go on to later
        // entries.
        if (c.revision != d.contract_revision || c.capability_id != d.capability_id ||
            c.integration_type != d.integration_type)
            return std::unexpected(Fault::Target);
        bool adapter = false;
        // Id, revision and protocol must all match within one adapter entry; matches spread over
        // several entries do not count.
        for (const auto& a : policy->adapters)
            adapter |= a.adapter_id == d.adapter_id && a.revision == d.adapter_revision && a.protocol_id == protocol;
        if (!adapter) return std::unexpected(Fault::Target);
        Normalized out{"READ_ONLY_DATA_ACCESS", {}};
        // The field type is kept as its enum name because apply_mapping compares it as text with
        // the type names in the source schema.
        for (const auto& [name, type] : c.output_fields) out.output_fields.emplace(name, json::enum_name(type));
        return out;
    }
    return std::unexpected(Fault::Target);
}

// Success does not mean that the contract was bound. A Target from normalize, including a policy
// that failed to load, is passed over here, so a caller that needs the binding has to call
// normalize itself.
std::expected<void, Fault> validate(const Request& r) {
    const auto& d = r.definition;
    if (d.revision == 0 || d.data_boundary != "SYNTHETIC_ONLY" ||
        d.execution_boundary != "READ_ONLY_SYNTHETIC_SANDBOX")
        return std::unexpected(Fault::Fixture);
    // Covers every operation in the document, not just the one the definition selects.
    for (const auto& [_, op] : r.operations)
        if (!schema_ok(op.input_schema) || !schema_ok(op.output_schema)) return std::unexpected(Fault::Fixture);
    auto normalized = normalize(r);
    auto op = r.operations.find(d.operation_id);
    // An unknown operation or contract is the later stages' refusal, not this one's.
    if (!normalized || op == r.operations.end()) return {};
    // Only the success of the mapping matters here; the mapped object is dropped.
    if (!apply_mapping(r.mapping, op->second.output_schema, normalized->output_fields, r.fixture_response,
                       d.contract_revision))
        return std::unexpected(Fault::Fixture);
    return {};
}

// Builds the contract's object from the response by pairing source properties with target fields
// one to one. The response is checked against the schema first, so the mapping loop works on
// values of the declared types. Any mismatch refuses the whole mapping, and no partial result is
// returned.
std::expected<json::Object, Fault> apply_mapping(const Mapping& m, const ObjectSchema& schema,
                                                 const std::map<std::string, std::string>& fields,
                                                 const json::Object& response, std::string_view contract_revision) {
    auto fail = std::unexpected(Fault::Fixture);
    for (const auto& fm : m.field_mappings)
        if (fm.transform != "IDENTITY" && fm.transform != "STRING_TO_INTEGER") return fail;
    // The digest ties the mapping to one exact schema: a changed property type or a reordered
    // required list makes it stale.
    if (headless::util::sha256_hex(schema_canonical_text(schema)) != m.source_schema_digest ||
        m.target_contract_revision != contract_revision)
        return fail;
    if (m.revision == 0 || m.mapping_id.empty() || m.field_mappings.empty() || m.field_mappings.size() > 64)
        return fail;
    // A required name that the schema does not declare can never pass: it must be in the response
    // here, and the next loop refuses undeclared response fields.
    for (const auto& name : schema.required)
        if (!response.find(name)) return fail;
    for (const auto& [name, value] : response) {
        auto p = schema.properties.find(name);
        if (p == schema.properties.end() || !value_fits(value, p->second.type)) return fail;
    }
    json::Object out;
    std::set<std::string> sources;
    for (const auto& fm : m.field_mappings) {
        auto sp = schema.properties.find(fm.source);
        auto tf = fields.find(fm.target);
        if (sp == schema.properties.end() || tf == fields.end()) return fail;
        // Each source may be used once and each target filled once. The size comparison after the
        // loop relies on this.
        if (!sources.insert(fm.source).second || out.find(fm.target)) return fail;
        const auto* value = response.find(fm.source);
        // A mapped property must be in the response even when the schema does not list it as
        // required.
        if (!value) return fail;
        if (fm.transform == "IDENTITY") {
            if (sp->second.type != tf->second) return fail;
            out.insert_or_assign(fm.target, *value);
        } else {
            std::int64_t n = 0;
            // STRING_TO_INTEGER goes from a string property to an integer field only: "42" becomes
            // the number 42, and "42 " is refused.
            if (sp->second.type != "string" || tf->second != "integer" || !value->is_string() ||
                !read_i64(value->as_string(), n))
                return fail;
            out.insert_or_assign(fm.target, json::Value(n));
        }
    }
    // Every key in out is a known field and none repeats, so equal sizes prove that all contract
    // fields are filled.
    if (out.size() != fields.size()) return fail;
    std::set<std::string> unused;
    for (const auto& [name, _] : schema.properties)
        if (!sources.count(name)) unused.insert(name);
    // The match must be exact in both directions. With properties id, qty and note, and mappings
    // for id and qty, the declared set has to be just note; leaving note out or adding another
    // name fails.
    if (unused != m.optional_unmapped_fields) return fail;
    // Listing a required property as unmapped does not excuse it; required properties have to be
    // mapped.
    for (const auto& name : schema.required)
        if (unused.count(name)) return fail;
    return out;
}

}  // namespace sdk_engine::r2

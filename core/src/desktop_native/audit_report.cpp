/*
 * Picks one audit report from the registry and either loads it for display or names its PDF for
 * export. Both ways parse the registry, run the same selection and insist that the recorded
 * selection equals the computed one. The projection then loads object, PDF and optional HTML in
 * turn, each resolved under the source root first, and stops at the first check that fails, so an
 * answer is never partly filled. Entries are handled as pointers into the parsed registry, which
 * must therefore outlive them.
 */
#include "desktop_native/audit_report.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ai_settings/entry_filters.hpp"
#include "desktop_native/locations.hpp"
#include "headless/util/util.hpp"
#include "json/utf8.hpp"
#include "report_product_truth/responsibility.hpp"

namespace desktop_native {

namespace fs = std::filesystem;

namespace {

bool has_parent_component(const fs::path& p) {
    // Whole components are compared, so a name such as "a..b" passes while "a/../b" does not.
    return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

// Component-wise: /a/bc is not inside /a/b.
bool is_inside(const fs::path& inner, const fs::path& root) {
    // With root /a/b and inner /a/bc/x the walk stops at "b" against "bc", before the root is used
    // up, so the answer is false. The root itself counts as inside. Both ends are passed, so an
    // inner path shorter than the root is not overrun. The comparison is purely textual: both
    // paths must already be canonical.
    auto [r, i] = std::mismatch(root.begin(), root.end(), inner.begin(), inner.end());
    return r == root.end();
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A missing registry is reported as a state of a successful answer, not as an error, so the caller
// can tell it from a damaged one.
AuditReportProjection unavailable() {
    AuditReportProjection p;
    p.state = "SOURCE_UNAVAILABLE";
    p.reason = "AUDIT_REGISTRY_PROJECTION_NOT_MATERIALIZED";
    return p;
}

AuditReportProjection empty_selection() {
    AuditReportProjection p;
    p.state = "EMPTY";
    p.reason = "NO_VALID_AUDIT_REPORTS";
    return p;
}

// The object names its report by the first of these keys it carries.
bool object_identity_matches(const json::Value& object, const std::string& audit_id) {
    // The first key present decides alone. An object with a differing "audit_id" fails even if its
    // "report_id" would match, and a value that is not a string fails too.
    for (std::string_view key : {"audit_id", "candidate_id", "report_id"}) {
        if (const json::Value* v = object.get(key)) return v->is_string() && v->as_string() == audit_id;
    }
    return false;
}

std::expected<AuditRegistry, std::string> parse_registry(const fs::path& path, const std::string& text) {
    auto registry = json::from_bytes<AuditRegistry>(text);
    if (!registry) return std::unexpected(fill("failed to parse Audit Registry {}: {}", {path.string(),
                                                      registry.error().to_string()}));
    return std::move(*registry);
}

}  // namespace

// Tries three tiers in turn and returns null when all are empty. The result points to an entry
// instead of copying it, so the caller keeps the registry alive while using it.
const AuditRegistryEntry* resolve_selected_audit_entry(const std::vector<AuditRegistryEntry>& audits) {
    // The newest entry of a tier, by byte order of its time; ">=" lets the
    // later of two equal times win.
    auto newest = [](const std::vector<const AuditRegistryEntry*>& tier) -> const AuditRegistryEntry* {
        // An empty tier leaves this null, which is what sends the caller on to the next tier.
        const AuditRegistryEntry* best = nullptr;
        for (const AuditRegistryEntry* e : tier)
            if (!best || e->created_at >= best->created_at) best = e;
        return best;
    };
    const auto valid = ai_settings::valid_audit_registry_entries(audits);
    if (auto e = newest(ai_settings::current_operational_audit_entries(valid))) return e;
    if (auto e = newest(ai_settings::non_historical_audit_entries(valid))) return e;
    // The last tier is filtered from the full list, not from the valid entries, so the entry
    // returned here need not be among the valid ones.
    return newest(ai_settings::historical_candidate_audit_entries(audits));
}

std::expected<fs::path, std::string> resolve_audit_report_resource(const fs::path& gui_root,
                                                                   const std::string& relative) {
    fs::path rel(relative);
    // Tested before the disk is touched. Joining an absolute path to the root would replace the
    // root altogether, and ".." is refused even where the result would stay inside.
    if (rel.is_absolute() || has_parent_component(rel))
        return std::unexpected(std::string("Audit Report resource path must be relative and may not traverse parents"));
    fs::path root = source_root(gui_root);
    std::error_code ec;
    // The root is made canonical as well, because a root reached through a symbolic link would
    // otherwise never match the canonical resource below. Canonicalising also needs the path to
    // exist, so a missing root or resource ends as an error.
    fs::path canonical_root = fs::canonical(root, ec);
    if (ec)
        return std::unexpected(
            fill("failed to resolve Audit Report source root {}: {}", {root.string(), ec.message()}));
    fs::path joined = root / rel;
    fs::path resource = fs::canonical(joined, ec);
    if (ec)
        return std::unexpected(fill("failed to resolve Audit Report resource {}: {}", {joined.string(), ec.message()}));
    // Catches what the textual check cannot see: a relative path without ".." may still pass
    // through a symbolic link that leads out of the root.
    if (!is_inside(resource, canonical_root))
        return std::unexpected(std::string("Audit Report resource resolves outside the source boundary"));
    return resource;
}

// The order matters: the registry's own selection is verified first, then the requested entry
// replaces it, then the files of that entry are checked against its record.
std::expected<AuditReportProjection, std::string> audit_report_projection(
    const fs::path& gui_root, const std::optional<AuditReportProjectionRequest>& request) {
    fs::path registry_path = audit_registry_path(gui_root);
    std::error_code ec;
    if (!fs::is_regular_file(registry_path, ec)) return unavailable();

    auto text = read_file_bounded(registry_path, AUDIT_REGISTRY_MAX_BYTES);
    if (!text)
        return std::unexpected(fill("failed to read Audit Registry {}: {}", {registry_path.string(), text.error()}));
    // The bounded read may return one byte more than the limit, so an oversized registry shows up
    // here as 1048577 bytes instead of being silently cut to 1048576.
    if (text->empty() || text->size() > AUDIT_REGISTRY_MAX_BYTES)
        return std::unexpected(std::string("Audit Registry size is outside the projection boundary"));
    auto registry = parse_registry(registry_path, *text);
    if (!registry) return std::unexpected(registry.error());

    // These are pointers into the parsed registry, used again for the report list at the end, so
    // the registry must not be moved or changed before then.
    auto valid = ai_settings::valid_audit_registry_entries(registry->audits);
    const AuditRegistryEntry* resolved = resolve_selected_audit_entry(registry->audits);
    if (!resolved) return empty_selection();
    // Checked even when the request names another report: a registry whose recorded selection
    // disagrees with its entries is refused as a whole.
    if (registry->selected_audit_id != resolved->audit_id)
        return std::unexpected(fill("Audit Registry selected identity mismatch: recorded={} resolved={}", {registry->selected_audit_id, resolved->audit_id}));

    const AuditRegistryEntry* shown = resolved;
    // A blank id counts as no request. Trimming serves this test only; the lookup compares the id
    // exactly as sent, surrounding spaces included.
    if (request && request->audit_id && !trim_space(*request->audit_id).empty()) {
        auto it = std::find_if(valid.begin(), valid.end(),
                               [&](const AuditRegistryEntry* e) { return e->audit_id == *request->audit_id; });
        if (it == valid.end()) return std::unexpected(std::string("requested Audit Report is not a valid registered audit"));
        shown = *it;
    }

    if (!shown->object_path) return std::unexpected(std::string("selected Audit Report has no registered object path"));
    auto object_path = resolve_audit_report_resource(gui_root, *shown->object_path);
    if (!object_path) return std::unexpected(object_path.error());
    auto object_text = read_file_bounded(*object_path, AUDIT_OBJECT_MAX_BYTES);
    if (!object_text)
        return std::unexpected(
            fill("failed to read selected Audit Report object {}: {}", {object_path->string(), object_text.error()}));
    if (object_text->empty() || object_text->size() > AUDIT_OBJECT_MAX_BYTES)
        return std::unexpected(std::string("selected Audit Report object size is outside the projection boundary"));
    auto object = json::parse_bytes(*object_text);
    if (!object)
        return std::unexpected(fill("failed to parse selected Audit Report object {}: {}", {object_path->string(),
                                           object.error().to_string()}));
    // Later steps use the parsed object, so its text of up to 4 MiB is released before the PDF is
    // loaded.
    object_text->clear();
    object_text->shrink_to_fit();
    // Ties the file's content to the entry, so a path that leads to another report's object is
    // refused.
    if (!object_identity_matches(*object, shown->audit_id))
        return std::unexpected(std::string("selected Audit Report object identity mismatch"));

    auto pdf_path = resolve_audit_report_resource(gui_root, shown->pdf_reference.path);
    if (!pdf_path) return std::unexpected(pdf_path.error());
    auto pdf = read_file_bounded(*pdf_path, AUDIT_PDF_MAX_BYTES);
    if (!pdf)
        return std::unexpected(fill("failed to read selected Audit Report PDF {}: {}", {pdf_path->string(), pdf.error()}));
    // Five is the length of the "%PDF-" signature, so an empty or cut-off file is refused here.
    if (pdf->size() < 5 || pdf->size() > AUDIT_PDF_MAX_BYTES || !pdf->starts_with("%PDF-"))
        return std::unexpected(std::string("selected Audit Report PDF is outside the projection boundary"));
    // Length and digest are compared only where the registry records them. The digest is computed
    // either way because the answer carries it.
    if (shown->pdf_reference.bytes && shown->pdf_reference.bytes->value != pdf->size())
        return std::unexpected(std::string("selected Audit Report PDF byte length mismatch"));
    std::string digest = headless::util::sha256_hex(std::string_view(*pdf));
    // The registry may hold the digest in upper case; it is lowered to meet the computed hex, so
    // "AB" and "ab" agree.
    if (shown->pdf_reference.sha256 && lower_ascii(*shown->pdf_reference.sha256) != digest)
        return std::unexpected(std::string("selected Audit Report PDF digest mismatch"));

    // Stays unset when the entry has no preview HTML, which is allowed. Once a preview is named,
    // failing to load it fails the whole projection.
    std::optional<std::string> html;
    if (shown->publication_preview_reference && shown->publication_preview_reference->source_html) {
        auto html_path = resolve_audit_report_resource(gui_root, *shown->publication_preview_reference->source_html);
        if (!html_path) return std::unexpected(html_path.error());
        auto html_text = read_file_bounded(*html_path, AUDIT_HTML_MAX_BYTES);
        if (!html_text)
            return std::unexpected(
                fill("failed to read selected Audit Report HTML {}: {}", {html_path->string(), html_text.error()}));
        if (html_text->empty() || html_text->size() > AUDIT_HTML_MAX_BYTES)
            return std::unexpected(std::string("selected Audit Report HTML size is outside the projection boundary"));
        // The HTML is answered as text while the PDF is answered as bytes, hence an encoding check
        // for this one alone.
        if (!json::utf8::valid(*html_text))
            return std::unexpected(fill("selected Audit Report HTML {} is not UTF-8: invalid utf-8 sequence", {html_path->string()}));
        html = std::move(*html_text);
    }

    std::optional<report_product_truth::FinalAuditReportResponsibilityBinding> notice;
    // Read for non-final reports as well, so a malformed notice is an error whether or not the
    // report is final.
    if (const json::Value* n = object->get("responsibility_notice")) {
        auto read = json::from_value<report_product_truth::FinalAuditReportResponsibilityBinding>(*n);
        if (!read) return std::unexpected(std::string("selected Audit Report responsibility notice is malformed"));
        notice = std::move(*read);
    }

    const json::Value* final_flag = object->get("final_customer_facing_report");
    // Only a boolean true marks a final report. If the member is absent, false or of another type,
    // the notice checks in this block are skipped.
    if (final_flag && final_flag->is_bool() && final_flag->as_bool()) {
        if (!notice) return std::unexpected(std::string("selected final Audit Report responsibility notice is missing"));
        // The id, revision and digest in the object must each equal those in the registry entry;
        // one difference is enough to refuse.
        if (shown->responsibility_notice_id != notice->responsibility_notice_id ||
            shown->responsibility_notice_revision != notice->responsibility_notice_revision ||
            shown->responsibility_notice_digest != notice->responsibility_notice_digest)
            return std::unexpected(std::string("selected final Audit Report responsibility notice registry binding mismatch"));
        // The validation sees object and HTML as one text, with an empty second part when there is
        // no preview. This must come before the HTML is moved into the answer.
        std::string report_text = object->to_compact() + "\n" + html.value_or("");
        auto checked = report_product_truth::validate_final_audit_report_responsibility(
            report_product_truth::CUSTOMER_FACING_REPORT_CLASS, report_text, notice);
        if (!checked)
            return std::unexpected(fill("selected final Audit Report responsibility validation failed: {}", {report_product_truth::name(checked.error())}));
    }

    AuditReportProjection out;
    out.state = "AVAILABLE";
    // This is the report shown, which differs from the registry's own selection when the request
    // named another one.
    out.selected_audit_id = shown->audit_id;
    // Lists every valid entry, not just the one shown, in the order the filter returned them.
    for (const AuditRegistryEntry* e : valid)
        out.reports.push_back(AuditReportSummary{e->audit_id, e->audit_type, e->selection_class, e->validity,
                                                 e->created_at, e->work_id, e->execution_id});
    AuditReportDocument doc;
    doc.audit_id = shown->audit_id;
    doc.work_id = shown->work_id;
    doc.execution_id = shown->execution_id;
    if (notice) {
        doc.responsibility_notice_id = notice->responsibility_notice_id;
        doc.responsibility_notice_revision = notice->responsibility_notice_revision;
        doc.responsibility_notice_digest = notice->responsibility_notice_digest;
    }
    doc.html_document = std::move(html);
    // The digest is given away here, after its last comparison.
    doc.pdf_sha256 = std::move(digest);
    doc.pdf_byte_length = pdf->size();
    doc.pdf_bytes.bytes.assign(pdf->begin(), pdf->end());
    out.document = std::move(doc);
    return out;
}

// Resolves names only and does not open the PDF. Unlike the projection, it treats a missing
// registry or an empty selection as an error, since there is then nothing to export.
std::expected<AuditRegistryPdfExportSource, std::string> resolve_audit_registry_pdf(const fs::path& gui_root) {
    fs::path registry_path = audit_registry_path(gui_root);
    auto text = read_file_bounded(registry_path, AUDIT_REGISTRY_MAX_BYTES);
    if (!text)
        return std::unexpected(fill("failed to read Audit Registry {}: {}", {registry_path.string(), text.error()}));
    auto registry = parse_registry(registry_path, *text);
    if (!registry) return std::unexpected(registry.error());
    const AuditRegistryEntry* entry = resolve_selected_audit_entry(registry->audits);
    if (!entry) return std::unexpected(std::string("Audit Registry has no selectable audit"));
    if (registry->selected_audit_id != entry->audit_id)
        return std::unexpected(fill("Audit Registry selected identity mismatch: recorded={} resolved={}", {registry->selected_audit_id, entry->audit_id}));
    fs::path rel(entry->pdf_reference.path);
    if (rel.is_absolute() || has_parent_component(rel))
        return std::unexpected(
            std::string("Audit Registry PDF path must be repository-relative and may not traverse parents"));
    AuditRegistryPdfExportSource source;
    source.audit_id = entry->audit_id;
    source.registry_path = registry_path;
    source.pdf_path = source_root(gui_root) / rel;
    if (entry->pdf_reference.default_filename) {
        source.file_name = *entry->pdf_reference.default_filename;
    } else {
        // Without a registered name the last path component serves: "a/b/r.pdf" gives "r.pdf". A
        // path ending in a slash has an empty last component and is refused.
        std::string name = source.pdf_path.filename().string();
        if (name.empty() || !json::utf8::valid(name))
            return std::unexpected(std::string("selected Audit Registry PDF has no valid filename"));
        source.file_name = std::move(name);
    }
    source.work_id = entry->work_id;
    source.execution_id = entry->execution_id;
    return source;
}

}  // namespace desktop_native

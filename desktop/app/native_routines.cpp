/*
 * Registers the page commands that reach the desktop's native routines: audit report, distribution
 * profile, runtime fetches, sync cursor, TLS trust and PDF export. Each handler follows the same
 * path: it reads its arguments, returns the first argument error as the rejection, calls one
 * desktop_native routine and hands back JSON text. Roots, fetch contexts and the profile search
 * are looked up anew inside each call, so no handler keeps them between calls. The registration
 * also chooses where a command runs and how many calls of it may run at once.
 */
#include "app/native_routines.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/record_args.hpp"
#include "desktop_native/audit_report.hpp"
#include "desktop_native/distribution_profile.hpp"
#include "desktop_native/locations.hpp"
#include "desktop_native/pdf_export.hpp"
#include "desktop_native/runtime_fetch.hpp"
#include "desktop_native/tls_trust.hpp"
#include "json/record.hpp"
#include "shell/dialogs.hpp"

namespace desktop::app {

namespace {

using shell::CommandArgs;
using shell::TextAnswer;

// Records are written straight to text: declared member order, and a PDF's
// bytes never pass through a value tree.
template <class T>
TextAnswer written(const std::expected<T, std::string>& result) {
    // Two failures can reach the page from here: the routine's own text, passed on as it is, and a
    // record that cannot be serialized, marked with "JSON error: " so the two can be told apart.
    if (!result) return std::unexpected(result.error());
    auto text = json::to_compact(*result);
    if (!text) return std::unexpected("JSON error: " + text.error().to_string());
    return std::move(*text);
}

}  // namespace

void add_native_routine_commands(shell::CommandRegistry& r) {
    // Static because the export handler keeps a reference to it inside the registry, which
    // outlives this call; a plain local would leave that reference dangling.
    static shell::GtkDialogs dialogs;
    add_native_routine_commands(r, dialogs);
}

// Takes the dialogs from the caller, so the export can run with another implementation of
// ExportDialogs. The object must live as long as the registry and its handlers, since it is
// captured by reference.
void add_native_routine_commands(shell::CommandRegistry& r, desktop_native::ExportDialogs& dialogs) {
    r.add_text("audit_report_projection", [](const CommandArgs& args) -> TextAnswer {
        auto request = optional_record_arg<desktop_native::AuditReportProjectionRequest>(
            "audit_report_projection", args, "request");
        if (!request) return std::unexpected(request.error());
        // The request itself may be absent: the first dereference takes it out of the expected,
        // and the routine receives it in that optional form.
        return written(desktop_native::audit_report_projection(desktop_native::gui_root(), *request));
    });
    r.add_text("read_distribution_profile", [](const CommandArgs&) -> TextAnswer {
        return written(desktop_native::read_distribution_profile(desktop_native::DistributionProfileSearch::from_process()));
    });
    // The fetches and the trust check wait on curl and openssl: off the
    // window's thread, beside the worker, two of each at a time.
    r.add_concurrent_text("runtime_endpoint_json", [](const CommandArgs& args) -> TextAnswer {
        auto request = record_arg<desktop_native::RuntimeEndpointJsonRequest>("runtime_endpoint_json", args, "request");
        if (!request) return std::unexpected(request.error());
        auto value = desktop_native::runtime_endpoint_json(desktop_native::RuntimeFetchContext::from_process(), *request);
        if (!value) return std::unexpected(value.error());
        // The routine already answers with a JSON value rather than a record, so it is written out
        // directly instead of through written().
        return value->to_compact();
    });
    r.add_concurrent_text("runtime_report_document", [](const CommandArgs& args) -> TextAnswer {
        auto request = record_arg<desktop_native::RuntimeEndpointJsonRequest>(
            "runtime_report_document", args, "request");
        if (!request) return std::unexpected(request.error());
        return written(
            desktop_native::runtime_report_document(desktop_native::RuntimeFetchContext::from_process(), *request));
    });
    // The cursor's file is read and written on the worker, one after the
    // other, never on the window thread.
    r.add_text("runtime_read_sync_cursor", [](const CommandArgs&) -> TextAnswer {
        return written(desktop_native::read_runtime_sync_cursor(desktop_native::gui_root()));
    }, on_worker);
    r.add_text("runtime_write_sync_cursor", [](const CommandArgs& args) -> TextAnswer {
        // Arguments are checked in this order and the first error wins: a call with both a bad
        // endpoint and a bad cursor is told about the endpoint only. Nothing is written unless
        // both were read.
        auto endpoint = args.text("endpoint");
        if (!endpoint) return std::unexpected(endpoint.error());
        auto cursor = args.u64("cursor");
        if (!cursor) return std::unexpected(cursor.error());
        // The routine gets the endpoint registered for this process next to the one the page
        // named, in that order; both are passed as endpoints, so take care not to swap them.
        return written(desktop_native::write_runtime_sync_cursor(
            desktop_native::gui_root(), desktop_native::RuntimeFetchContext::from_process().registered_endpoint, *endpoint,
            *cursor));
    }, on_worker);
    r.add_concurrent_text("verify_appliance_tls_trust", [](const CommandArgs& args) -> TextAnswer {
        auto endpoint = args.text("endpoint");
        if (!endpoint) return std::unexpected(endpoint.error());
        // An error here means the argument could not be read, which differs from its being left
        // out: an omitted fingerprint or connection mode passes this check and goes on to the
        // routine as absent.
        auto expected = args.optional_text("expectedServerCertFingerprintSha256");
        if (!expected) return std::unexpected(expected.error());
        auto mode = args.optional_text("connectionMode");
        if (!mode) return std::unexpected(mode.error());
        return written(desktop_native::verify_appliance_tls_trust(desktop_native::TlsTrustContext::from_process(),
                                                                  *endpoint, *expected, *mode));
    });
    // Off the window thread: the flow waits for the dialogs it shows there.
    r.add_concurrent_text("native_export_project_audit_pdf_candidate", [&dialogs](const CommandArgs&) -> TextAnswer {
        return written(desktop_native::export_audit_pdf(
            desktop_native::gui_root(), dialogs, desktop_native::utf8_env("VUZEDUDU_NATIVE_EXPORT_STARTING_DIRECTORY")));
    });
    // One limit call per name gives each command its own count of two, so two slow trust checks do
    // not use up the places of the fetches.
    for (std::string_view name : {"runtime_endpoint_json", "runtime_report_document", "verify_appliance_tls_trust"})
        r.limit({name}, 2);
    // One export, and so one save dialog, at a time.
    r.limit({"native_export_project_audit_pdf_candidate"}, 1);
}

}  // namespace desktop::app

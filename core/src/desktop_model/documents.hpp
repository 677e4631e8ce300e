// Documents the desktop reads from its own files: the audit registry of the
// report publication folder and the remote audit's pending marker.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop_native/records.hpp"
#include "json/record.hpp"

namespace desktop_model {

// The audit registry ("report-publication/audit_registry.json") is read by
// the native report viewer; one declaration serves both.
using desktop_native::AuditRegistry;
using desktop_native::AuditRegistryEntry;
using desktop_native::AuditRegistryPdfReference;
using desktop_native::AuditRegistryPublicationPreviewReference;

// "pending.json" of the remote audit: the one request whose outcome is not
// yet known. Only the four members are accepted.
struct PendingMarker {
    std::string schema_version;
    std::string handle;
    std::string request_id;
    std::string action_digest;
    friend bool operator==(const PendingMarker&, const PendingMarker&) = default;
};
JSON_RECORD(PendingMarker);

}  // namespace desktop_model

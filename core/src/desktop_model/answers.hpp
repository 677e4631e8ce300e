// Answer records of the desktop's own page commands (audit report projection
// and PDF export, runtime documents and sync cursor, distribution profile,
// appliance TLS trust) and the small requests those commands read. The
// answers are written only; every optional member is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop_native/records.hpp"
#include "json/record.hpp"
#include "json/value.hpp"

namespace desktop_model {

// The answers of the native routines, under the names the desktop's command
// table gives them; declared once with the routines.
using desktop_native::ArtifactAuthorityBoundary;
using NativeArtifactSaveResult = desktop_native::NativeAuditPdfExport;
using AuditReportListEntry = desktop_native::AuditReportSummary;
using desktop_native::AuditReportDocument;
using AuditReportProjectionResponse = desktop_native::AuditReportProjection;
using desktop_native::AuditReportProjectionRequest;
using desktop_native::DistributionProfileLookup;
using ApplianceTlsTrustObservation = desktop_native::ApplianceTlsTrustVerification;
using desktop_native::RuntimeReportDocument;
using desktop_native::RuntimeSyncCursorState;
using desktop_native::RuntimeEndpointJsonRequest;

}  // namespace desktop_model

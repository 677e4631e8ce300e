// A whole architecture projection run request that reads and projects: one
// observation of a relation between two entities, with its provenance.
#pragma once

#include <string>

namespace desktop_test {

// Must stay defined above the strings that splice it in, since they are built in order of
// definition. The request carries it three times, so a change here keeps all three equal.
inline const std::string REVISION = R"({"component":"app","head":")" + std::string(40, 'a') + R"(","tree":")" +
                             std::string(40, 'b') + R"("})";
// The subject of the relation; it differs from the object below only in type and id.
inline const std::string ENTITY_API =
    R"({"entity_type":"SERVICE","canonical_id":"api","namespace":"app","scope":"prod","platform":"LINUX"})";
inline const std::string ENTITY_DB =
    R"({"entity_type":"DATA_STORE","canonical_id":"db","namespace":"app","scope":"prod","platform":"LINUX"})";
// The observation's provenance_ref has to match the provenance_id of the one provenance entry,
// prov-1, and its null evidence_ref goes with the empty evidence list. The spliced strings are
// whole JSON objects, so they stand without quotes around them.
inline const std::string VEDE_REQUEST =
    R"({"schema_version":"vandr.vede.v1","engine_version":"vede-r0.1","generated_at":"2026-12-17T00:00:00Z","source_revision_set":[)" +
    REVISION + R"(],"scope":{"product":"notes"},"projection_profile":"SECURITY_REVIEW","observations":[{"fact_kind":"RELATION","subject":)" +
    ENTITY_API + R"(,"predicate":{"kind":"RELATION","value":"DEPENDS_ON"},"object":{"kind":"ENTITY","value":)" + ENTITY_DB +
    R"(},"source_kind":"SOURCE_CODE","source_ref":"src/api.rs","platform":"LINUX","scope":{"product":"notes"},"observed_at":"2026-12-01T00:00:00Z","provenance_ref":"prov-1","evidence_ref":null,"revision_context":)" +
    REVISION +
    R"(,"classification":"PUBLIC_SAFE"}],"provenance":[{"provenance_id":"prov-1","source_type":"SOURCE_CODE","source_id":"repo","source_revision":)" +
    REVISION +
    R"(,"source_location":"src/api.rs","collection_method":"static","collected_at":"2026-12-01T00:00:00Z","platform":"LINUX","normalization_version":"n1","classification":"PUBLIC_SAFE"}],"evidence_references":[],"authority_references":[]})";

}  // namespace desktop_test

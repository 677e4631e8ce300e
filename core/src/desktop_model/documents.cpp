/*
 * Defines the pending marker's JSON record, which refuses any unknown member.
 */
#include "desktop_model/documents.hpp"

namespace desktop_model {

JSON_RECORD_DEF(PendingMarker, json::Unknown::Refuse,
    JSON_F(schema_version),
    JSON_F(handle),
    JSON_F(request_id),
    JSON_F(action_digest));

}  // namespace desktop_model

/*
 * Turns ledger events into compact JSON lines and back, and computes the digest that chains them.
 * The digest covers previous_event_digest, so a change to one event alters its digest and breaks
 * the link held by the next. It has to be stored in the envelope before the line is encoded,
 * because encoding writes the field as it stands.
 */
#include "headless/storage/event.hpp"

#include <utility>

#include "headless/util/util.hpp"

namespace headless::storage {

// An absent product_revision is left out of the text altogether. This bears on the digest, as the
// producer is part of the digested text.
JSON_RECORD_DEF(EventProducer, json::Unknown::Skip, JSON_F(component), JSON_F(instance_id),
                JSON_F(product_revision, json::defaulted | json::skip_if_none));

JSON_RECORD_DEF(EventEnvelope, json::Unknown::Skip, JSON_F(schema_version), JSON_F(event_id), JSON_F(event_type),
                JSON_F(intent_id), JSON_F(work_id), JSON_F(execution_id), JSON_F(correlation_id),
                JSON_F(sequence), JSON_F(occurred_at), JSON_F(recorded_at), JSON_F(producer), JSON_F(payload),
                JSON_F(previous_event_digest), JSON_F(event_digest));

// Must match the EventEnvelope list except for event_digest. Adding, renaming or dropping a member
// here changes the digested text, and with it the digests computed for events already in the
// ledger.
JSON_RECORD_DEF(UnsignedEventEnvelope, json::Unknown::Skip, JSON_F(schema_version), JSON_F(event_id),
                JSON_F(event_type), JSON_F(intent_id), JSON_F(work_id), JSON_F(execution_id), JSON_F(correlation_id),
                JSON_F(sequence), JSON_F(occurred_at), JSON_F(recorded_at), JSON_F(producer), JSON_F(payload),
                JSON_F(previous_event_digest));

namespace embedded {
// The concatenated source of the service, storage and final-report modules.
std::string_view control_plane_revision_text();
}  // namespace embedded

std::string product_revision() { return util::sha256_hex(embedded::control_plane_revision_text()); }

// Ignores the event_digest that `e` holds, so it serves both to fill that field and to check it.
std::expected<std::string, domain::ControlPlaneError> calculate_event_digest(const EventEnvelope& e) {
    // A borrowed view would avoid the payload copy, but the record engine
    // writes from owned members; the copy stays small next to the fsync.
    UnsignedEventEnvelope u{e.schema_version, e.event_id,    e.event_type,  e.intent_id,
                            e.work_id,        e.execution_id, e.correlation_id, e.sequence,
                            e.occurred_at,    e.recorded_at, e.producer,    e.payload,
                            e.previous_event_digest};
    auto text = json::to_compact(u);
    if (!text) return std::unexpected(domain::ControlPlaneError::from_json(text.error()));
    return util::sha256_hex(*text);
}

json::Result<EventEnvelope> read_event_line(std::string_view line) { return json::from_text<EventEnvelope>(line, json::Nesting::ReadValues); }

std::expected<std::string, domain::ControlPlaneError> encode_event_line(const EventEnvelope& e) {
    auto text = json::to_compact(e);
    if (!text) return std::unexpected(domain::ControlPlaneError::from_json(text.error()));
    return std::move(*text);
}

}  // namespace headless::storage

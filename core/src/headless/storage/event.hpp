// One event of the canonical ledger (one compact JSON line of events.jsonl)
// and the digest that chains it to its predecessor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "headless/domain/error.hpp"
#include "json/record.hpp"

namespace headless::storage {

inline constexpr std::string_view EVENT_SCHEMA_VERSION = "vandr.event.v1";
inline constexpr std::string_view EVENT_PRODUCER_COMPONENT = "vandr-control-plane";

struct EventProducer {
    std::string component;
    std::string instance_id;
    std::optional<std::string> product_revision;
    friend bool operator==(const EventProducer&, const EventProducer&) = default;
};
JSON_RECORD(EventProducer);

struct EventEnvelope {
    std::string schema_version;
    std::string event_id;
    std::string event_type;
    std::optional<std::string> intent_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> correlation_id;
    std::uint64_t sequence = 0;
    std::string occurred_at;
    std::string recorded_at;
    EventProducer producer;
    json::Value payload;
    std::string previous_event_digest;
    std::string event_digest;
    friend bool operator==(const EventEnvelope&, const EventEnvelope&) = default;
};
JSON_RECORD(EventEnvelope);

// The envelope without its own digest: the text the digest is taken over.
struct UnsignedEventEnvelope {
    std::string schema_version;
    std::string event_id;
    std::string event_type;
    std::optional<std::string> intent_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> correlation_id;
    std::uint64_t sequence = 0;
    std::string occurred_at;
    std::string recorded_at;
    EventProducer producer;
    json::Value payload;
    std::string previous_event_digest;
};
JSON_RECORD(UnsignedEventEnvelope);

struct EventContext {
    std::optional<std::string> intent_id;
    std::optional<std::string> work_id;
    std::optional<std::string> execution_id;
    std::optional<std::string> correlation_id;
};

// SHA-256 hex of the compact text of the unsigned envelope.
std::expected<std::string, domain::ControlPlaneError> calculate_event_digest(const EventEnvelope& event);

// Reads one ledger line (blanks may surround the record).
json::Result<EventEnvelope> read_event_line(std::string_view line);

// Compact text of the whole envelope, without the line feed.
std::expected<std::string, domain::ControlPlaneError> encode_event_line(const EventEnvelope& event);

// Digest of the revision text compiled into this program.
std::string product_revision();

}  // namespace headless::storage

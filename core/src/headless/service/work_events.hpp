// Appending the events of one piece of work: each carries the work's
// identities as its context and its records as payload members.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "headless/domain/error.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"

namespace headless::service {

// A record's value tree, with a writer failure as the control plane's.
template <class T>
std::expected<json::Value, domain::ControlPlaneError> record_value(const T& record) {
    auto v = json::to_value(record);
    if (!v) return std::unexpected(domain::ControlPlaneError::from_json(v.error()));
    return std::move(*v);
}

// One payload member: its key and the record written under it.
template <class R>
std::pair<std::string_view, const R&> member(std::string_view key, const R& record) {
    return {key, record};
}

// A payload object of records under their keys.
template <class... Members>
std::expected<json::Object, domain::ControlPlaneError> payload_of(const Members&... members) {
    json::Object o;
    std::optional<domain::ControlPlaneError> err;
    auto put = [&](std::string_view key, const auto& record) {
        if (err) return;
        auto v = record_value(record);
        if (!v) err = v.error();
        else o.insert_or_assign(std::string(key), std::move(*v));
    };
    (put(members.first, members.second), ...);
    if (err) return std::unexpected(*err);
    return o;
}

class WorkEvents {
public:
    WorkEvents(storage::CanonicalStore& store, std::string correlation_id)
        : store_(store), correlation_id_(std::move(correlation_id)) {}

    // Appends one event whose context names the identities known so far.
    std::expected<void, domain::ControlPlaneError> append(std::string type, json::Object payload);

    // The same, with the payload made of records under their keys.
    template <class... Members>
    std::expected<void, domain::ControlPlaneError> append_records(std::string type, const Members&... members) {
        auto p = payload_of(members...);
        if (!p) return std::unexpected(p.error());
        return append(std::move(type), std::move(*p));
    }

    // The state the store holds now, with every event appended so far.
    const storage::CanonicalSnapshot& snapshot() const { return store_.snapshot(); }

    std::string intent_id, work_id, execution_id;
    // Sequence of the last event appended here.
    std::uint64_t last_sequence = 0;

private:
    storage::CanonicalStore& store_;
    std::string correlation_id_;
};

}  // namespace headless::service

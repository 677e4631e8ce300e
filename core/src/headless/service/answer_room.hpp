// How much one answer carries. The service writes each answer on one line of
// at most MAX_CONTROL_PLANE_MESSAGE_BYTES; a read whose lists grow with what
// the store holds keeps, in the list's own order, as many whole entries as
// fit beside the rest of its answer, and says how many the store holds, so
// that every read of a healthy store answers however long it has been used.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace headless::service {

// The bytes of a value's compact text, counted as it is written.
std::size_t written_size(const json::Value& value);

// The most bytes an answer's payload may be written in: one answer line less
// the envelope around it (under the longest request id) and its line feed.
std::size_t payload_room();

// Cuts `list`, a list held somewhere in `answer`, to its longest start with
// which `answer` is written in at most `room` bytes; how many entries it keeps.
std::size_t keep_first_that_fit(json::Object& answer, json::Array& list, std::size_t room = payload_room());

// The same for the list under `key` (none kept when the member is no list).
std::size_t keep_first_that_fit(json::Object& answer, std::string_view key, std::size_t room = payload_room());

struct WorksKept {
    // How many of the works named, from the first, the answer keeps.
    std::size_t kept = 0;
    // The bytes the answer would take with every work named.
    std::size_t whole_bytes = 0;
};

// Keeps of `newest_first` the longest start whose entries in the lists
// `keys` of `answer` fit, beside the rest of it, in `room` bytes, and drops
// the entries of the works after it. An entry belongs to the work its text
// member `work_id` names; one that names none of them is kept.
WorksKept keep_works_that_fit(json::Object& answer, std::span<const std::string_view> keys,
                              std::span<const std::string> newest_first, std::size_t room = payload_room());

}  // namespace headless::service

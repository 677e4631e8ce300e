/*
 * Measures JSON answers in bytes and cuts their lists so that they fit a given room. Sizes come
 * from running the real writer into a sink that only counts, so escaping is included without
 * building the text. Both ways of cutting first empty the lists, measure what remains as a fixed
 * cost, then add entries until the room is used up. One cuts a single list by position, the other
 * cuts several lists together by work.
 */
#include "headless/service/answer_room.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "headless/ipc/protocol.hpp"
#include "headless/service/answers.hpp"
#include "json/writer.hpp"

namespace headless::service {

namespace {

class CountingSink final : public json::TextSink {
public:
    void take(std::string_view piece) override { bytes += piece.size(); }
    std::size_t bytes = 0;
};

// Measured in place: the members move with their storage, so a list held
// inside stays where a caller's reference to it points.
std::size_t object_size(json::Object& o) {
    // The object is moved into a value because the writer takes values, and moved back after
    // measuring; the caller must not touch it in between.
    json::Value v(std::move(o));
    const std::size_t n = written_size(v);
    o = std::move(v.as_object());
    return n;
}

// Returns a pointer into `entry`, valid only while the entry lives, or null when `work_id` is
// missing or not text.
const std::string* work_of(const json::Value& entry) {
    const json::Value* id = entry.get("work_id");
    return id != nullptr && id->is_string() ? &id->as_string() : nullptr;
}

}  // namespace

std::size_t written_size(const json::Value& value) {
    CountingSink sink;
    {
        // The inner scope ends the writer before the count is read, so output it might still hold
        // back is counted.
        json::TextWriter w(sink, false, {});
        w.value(value);
    }
    return sink.bytes;
}

std::size_t payload_room() {
    // Computed once, on first use; an envelope of 300 bytes would make `around` 297.
    static const std::size_t room = [] {
        const auto envelope = ipc::write_control_plane_response(success(std::string(kMaxIdentityBytes, 'x'), json::Value()));
        // The payload stands where "null" does; the line feed ends the line.
        const std::size_t around = (envelope ? envelope->size() : ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES) - 4 + 1;
        // The minimum keeps the unsigned subtraction from wrapping below zero.
        return ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES - std::min(around, ipc::MAX_CONTROL_PLANE_MESSAGE_BYTES);
    }();
    return room;
}

std::size_t keep_first_that_fit(json::Object& answer, json::Array& list, std::size_t room) {
    // The entries are taken out first so that `answer` is measured with an empty list, brackets
    // included.
    json::Array entries = std::move(list);
    list.clear();
    std::size_t used = object_size(answer);
    std::size_t kept = 0;
    // Each entry but the first takes a comma too; counting one for every
    // entry leaves a byte to spare.
    while (kept < entries.size()) {
        const std::size_t bytes = written_size(entries[kept]) + 1;
        // With room 100, a fixed size of 40 and entries of 20, 30 and 15 bytes, the total runs 61,
        // 92, 108, so two are kept. If the fixed part alone exceeds the room, none are.
        if (used + bytes > room) break;
        used += bytes;
        ++kept;
    }
    entries.resize(kept);
    list = std::move(entries);
    return kept;
}

std::size_t keep_first_that_fit(json::Object& answer, std::string_view key, std::size_t room) {
    json::Value* member = answer.find(key);
    if (member == nullptr || !member->is_array()) return 0;
    return keep_first_that_fit(answer, member->as_array(), room);
}

WorksKept keep_works_that_fit(json::Object& answer, std::span<const std::string_view> keys,
                              std::span<const std::string> newest_first, std::size_t room) {
    std::vector<std::pair<std::string_view, json::Array>> lists;
    for (std::string_view key : keys) {
        json::Value* member = answer.find(key);
        if (member == nullptr || !member->is_array()) continue;
        lists.emplace_back(key, std::move(member->as_array()));
        member->as_array().clear();
    }
    std::size_t fixed = object_size(answer);
    std::unordered_map<std::string_view, std::size_t> weight;
    // The map keys are views of the strings in `newest_first`, which must stay unchanged during
    // the call.
    for (const auto& id : newest_first) weight.emplace(id, 0);
    for (const auto& [key, list] : lists)
        for (const auto& entry : list) {
            const std::size_t bytes = written_size(entry) + 1;
            // Entries that name no listed work are never dropped, so their bytes join the fixed
            // cost.
            const std::string* id = work_of(entry);
            auto it = id != nullptr ? weight.find(*id) : weight.end();
            (it != weight.end() ? it->second : fixed) += bytes;
        }

    WorksKept out;
    std::size_t used = fixed;
    bool full = false;
    out.whole_bytes = fixed;
    for (const auto& id : newest_first) {
        const std::size_t w = weight.at(id);
        out.whole_bytes += w;
        // Once one work does not fit, smaller later ones are refused too, which keeps the result
        // an unbroken start. With room 100, fixed 50 and weights 30, 40 and 10, one work is kept
        // and `whole_bytes` is 130.
        if (full || used + w > room) {
            full = true;
            continue;
        }
        used += w;
        ++out.kept;
    }
    std::unordered_map<std::string_view, bool> keep;
    for (std::size_t i = 0; i < newest_first.size(); ++i) keep.emplace(newest_first[i], i < out.kept);
    for (auto& [key, list] : lists) {
        std::erase_if(list, [&](const json::Value& entry) {
            const std::string* id = work_of(entry);
            auto it = id != nullptr ? keep.find(*id) : keep.end();
            return it != keep.end() && !it->second;
        });
        // The member is looked up again by key; it was found before and nothing has removed it, so
        // the result is not null.
        answer.find(key)->as_array() = std::move(list);
    }
    return out;
}

}  // namespace headless::service

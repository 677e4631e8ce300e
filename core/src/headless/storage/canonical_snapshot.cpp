#include "headless/storage/canonical_snapshot.hpp"

namespace headless::storage {

namespace {

// A collection that is written only while it holds an entry; absent reads as
// empty, null is refused like any other non-object.
template <class T>
struct NonEmptyMapOps {
    using M = RecordMap<T>;
    using Base = json::Ops<M>;
    static bool is_none(const void* src) { return static_cast<const M*>(src)->empty(); }
    static constexpr json::KindOps ops{Base::from_value, Base::from_text, Base::write_text, Base::to_value, is_none};
};

template <class M>
json::FieldDesc trailing_map(std::string_view key, std::size_t offset) {
    return json::FieldDesc{key, static_cast<std::uint32_t>(offset), json::defaulted | json::skip_if_none,
                           &NonEmptyMapOps<typename M::mapped_type>::ops};
}

#define SNAPSHOT_TRAILING(m) trailing_map<decltype(Self::m)>(#m, JSON_OFFSETOF_(Self, m))

}  // namespace

JSON_RECORD_DEF(CanonicalSnapshot, json::Unknown::Skip, JSON_F(schema_version), JSON_F(storage_version),
                JSON_F(projection_cursor), JSON_F(last_event_digest), JSON_F(intents), JSON_F(works),
                JSON_F(admissions), JSON_F(approvals), JSON_F(executions), JSON_F(receipts), JSON_F(closures),
                JSON_F(evidence, json::defaulted), JSON_F(product_assets), JSON_F(distillations, json::defaulted),
                JSON_F(user_packs, json::defaulted), JSON_F(user_pack_index, json::defaulted),
                JSON_F(reuse_decisions, json::defaulted), JSON_F(reuse_lineages, json::defaulted),
                JSON_F(runtime_pins, json::defaulted), SNAPSHOT_TRAILING(local_sessions),
                SNAPSHOT_TRAILING(local_plans), SNAPSHOT_TRAILING(local_invocations),
                SNAPSHOT_TRAILING(local_phases), SNAPSHOT_TRAILING(staged_inputs),
                SNAPSHOT_TRAILING(builder_approval_challenges), SNAPSHOT_TRAILING(builder_registration_challenges),
                SNAPSHOT_TRAILING(builder_credentials));

}  // namespace headless::storage

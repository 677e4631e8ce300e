// What reads are answered from: each snapshot published is the store's as it
// was then, and stays so while a reader holds it, however earlier copies are
// reused for later publishes and whatever another writer did meanwhile.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain_fixtures.hpp"
#include "headless/storage/committed_snapshots.hpp"
#include "headless/storage/store.hpp"
#include "json/record.hpp"
#include "store_test_support.hpp"

namespace {

using headless::storage::CanonicalSnapshot;
using headless::storage::CanonicalStore;
using headless::storage::CommittedSnapshots;

// Two snapshots count as equal when their compact JSON is the same, which compares the whole
// content at once and leaves a plain string to keep for later.
std::string compact_of(const CanonicalSnapshot& s) { return json::to_compact(s).value(); }

// One event that adds a record: a session recorded under a new id.
bool record_one_session(CanonicalStore& store, int& next) {
    // Takes the fixture's first session as a template, so everything except the id is the same
    // each time. The counter moves on before the store is asked, and it is shared by both writers,
    // so no id comes twice.
    auto session = fixtures::snapshot().local_sessions.begin()->second;
    session.session_id = "session-" + std::to_string(next++);
    return store.record_held_session(session).has_value();
}

// The number paired with a step is how many sessions to add for the two Append kinds and an index
// into `held` for Drop; Publish and Hold ignore it.
enum class Step { Append, AppendElsewhere, Publish, Hold, Drop };

// The text is taken at the moment of holding, so it does not follow later changes to the view.
// Drop empties the view but leaves the entry, which keeps the indices of later drops valid.
struct Held {
    std::shared_ptr<const CanonicalSnapshot> view;
    std::string text;
};

TEST(CommittedSnapshots, EachPublishedSnapshotIsTheStoresAndStaysAsPublished) {
    store_test::TempDir tmp;
    auto opened = CanonicalStore::open(tmp.path(), "test");
    ASSERT_TRUE(opened) << opened.error().to_string();
    CanonicalStore& store = *opened;
    auto lease = store.acquire_writer_lease_and_refresh();
    ASSERT_TRUE(lease);
    // Switched on before the first append, so that each publish can be handed the events applied
    // since the one before.
    store.keep_applied_events();
    CommittedSnapshots committed;
    int next = 0;
    std::vector<Held> held;

    // Held views let go of before a publish (their copies can come back),
    // after it, or never; another writer's events make the store read its
    // snapshot whole again.
    const std::pair<Step, int> steps[] = {
        {Step::Publish, 0},         {Step::Hold, 0},    {Step::Append, 2},          {Step::Publish, 0},
        {Step::Hold, 0},            {Step::Drop, 0},    {Step::Append, 1},          {Step::Publish, 0},
        {Step::Append, 1},          {Step::Publish, 0}, {Step::Hold, 0},            {Step::Append, 3},
        {Step::Drop, 1},            {Step::Publish, 0}, {Step::Append, 1},          {Step::Publish, 0},
        {Step::Publish, 0},         {Step::Append, 2},  {Step::Drop, 2},            {Step::Publish, 0},
        {Step::AppendElsewhere, 2}, {Step::Publish, 0}, {Step::Hold, 0},            {Step::Append, 1},
        {Step::Publish, 0},         {Step::Append, 1},  {Step::Publish, 0},         {Step::Drop, 3},
        {Step::Append, 2},          {Step::Publish, 0}, {Step::AppendElsewhere, 1}, {Step::Append, 1},
        {Step::Publish, 0},         {Step::Append, 1},  {Step::Publish, 0},
    };
    // Traced from the start: held[0] is taken before any session exists and held[1] after two were
    // added, so a copy reused too early would show the wrong sessions in one of them.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto [step, n] = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step) {
            case Step::Append:
                for (int k = 0; k < n; ++k) ASSERT_TRUE(record_one_session(store, next));
                break;
            case Step::AppendElsewhere: {
                // The other store needs the writer lease, so this one gives up both its own hold
                // and the lease object first.
                store.release_writer_lease();
                lease->release();
                {
                    // The inner scope closes the second store before the lease is taken back; that
                    // call also refreshes this store with the sessions the other one wrote.
                    auto other = CanonicalStore::open(tmp.path(), "other");
                    ASSERT_TRUE(other);
                    auto other_lease = other->acquire_writer_lease_and_refresh();
                    ASSERT_TRUE(other_lease);
                    for (int k = 0; k < n; ++k) ASSERT_TRUE(record_one_session(*other, next));
                    other->release_writer_lease();
                }
                lease = store.acquire_writer_lease_and_refresh();
                ASSERT_TRUE(lease);
                break;
            }
            case Step::Publish:
                // The events are taken and not just read, so the next publish receives only newer
                // ones.
                committed.publish(store.snapshot(), store.take_applied_events());
                ASSERT_NE(committed.current(), nullptr);
                EXPECT_EQ(compact_of(*committed.current()), compact_of(store.snapshot()));
                break;
            case Step::Hold:
                held.push_back({committed.current(), compact_of(*committed.current())});
                break;
            case Step::Drop:
                held.at(static_cast<std::size_t>(n)).view.reset();
                break;
        }
        // Runs after every step, not just after a publish, so a change to a held view is reported
        // at the step that caused it.
        for (const auto& h : held) {
            if (!h.view) continue;
            EXPECT_EQ(compact_of(*h.view), h.text);
        }
    }
    // Each session added is one event whichever writer recorded it, so the cursor ends at the
    // counter: the steps above add 19.
    EXPECT_EQ(committed.current()->projection_cursor, static_cast<std::uint64_t>(next));
}

}  // namespace

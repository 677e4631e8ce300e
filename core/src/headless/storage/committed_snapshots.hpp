// The snapshot reads are answered from while the next commit is written: an
// immutable copy of the store's snapshot, published by the store's writer
// once a change is whole, so that a read never waits for a commit and never
// sees one half made.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "headless/storage/canonical_snapshot.hpp"
#include "headless/storage/event.hpp"

namespace headless::storage {

class CommittedSnapshots {
public:
    CommittedSnapshots();
    ~CommittedSnapshots();
    CommittedSnapshots(const CommittedSnapshots&) = delete;
    CommittedSnapshots& operator=(const CommittedSnapshots&) = delete;

    // The last snapshot published; null before the first. Safe from any
    // thread: it takes only the lock that guards the pointer itself.
    std::shared_ptr<const CanonicalSnapshot> current() const;

    // Publishes `live`, the store's snapshot, which the events in `applied`
    // (in order) made of the one published last; `applied` is none when the
    // store read its snapshot whole again. Only the store's one writer calls
    // this, while nothing changes `live`. A copy that no reader holds any more
    // is brought up to date with the events since it was published (what they
    // cost); the whole snapshot is copied only when no such copy is free.
    void publish(const CanonicalSnapshot& live, std::optional<std::vector<EventEnvelope>> applied);

private:
    struct Returned;
    // Copies whose last reader let go, handed back by their deleters.
    std::shared_ptr<Returned> returned_;
    mutable std::mutex current_mutex_;
    std::shared_ptr<const CanonicalSnapshot> current_;
    // The writer's own from here on. Every event after `log_from_`, in order;
    // a copy published at or after it can be brought up to date.
    std::vector<EventEnvelope> log_;
    std::uint64_t log_from_ = 0;
    // Bumped when the store reads its snapshot whole: copies made before
    // that are never brought up to date.
    std::uint64_t lineage_ = 0;
};

}  // namespace headless::storage

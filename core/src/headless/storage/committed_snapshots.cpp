#include "headless/storage/committed_snapshots.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "headless/storage/apply.hpp"

namespace headless::storage {

struct CommittedSnapshots::Returned {
    struct Copy {
        std::uint64_t lineage = 0;
        std::unique_ptr<CanonicalSnapshot> snapshot;
    };
    std::mutex mutex;
    // Set once the publisher is gone: a copy let go after that is freed.
    bool closed = false;
    std::vector<Copy> copies;
};

CommittedSnapshots::CommittedSnapshots() : returned_(std::make_shared<Returned>()) {}

CommittedSnapshots::~CommittedSnapshots() {
    std::vector<Returned::Copy> copies;
    {
        std::lock_guard lock(returned_->mutex);
        returned_->closed = true;
        copies.swap(returned_->copies);
    }
}

std::shared_ptr<const CanonicalSnapshot> CommittedSnapshots::current() const {
    std::lock_guard lock(current_mutex_);
    return current_;
}

void CommittedSnapshots::publish(const CanonicalSnapshot& live, std::optional<std::vector<EventEnvelope>> applied) {
    const std::uint64_t published_at = current_ ? current_->projection_cursor : 0;
    // The events must lead from the copy published last to `live`, one by
    // one; anything else is taken as a snapshot read whole.
    bool follows = current_ && applied.has_value();
    if (follows) {
        std::uint64_t next = published_at + 1;
        for (const auto& e : *applied) follows = follows && e.sequence == next++;
        follows = follows && next - 1 == live.projection_cursor;
    }
    if (follows && applied->empty()) {
        if (current_->last_event_digest == live.last_event_digest) return;
        follows = false;
    }
    if (follows) {
        log_.insert(log_.end(), std::make_move_iterator(applied->begin()), std::make_move_iterator(applied->end()));
    } else {
        ++lineage_;
        log_.clear();
        log_from_ = live.projection_cursor;
    }

    std::vector<Returned::Copy> copies;
    {
        std::lock_guard lock(returned_->mutex);
        copies.swap(returned_->copies);
    }
    // The newest copy of this lineage the log reaches; the others are freed.
    std::unique_ptr<CanonicalSnapshot> copy;
    for (auto& c : copies) {
        const std::uint64_t at = c.snapshot->projection_cursor;
        if (c.lineage != lineage_ || at < log_from_ || at > live.projection_cursor) continue;
        if (!copy || at > copy->projection_cursor) copy = std::move(c.snapshot);
    }
    if (copy) {
        for (const auto& e : log_) {
            if (e.sequence <= copy->projection_cursor) continue;
            if (!apply_event(*copy, e)) {
                copy.reset();
                break;
            }
        }
        if (copy && (copy->projection_cursor != live.projection_cursor ||
                     copy->last_event_digest != live.last_event_digest))
            copy.reset();
    }
    if (!copy) copy = std::make_unique<CanonicalSnapshot>(live);

    // When its last reader lets go, a copy is handed back rather than freed:
    // the writer reuses it, and no read pays for freeing it.
    std::shared_ptr<const CanonicalSnapshot> published(
        copy.release(), [returned = returned_, lineage = lineage_](const CanonicalSnapshot* p) {
            // Made by publish() as a changeable snapshot: it is the writer's again.
            std::unique_ptr<CanonicalSnapshot> owned(const_cast<CanonicalSnapshot*>(p));
            std::lock_guard lock(returned->mutex);
            if (!returned->closed) returned->copies.push_back({lineage, std::move(owned)});
        });
    std::shared_ptr<const CanonicalSnapshot> previous;
    {
        std::lock_guard lock(current_mutex_);
        previous = std::exchange(current_, std::move(published));
    }
    // The copy just replaced comes back next; the log need reach no further.
    if (follows && previous) {
        log_from_ = previous->projection_cursor;
        std::erase_if(log_, [&](const EventEnvelope& e) { return e.sequence <= log_from_; });
    }
}

}  // namespace headless::storage

// Connections in the order of a moment each one stands at: the time of its
// last activity, or the start of its transfer. Every connection of a loop
// waits out the same limit, so the one in front is always the first to run
// out, and moving one to the back on each activity keeps the order without
// a search: linked through the connections themselves, nothing allocated.
#pragma once

namespace relay {

// Milliseconds on a clock that only goes forward.
using Millis = long long;

template <typename Owner>
class Timeline {
public:
    struct Place {
        explicit Place(Owner* owner) : owner(owner) {}
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        Owner* owner;
        Place* previous = nullptr;
        Place* next = nullptr;
        Millis at = 0;
        bool linked = false;
    };

    // Puts `place` at the back, at `at` (no earlier than any other).
    void push_back(Place& place, Millis at) {
        remove(place);
        place.at = at;
        place.previous = last_;
        place.next = nullptr;
        (last_ ? last_->next : first_) = &place;
        last_ = &place;
        place.linked = true;
    }

    void remove(Place& place) {
        if (!place.linked) return;
        (place.previous ? place.previous->next : first_) = place.next;
        (place.next ? place.next->previous : last_) = place.previous;
        place.previous = place.next = nullptr;
        place.linked = false;
    }

    // The place that has stood longest, or none.
    Place* front() const { return first_; }

private:
    Place* first_ = nullptr;
    Place* last_ = nullptr;
};

}  // namespace relay

// Things that happen at set times of the virtual clock (seconds from when they are scheduled):
// the caller typing or hanging up, the sysop pressing a key. The idle wait never sleeps past
// the next one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"

namespace doortest {

class Timeline : public pc::EventSource {
public:
    // After each boot: a new machine knows no sources, and nothing of the last run is due.
    void Start() {
        events_.clear();
        pc::AddEventSource(this);
    }
    ~Timeline() override { pc::RemoveEventSource(this); }

    void At(double seconds, std::function<void()> action) {
        events_.push_back({pc::ClockNowNs() + int64_t(seconds * 1e9), std::move(action)});
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event& a, const Event& b) { return a.at < b.at; });
    }
    void Poll() override {
        while (!events_.empty() && events_.front().at <= pc::ClockNowNs()) {
            auto action = std::move(events_.front().action);
            events_.pop_front();
            action();
        }
    }
    int64_t NextEventNs() override { return events_.empty() ? -1 : events_.front().at; }
    int64_t NextPollNs() override { return NextEventNs(); }

private:
    struct Event {
        int64_t at;
        std::function<void()> action;
    };
    std::deque<Event> events_;
};

}  // namespace doortest

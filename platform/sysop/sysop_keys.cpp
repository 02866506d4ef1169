#include "platform/sysop/sysop_keys.h"

#include <deque>

#include "platform/host/terminal.h"
#include "platform/machine/cpu.h"
#include "platform/machine/keyboard.h"

namespace sysop {

// The host side this unit drives.
using host::KeyBreak;

namespace {

struct KeyQueue : pc::EventSource {
    std::deque<uint16_t> keys;

    void Feed() {
        while (!keys.empty() && pc::KeyBufferHasRoom()) {
            pc::PushKey(keys.front());
            keys.pop_front();
        }
        if (keys.empty()) pc::RemoveEventSource(this);
    }
    void Poll() override { Feed(); }
    // A reader waiting for the buffer to fill must not sleep while keys wait here.
    int64_t NextEventNs() override { return !keys.empty() && pc::KeyBufferHasRoom() ? 0 : -1; }
};

KeyQueue queue;

}  // namespace

void QueueSysopKeys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) {
        if (k == KeyBreak) {
            queue.keys.clear();
            pc::RaiseCtrlBreak();
            continue;
        }
        if (queue.keys.size() < SysopKeyQueueLimit) queue.keys.push_back(k);
    }
    queue.Feed();
    // The machine drops its event sources when it is rebuilt: add it again while keys wait.
    if (!queue.keys.empty()) pc::AddEventSource(&queue);
}

size_t QueuedSysopKeys() { return queue.keys.size(); }

void ClearSysopKeys() {
    queue.keys.clear();
    pc::RemoveEventSource(&queue);
}

}  // namespace sysop

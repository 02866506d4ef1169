#include "platform/host/polled_line.h"

#include <algorithm>

namespace host {

volatile std::sig_atomic_t hangUpCount = 0;

namespace {
// Never destroyed: a line kept in a static (the board's COM slots) is destroyed after any
// function-local static made later, and its destructor still takes itself out of the list.
std::vector<PolledLine*>& Registry() {
    static auto* lines = new std::vector<PolledLine*>;
    return *lines;
}
}  // namespace

PolledLine::PolledLine() : openedAtHangUp_(hangUpCount) { Registry().push_back(this); }

PolledLine::~PolledLine() {
    auto& r = Registry();
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
}

bool PolledLine::HungUpBySignal() const { return hangUpCount != openedAtHangUp_; }

const std::vector<PolledLine*>& OpenLines() { return Registry(); }

}  // namespace host

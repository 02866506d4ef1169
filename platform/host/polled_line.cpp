#include "platform/host/polled_line.h"

#include <algorithm>

namespace host {

volatile std::sig_atomic_t hangUpCount = 0;

namespace {
std::vector<PolledLine*>& Registry() {
    static std::vector<PolledLine*> lines;
    return lines;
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

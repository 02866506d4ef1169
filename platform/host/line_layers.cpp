#include "platform/host/line_layers.h"

namespace host {

void TelnetLayer::Receive(const uint8_t* in, size_t n, std::string& up,
                          std::vector<std::string>& answers) {
    events_.clear();
    parser_.Feed(in, n, up, events_);
    for (const TelnetEvent& e : events_) {
        std::string answer = session_.Answer(e);
        if (!answer.empty()) answers.push_back(std::move(answer));
    }
}

void TelnetLayer::Send(const uint8_t* in, size_t n, std::string& down) {
    for (size_t i = 0; i < n; ++i) TelnetSession::Escape(down, in[i]);
}

void CharsetLayer::Receive(const uint8_t* in, size_t n, std::string& up,
                           std::vector<std::string>& answers) {
    (void)answers;
    if (!utf8_) {
        up.append(reinterpret_cast<const char*>(in), n);
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint8_t out[2];
        size_t k = decoder_.Feed(in[i], out);
        up.append(reinterpret_cast<const char*>(out), k);
    }
}

void CharsetLayer::Send(const uint8_t* in, size_t n, std::string& down) {
    if (!utf8_) {
        down.append(reinterpret_cast<const char*>(in), n);
        return;
    }
    for (size_t i = 0; i < n; ++i) AppendUtf8(down, in[i], Controls::Pass);
}

bool LineChain::Transparent() const {
    for (const LineLayer* layer : layers_)
        if (!layer->Transparent()) return false;
    return true;
}

std::string_view LineChain::Receive(const uint8_t* raw, size_t n,
                                    std::vector<std::string>& answers) {
    std::string_view data(reinterpret_cast<const char*>(raw), n);
    bool second = false;  // which scratch string the next layer writes; the other is its input
    for (size_t i = 0; i < layers_.size(); ++i) {
        if (layers_[i]->Transparent()) continue;
        std::string& up = up_[second];
        second = !second;
        up.clear();
        owed_.clear();
        layers_[i]->Receive(reinterpret_cast<const uint8_t*>(data.data()), data.size(), up, owed_);
        for (const std::string& answer : owed_) {
            std::string down;
            SendBelow(i, reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), down);
            answers.push_back(std::move(down));
        }
        data = up;
    }
    return data;
}

void LineChain::SendBelow(size_t top, const uint8_t* in, size_t n, std::string& out) {
    // Down to layer 1 through the scratch strings, layer 0 straight into out.
    const uint8_t* data = in;
    size_t size = n;
    bool second = false;
    for (size_t i = top; i-- > 1;) {
        if (layers_[i]->Transparent()) continue;
        std::string& down = down_[second];
        second = !second;
        down.clear();
        layers_[i]->Send(data, size, down);
        data = reinterpret_cast<const uint8_t*>(down.data());
        size = down.size();
    }
    if (top == 0 || layers_[0]->Transparent()) {
        out.append(reinterpret_cast<const char*>(data), size);
    } else {
        layers_[0]->Send(data, size, out);
    }
}

}  // namespace host

#include "platform/host/telnet.h"

namespace host {

using namespace telnet;

void TelnetParser::Feed(const uint8_t* in, size_t n, std::string& data, std::vector<TelnetEvent>& events) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = in[i];
        switch (state_) {
        case State::Data:
            if (b == IAC) {
                state_ = State::Iac;
            } else {
                data += char(b);
            }
            break;
        case State::Iac:  // IAC seen: a command, a verb, a subnegotiation or an escaped 0xFF
            if (b == IAC) {
                data += char(IAC);
                state_ = State::Data;
            } else if (b >= WILL) {
                verb_ = b;
                state_ = State::Verb;
            } else if (b == SB) {
                state_ = State::SbOption;
            } else {
                events.push_back({TelnetEvent::Command, b});
                state_ = State::Data;
            }
            break;
        case State::Verb:  // IAC WILL/WONT/DO/DONT: the option
            events.push_back({verb_ == WILL   ? TelnetEvent::Will
                              : verb_ == WONT ? TelnetEvent::Wont
                              : verb_ == DO   ? TelnetEvent::Do
                                              : TelnetEvent::Dont,
                              b});
            state_ = State::Data;
            break;
        case State::SbOption:  // IAC SB: the option it is about
            sbOption_ = b;
            sbLength_ = 0;
            state_ = State::Sb;
            break;
        case State::Sb:  // the subnegotiation's parameters: dropped, we asked for none
            if (b == IAC) {
                state_ = State::SbIac;
            } else if (++sbLength_ > MaxSubnegotiation) {
                state_ = State::Data;
            }
            break;
        case State::SbIac:
            if (b == SE) {
                events.push_back({TelnetEvent::Subnegotiation, sbOption_});
                state_ = State::Data;
            } else if (b == IAC) {
                state_ = ++sbLength_ > MaxSubnegotiation ? State::Data : State::Sb;  // an escaped 0xFF parameter
            } else {
                // IAC and anything but SE inside a subnegotiation: the peer broke it off. The
                // byte is taken as the command it would be outside one.
                state_ = State::Iac;
                --i;
            }
            break;
        }
    }
}

bool TelnetSession::WeSupport(uint8_t option) {
    return option == OptEcho || option == OptSuppressGoAhead || option == OptBinary;
}

bool TelnetSession::HeMay(uint8_t option) { return option == OptSuppressGoAhead || option == OptBinary; }

namespace {
std::string Cmd(uint8_t verb, uint8_t option) { return {char(IAC), char(verb), char(option)}; }
}  // namespace

std::string TelnetSession::Refuse(uint8_t verb, uint8_t option) {
    if (refusals_[option] >= MaxRefusals) return {};
    ++refusals_[option];
    return Cmd(verb, option);
}

std::string TelnetSession::Start() {
    std::string out;
    for (uint8_t o : {OptEcho, OptSuppressGoAhead, OptBinary}) {
        us_[o] = Q::WantYes;
        out += Cmd(WILL, o);
        if (o == OptEcho) continue;
        him_[o] = Q::WantYes;
        out += Cmd(DO, o);
    }
    return out;
}

std::string TelnetSession::Answer(const TelnetEvent& e) {
    uint8_t o = e.code;
    switch (e.kind) {
    case TelnetEvent::Will:  // he offers to do o
        if (him_[o] == Q::No) {
            if (HeMay(o)) {
                him_[o] = Q::Yes;
                return Cmd(DO, o);
            }
            return Refuse(DONT, o);
        }
        him_[o] = Q::Yes;  // Yes: nothing new; WantYes: our DO is agreed to
        return {};
    case TelnetEvent::Wont:
        if (him_[o] == Q::Yes) {
            him_[o] = Q::No;
            return Cmd(DONT, o);
        }
        him_[o] = Q::No;  // WantYes: refused; No: nothing new
        return {};
    case TelnetEvent::Do:  // he asks us to do o
        if (us_[o] == Q::No) {
            if (WeSupport(o)) {
                us_[o] = Q::Yes;
                return Cmd(WILL, o);
            }
            return Refuse(WONT, o);
        }
        us_[o] = Q::Yes;
        return {};
    case TelnetEvent::Dont:
        if (us_[o] == Q::Yes) {
            us_[o] = Q::No;
            return Cmd(WONT, o);
        }
        us_[o] = Q::No;
        return {};
    case TelnetEvent::Command:  // NOP, GA, AYT and the rest: nothing the door needs to see
    case TelnetEvent::Subnegotiation:
        return {};
    }
    return {};
}

}  // namespace host

// Telnet for caller lines: a parser that splits the byte stream into data and protocol events,
// and a session that answers the events and escapes output. The parser has no effects; the
// session decides what to answer, so the rules can be tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

namespace telnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, GA = 249,
                  EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242,
                  NOP = 241, SE = 240;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3;
}  // namespace telnet

struct TelnetEvent {
    enum Kind : uint8_t { Will, Wont, Do, Dont, Command, Subnegotiation };
    Kind kind;
    uint8_t code;  // the option (negotiation, subnegotiation) or the command byte
    friend bool operator==(const TelnetEvent&, const TelnetEvent&) = default;
};

// Splits received bytes into data and events; sequences may be split anywhere across calls.
class TelnetParser {
public:
    // Appends data bytes to data and protocol events to events.
    void Feed(const uint8_t* in, size_t n, std::string& data, std::vector<TelnetEvent>& events);
    // True while a sequence is half received.
    bool InSequence() const { return state_ != State::Data; }

    // Subnegotiations are never asked for; one that does not end within this many bytes is
    // taken as garbage and the parser goes back to data, so a stray IAC SB cannot swallow the
    // caller's typing for the rest of the call.
    static constexpr size_t MaxSubnegotiation = 1024;

private:
    enum class State : uint8_t { Data, Iac, Verb, SbOption, Sb, SbIac };
    State state_ = State::Data;
    uint8_t verb_ = 0;
    uint8_t sbOption_ = 0;
    size_t sbLength_ = 0;
};

// The negotiation state of one connection (the "Q method": an option is off, on, or asked for,
// and a request is answered only when it changes the state, so two ends never loop).
class TelnetSession {
public:
    // What we send at connect: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD,
    // WILL BINARY, DO BINARY. The caller's terminal then sends characters at once and leaves
    // echoing to the door.
    std::string Start();
    // The answer to one event (possibly empty).
    std::string Answer(const TelnetEvent& e);

    // Appends one data byte for the caller, escaped (0xFF doubled).
    static void Escape(std::string& out, uint8_t b) {
        out += char(b);
        if (b == telnet::IAC) out += char(b);
    }

    // State of an option on our side (we do it) and on the caller's side (he does it).
    bool Us(uint8_t option) const { return us_[option] == Q::Yes; }
    bool Him(uint8_t option) const { return him_[option] == Q::Yes; }

private:
    enum class Q : uint8_t { No, Yes, WantYes };
    static bool WeSupport(uint8_t option);
    static bool HeMay(uint8_t option);
    std::string Refuse(uint8_t verb, uint8_t option);
    Q us_[256] = {};
    Q him_[256] = {};
    // A peer that asks again at once after every refusal would keep both ends busy for ever:
    // after a few refusals of the same option the request is ignored.
    static constexpr uint8_t MaxRefusals = 3;
    uint8_t refusals_[256] = {};
};

}  // namespace host

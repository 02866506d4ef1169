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
                  EL = 248, EC = 247, AYT = 246, AO = 245, IP = 244, BRK = 243, DM = 242, NOP = 241,
                  SE = 240;
constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3, OptTerminalType = 24,
                  OptCharset = 42;
// Terminal type subnegotiation: IS, SEND. Charset subnegotiation: REQUEST, ACCEPTED, REJECTED.
constexpr uint8_t TtypeIs = 0, TtypeSend = 1;
constexpr uint8_t CharsetRequest = 1, CharsetAccepted = 2, CharsetRejected = 3;
}  // namespace telnet

struct TelnetEvent {
    enum Kind : uint8_t { Will, Wont, Do, Dont, Command, Subnegotiation };
    Kind kind;
    uint8_t code;  // the option (negotiation, subnegotiation) or the command byte
    // A subnegotiation's parameters, unescaped: kept only for the options the session reads
    // (terminal type, charset).
    std::string params = {};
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
    std::string sbParams_;
};

// What a client told about its character set, or nothing yet.
enum class CharsetHeard : uint8_t { Nothing, Cp437, Utf8 };

// The negotiation state of one connection (the "Q method": an option is off, on, or asked for,
// and a request is answered only when it changes the state, so two ends never loop).
class TelnetSession {
public:
    // What we send at connect: WILL ECHO, WILL SUPPRESS-GO-AHEAD, DO SUPPRESS-GO-AHEAD,
    // WILL BINARY, DO BINARY. The caller's terminal then sends characters at once and leaves
    // echoing to the door. askCharset adds DO TERMINAL-TYPE and WILL CHARSET, to learn whether
    // the caller's terminal speaks UTF-8 (see Charset and Asking).
    std::string Start(bool askCharset = false);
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

    // The character set the client named (CHARSET) or that its terminal type stands for; a
    // charset answer outweighs a terminal type.
    CharsetHeard Charset() const {
        return charsetAnswer_ != CharsetHeard::Nothing ? charsetAnswer_ : ttypeGuess_;
    }
    // True while an answer asked for by Start(true) is still to come.
    bool Asking() const;
    // The terminal types the client named, in order.
    const std::vector<std::string>& TerminalTypes() const { return ttypes_; }

private:
    std::string OnSubnegotiation(const TelnetEvent& e);
    std::string AfterAgreement(uint8_t option);
    enum class Q : uint8_t { No, Yes, WantYes };
    // The terminal type and charset options only while the charset question is asked.
    bool WeSupport(uint8_t option) const;
    bool HeMay(uint8_t option) const;
    std::string Refuse(uint8_t verb, uint8_t option);
    Q us_[256] = {};
    Q him_[256] = {};
    // A peer that asks again at once after every refusal would keep both ends busy for ever:
    // after a few refusals of the same option the request is ignored.
    static constexpr uint8_t MaxRefusals = 3;
    uint8_t refusals_[256] = {};

    // The charset question. A client may list several terminal types, one per SEND, repeating
    // the last at the end; a few are asked for until one of them is known.
    static constexpr size_t MaxTerminalTypes = 4;
    bool askCharset_ = false;
    bool ttypeAwaited_ = false;    // SEND went out, IS not back yet (nor WONT)
    bool charsetAwaited_ = false;  // REQUEST went out, no answer yet
    CharsetHeard charsetAnswer_ = CharsetHeard::Nothing;
    CharsetHeard ttypeGuess_ = CharsetHeard::Nothing;
    std::vector<std::string> ttypes_;
};

// What a terminal type name (TTYPE, $TERM) says about the terminal's character set: xterm and
// its kin, the Linux console, screen and tmux and today's emulators are taken as UTF-8; the
// ANSI-BBS family as CP437; anything else as unknown.
CharsetHeard CharsetOfTerminalType(const std::string& name);
// A character set name as a client gives it (UTF-8, IBM437, CP437, ...).
CharsetHeard CharsetOfName(const std::string& name);

}  // namespace host

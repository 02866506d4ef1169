#include "platform/host/telnet.h"

namespace host {

using namespace telnet;

void TelnetParser::Feed(const uint8_t* in, size_t n, std::string& data,
                        std::vector<TelnetEvent>& events) {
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
                sbParams_.clear();
                state_ = State::Sb;
                break;
            case State::Sb:  // the subnegotiation's parameters: kept for the options we read
                if (b == IAC) {
                    state_ = State::SbIac;
                } else if (++sbLength_ > MaxSubnegotiation) {
                    state_ = State::Data;
                } else if (sbOption_ == OptTerminalType || sbOption_ == OptCharset) {
                    sbParams_ += char(b);
                }
                break;
            case State::SbIac:
                if (b == SE) {
                    TelnetEvent e{TelnetEvent::Subnegotiation, sbOption_};
                    e.params.swap(sbParams_);
                    events.push_back(std::move(e));
                    state_ = State::Data;
                } else if (b == IAC) {
                    if (sbOption_ == OptTerminalType || sbOption_ == OptCharset)
                        sbParams_ += char(IAC);
                    state_ = ++sbLength_ > MaxSubnegotiation
                                 ? State::Data
                                 : State::Sb;  // an escaped 0xFF parameter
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

bool TelnetSession::WeSupport(uint8_t option) const {
    return option == OptEcho || option == OptSuppressGoAhead || option == OptBinary ||
           (askCharset_ && option == OptCharset);
}

bool TelnetSession::HeMay(uint8_t option) const {
    return option == OptSuppressGoAhead || option == OptBinary ||
           (askCharset_ && (option == OptTerminalType || option == OptCharset));
}

namespace {

std::string Cmd(uint8_t verb, uint8_t option) { return {char(IAC), char(verb), char(option)}; }

std::string Sub(uint8_t option, uint8_t command, const std::string& text = {}) {
    std::string out = {char(IAC), char(SB), char(option), char(command)};
    for (char c : text) TelnetSession::Escape(out, uint8_t(c));
    out += char(IAC);
    out += char(SE);
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// What we offer in a CHARSET REQUEST, best first.
const char* const OfferedCharsets = ";UTF-8;IBM437;CP437";

}  // namespace

CharsetHeard CharsetOfTerminalType(const std::string& name) {
    std::string n = Lower(name);
    for (const char* t :
         {"ansi", "pcansi", "syncterm", "cterm", "qodem", "netrunner", "magiterm", "scoansi"}) {
        if (n == t || StartsWith(n, (std::string(t) + "-").c_str())) return CharsetHeard::Cp437;
    }
    for (const char* t :
         {"xterm", "vt", "linux", "screen", "tmux", "alacritty", "kitty", "foot", "rxvt", "konsole",
          "gnome", "putty", "st-", "wezterm", "contour", "iterm", "mintty", "eterm"}) {
        if (StartsWith(n, t)) return CharsetHeard::Utf8;
    }
    if (n == "st") return CharsetHeard::Utf8;
    return CharsetHeard::Nothing;
}

CharsetHeard CharsetOfName(const std::string& name) {
    std::string n = Lower(name);
    if (n == "utf-8" || n == "utf8") return CharsetHeard::Utf8;
    if (n == "ibm437" || n == "cp437" || n == "ibm-437" || n == "437" || n == "ibmpc" ||
        n == "cspc8codepage437")
        return CharsetHeard::Cp437;
    return CharsetHeard::Nothing;
}

bool TelnetSession::Asking() const {
    if (!askCharset_ || charsetAnswer_ != CharsetHeard::Nothing) return false;
    // A known terminal type is enough unless the client agreed to CHARSET and its answer, which
    // says more, is on its way (it comes in the same round trip as the type).
    if (charsetAwaited_) return true;
    if (ttypeGuess_ != CharsetHeard::Nothing) return false;
    return ttypeAwaited_ || us_[OptCharset] == Q::WantYes;
}

std::string TelnetSession::OnSubnegotiation(const TelnetEvent& e) {
    if (e.params.empty()) return {};
    uint8_t command = uint8_t(e.params[0]);
    std::string text = e.params.substr(1);
    if (e.code == OptTerminalType && command == TtypeIs && ttypeAwaited_) {
        ttypeAwaited_ = false;
        bool repeated = !ttypes_.empty() && Lower(ttypes_.back()) == Lower(text);
        if (!repeated) ttypes_.push_back(text);
        if (ttypeGuess_ == CharsetHeard::Nothing) ttypeGuess_ = CharsetOfTerminalType(text);
        // An unknown name: the client may have another one behind it.
        if (ttypeGuess_ == CharsetHeard::Nothing && !repeated &&
            ttypes_.size() < MaxTerminalTypes) {
            ttypeAwaited_ = true;
            return Sub(OptTerminalType, TtypeSend);
        }
        return {};
    }
    if (e.code != OptCharset) return {};
    if (command == CharsetAccepted && charsetAwaited_) {
        charsetAwaited_ = false;
        charsetAnswer_ = CharsetOfName(text);
        return {};
    }
    if (command == CharsetRejected && charsetAwaited_) {
        charsetAwaited_ = false;
        return {};
    }
    if (command == CharsetRequest) {
        // The client offers its own list (the first byte after REQUEST is the separator; a
        // translation table version is not asked for and not taken).
        if (text.empty() || StartsWith(text, "[TTABLE]")) return Sub(OptCharset, CharsetRejected);
        char sep = text[0];
        std::string cp437;
        for (size_t at = 1; at <= text.size();) {
            size_t end = text.find(sep, at);
            std::string name =
                text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            CharsetHeard h = CharsetOfName(name);
            if (h == CharsetHeard::Utf8) {
                charsetAnswer_ = h;
                charsetAwaited_ = false;
                return Sub(OptCharset, CharsetAccepted, name);
            }
            if (h == CharsetHeard::Cp437 && cp437.empty()) cp437 = name;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (!cp437.empty()) {
            charsetAnswer_ = CharsetHeard::Cp437;
            charsetAwaited_ = false;
            return Sub(OptCharset, CharsetAccepted, cp437);
        }
        return Sub(OptCharset, CharsetRejected);
    }
    return {};
}

std::string TelnetSession::Refuse(uint8_t verb, uint8_t option) {
    if (refusals_[option] >= MaxRefusals) return {};
    ++refusals_[option];
    return Cmd(verb, option);
}

std::string TelnetSession::Start(bool askCharset) {
    std::string out;
    for (uint8_t o : {OptEcho, OptSuppressGoAhead, OptBinary}) {
        us_[o] = Q::WantYes;
        out += Cmd(WILL, o);
        if (o == OptEcho) continue;
        him_[o] = Q::WantYes;
        out += Cmd(DO, o);
    }
    askCharset_ = askCharset;
    if (askCharset) {
        // SEND goes with the DO: a client takes the DO first and answers both in one round
        // trip, and one that agreed to the option earlier (with the BBS that handed us the
        // connection) answers the SEND though the repeated DO changes nothing for it.
        him_[OptTerminalType] = Q::WantYes;
        out += Cmd(DO, OptTerminalType) + Sub(OptTerminalType, TtypeSend);
        ttypeAwaited_ = true;
        us_[OptCharset] = Q::WantYes;
        out += Cmd(WILL, OptCharset);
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
            him_[o] = Q::No;                                  // WantYes: refused; No: nothing new
            if (o == OptTerminalType) ttypeAwaited_ = false;  // no type will come
            return {};
        case TelnetEvent::Do:  // he asks us to do o
            if (us_[o] == Q::No) {
                if (WeSupport(o)) {
                    us_[o] = Q::Yes;
                    return Cmd(WILL, o) + AfterAgreement(o);
                }
                return Refuse(WONT, o);
            }
            if (us_[o] == Q::WantYes) {
                us_[o] = Q::Yes;
                return AfterAgreement(o);
            }
            return {};
        case TelnetEvent::Dont:
            if (us_[o] == Q::Yes) {
                us_[o] = Q::No;
                return Cmd(WONT, o);
            }
            us_[o] = Q::No;
            return {};
        case TelnetEvent::Command:  // NOP, GA, AYT and the rest: nothing the door needs to see
            return {};
        case TelnetEvent::Subnegotiation: return OnSubnegotiation(e);
    }
    return {};
}

std::string TelnetSession::AfterAgreement(uint8_t option) {
    // Our WILL CHARSET agreed to: the request follows, while the question is open (a client that
    // does CHARSET itself sends its own REQUEST, answered in OnSubnegotiation).
    if (!askCharset_ || charsetAnswer_ != CharsetHeard::Nothing) return {};
    if (option == OptCharset && !charsetAwaited_) {
        charsetAwaited_ = true;
        return Sub(OptCharset, CharsetRequest, OfferedCharsets);
    }
    return {};
}

}  // namespace host

// The door's input layer on an open remote session: the caller's bytes (COM1, UART driver) and
// the sysop's keys typed in turns while GetKey, ReadLine, Pause, MorePrompt, YesNo and
// GetKeyInSet read them. With the caller alone every answer must be what a plain model of the
// key stream gives (cursor keys turned into 0 and a scan code, ESC and a stray byte the byte,
// backspace editing, 255 characters kept): no key lost, doubled or reordered between the line,
// the UART, the receive ring, the escape reader and the pending keys. With the sysop typing too
// (function keys, chat, a kick-off that ends the program) nothing may crash and the screen state
// stays in bounds.
//
// Every input ends with enough Enter keys for each prompt (and Esc keys for each chat), so a
// prompt never waits out the keyboard time-out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/input.h"
#include "door/portopen.h"
#include "door/session.h"
#include "fuzz/machine.h"
#include "platform/host/memory_line.h"
#include "platform/machine/video.h"
#include "platform/runtime/exit.h"
#include "port/port.h"
#include "support/helpers.h"

namespace {

using fuzz::Check;

constexpr char Esc = 27, Enter = 13, Backspace = 8;

fuzz::Typist typist;
int inputsOnMachine = 0;

void Boot() {
    fuzz::BootRemote(typist);
    fuzz::CallerLine().SetFoldEnter(false);  // the bytes as typed; Enter folding has its own target
    inputsOnMachine = 0;
}

char Up(char c) { return support::UpperCase(std::string_view(&c, 1))[0]; }

// The merged key stream the caller's bytes give, all of them typed before they are read: only
// the end of the stream times a sequence out.
std::string CallerKeys(const std::string& b) {
    std::string keys;
    for (size_t i = 0; i < b.size();) {
        const char c = b[i++];
        if (c != Esc) {
            keys += c;
            continue;
        }
        if (i == b.size()) {
            keys += Esc;
            continue;
        }
        const char d = b[i++];
        if (d != '[') {
            keys += d;
            continue;
        }
        if (i == b.size()) {
            keys += Esc;
            continue;
        }
        const char f = b[i++];
        switch (f) {
            case 'A':
            case 'a': keys += std::string("\0H", 2); break;
            case 'B':
            case 'b': keys += std::string("\0P", 2); break;
            case 'C':
            case 'c': keys += std::string("\0M", 2); break;
            case 'D':
            case 'd': keys += std::string("\0K", 2); break;
            default: keys += f; break;
        }
    }
    return keys;
}

enum class Op : uint8_t {
    Type,
    Sysop,
    GetKey,
    ReadLine,
    Pause,
    More,
    YesNo,
    KeyInSet,
    Last = KeyInSet
};

struct Step {
    Op op = Op::GetKey;
    bool flag = false;   // Pause: centred; YesNo: default yes
    bool flag2 = false;  // YesNo: show the choices
    char defaultKey = ' ';
    std::string text;  // the prompt, or the allowed keys
};

// What one step answers, as text: the key, the line, or Y/N.
std::string Run(const Step& s) {
    switch (s.op) {
        case Op::GetKey: return std::string(1, door::GetKey());
        case Op::ReadLine: return door::ReadLine().str();
        case Op::Pause: door::Pause(s.flag, s.text); return "";
        case Op::More: door::MorePrompt(); return "";
        case Op::YesNo: return door::YesNo(s.flag, s.flag2, s.text) ? "Y" : "N";
        case Op::KeyInSet: return std::string(1, door::GetKeyInSet(s.defaultKey, s.text, ""));
        default: return "";
    }
}

// The same answers from the model's key stream.
struct Model {
    std::string keys;
    size_t at = 0;
    char Next() { return at < keys.size() ? keys[at++] : '\0'; }
    bool Dry() const { return at >= keys.size(); }

    std::string Answer(const Step& s) {
        switch (s.op) {
            case Op::GetKey: return std::string(1, Next());
            case Op::ReadLine: {
                std::string line;
                for (char k; !Dry() && (k = Next()) != Enter;) {
                    if (k != Backspace) {
                        if (line.size() < 255) line += k;
                    } else if (!line.empty()) {
                        line.pop_back();
                    }
                }
                return line;
            }
            case Op::Pause:
            case Op::More: Next(); return "";
            case Op::YesNo: return KeyInSet(s.flag ? 'Y' : 'N', "YN") == 'Y' ? "Y" : "N";
            case Op::KeyInSet: return std::string(1, KeyInSet(s.defaultKey, s.text));
            default: return "";
        }
    }
    char KeyInSet(char def, const std::string& allowed) {
        std::string set = allowed;
        if (def != ' ') set += Enter;
        for (;;) {
            if (Dry()) return '\0';
            char k = Up(Next());
            if (def != ' ' && k == Enter) k = def;
            if (set.find(k) != std::string::npos) return k;
        }
    }
};

// Typed bytes and prompts in the model's runs carry no ^P: a pause code in an echo or a prompt
// would take a key the model does not know about.
std::string NoCodes(std::string s, bool strip) {
    if (strip)
        for (char& c : s)
            if (c == '\x10') c = '.';
    return s;
}

void CheckScreen() {
    Check(pc::CursorColumn() >= 0 && pc::CursorColumn() < 80);
    Check(pc::CursorRow() >= 0 && pc::CursorRow() < 25);
    Check(door::pendingKeys.size() <= 2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Boot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A new machine now and then, so the session's clock stays young; before anything is
    // scripted, since the port's opening is no place for typed keys.
    if (++inputsOnMachine > 200) Boot();
    FuzzedDataProvider fdp(data, size);
    const bool modelled = fdp.ConsumeBool();

    std::vector<Step> steps;
    std::string typed;
    int prompts = 0, sysopKeys = 0;
    typist.Clear();
    while (fdp.remaining_bytes() > 0 && steps.size() < 64) {
        Step s;
        s.op = Op(fdp.ConsumeIntegralInRange<uint8_t>(0, uint8_t(Op::Last)));
        switch (s.op) {
            case Op::Type: {
                std::string bytes = NoCodes(fdp.ConsumeRandomLengthString(64), modelled);
                if (bytes.empty()) continue;
                typed += bytes;
                typist.Caller(bytes);
                continue;
            }
            case Op::Sysop: {
                const uint16_t key = fdp.ConsumeIntegral<uint16_t>();
                if (!modelled) typist.Sysop(key);
                ++sysopKeys;
                continue;
            }
            case Op::Pause:
            case Op::YesNo:
                s.flag = fdp.ConsumeBool();
                s.flag2 = fdp.ConsumeBool();
                s.text = NoCodes(fdp.ConsumeRandomLengthString(40), modelled);
                break;
            case Op::KeyInSet: {
                // Enter always ends it: a default from the set, or Enter in the set.
                for (char c : fdp.ConsumeRandomLengthString(8)) s.text += Up(c);
                if (!s.text.empty() && fdp.ConsumeBool()) {
                    s.defaultKey = s.text[fdp.ConsumeIntegralInRange<size_t>(0, s.text.size() - 1)];
                }
                if (s.defaultKey == ' ') s.text += Enter;
                break;
            }
            default: break;
        }
        ++prompts;
        steps.push_back(s);
    }
    // One Enter for each prompt, and two more for an ESC [ left open at the end of the typing.
    const std::string enough(size_t(prompts + 2), Enter);
    typed += enough;
    typist.Caller(enough);
    // The sysop's keys may have opened a chat (F9): Esc ends each one.
    if (!modelled)
        for (int i = 0; i < prompts + sysopKeys + 2; ++i) {
            typist.Sysop(0x011B);
            typist.Sysop(0x1C0D);
        }

    door::SetMinutesLeft(120);
    std::vector<std::string> answers;
    try {
        for (const Step& s : steps) {
            answers.push_back(Run(s));
            CheckScreen();
            if (s.op == Op::ReadLine) Check(answers.back().size() <= 255);
        }
    } catch (const rt::ProgramEnded&) {
        // Only the sysop can end the session here (F10, or time taken away).
        Check(!modelled);
        fuzz::MachineEnded();
        Boot();
        return 0;
    }

    if (modelled) {
        Check(comm::asyncStatus == 0);
        Model m{CallerKeys(typed)};
        for (size_t i = 0; i < steps.size(); ++i) Check(m.Answer(steps[i]) == answers[i]);
    }

    // What was typed and not read is dropped before the next input.
    fuzz::DropTyped(typist);
    return 0;
}

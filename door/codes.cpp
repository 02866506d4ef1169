#include "door/codes.h"

#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "support/helpers.h"

namespace door {

namespace {

enum class ParseState : uint8_t {
    Idle,
    AfterLead,
    Done,
    B1,
    C1,
    C2,
    F1,
    P1,
    X1,
    XS,
    X2,
    Y1,
    YS,
    Y2,
    Plus1,
    Plus2,
};

enum class Action : uint8_t {
    None,
    Plain,
    Flush,
    Background,
    Colors,
    Foreground,
    Pause,
    ClearScreen,
    ClearToEol,
    Column,
    Row,
    MoveRight,
    TargetBoth,
    TargetLocal,
    TargetRemote,
};

// One parser for the whole run: display and strip calls share it, and a code cut off by the end
// of one text takes its next characters from the next text interpreted.
struct Parser {
    ParseState state = ParseState::Idle;
    rt::ShortString<45> code;  // the code under way, upper-cased, ^P first
    Action action = Action::None;
    char sign = ' ';
    uint8_t arg1 = 0;
    uint8_t arg2 = 0;
    rt::String capture;  // the visible text of a strip call
};
Parser parser;

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr std::string_view PauseArgs = std::string_view("0123456789+\0 ", 13);

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return HexDigits.find(c) != std::string_view::npos; }
uint8_t Value(char c) { return support::HexDigitValue(c); }

// The character of the code buffer `back` positions before the last one (0 when there is none).
char CodeBack(size_t back) {
    const size_t n = parser.code.size();
    return back < n ? parser.code[n - 1 - back] : '\0';
}

void Feed(char raw) {
    if (parser.action == Action::Plain || parser.action == Action::Flush ||
        parser.state == ParseState::Done) {
        parser.state = ParseState::Idle;
        parser.code.clear();
    }
    const char c = Upper(raw);
    parser.code += c;
    parser.action = Action::None;
    parser.sign = ' ';
    parser.arg1 = 0;
    parser.arg2 = 0;

    auto finish = [](Action a) {
        parser.action = a;
        parser.state = ParseState::Done;
    };
    auto flush = [] { parser.action = Action::Flush; };

    switch (parser.state) {
        case ParseState::Idle:
        case ParseState::Done:
            if (c == CodeLead)
                parser.state = ParseState::AfterLead;
            else
                parser.action = Action::Plain;
            break;
        case ParseState::AfterLead:
            switch (c) {
                case 'B': parser.state = ParseState::B1; break;
                case 'C': parser.state = ParseState::C1; break;
                case 'F': parser.state = ParseState::F1; break;
                case 'P': parser.state = ParseState::P1; break;
                case 'W': finish(Action::ClearScreen); break;
                case 'X': parser.state = ParseState::X1; break;
                case 'Y': parser.state = ParseState::Y1; break;
                case 'Z': finish(Action::ClearToEol); break;
                case '!': finish(Action::TargetBoth); break;
                case '#': finish(Action::TargetLocal); break;
                case '"': finish(Action::TargetRemote); break;
                case '+': parser.state = ParseState::Plus1; break;
                // Accepted letters without a code of their own: the next character is taken as
                // the code letter, and this one stays in the buffer.
                case '-':
                case 'Q': break;
                default: flush(); break;
            }
            break;
        case ParseState::B1:
            if (IsHex(c)) {
                parser.arg1 = Value(c);
                finish(Action::Background);
            } else {
                flush();
            }
            break;
        case ParseState::C1:
            if (IsHex(c))
                parser.state = ParseState::C2;
            else
                flush();
            break;
        case ParseState::C2:
            if (IsHex(c)) {
                parser.arg1 = Value(parser.code.size() >= 3 ? parser.code[2] : '0');
                parser.arg2 = Value(c);
                finish(Action::Colors);
            } else {
                flush();
            }
            break;
        case ParseState::F1:
            if (IsHex(c)) {
                parser.arg1 = Value(c);
                finish(Action::Foreground);
            } else {
                flush();
            }
            break;
        case ParseState::P1:
            if (PauseArgs.find(c) != std::string_view::npos) {
                parser.sign = c;
                finish(Action::Pause);
            } else {
                flush();
            }
            break;
        case ParseState::X1:
        case ParseState::Y1: {
            const bool x = parser.state == ParseState::X1;
            if (c == '+' || c == '-')
                parser.state = x ? ParseState::XS : ParseState::YS;
            else if (IsDigit(c))
                parser.state = x ? ParseState::X2 : ParseState::Y2;
            else
                flush();
            break;
        }
        case ParseState::XS:
        case ParseState::YS:
            if (IsDigit(c))
                parser.state = parser.state == ParseState::XS ? ParseState::X2 : ParseState::Y2;
            else
                flush();
            break;
        case ParseState::X2:
        case ParseState::Y2:
            if (IsDigit(c)) {
                const char s = CodeBack(2);
                if (s == '+' || s == '-') parser.sign = s;
                parser.arg1 = uint8_t(10 * (CodeBack(1) - '0') + (c - '0'));
                finish(parser.state == ParseState::X2 ? Action::Column : Action::Row);
            } else {
                flush();
            }
            break;
        case ParseState::Plus1:
            if (IsDigit(c))
                parser.state = ParseState::Plus2;
            else
                flush();
            break;
        case ParseState::Plus2:
            if (IsDigit(c)) {
                parser.arg1 = uint8_t(10 * (CodeBack(1) - '0') + (c - '0'));
                finish(Action::MoveRight);
            } else {
                flush();
            }
            break;
    }
}

void Plain(char c, InterpretMode mode) {
    if (mode == InterpretMode::Display)
        PutChar(c);
    else
        parser.capture += c;
}

void CursorPosition(uint8_t& x, uint8_t& y) { support::CursorPosition(x, y); }

// Carries out a completed code. The parser's fields are copied first: a pause prints and strips
// its prompt through this same parser before it returns.
void CarryOut(Action action, char sign, uint8_t arg1, uint8_t arg2, InterpretMode mode) {
    if (mode == InterpretMode::Strip) {
        if (action == Action::Pause && sign != ' ' && sign != '1' && sign != '2')
            parser.capture += "<PAUSE>";
        return;
    }
    uint8_t x = 1, y = 1;
    switch (action) {
        case Action::Background: SetBackground(arg1); break;
        case Action::Colors: SetColors(arg1, arg2); break;
        case Action::Foreground: SetForeground(arg1); break;
        case Action::Pause:
            if (sign == ' ' || sign == '1')
                Pause(false, "");
            else if (sign == '2')
                Pause(true, "");
            else
                // clang-format off
                Pause(false, "\x10" "C0F<PAUSE>");
            // clang-format on
            break;
        case Action::ClearScreen: ClearScreen(); break;
        case Action::ClearToEol: ClearToEol(); break;
        case Action::Column:
            CursorPosition(x, y);
            GotoXY(MoveCoordinate(x, 80, sign, arg1), y);
            break;
        case Action::Row:
            CursorPosition(x, y);
            GotoXY(x, MoveCoordinate(y, 25, sign, arg1));
            break;
        case Action::MoveRight:
            CursorPosition(x, y);
            GotoXY(x + arg1 <= 80 ? uint8_t(x + arg1) : uint8_t(80), y);
            break;
        case Action::TargetBoth: session.outputTarget = TargetBoth; break;
        case Action::TargetLocal: session.outputTarget = TargetLocal; break;
        case Action::TargetRemote: session.outputTarget = TargetRemote; break;
        case Action::None:
        case Action::Plain:
        case Action::Flush: break;
    }
}

}  // namespace

uint8_t MoveCoordinate(uint8_t current, uint8_t limit, char sign, uint8_t n) {
    if (sign == '+') return n > limit ? limit : uint8_t(current + n);
    if (sign == '-') return n > current ? uint8_t(1) : uint8_t(current - n);
    return n;
}

rt::String Interpret(std::string_view input, InterpretMode mode) {
    rt::String text(input);
    // A pause code at the very end of a text would wait for its argument in the next text; a
    // blank makes it a pause without prompt now.
    const size_t n = text.size();
    if (n >= 2 && text[n - 2] == CodeLead && Upper(text[n - 1]) == 'P') text += ' ';

    parser.capture.clear();
    if (session.textFilterHook) text = session.textFilterHook(text);
    parser.capture.clear();

    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Feed(c);
        const Action action = parser.action;
        switch (action) {
            case Action::None: break;
            case Action::Plain: Plain(c, mode); break;
            case Action::Flush: {
                // The ^P is dropped; the rest, up to the character that broke the code, is shown
                // as it was typed, upper-cased. Copied first: PutChar may print (status line).
                const rt::ShortString<45> code = parser.code;
                for (size_t k = 1; k < code.size(); ++k) Plain(code[k], mode);
                break;
            }
            default: CarryOut(action, parser.sign, parser.arg1, parser.arg2, mode); break;
        }
    }
    // Display mode gives nothing back; a nested strip call (a pause prompt) may have used the
    // capture buffer meanwhile.
    if (mode == InterpretMode::Display) return {};
    return parser.capture;
}

rt::String StripCodes(std::string_view text) { return Interpret(text, InterpretMode::Strip); }

void ResetInterpreter() { parser = Parser{}; }

}  // namespace door

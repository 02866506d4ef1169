#include "door/codes.h"

#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "support/helpers.h"

#include <array>

namespace door {

namespace {

enum class ParseState : uint8_t {
    Idle,
    AfterLead,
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

// None, Plain and Flush come first: every action after them completes a code.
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

constexpr std::string_view Lead(&CodeLead, 1);
constexpr std::string_view Digits = "0123456789";
constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr std::string_view Signs = "+-";
constexpr std::string_view PauseArgs = std::string_view("0123456789+\0 ", 13);

// The codes' grammar. A code is ^P and a letter, then its arguments; each row is one step: in
// state `from`, any character of `takes` (upper-cased) leads to `to`, and a step that
// `completes` a code has it carried out and goes back to Idle. A character no row of its state
// takes breaks the code (it is flushed, see Interpret). Outside a code only ^P leads on;
// everything else is plain text.
struct Step {
    ParseState from;
    std::string_view takes;
    ParseState to;
    Action completes = Action::None;
};
using enum ParseState;
constexpr Step Grammar[] = {
    {Idle, Lead, AfterLead},
    {AfterLead, "B", B1},
    {AfterLead, "C", C1},
    {AfterLead, "F", F1},
    {AfterLead, "P", P1},
    {AfterLead, "W", Idle, Action::ClearScreen},
    {AfterLead, "X", X1},
    {AfterLead, "Y", Y1},
    {AfterLead, "Z", Idle, Action::ClearToEol},
    {AfterLead, "!", Idle, Action::TargetBoth},
    {AfterLead, "#", Idle, Action::TargetLocal},
    {AfterLead, "\"", Idle, Action::TargetRemote},
    {AfterLead, "+", Plus1},
    // Accepted letters without a code of their own: the next character is taken as the code
    // letter, and this one stays in the buffer.
    {AfterLead, "-Q", AfterLead},
    // The arguments: ^PBh, ^PChh, ^PFh, ^PPa, ^PX[+-]dd, ^PY[+-]dd, ^P+dd.
    {B1, HexDigits, Idle, Action::Background},
    {C1, HexDigits, C2},
    {C2, HexDigits, Idle, Action::Colors},
    {F1, HexDigits, Idle, Action::Foreground},
    {P1, PauseArgs, Idle, Action::Pause},
    {X1, Signs, XS},
    {X1, Digits, X2},
    {XS, Digits, X2},
    {X2, Digits, Idle, Action::Column},
    {Y1, Signs, YS},
    {Y1, Digits, Y2},
    {YS, Digits, Y2},
    {Y2, Digits, Idle, Action::Row},
    {Plus1, Digits, Plus2},
    {Plus2, Digits, Idle, Action::MoveRight},
};

// The grammar as a table of every state and character, built once by the compiler, so a byte
// costs one look-up. A cell with no row of the grammar is plain text in Idle and a broken code
// anywhere else, and goes back to Idle.
struct Move {
    ParseState to;
    Action action;
};
constexpr size_t StateCount = size_t(Plus2) + 1;
using MoveTable = std::array<std::array<Move, 256>, StateCount>;
constexpr MoveTable BuildMoves() {
    MoveTable t{};
    for (size_t s = 0; s < StateCount; ++s)
        for (Move& m : t[s]) m = {Idle, ParseState(s) == Idle ? Action::Plain : Action::Flush};
    for (const Step& step : Grammar)
        for (char c : step.takes) t[size_t(step.from)][uint8_t(c)] = {step.to, step.completes};
    return t;
}
constexpr MoveTable Moves = BuildMoves();

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
uint8_t Value(char c) { return support::HexDigitValue(c); }

// The character of the code buffer `back` positions before the last one (0 when there is none).
char CodeBack(size_t back) {
    const size_t n = parser.code.size();
    return back < n ? parser.code[n - 1 - back] : '\0';
}

// A completed code's arguments, read from its characters as they stand in the buffer. Only a
// completed code's are read.
void ReadArguments(Action a) {
    parser.sign = ' ';
    parser.arg1 = 0;
    parser.arg2 = 0;
    const char last = CodeBack(0);
    switch (a) {
        case Action::Background:
        case Action::Foreground: parser.arg1 = Value(last); break;
        case Action::Colors:
            parser.arg1 = Value(parser.code.size() >= 3 ? parser.code[2] : '0');
            parser.arg2 = Value(last);
            break;
        case Action::Pause: parser.sign = last; break;
        case Action::Column:
        case Action::Row:
            if (CodeBack(2) == '+' || CodeBack(2) == '-') parser.sign = CodeBack(2);
            [[fallthrough]];
        case Action::MoveRight:
            parser.arg1 = uint8_t(10 * (CodeBack(1) - '0') + (last - '0'));
            break;
        default: break;
    }
}

// Back in Idle, the last code (or plain character) is over, and a new one begins.
void Feed(char raw) {
    if (parser.state == Idle) parser.code.clear();
    const char c = Upper(raw);
    parser.code += c;
    const Move m = Moves[size_t(parser.state)][uint8_t(c)];
    parser.action = m.action;
    parser.state = m.to;
    if (m.action > Action::Flush) ReadArguments(m.action);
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

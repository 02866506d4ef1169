// The sysop terminal's two pieces. The key decoder gets the terminal's bytes cut into reads the
// fuzzer picks: the keys must not depend on the cuts, a stream of plain ASCII gives one key per
// byte, and a time-out leaves nothing pending. The screen renderer draws frames of fuzzed cells,
// cursor positions, viewports and adapters into a real terminal emulator (libvterm): after
// every frame each visible cell shows the cell's glyph (and, in colour, its colours and blink),
// the cursor stands where it should, a frame redrawn unchanged sends nothing, and no frame is
// larger than a full redraw can be.
#include <fuzzer/FuzzedDataProvider.h>
#include <vterm.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/machine.h"
#include "platform/host/cp437.h"
#include "platform/host/terminal.h"

namespace {

using fuzz::Check;
using host::ScreenRenderer;

constexpr uint8_t Esc = 0x1B, CtrlC = 0x03;

void Keys(const std::string& bytes, const std::vector<size_t>& cuts) {
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    std::vector<uint16_t> whole, cut;
    host::KeyDecoder one, pieces;
    one.Feed(b, bytes.size(), whole);
    size_t at = 0;
    for (size_t len : cuts) {
        len = std::min(len, bytes.size() - at);
        pieces.Feed(b + at, len, cut);
        at += len;
    }
    pieces.Feed(b + at, bytes.size() - at, cut);
    Check(whole == cut);
    Check(one.Pending() == pieces.Pending());
    one.Timeout(whole);
    pieces.Timeout(cut);
    Check(whole == cut);
    Check(!one.Pending());
    // A byte gives at most two keys (a broken UTF-8 sequence gives '?' and the byte).
    Check(whole.size() <= 2 * bytes.size());

    bool plain = true;
    for (char c : bytes) plain = plain && uint8_t(c) < 0x80 && uint8_t(c) != Esc;
    if (!plain) return;
    Check(whole.size() == bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t c = uint8_t(bytes[i]);
        Check(whole[i] == (c == CtrlC ? host::KeyBreak : host::PcKeyForByte(c)));
    }
}

// PC colour number -> ANSI colour number.
constexpr int AnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct Terminal {
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt{
        vterm_new(ScreenRenderer::Rows, ScreenRenderer::Cols), vterm_free};
    VTermScreen* screen = nullptr;
    Terminal() {
        vterm_set_utf8(vt.get(), 1);
        screen = vterm_obtain_screen(vt.get());
        vterm_screen_reset(screen, 1);
    }
    void Resize(int rows, int cols) { vterm_set_size(vt.get(), rows, cols); }
    void Feed(const std::string& bytes) { vterm_input_write(vt.get(), bytes.data(), bytes.size()); }
    VTermScreenCell Cell(int row, int col) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
        return cell;
    }
    VTermPos Cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt.get()), &pos);
        return pos;
    }
};

void CheckCell(const VTermScreenCell& cell, uint8_t ch, uint8_t attr, bool mono) {
    const char32_t want = host::cp437Glyph[ch] ? host::cp437Glyph[ch] : U' ';
    const char32_t shown = cell.chars[0] ? char32_t(cell.chars[0]) : U' ';
    Check(shown == want);
    if (mono) return;
    Check(VTERM_COLOR_IS_INDEXED(&cell.fg) && VTERM_COLOR_IS_INDEXED(&cell.bg));
    Check(cell.fg.indexed.idx == (attr & 8 ? 8 : 0) + AnsiOf[attr & 7]);
    Check(cell.bg.indexed.idx == AnsiOf[(attr >> 4) & 7]);
    Check(bool(cell.attrs.blink) == bool(attr & 0x80));
}

void Frames(FuzzedDataProvider& fdp) {
    constexpr int Rows = ScreenRenderer::Rows, Cols = ScreenRenderer::Cols;
    uint8_t cells[Rows * Cols * 2];
    for (int i = 0; i < Rows * Cols; ++i) cells[2 * i] = ' ', cells[2 * i + 1] = 0x07;
    ScreenRenderer r;
    Terminal term;
    int viewRows = Rows, viewCols = Cols;
    bool mono = false;
    // A full redraw: per cell at most a move, an SGR and three bytes of UTF-8; then the cursor.
    constexpr size_t MostPerFrame = size_t(Rows) * Cols * (10 + 16 + 3) + 64;

    for (int frame = 0; frame < 16 && fdp.remaining_bytes() > 0; ++frame) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: {
                viewRows = fdp.ConsumeIntegralInRange<int>(0, 30);
                viewCols = fdp.ConsumeIntegralInRange<int>(0, 90);
                r.SetViewport(viewRows, viewCols);
                viewRows = viewRows <= 0 || viewRows > Rows ? Rows : viewRows;
                viewCols = viewCols <= 0 || viewCols > Cols ? Cols : viewCols;
                term.Resize(viewRows, viewCols);
                break;
            }
            case 1:
                mono = fdp.ConsumeBool();
                r.SetMono(mono);
                break;
            case 2: r.Invalidate(); break;
            default: break;
        }
        const int changes = fdp.ConsumeIntegralInRange<int>(0, 64);
        for (int i = 0; i < changes; ++i) {
            const int at = fdp.ConsumeIntegralInRange<int>(0, Rows * Cols - 1);
            cells[2 * at] = fdp.ConsumeIntegral<uint8_t>();
            cells[2 * at + 1] = fdp.ConsumeIntegral<uint8_t>();
        }
        if (fdp.ConsumeBool()) {  // a whole row, as a scroll or a clear would change it
            const int row = fdp.ConsumeIntegralInRange<int>(0, Rows - 1);
            const uint8_t ch = fdp.ConsumeIntegral<uint8_t>(),
                          attr = fdp.ConsumeIntegral<uint8_t>();
            for (int c = 0; c < Cols; ++c)
                cells[(row * Cols + c) * 2] = ch, cells[(row * Cols + c) * 2 + 1] = attr;
        }
        const int cursorRow = fdp.ConsumeIntegralInRange<int>(-1, Rows);
        const int cursorCol = fdp.ConsumeIntegralInRange<int>(-1, Cols);
        const bool hidden = fdp.ConsumeBool();

        const std::string out = r.Render(cells, cursorRow, cursorCol, hidden);
        Check(out.size() <= MostPerFrame);
        term.Feed(out);
        const int top = Rows - viewRows;
        for (int row = top; row < Rows; ++row)
            for (int c = 0; c < viewCols; ++c) {
                const int i = (row * Cols + c) * 2;
                CheckCell(term.Cell(row - top, c), cells[i], cells[i + 1], mono);
            }
        const bool onView =
            cursorRow >= top && cursorRow < Rows && cursorCol >= 0 && cursorCol < viewCols;
        if (!hidden && onView) {
            const VTermPos pos = term.Cursor();
            Check(pos.row == cursorRow - top && pos.col == cursorCol);
        }
        Check(r.Render(cells, cursorRow, cursorCol, hidden).empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeBool()) {
        std::vector<size_t> cuts;
        const size_t nCuts = fdp.ConsumeIntegralInRange<size_t>(0, 16);
        for (size_t i = 0; i < nCuts; ++i)
            cuts.push_back(fdp.ConsumeIntegralInRange<size_t>(0, 32));
        Keys(fdp.ConsumeRemainingBytesAsString(), cuts);
    } else {
        Frames(fdp);
    }
    return 0;
}

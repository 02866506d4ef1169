/*
 * Serves INT 10h for 80x25 text screens. The mode, active page, cursor positions and cursor shape
 * live in the BIOS data area in PC memory, and characters and attributes live in the video
 * segment, so programs that read or write those places directly share the same state. Only the
 * display type, palette and border are kept outside PC memory, in g. InitVideo must run first: it
 * picks the display type, sets the mode and hooks the interrupt, after which Int10 dispatches on
 * AH. Mode, cursor, page and palette calls advance serial, while calls that only write cells leave
 * it alone.
 */
#include "platform/machine/video.h"

#include <cstring>

#include "platform/machine/cpu.h"

namespace pc {

namespace {

constexpr uint16_t Bda = 0x40;
constexpr uint16_t ModeOff = 0x49, ColumnsOff = 0x4A, PageSizeOff = 0x4C, PageStartOff = 0x4E,
                   CursorPosOff = 0x50, CursorShapeOff = 0x60, ActivePageOff = 0x62, CrtcOff = 0x63,
                   RowsOff = 0x84;
// A page needs 80 * 25 * 2 = 4000 bytes; rounding up to 4096 lets eight pages fill exactly 32 KiB.
constexpr uint16_t PageBytes = 0x1000;

// Mode sets leave the palette and border as they are; only InitVideo puts these defaults back.
struct Adapter {
    bool mono = false;
    uint8_t border = 0;
    uint8_t palette[16] = {0,    1,    2,    3,    4,    5,    0x14, 7,
                           0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
};
Adapter g;
// Not part of the adapter's state: it counts changes for the life of the program, so a
// renderer's last look stays comparable across a new machine.
uint32_t serial = 0;

// The high byte is the cursor's first scan line and the low byte its last: 6 to 7 in colour, 11 to
// 12 in mono.
uint16_t DefaultShape() { return g.mono ? 0x0B0C : 0x0607; }

// Each cell is a character byte followed by its attribute. Page 1, column 5, row 2 gives 0x1000 +
// (2 * 80 + 5) * 2 = 0x114A. The page is masked, but column and row are not checked here, so
// callers keep them in range.
uint8_t* Cell(int page, int col, int row) {
    return RealPtr(VideoSegment(),
                   uint16_t((page & 7) * PageBytes + (row * ScreenColumns + col) * 2));
}

// Each page has its own two bytes, column first, so a word read returns the row in the high byte.
void SetCursor(int page, int col, int row) {
    SetMem(Bda, uint16_t(CursorPosOff + (page & 7) * 2), uint8_t(col));
    SetMem(Bda, uint16_t(CursorPosOff + (page & 7) * 2 + 1), uint8_t(row));
    ++serial;
}

void ClearPage(int page, uint8_t attr) {
    for (int row = 0; row < ScreenRows; ++row)
        for (int col = 0; col < ScreenColumns; ++col) {
            uint8_t* c = Cell(page, col, row);
            c[0] = ' ';
            c[1] = attr;
        }
}

void SetMode(uint8_t al) {
    uint8_t mode = uint8_t(al & 0x7F);
    // Only the 80x25 text modes exist here; anything else selects the adapter's text mode.
    if (g.mono)
        mode = 7;
    else if (mode != 2 && mode != 3)
        mode = 3;
    SetMem(Bda, ModeOff, mode);
    SetMemW(Bda, ColumnsOff, ScreenColumns);
    SetMemW(Bda, PageSizeOff, PageBytes);
    SetMemW(Bda, PageStartOff, 0);
    SetMem(Bda, ActivePageOff, 0);
    SetMemW(Bda, CrtcOff, g.mono ? 0x3B4 : 0x3D4);
    // This byte holds the index of the last row, 24, not the number of rows.
    SetMem(Bda, RowsOff, ScreenRows - 1);
    for (int p = 0; p < 8; ++p) SetMemW(Bda, uint16_t(CursorPosOff + p * 2), 0);
    SetMemW(Bda, CursorShapeOff, DefaultShape());
    // Bit 7 of AL asks to keep the screen: 0x83 sets mode 3 and resets the cursors but leaves all
    // the cells alone.
    if (!(al & 0x80))
        for (int p = 0; p < 8; ++p) ClearPage(p, 0x07);
    ++serial;
}

// Scrolls the window (left, top)..(right, bottom) by n lines (0 = clear), filling with attr.
void Scroll(int page, bool up, int n, uint8_t attr, int left, int top, int right, int bottom) {
    // Callers may pass 0xFF for the far edges to mean the whole screen. Clamping comes before the
    // empty-window test and the height, which both depend on it.
    if (right >= ScreenColumns) right = ScreenColumns - 1;
    if (bottom >= ScreenRows) bottom = ScreenRows - 1;
    if (left > right || top > bottom) return;
    int height = bottom - top + 1;
    // With n equal to the height the copy loops below run zero times and the fill covers the whole
    // window.
    if (n == 0 || n > height) n = height;
    int width = (right - left + 1) * 2;
    if (up) {
        // Rows are copied from the top down, so each source row is read before it is overwritten.
        // With rows 0 to 24 and n = 1, rows 1 to 24 move up and row 24 is filled.
        for (int row = top; row + n <= bottom; ++row)
            std::memmove(Cell(page, left, row), Cell(page, left, row + n), size_t(width));
        for (int row = bottom - n + 1; row <= bottom; ++row)
            for (int col = left; col <= right; ++col)
                Cell(page, col, row)[0] = ' ', Cell(page, col, row)[1] = attr;
    } else {
        // Downward scrolls copy from the bottom up for the same reason.
        for (int row = bottom; row - n >= top; --row)
            std::memmove(Cell(page, left, row), Cell(page, left, row - n), size_t(width));
        for (int row = top; row < top + n; ++row)
            for (int col = left; col <= right; ++col)
                Cell(page, col, row)[0] = ' ', Cell(page, col, row)[1] = attr;
    }
}

void Teletype(int page, uint8_t ch) {
    int col = Mem(Bda, uint16_t(CursorPosOff + page * 2));
    int row = Mem(Bda, uint16_t(CursorPosOff + page * 2 + 1));
    switch (ch) {
        case 7: return;  // the bell sounds on the speaker; nothing to draw
        // Backspace only moves the cursor; it erases nothing and stops at column 0.
        case 8:
            if (col > 0) --col;
            break;
        case 10: ++row; break;
        case 13: col = 0; break;
        default: {
            uint8_t* c = Cell(page, col, row);
            // The attribute byte is left alone, so text takes the colours already in the cell.
            c[0] = ch;
            if (++col >= ScreenColumns) {
                col = 0;
                ++row;
            }
            break;
        }
    }
    if (row >= ScreenRows) {
        // The new line takes the attribute of the cell under the cursor, as the BIOS does.
        uint8_t attr = Cell(page, col, ScreenRows - 1)[1];
        Scroll(page, true, 1, attr, 0, 0, ScreenColumns - 1, ScreenRows - 1);
        row = ScreenRows - 1;
    }
    SetCursor(page, col, row);
}

// Results go back through r; an unhandled function leaves the registers unchanged.
void Int10(Registers& r) {
    int page = r.bh() & 7;
    switch (r.ah()) {
        case 0x00: SetMode(r.al()); break;
        case 0x01:
            SetMemW(Bda, CursorShapeOff, r.cx);
            ++serial;
            break;
        case 0x02: SetCursor(page, r.dl(), r.dh()); break;
        case 0x03:
            r.cx = MemW(Bda, CursorShapeOff);
            r.dx = MemW(Bda, uint16_t(CursorPosOff + page * 2));  // DL column, DH row
            break;
        case 0x05:
            SetMem(Bda, ActivePageOff, uint8_t(r.al() & 7));
            SetMemW(Bda, PageStartOff, uint16_t((r.al() & 7) * PageBytes));
            ++serial;
            break;
        case 0x06:
        case 0x07:
            // BH is the fill attribute here, not a page: scrolls work on the page being shown.
            Scroll(Mem(Bda, ActivePageOff), r.ah() == 0x06, r.al(), r.bh(), r.cl(), r.ch(), r.dl(),
                   r.dh());
            break;
        case 0x08: {
            int col = Mem(Bda, uint16_t(CursorPosOff + page * 2));
            int row = Mem(Bda, uint16_t(CursorPosOff + page * 2 + 1));
            uint8_t* c = Cell(page, col, row);
            r.al(c[0]);
            r.ah(c[1]);
            break;
        }
        case 0x09:
        case 0x0A: {
            int col = Mem(Bda, uint16_t(CursorPosOff + page * 2));
            int row = Mem(Bda, uint16_t(CursorPosOff + page * 2 + 1));
            int pos = row * ScreenColumns + col;
            // The run continues across row ends and stops at the end of the page, and the cursor
            // stays put. From column 78 of row 24, pos is 1998, so a count of 5 writes two cells.
            for (int i = 0; i < r.cx && pos < ScreenColumns * ScreenRows; ++i, ++pos) {
                uint8_t* c = Cell(page, pos % ScreenColumns, pos / ScreenColumns);
                c[0] = r.al();
                if (r.ah() == 0x09) c[1] = r.bl();
            }
            break;
        }
        case 0x0E: Teletype(Mem(Bda, ActivePageOff) & 7, r.al()); break;
        case 0x0F:
            r.al(Mem(Bda, ModeOff));
            r.ah(uint8_t(MemW(Bda, ColumnsOff)));
            r.bh(Mem(Bda, ActivePageOff));
            break;
        case 0x10:
            switch (r.al()) {
                case 0x00: g.palette[r.bl() & 15] = r.bh(); break;
                case 0x01: g.border = r.bh(); break;
                case 0x02:
                    // ES:DX points to 17 bytes: sixteen palette entries, then the border.
                    for (int i = 0; i < 16; ++i) g.palette[i] = Mem(r.es, uint16_t(r.dx + i));
                    g.border = Mem(r.es, uint16_t(r.dx + 16));
                    break;
                case 0x07: r.bh(g.palette[r.bl() & 15]); break;
                case 0x08: r.bh(g.border); break;
                default: break;
            }
            ++serial;
            break;
        case 0x12:
            if (r.bl() == 0x10) {  // adapter information: present, 256 KiB
                r.bh(g.mono ? 1 : 0);
                r.bl(3);
                r.cx = 0x0009;
            }
            break;
        case 0x1A:
            if (r.al() == 0x00) {  // display combination: a VGA with a colour or a mono display
                // Returning the function number in AL tells the caller that this call is
                // supported.
                r.al(0x1A);
                r.bl(g.mono ? 0x07 : 0x08);
                r.bh(0);
            }
            break;
        default: break;
    }
}

}  // namespace

uint16_t VideoSegment() { return g.mono ? 0xB000 : 0xB800; }
bool VideoIsMono() { return g.mono; }
uint8_t* VideoMemory() { return RealPtr(VideoSegment(), 0); }

uint16_t CursorShape() { return MemW(Bda, CursorShapeOff); }
bool CursorVisible() {
    uint16_t s = CursorShape();
    // Bit 13 is bit 5 of the start line byte, which switches the cursor off: 0x2607 is hidden,
    // 0x0607 is shown.
    return s != 0xFFFF && !(s & 0x2000);
}
int CursorColumn() { return Mem(Bda, CursorPosOff); }
int CursorRow() { return Mem(Bda, CursorPosOff + 1); }
void SetCursorPosition(int column, int row) { SetCursor(0, column, row); }
uint8_t BorderColour() { return g.border; }
uint8_t VideoMode() { return Mem(Bda, ModeOff); }
uint32_t VideoStateSerial() { return serial; }

void InitVideo(bool monochrome) {
    g = {};
    // The display type must be set after the reset and before SetMode, which uses it to choose the
    // mode, cursor shape and video segment to clear.
    g.mono = monochrome;
    SetMode(g.mono ? 7 : 3);
    SetIntVec(0x10, Int10);
}

}  // namespace pc

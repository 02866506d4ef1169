// The caller's terminal, 80x24: everything the caller was sent, fed to a real terminal
// emulator, so its rows and colours can be compared with what the door meant to show.
#pragma once

#include <vterm.h>

#include <memory>
#include <string>

#include "platform/host/cp437.h"

namespace doortest {

struct Referee {
    std::unique_ptr<VTerm, void (*)(VTerm*)> vt;
    VTermScreen* screen = nullptr;
    explicit Referee(int rows = 24) : vt(vterm_new(rows, 80), vterm_free) {
        vterm_set_utf8(vt.get(), 1);
        screen = vterm_obtain_screen(vt.get());
        vterm_screen_reset(screen, 1);
    }
    // The caller's bytes are CP437; the terminal is a Unicode one.
    void Feed(const std::string& cp437) {
        FeedUtf8(host::Cp437ToUtf8(cp437, host::Controls::Pass));
    }
    // A terminal's own UTF-8 bytes (what the sysop's screen draws).
    void FeedUtf8(const std::string& utf8) {
        vterm_input_write(vt.get(), utf8.data(), utf8.size());
    }
    // Row r as CP437 bytes, trailing blanks removed.
    std::string Row(int r) const {
        std::string shown;
        for (int c = 1; c <= 80; ++c) {
            uint32_t ch = Cell(c, r).chars[0];
            shown += ch ? char(host::UnicodeToCp437(char32_t(ch))) : ' ';
        }
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        return shown;
    }
    VTermScreenCell Cell(int column, int row) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
        return cell;
    }
};

}  // namespace doortest

// The DOS memory arena: conventional memory blocks (48h/49h/4Ah).
#include <algorithm>
#include <cstddef>

#include "platform/dos/dos.h"
#include "platform/dos/internal.h"
#include "platform/machine/cpu.h"

namespace dos {

using namespace detail;

// ---- Conventional memory ---------------------------------------------------------------------------------

namespace {

using MemBlock = State::MemBlock;

// Builds the arena on first use, as one free block; the helpers that read g.arena directly rely on
// a caller having come through here first.
std::vector<MemBlock>& Arena() {
    if (!g.arenaReady) {
        g.arenaReady = true;
        g.arena.clear();
        // At 640 KB this is 640 * 64 = 0xA000, so the single block gets 0xA000 - 0x2000 - 1 =
        // 0x7FFF paragraphs.
        uint32_t top = std::min<uint32_t>(pc::MemW(0x40, 0x13), 640) * 64;  // KB -> paragraphs
        // With no room for a control block and one paragraph the arena stays empty, and requests
        // fail with largest 0.
        if (top > uint32_t(ArenaFirstSegment) + 1)
            g.arena.push_back(
                MemBlock{ArenaFirstSegment, uint16_t(top - ArenaFirstSegment - 1), false});
    }
    return g.arena;
}

uint16_t Largest() {
    uint16_t n = 0;
    for (const MemBlock& b : Arena())
        if (!b.used) n = std::max(n, b.size);
    return n;
}

// Joins block i with the free block after it, if there is one.
void JoinNext(size_t i) {
    auto& a = g.arena;
    if (i + 1 < a.size() && !a[i + 1].used) {
        // The extra 1 is the absorbed block's control paragraph: 10 and 5 join to 16.
        a[i].size = uint16_t(a[i].size + 1 + a[i + 1].size);
        a.erase(a.begin() + ptrdiff_t(i) + 1);
    }
}

// Cuts block i down to paragraphs; the rest, past a new control block, becomes a free block.
void Split(size_t i, uint16_t paragraphs) {
    auto& a = g.arena;
    if (a[i].size <= paragraphs) return;
    // Cutting 10 to 9 leaves a free block of size 0, which still holds its control block's place
    // in the chain.
    uint16_t rest = uint16_t(a[i].size - paragraphs - 1);
    a[i].size = paragraphs;
    a.insert(a.begin() + ptrdiff_t(i) + 1,
             MemBlock{uint16_t(a[i].mcb + 1 + paragraphs), rest, false});
    // When a shrunk block has a free neighbour, the remainder must merge with it, so that two free
    // blocks never lie side by side.
    JoinNext(i + 1);
}

// The allocated block whose memory starts at segment, or -1.
ptrdiff_t UsedBlock(uint16_t segment) {
    auto& a = Arena();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].used && uint16_t(a[i].mcb + 1) == segment) return ptrdiff_t(i);
    return -1;
}

}  // namespace

uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
    auto& a = Arena();
    largest = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].used || a[i].size < paragraphs) continue;
        a[i].used = true;
        Split(i, paragraphs);
        segment = uint16_t(a[i].mcb + 1);
        return 0;
    }
    largest = Largest();
    return ErrInsufficientMemory;
}

uint16_t FreeMemory(uint16_t segment) {
    ptrdiff_t i = UsedBlock(segment);
    if (i < 0) return ErrInvalidBlock;
    g.arena[size_t(i)].used = false;
    // The following block goes first: joining into the previous one erases entry i.
    JoinNext(size_t(i));
    if (i > 0 && !g.arena[size_t(i) - 1].used) JoinNext(size_t(i) - 1);
    return 0;
}

uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
    largest = 0;
    ptrdiff_t found = UsedBlock(segment);
    if (found < 0) return ErrInvalidBlock;
    size_t i = size_t(found);
    auto& a = g.arena;
    if (paragraphs > a[i].size) {
        uint32_t room = a[i].size;
        if (i + 1 < a.size() && !a[i + 1].used) room += 1u + a[i + 1].size;
        if (paragraphs > room) {
            largest = uint16_t(room);
            return ErrInsufficientMemory;
        }
        // Takes the whole free neighbour; Split below then hands back what was not asked for, and
        // also does the shrinking.
        JoinNext(i);
    }
    Split(i, paragraphs);
    return 0;
}

}  // namespace dos

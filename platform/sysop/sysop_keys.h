// The sysop's keys on their way to the BIOS keyboard buffer.
//
// The BIOS buffer holds 15 keys; a paste into the sysop's terminal, or a line typed at a console,
// is longer than that. Keys are queued here on the host side and moved into the buffer at the
// machine's interrupt points whenever it has room, so nothing typed or pasted is lost and the
// order is kept. The queue is bounded (SysopKeyQueueLimit keys; beyond that a runaway paste is
// cut, the keys already queued stay).
//
// KeyBreak (Ctrl-C on the node's own terminal) is Ctrl-Break: the keys still queued are dropped,
// as the keyboard handler empties the BIOS buffer for it, and pc::RaiseCtrlBreak is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sysop {

constexpr size_t SysopKeyQueueLimit = 4096;

// Queues PC keys (scan code high, ASCII low) and moves as many as fit into the buffer now.
void QueueSysopKeys(const std::vector<uint16_t>& keys);
// Keys queued and not yet in the BIOS buffer.
size_t QueuedSysopKeys();
// Drops the queue (a new machine).
void ClearSysopKeys();

}  // namespace sysop

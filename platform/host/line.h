// A caller's line: the connection behind one COM, FOSSIL or Digiboard port.
//
// Bytes read are what the caller typed, already freed of telnet negotiation and with Enter
// folded to one CR (CR, CR LF, CR NUL and LF all arrive as CR); bytes written are CP437 text
// and ANSI sequences, escaped and translated for the line as its settings say. Nothing here
// ever blocks: reads return what is there, writes queue (bounded) and Flush pushes the queue
// out as far as the peer takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

struct Line {
    virtual ~Line() = default;

    // Moves up to max received bytes into buf; returns how many (0 when none).
    virtual size_t Read(uint8_t* buf, size_t max) = 0;
    // Bytes ready for Read without blocking.
    virtual size_t Available() = 0;
    // Queues up to n bytes for the caller; returns how many were taken (fewer when the queue is
    // full because the peer is not reading). Bytes written after a hang-up are discarded and
    // counted as taken.
    virtual size_t Write(const uint8_t* buf, size_t n) = 0;
    // Free room in the output queue.
    virtual size_t WriteRoom() = 0;
    // Bytes queued and not yet handed to the peer.
    virtual size_t Pending() = 0;
    // Hands queued output to the peer, as much as it takes now. Called at interrupt points.
    virtual void Flush() = 0;
    // Drops queued output.
    virtual void Purge() = 0;
    // Drops received bytes not yet read.
    virtual void PurgeInput() = 0;

    // Carrier: the connection is up (DCD). EOF, a reset, a closed socket or SIGHUP drop it.
    virtual bool Carrier() = 0;
    // The port's DTR and RTS outputs; a tty line carries them to the device, others ignore them.
    // Lowering DTR on a line that can hang up (a tty, a socket) is not a hang-up here: the door
    // decides to end by halting, and closing the line ends the connection.
    virtual void SetModemControl(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    // Ring indicator (only a tty can show it).
    virtual bool Ring() { return false; }
    // A break condition on the line (tty only).
    virtual void SendBreak(bool on) { (void)on; }

    // A file descriptor the idle wait may poll for input and hang-up, or -1.
    virtual int PollFd() = 0;
    // True when queued output waits for the peer (the idle wait then also polls for POLLOUT).
    virtual bool WantsWrite() { return Pending() > 0; }

    // A name for messages: "stdio", "tcp 127.0.0.1:2323", "/dev/pts/4".
    virtual std::string Describe() = 0;
};

// Counts changes the lines saw on the caller's side (bytes taken in, the carrier or the ring
// changing, room made by the peer). The machine looks at its devices' lines only at its own
// pace; a change here makes it look at the next interrupt point.
extern uint32_t lineEvents;
inline void NoteLineEvent() { ++lineEvents; }

// Opens a line from its setting text; the kinds are the rows of LineKinds (line_kinds.h):
//   stdio[,telnet]             the caller on stdin/stdout
//   fd:N[,telnet]              an inherited socket, pipe or tty handle
//   fd:R:W[,telnet]            a pair of inherited handles, read and write (two pipes)
//   listen:HOST:PORT[,raw]     wait for one TCP caller (telnet unless raw)
//   connect:HOST:PORT[,telnet] connect to the BBS's socket server for this node (raw unless
//                              telnet: the BBS speaks telnet with the caller itself)
//   pty                        a new pty; its name is printed for the sysop
//   tty:PATH                   a serial device in raw mode
//   memory                     an in-memory pair for tests (see MemoryLine)
// Every kind but memory also takes the caller's character set: charset=cp437 (the door's own
// bytes), charset=utf8 (or utf8; translated both ways) or charset=auto (asked before the door
// starts, see FdLine::ProbeCharset). Without one, a TCP line (listen, connect, and stdio or
// fd:N when the handle is a TCP socket) is auto and every other line cp437.
// Returns nullptr and sets error to a clear message when the line cannot be opened.
std::unique_ptr<Line> OpenLine(const std::string& setting, std::string& error);

}  // namespace host

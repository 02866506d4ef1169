// The web console's WebSocket: the handshake's accept key, and the server side of one
// connection after its 101 over wslay's event API, on memory buffers (no descriptor inside:
// the server reads and writes the socket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

struct wslay_event_context;

namespace web {

// base64(SHA-1(key + the protocol's GUID)): the Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string WebSocketAccept(std::string_view key);
// The key is base64 (with its padding) of exactly 16 bytes.
bool ValidWebSocketKey(std::string_view key);

constexpr size_t MaxStagedOutput = 64 * 1024;  // frames are staged out of wslay below this

class WebSocketSession {
public:
    // A message from the browser longer than maxMessage closes the connection with 1009.
    explicit WebSocketSession(size_t maxMessage);
    ~WebSocketSession();
    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;

    // Bytes read from the socket. Pings are answered, fragments joined, a close answered; a
    // frame the protocol does not allow (an unmasked one, a bad opcode) closes with 1002, or
    // with a close of no code when the frame itself cannot be read (a fragmented or overlong
    // control frame). Nothing more is read after a close either way.
    void Feed(const char* bytes, size_t n);
    // The next whole message received; false when there is none.
    bool NextMessage(bool& binary, std::string& data);

    // Queues one message (nothing once the session is closing).
    void Send(bool binary, std::string_view data);
    // Messages queued (by Send, or a pong or close) whose frames are not yet all in Output().
    size_t QueuedMessages() const;
    // The framed bytes to write to the socket; erase what was written. More frames are staged
    // out of the queue while it holds less than MaxStagedOutput bytes.
    std::string& Output();

    // Starts the closing handshake with this code and reason.
    void Close(uint16_t code, std::string_view reason);
    // Closed both ways (a close sent and, unless the browser broke the protocol, received) or
    // broken: close the socket once Output() is empty.
    bool Finished() const;

private:
    struct Callbacks;  // wslay's, in websocket.cpp
    void Stage();

    wslay_event_context* ctx_ = nullptr;
    std::string input_;
    size_t inputAt_ = 0;
    std::string output_;
    std::deque<std::pair<bool, std::string>> received_;
    bool broken_ = false;
};

}  // namespace web

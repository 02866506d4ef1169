/*
 * Wraps wslay's server event API so that a connection works on strings in memory. Feed appends
 * socket bytes to input_, wslay pulls them through the Receive callback, and finished messages
 * land in received_ for NextMessage to hand out. Going the other way, Send and Close queue frames
 * inside wslay, and Stage lets it push them through Transmit into output_, which the owner writes
 * out and erases. The broken_ flag is set when wslay fails for good, and from then on the session
 * only reports itself finished.
 */
#include "platform/web/websocket.h"

#include <openssl/evp.h>
#include <sys/types.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <cstring>

namespace web {

namespace {

constexpr std::string_view Guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view Base64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The close code takes 2 of those bytes, so 125 - 2 = 123 are left for the text.
constexpr size_t MaxCloseReason = 123;  // a close frame's payload is at most 125 bytes

}  // namespace

// The key is hashed as the text it arrived in, not decoded first. An empty result means the digest
// failed.
std::string WebSocketAccept(std::string_view key) {
    std::string text(key);
    text += Guid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &digestLength, EVP_sha1(), nullptr))
        return {};
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the + 1. SHA-1's 20 bytes make 7 groups, so n is 28.
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int n = EVP_EncodeBlock(encoded, digest, int(digestLength));
    return std::string(reinterpret_cast<const char*>(encoded), size_t(n));
}

bool ValidWebSocketKey(std::string_view key) {
    // 16 bytes are 22 characters of 6 bits (the last one's low 4 bits unused, so 0) and "==".
    if (key.size() != 24 || key.substr(22) != "==") return false;
    for (size_t i = 0; i < 22; ++i) {
        size_t v = Base64.find(key[i]);
        if (v == std::string_view::npos) return false;
        // 22 characters carry 132 bits for 128 bits of key, so the last has 4 to spare: 'Q' (16,
        // binary 010000) passes, 'R' (17) does not.
        if (i == 21 && (v & 0x0F) != 0) return false;
    }
    return true;
}

struct WebSocketSession::Callbacks {
    static ssize_t Receive(wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int, void* user) {
        auto* s = static_cast<WebSocketSession*>(user);
        size_t n = std::min(len, s->input_.size() - s->inputAt_);
        if (n == 0) {
            // WOULDBLOCK tells wslay that the input has run out for now; any other error would
            // count as a failed read and end reading.
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        std::memcpy(buf, s->input_.data() + s->inputAt_, n);
        s->inputAt_ += n;
        return ssize_t(n);
    }

    static ssize_t Transmit(wslay_event_context_ptr ctx, const uint8_t* data, size_t len, int,
                            void* user) {
        auto* s = static_cast<WebSocketSession*>(user);
        // A frame may be cut here: with 65000 bytes staged only 536 more are taken, and wslay
        // offers the rest on a later send.
        size_t room = s->output_.size() < MaxStagedOutput ? MaxStagedOutput - s->output_.size() : 0;
        size_t n = std::min(len, room);
        if (n == 0) {
            wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
            return -1;
        }
        s->output_.append(reinterpret_cast<const char*>(data), n);
        return ssize_t(n);
    }

    static void Message(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                        void* user) {
        auto* s = static_cast<WebSocketSession*>(user);
        // wslay reports control frames here too, but queues the pong or the close reply itself, so
        // they are not passed on as messages.
        if (arg->opcode != WSLAY_TEXT_FRAME && arg->opcode != WSLAY_BINARY_FRAME) return;
        s->received_.emplace_back(
            arg->opcode == WSLAY_BINARY_FRAME,
            std::string(reinterpret_cast<const char*>(arg->msg), arg->msg_length));
    }
};

WebSocketSession::WebSocketSession(size_t maxMessage) {
    wslay_event_callbacks callbacks{};
    callbacks.recv_callback = Callbacks::Receive;
    callbacks.send_callback = Callbacks::Transmit;
    callbacks.on_msg_recv_callback = Callbacks::Message;
    if (wslay_event_context_server_init(&ctx_, &callbacks, this) != 0) {
        ctx_ = nullptr;
        // With no context, broken_ keeps the other methods from handing a null ctx_ to wslay.
        broken_ = true;
        return;
    }
    wslay_event_config_set_max_recv_msg_length(ctx_, maxMessage);
}

WebSocketSession::~WebSocketSession() {
    if (ctx_) wslay_event_context_free(ctx_);
}

void WebSocketSession::Feed(const char* bytes, size_t n) {
    if (broken_) return;
    input_.append(bytes, n);
    // A failure here turns reading off, with a close queued where wslay could queue one (a
    // frame its frame reader refuses gets a close without a code): Finished() follows from that.
    wslay_event_recv(ctx_);
    // What wslay will not read any more (after a close, a refused frame) is dropped.
    if (!wslay_event_get_read_enabled(ctx_)) inputAt_ = input_.size();
    // Receive only moves inputAt_ forward; the bytes used are cut off once here, after wslay has
    // stopped reading.
    input_.erase(0, inputAt_);
    inputAt_ = 0;
    // Reading may have queued a pong or a close reply, which has to reach output_ without waiting
    // for a Send.
    Stage();
}

bool WebSocketSession::NextMessage(bool& binary, std::string& data) {
    if (received_.empty()) return false;
    binary = received_.front().first;
    data = std::move(received_.front().second);
    received_.pop_front();
    return true;
}

void WebSocketSession::Send(bool binary, std::string_view data) {
    if (broken_) return;
    wslay_event_msg msg{};
    msg.opcode = binary ? WSLAY_BINARY_FRAME : WSLAY_TEXT_FRAME;
    msg.msg = reinterpret_cast<const uint8_t*>(data.data());
    msg.msg_length = data.size();
    // wslay copies the payload while queueing it, so data need not outlive this call.
    int r = wslay_event_queue_msg(ctx_, &msg);
    if (r == WSLAY_ERR_NOMEM) broken_ = true;  // NO_MORE_MSG: closing, nothing more goes out
    Stage();
}

size_t WebSocketSession::QueuedMessages() const {
    return ctx_ ? wslay_event_get_queued_msg_count(ctx_) : 0;
}

std::string& WebSocketSession::Output() {
    // The caller may have erased written bytes since the last call, so the freed room is refilled
    // before it looks.
    Stage();
    return output_;
}

void WebSocketSession::Close(uint16_t code, std::string_view reason) {
    if (broken_) return;
    reason = reason.substr(0, MaxCloseReason);
    int r = wslay_event_queue_close(ctx_, code, reinterpret_cast<const uint8_t*>(reason.data()),
                                    reason.size());
    if (r == WSLAY_ERR_NOMEM) broken_ = true;
    Stage();
}

bool WebSocketSession::Finished() const {
    // broken_ is tested first because ctx_ may be null then.
    return broken_ || (!wslay_event_want_read(ctx_) && !wslay_event_want_write(ctx_));
}

void WebSocketSession::Stage() {
    if (broken_ || output_.size() >= MaxStagedOutput) return;
    // A full output_ is not an error: Transmit answers WOULDBLOCK, wslay_event_send returns 0 and
    // the remaining frames stay queued.
    if (wslay_event_send(ctx_) != 0) broken_ = true;
}

}  // namespace web

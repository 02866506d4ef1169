// The runtime's short string: up to N bytes (N at most 255), every assignment truncating to the
// capacity. Bytes are CP437 and may be any value, 0 included.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace rt {

template <size_t N>
class ShortString {
    static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");

public:
    ShortString() = default;
    ShortString(std::string_view s) { assign(s); }
    ShortString(const char* s) { assign(std::string_view(s)); }
    ShortString(const std::string& s) { assign(std::string_view(s)); }
    template <size_t M>
    ShortString(const ShortString<M>& o) {
        assign(o.view());
    }

    ShortString& operator=(std::string_view s) {
        assign(s);
        return *this;
    }
    ShortString& operator=(const char* s) {
        assign(std::string_view(s));
        return *this;
    }
    ShortString& operator=(const std::string& s) {
        assign(std::string_view(s));
        return *this;
    }
    template <size_t M>
    ShortString& operator=(const ShortString<M>& o) {
        assign(o.view());
        return *this;
    }

    static constexpr size_t capacity() { return N; }
    size_t size() const { return len_; }
    size_t length() const { return len_; }
    bool empty() const { return len_ == 0; }
    const char* data() const { return buf_; }
    std::string_view view() const { return std::string_view(buf_, len_); }
    std::string str() const { return std::string(buf_, len_); }
    operator std::string_view() const { return view(); }

    char& operator[](size_t i) { return buf_[i]; }
    char operator[](size_t i) const { return buf_[i]; }

    // Appends what fits; the rest is cut off.
    ShortString& operator+=(std::string_view s) {
        size_t n = s.size() < N - len_ ? s.size() : N - len_;
        if (n) std::memcpy(buf_ + len_, s.data(), n);
        len_ += n;
        return *this;
    }
    ShortString& operator+=(char c) {
        if (len_ < N) buf_[len_++] = c;
        return *this;
    }
    void clear() { len_ = 0; }
    // Cuts the text to at most n bytes.
    void truncate(size_t n) {
        if (n < len_) len_ = n;
    }

    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }

private:
    void assign(std::string_view s) {
        len_ = s.size() < N ? s.size() : N;
        if (len_) std::memmove(buf_, s.data(), len_);  // an empty view may carry no pointer
    }
    size_t len_ = 0;
    char buf_[N]{};
};

using String = ShortString<255>;

}  // namespace rt

// Reads decimal numbers from a file descriptor with the acceptance rules of
// formatted stream input (operator>> in the "C" locale), line by line, in
// constant memory: the token grammar is the one the standard library's
// num_get accumulates, and the conversion is correctly rounded, so every
// accepted token gets the value the stream would give it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace vetra {

class numberScanner {
public:
    explicit numberScanner(int fd) : _fd(fd) {}
    numberScanner(const numberScanner&) = delete;
    numberScanner& operator=(const numberScanner&) = delete;

    // The next number on the current line. False when the line holds no
    // further number: it ended, or the next token is not a number of T (the
    // stream would fail there and the rest of the line is to be skipped).
    template <typename T>
    bool next(T& value) {
        static_assert(std::is_same<T, float>::value || std::is_same<T, double>::value,
                      "numberScanner reads float or double");
        int c;
        for (;;) {
            const char* p = _buffer + _pos;
            const char* const e = _buffer + _end;
            while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
            _pos = static_cast<size_t>(p - _buffer);
            if (p < e) {
                c = static_cast<unsigned char>(*p);
                break;
            }
            if (!refill()) return false;
        }
        if (c == '\n') return false;
        if (_end - _pos < kShortToken) topUp();
        return shortToken(value) || token(value);
    }

    // Moves past the next line feed. False at the end of the file.
    bool skipLine() {
        for (;;) {
            if (_pos == _end && !refill()) return false;
            for (const char* p = _buffer + _pos; p < _buffer + _end; ++p) {
                if (*p == '\n') {
                    _pos = static_cast<size_t>(p - _buffer) + 1;
                    return true;
                }
            }
            _pos = _end;
        }
    }

    // True when reading stopped because the file could not be read.
    bool ioFailed() const { return _ioError; }

private:
    // Significant digits kept; more never change a float or double's rounding
    // once the dropped ones are folded into one sticky digit.
    static constexpr size_t kMaxDigits = 800;
    // The written exponent saturates here; the digit count beside it is never
    // capped, so that a long run of digits and an exponent still cancel.
    static constexpr int64_t kExponentCap = 100000000000000000;
    static constexpr size_t kShortToken = 256;

    int peek() {
        if (_pos == _end && !refill()) return -1;
        return static_cast<unsigned char>(_buffer[_pos]);
    }
    void advance() { ++_pos; }

    bool refill() {
        if (_eof) return false;
        for (;;) {
            ssize_t n = ::read(_fd, _buffer, sizeof _buffer);
            if (n > 0) {
                _pos = 0;
                _end = static_cast<size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) _ioError = true;
            _eof = true;
            return false;
        }
    }

    // Moves the unread bytes to the front and reads more behind them, so that
    // a short token lies whole in the buffer.
    void topUp() {
        if (_eof) return;
        size_t left = _end - _pos;
        std::memmove(_buffer, _buffer + _pos, left);
        _pos = 0;
        _end = left;
        while (_end < sizeof _buffer && !_eof) {
            ssize_t n = ::read(_fd, _buffer + _end, sizeof _buffer - _end);
            if (n > 0) {
                _end += static_cast<size_t>(n);
                if (_end >= kShortToken) break;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0) _ioError = true;
                _eof = true;
            }
        }
    }

    static bool isDigit(int c) { return c >= '0' && c <= '9'; }

    // The common case: a token of few digits that lies whole in the buffer and
    // whose value is one exactly rounded multiplication or division of two
    // exactly representable numbers. False, with nothing consumed, when the
    // token is anything else; token() then reads it.
    template <typename T>
    bool shortToken(T& value) {
        constexpr bool single = std::is_same<T, float>::value;
        constexpr uint64_t exactLimit = single ? (uint64_t(1) << 24) : (uint64_t(1) << 53);
        constexpr int powerLimit = single ? 10 : 22;
        const char* p = _buffer + _pos;
        const char* const e = _buffer + _end;
        bool negative = false;
        if (p < e && (*p == '+' || *p == '-')) negative = *p++ == '-';
        // Up to 19 digits, leading zeros included, cannot overflow 64 bits.
        uint64_t significand = 0;
        const char* const whole = p;
        for (; p < e && isDigit(*p); ++p) significand = significand * 10 + uint64_t(*p - '0');
        long digits = p - whole, fraction = 0;
        if (p < e && *p == '.') {
            const char* const first = ++p;
            for (; p < e && isDigit(*p); ++p) significand = significand * 10 + uint64_t(*p - '0');
            fraction = p - first;
        }
        digits += fraction;
        if (digits > 19) return false;
        const bool mantissa = digits > 0;
        int scale = -int(fraction);
        if (!mantissa || p == e) return false;
        if (*p == 'e' || *p == 'E') {
            const char* q = p + 1;
            bool expNegative = false;
            if (q < e && (*q == '+' || *q == '-')) expNegative = *q++ == '-';
            int exponent = 0, expDigits = 0;
            for (; q < e && isDigit(*q); ++q) {
                if (++expDigits > 4) return false;
                exponent = exponent * 10 + (*q - '0');
            }
            if (expDigits == 0 || q == e) return false;
            scale += expNegative ? -exponent : exponent;
            p = q;
        }
        if (significand > exactLimit || scale < -powerLimit || scale > powerLimit) return false;
        static const T powers[] = {T(1e0),  T(1e1),  T(1e2),  T(1e3),  T(1e4),  T(1e5),  T(1e6),  T(1e7),
                                   T(1e8),  T(1e9),  T(1e10), T(1e11), T(1e12), T(1e13), T(1e14), T(1e15),
                                   T(1e16), T(1e17), T(1e18), T(1e19), T(1e20), T(1e21), T(1e22)};
        T v = static_cast<T>(significand);
        v = scale < 0 ? v / powers[-scale] : v * powers[scale];
        value = negative ? -v : v;
        _pos = static_cast<size_t>(p - _buffer);
        return true;
    }

    template <typename T>
    bool token(T& value) {
        bool negative = false;
        int c = peek();
        if (c == '+' || c == '-') {
            negative = c == '-';
            advance();
            c = peek();
        }
        char digits[kMaxDigits + 2];
        size_t count = 0;
        bool sticky = false, mantissa = false, point = false, sci = false;
        int64_t scale = 0;  // value = digits x 10^scale before the exponent
        for (;;) {
            if (isDigit(c)) {
                mantissa = true;
                if (count == 0 && c == '0') {
                    if (point) --scale;
                } else if (count < kMaxDigits) {
                    digits[count++] = static_cast<char>(c);
                    if (point) --scale;
                } else {
                    if (c != '0') sticky = true;
                    if (!point) ++scale;
                }
            } else if (c == '.' && !point) {
                point = true;
            } else if ((c == 'e' || c == 'E') && mantissa) {
                sci = true;
                advance();
                break;
            } else {
                break;
            }
            advance();
            c = peek();
        }
        int64_t exponent = 0;
        if (sci) {
            bool expNegative = false;
            c = peek();
            if (c == '+' || c == '-') {
                expNegative = c == '-';
                advance();
                c = peek();
            }
            bool expDigits = false;
            while (isDigit(c)) {
                expDigits = true;
                if (exponent < kExponentCap) exponent = exponent * 10 + (c - '0');
                advance();
                c = peek();
            }
            if (!expDigits) return false;
            if (expNegative) exponent = -exponent;
        }
        if (!mantissa) return false;
        return convert(negative, digits, count, sticky, scale + exponent, value);
    }

    template <typename T>
    static bool convert(bool negative, char* digits, size_t count, bool sticky, int64_t exponent, T& value) {
        if (count == 0) {
            value = negative ? -T(0) : T(0);
            return true;
        }
        if (sticky) {
            digits[count++] = '1';
            --exponent;
        }
        char text[kMaxDigits + 32];
        char* out = text;
        if (negative) *out++ = '-';
        for (size_t i = 0; i < count; ++i) *out++ = digits[i];
        *out++ = 'e';
        std::to_chars_result written = std::to_chars(out, text + sizeof text, exponent);
        out = written.ptr;
        T parsed;
        std::from_chars_result r = std::from_chars(text, out, parsed);
        if (r.ec == std::errc()) {
            value = parsed;
            return true;
        }
        // Out of range: the stream rejects an overflow but keeps an underflow.
        *out = '\0';
        T wide = std::is_same<T, float>::value ? static_cast<T>(std::strtof(text, nullptr))
                                               : static_cast<T>(std::strtod(text, nullptr));
        if (wide == std::numeric_limits<T>::infinity() || wide == -std::numeric_limits<T>::infinity()) return false;
        value = wide;
        return true;
    }

    int _fd;
    char _buffer[1 << 16];
    size_t _pos = 0;
    size_t _end = 0;
    bool _eof = false;
    bool _ioError = false;
};

}  // namespace vetra

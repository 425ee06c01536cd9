#include "byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace prep {

size_t memorySource::readAt(uint64_t offset, unsigned char* out, size_t count) {
    if (offset >= _size) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, _size - offset));
    if (n) std::memcpy(out, _data + offset, n);
    return n;
}

fileSource::~fileSource() {
    if (_owned) ::close(_fd);
}

size_t fileSource::readAt(uint64_t offset, unsigned char* out, size_t count) {
    if (offset >= _size) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, _size - offset));
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            _error = errno;
            return 0;
        }
        if (n == 0) break;  // the file shrank under us: its end came early
        done += static_cast<size_t>(n);
    }
    return done;
}

namespace {
constexpr size_t bufferSize = size_t(1) << 16;
}

bool byteCursor::refill() {
    if (_buffer.size() != bufferSize) _buffer.resize(bufferSize);
    size_t n = _source.readAt(_position, _buffer.data(), bufferSize);
    _buffer.resize(n);
    _next = 0;
    return n > 0;
}

size_t byteCursor::read(unsigned char* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        if (_next >= _buffer.size()) {
            // Large reads skip the buffer.
            if (count - done >= bufferSize) {
                size_t n = _source.readAt(_position, out + done, count - done);
                done += n;
                _position += n;
                if (n == 0) break;
                continue;
            }
            if (!refill()) break;
        }
        size_t n = std::min(count - done, _buffer.size() - _next);
        std::memcpy(out + done, _buffer.data() + _next, n);
        _next += n;
        done += n;
        _position += n;
    }
    if (done < count) _overran = true;
    return done;
}

int byteCursor::get() {
    unsigned char byte;
    return read(&byte, 1) == 1 ? byte : -1;
}

bool byteCursor::skip(uint64_t count) {
    uint64_t inBuffer = _buffer.size() - _next;
    if (count <= inBuffer) {
        _next += static_cast<size_t>(count);
        _position += count;
        return true;
    }
    _buffer.clear();
    _next = 0;
    if (count > left()) {
        _position = std::max(_position, _source.size());
        _overran = true;
        return false;
    }
    _position += count;
    return true;
}

}  // namespace prep

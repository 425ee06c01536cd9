/*
 * Serves bytes by absolute offset from memory, from a file or from a descriptor that can only be
 * read forwards, with a buffered forward cursor on top. readAt applies the limit and hands the
 * rest to the source's own fetch, where a short count means the end or an error. The stream source
 * holds what it has read in blocks until release gives up the offsets before a point. The cursor
 * therefore releases its position before each new read, which keeps a long stream from piling up
 * in memory.
 */
#include "byte_source.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace prep {

// Cuts a request at the limit: with a limit of 100, 20 bytes at 90 become 10. A read that starts
// at or past the limit returns 0, but first probes one byte there, which tells input that ends
// exactly at the limit from input that goes on.
size_t byteSource::readAt(uint64_t offset, unsigned char* out, size_t count) {
    if (offset >= _limit) {
        unsigned char probe;
        if (count && fetch(_limit, &probe, 1) == 1) _pastLimit = true;
        return 0;
    }
    return fetch(offset, out, static_cast<size_t>(std::min<uint64_t>(count, _limit - offset)));
}

size_t memorySource::fetch(uint64_t offset, unsigned char* out, size_t count) {
    if (offset >= _size) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, _size - offset));
    if (n) std::memcpy(out, _data + offset, n);
    return n;
}

fileSource::~fileSource() {
    if (_owned) ::close(_fd);
}

// pread takes its own offset and may return less than asked, hence the loop. On an error the
// result is 0, even if earlier rounds copied bytes, and _error holds the cause.
size_t fileSource::fetch(uint64_t offset, unsigned char* out, size_t count) {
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

streamSource::~streamSource() {
    if (_owned) ::close(_fd);
}

void streamSource::release(uint64_t before) {
    // The mark only moves forwards, so an earlier offset released late changes nothing.
    _releasedBefore = std::max(_releasedBefore, before);
    dropReleased();
}

void streamSource::dropReleased() {
    // Only full blocks go, and only once their last byte is released. A partly filled block is
    // still being read into, and fetch relies on all blocks before the last being full.
    while (!_blocks.empty() && _keptFrom + _blocks.front().size() <= _releasedBefore &&
           _blocks.front().size() == blockSize) {
        _keptFrom += blockSize;
        _kept -= blockSize;
        _blocks.pop_front();
    }
}

// Makes one successful read into the last block, opening a new one when that is full. Returns
// false at the end or on an error, and _ended then stops further reads.
bool streamSource::readMore() {
    if (_ended) return false;
    if (_blocks.empty() || _blocks.back().size() == blockSize) {
        _blocks.emplace_back();
        _blocks.back().reserve(blockSize);
    }
    std::vector<unsigned char>& last = _blocks.back();
    const size_t had = last.size();
    // The block is widened to give read room, then cut back below to the bytes that arrived.
    last.resize(blockSize);
    ssize_t n;
    for (;;) {
        n = ::read(_fd, last.data() + had, blockSize - had);
        if (n >= 0) break;
        if (errno == EINTR) continue;
        // A descriptor handed over non-blocking: wait for its bytes.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait = {_fd, POLLIN, 0};
            ::poll(&wait, 1, -1);
            continue;
        }
        _error = errno;
        n = 0;
        break;
    }
    last.resize(had + static_cast<size_t>(n));
    _kept += static_cast<size_t>(n);
    if (n == 0) _ended = true;
    // Bytes that arrive already released are not kept.
    dropReleased();
    _mostKept = std::max(_mostKept, _blocks.size() * blockSize);
    return !_ended;
}

size_t streamSource::fetch(uint64_t offset, unsigned char* out, size_t count) {
    // Looking back past what was released is the reader's mistake; it reads as the end.
    if (offset < _keptFrom) return 0;
    // Reads on until the request is covered or the stream ends, so a far offset pulls in
    // everything before it.
    while (_keptFrom + _kept < offset + count && readMore()) {
    }
    if (_error) return 0;
    const uint64_t end = _keptFrom + _kept;
    if (offset >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end - offset));
    // Every block but the last is full.
    for (size_t done = 0; done < n;) {
        const uint64_t at = offset + done - _keptFrom;
        const std::vector<unsigned char>& block = _blocks[size_t(at / blockSize)];
        const size_t from = size_t(at % blockSize), take = std::min(n - done, block.size() - from);
        std::memcpy(out + done, block.data() + from, take);
        done += take;
    }
    return n;
}

namespace {
constexpr size_t bufferSize = size_t(1) << 16;
}

// _position is the offset of the next unread byte, so all before it can be released. The buffer is
// sized again because a short read shrinks it.
bool byteCursor::refill() {
    _source.release(_position);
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
                _source.release(_position);
                // This path runs only with the buffer used up, so _position is also where the
                // source must continue.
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

// Returns 0 to 255, so a byte of 0xff stays distinct from the -1 for the end.
int byteCursor::get() {
    unsigned char byte;
    return read(&byte, 1) == 1 ? byte : -1;
}

// Past the buffer, only the position moves and the next read fetches from there. With 10 bytes
// buffered, skipping 25 drops them and adds the full 25, since _position had not yet counted them.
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
        // A skip too far stops at the source's end and never moves backwards.
        _position = std::max(_position, _source.size());
        _overran = true;
        return false;
    }
    _position += count;
    return true;
}

}  // namespace prep

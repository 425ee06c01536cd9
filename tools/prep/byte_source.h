// Where an image's bytes come from: a buffer in memory, a file read with
// pread, so that a large file is never held whole, or a stream (a pipe, a
// FIFO, a device) read as it arrives and kept only as far back as the reader
// may still look.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace prep {

class byteSource {
public:
    virtual ~byteSource() = default;
    // Its length; for a stream, whose end is not known before it comes, the
    // largest there is.
    virtual uint64_t size() const = 0;
    // Up to count bytes from offset, fewer only at the end or at the limit.
    // A read error gives 0 and leaves its errno in error().
    size_t readAt(uint64_t offset, unsigned char* out, size_t count);
    // The reader will not ask again for bytes before offset.
    virtual void release(uint64_t before) { (void)before; }
    // Read once, in order: looking back costs memory.
    virtual bool streams() const { return false; }
    int error() const { return _error; }

    // Bytes from limit on are withheld; asking for one of them, when there
    // is one, sets pastLimit().
    void limitTo(uint64_t limit) { _limit = limit; }
    uint64_t limit() const { return _limit; }
    bool pastLimit() const { return _pastLimit; }

protected:
    virtual size_t fetch(uint64_t offset, unsigned char* out, size_t count) = 0;
    int _error = 0;

private:
    uint64_t _limit = std::numeric_limits<uint64_t>::max();
    bool _pastLimit = false;
};

class memorySource : public byteSource {
public:
    memorySource(const unsigned char* data, size_t size) : _data(data), _size(size) {}
    explicit memorySource(const std::vector<unsigned char>& bytes) : memorySource(bytes.data(), bytes.size()) {}
    uint64_t size() const override { return _size; }

protected:
    size_t fetch(uint64_t offset, unsigned char* out, size_t count) override;

private:
    const unsigned char* _data;
    size_t _size;
};

// Reads a regular file of the size it had when opened; closes fd when it owns it.
class fileSource : public byteSource {
public:
    fileSource(int fd, uint64_t size, bool owned) : _fd(fd), _size(size), _owned(owned) {}
    ~fileSource() override;
    fileSource(const fileSource&) = delete;
    fileSource& operator=(const fileSource&) = delete;
    uint64_t size() const override { return _size; }

protected:
    size_t fetch(uint64_t offset, unsigned char* out, size_t count) override;

private:
    int _fd;
    uint64_t _size;
    bool _owned;
};

// Reads fd as its bytes arrive, keeping those from the last release on in
// blocks, so that what it holds is what the reader may still ask for plus a
// block or two, and growing never copies. Closes fd when it owns it.
class streamSource : public byteSource {
public:
    streamSource(int fd, bool owned) : _fd(fd), _owned(owned) {}
    ~streamSource() override;
    streamSource(const streamSource&) = delete;
    streamSource& operator=(const streamSource&) = delete;
    uint64_t size() const override { return _ended ? _keptFrom + _kept : std::numeric_limits<uint64_t>::max(); }
    void release(uint64_t before) override;
    bool streams() const override { return true; }
    // The most it held at once.
    size_t mostKept() const { return _mostKept; }

protected:
    size_t fetch(uint64_t offset, unsigned char* out, size_t count) override;

private:
    static constexpr size_t blockSize = size_t(1) << 16;
    bool readMore();
    void dropReleased();

    int _fd;
    bool _owned;
    std::deque<std::vector<unsigned char>> _blocks;  // from _keptFrom on
    uint64_t _keptFrom = 0, _releasedBefore = 0;
    size_t _kept = 0;  // bytes in _blocks
    bool _ended = false;
    size_t _mostKept = 0;
};

// Sequential reading through a buffer, for the decoders that read forwards.
class byteCursor {
public:
    explicit byteCursor(byteSource& source, uint64_t start = 0) : _source(source), _position(start) {}
    // Fewer than count bytes only at the end of the data, which sets overran().
    size_t read(unsigned char* out, size_t count);
    // -1 at the end.
    int get();
    bool skip(uint64_t count);
    uint64_t position() const { return _position; }
    uint64_t left() const { return _position < _source.size() ? _source.size() - _position : 0; }
    bool overran() const { return _overran; }
    int ioError() const { return _source.error(); }

private:
    bool refill();

    byteSource& _source;
    uint64_t _position;  // of the next byte handed out
    std::vector<unsigned char> _buffer;
    size_t _next = 0;  // in _buffer
    bool _overran = false;
};

}  // namespace prep

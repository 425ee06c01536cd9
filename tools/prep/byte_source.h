// Where an image's bytes come from: a buffer in memory, or a file read with
// pread, so that a large file is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace prep {

class byteSource {
public:
    virtual ~byteSource() = default;
    virtual uint64_t size() const = 0;
    // Up to count bytes from offset, fewer only at the end. A read error
    // gives 0 and leaves its errno in error().
    virtual size_t readAt(uint64_t offset, unsigned char* out, size_t count) = 0;
    int error() const { return _error; }

protected:
    int _error = 0;
};

class memorySource : public byteSource {
public:
    memorySource(const unsigned char* data, size_t size) : _data(data), _size(size) {}
    explicit memorySource(const std::vector<unsigned char>& bytes) : memorySource(bytes.data(), bytes.size()) {}
    uint64_t size() const override { return _size; }
    size_t readAt(uint64_t offset, unsigned char* out, size_t count) override;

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
    size_t readAt(uint64_t offset, unsigned char* out, size_t count) override;

private:
    int _fd;
    uint64_t _size;
    bool _owned;
};

// A memory source that owns its bytes.
class bufferSource : public byteSource {
public:
    explicit bufferSource(std::vector<unsigned char> bytes) : _bytes(std::move(bytes)), _view(_bytes) {}
    uint64_t size() const override { return _view.size(); }
    size_t readAt(uint64_t offset, unsigned char* out, size_t count) override {
        return _view.readAt(offset, out, count);
    }

private:
    std::vector<unsigned char> _bytes;
    memorySource _view;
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

// Binary PGM and PPM (P5, P6). Samples of a maximum value above 255 are two
// bytes, of which the high one is kept, as for 16-bit PNG; other maximum
// values than 255 and 65535 are scaled to 0..255.
#include <algorithm>
#include <string>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

class pnmRows : public imageRows {
public:
    pnmRows(byteSource& source, const imageLimits& limits) : _cursor(source, 2), _limits(limits) {
        unsigned char magic[2] = {};
        source.readAt(0, magic, 2);
        channels = magic[1] == '6' ? 3 : 1;
        advance();
        uint64_t w = number(), h = number(), maxValue = number();
        // One white-space byte ends the header; _c was it.
        if (_c < 0) throw truncatedImage();
        if (!isSpace(_c)) throw invalidImage("PNM", "bad header");
        checkDimensions(w, h, limits);
        if (maxValue == 0 || maxValue > 65535) throw invalidImage("PNM", "maximum value out of range");
        width = int(w);
        height = int(h);
        _maxValue = unsigned(maxValue);
        _sampleBytes = maxValue > 255 ? 2 : 1;
        const uint64_t rowBytes = uint64_t(width) * channels * _sampleBytes;
        if (_cursor.left() / rowBytes < uint64_t(height)) throw truncatedImage();
        _stored.resize(rowBytes);
    }

    void next(unsigned char* row) override {
        if (_cursor.read(_stored.data(), _stored.size()) < _stored.size()) {
            if (_cursor.ioError()) throw readError(_cursor.ioError());
            throw truncatedImage();
        }
        const size_t count = size_t(width) * channels;
        for (size_t i = 0; i < count; ++i) {
            unsigned v = _sampleBytes == 2 ? unsigned(_stored[2 * i]) << 8 | _stored[2 * i + 1] : _stored[i];
            if (_maxValue == 255 || _maxValue == 65535) {
                row[i] = static_cast<unsigned char>(_sampleBytes == 2 ? v >> 8 : v);
            } else {
                if (v > _maxValue) v = _maxValue;
                row[i] = static_cast<unsigned char>((v * 255 + _maxValue / 2) / _maxValue);
            }
        }
    }

private:
    // A decimal number after white space and comments; saturates far above
    // any limit instead of overflowing.
    uint64_t number() {
        for (;;) {
            while (_c >= 0 && isSpace(_c)) advance();
            if (_c != '#') break;
            checkStructures("comment lines", ++_comments, _limits);
            while (_c >= 0 && _c != '\n' && _c != '\r') advance();
        }
        if (_c < 0) throw truncatedImage();
        if (_c < '0' || _c > '9') throw invalidImage("PNM", "bad header");
        const uint64_t ceiling = uint64_t(1) << 60;
        uint64_t value = 0;
        for (; _c >= '0' && _c <= '9'; advance()) value = std::min(value * 10 + unsigned(_c - '0'), ceiling);
        return value;
    }

    // The header's next byte into _c.
    void advance() {
        _c = _cursor.get();
        if (_cursor.position() > _limits.maxPnmHeaderBytes)
            throw tooLargeToDecode("a PNM header of more than " + std::to_string(_limits.maxPnmHeaderBytes) + " bytes");
    }

    byteCursor _cursor;
    const imageLimits& _limits;  // while the header is read
    long long _comments = 0;
    int _c = 0;
    unsigned _maxValue = 255;
    int _sampleBytes = 1;
    std::vector<unsigned char> _stored;
};

}  // namespace

std::unique_ptr<imageRows> openPnm(byteSource& source, const imageLimits& limits) {
    return std::make_unique<pnmRows>(source, limits);
}

}  // namespace prep

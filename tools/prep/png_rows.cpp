// PNG through libpng, row by row; an interlaced image is decoded whole first.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

// libpng's messages in our words; the first that matches wins.
const struct {
    const char* libpngText;
    const char* reason;
} pngReasons[] = {
    // Before the chunk names: zlib's failed allocation comes as "IDAT:
    // insufficient memory", libpng's own as "Out of memory".
    {"nsufficient memory", "out of memory"},
    {"ut of memory", "out of memory"},
    {"Invalid color type", "bad colour type"},
    {"Invalid bit depth", "bad bit depth"},
    {"Invalid image width", "bad width"},
    {"Invalid image height", "bad height"},
    {"compression method", "unknown compression method"},
    {"filter method", "unknown filter method"},
    {"interlace method", "unknown interlace method"},
    {"CRC error", "a chunk fails its checksum"},
    {"unsigned integer out of range", "a chunk length out of range"},
    {"Missing IHDR", "no header chunk first"},
    {"IHDR", "bad header chunk"},
    {"PLTE", "bad palette"},
    {"palette", "bad palette"},
    {"Not a PNG file", "bad signature"},
    {"ASCII conversion", "bad signature"},
    {"chunk data is too large", "a chunk too large"},
    {"IDAT", "bad image data"},
    {"invalid", "corrupt compressed data"},
    {"incorrect", "corrupt compressed data"},
    {"too far back", "corrupt compressed data"},
    {"bad adaptive filter", "bad row filter"},
};

std::string reasonFor(const std::string& text) {
    for (const auto& r : pngReasons)
        if (text.find(r.libpngText) != std::string::npos) return r.reason;
    return "corrupt data";
}

// Follows the chunk layout through the bytes libpng reads, in order: counts
// the chunks (libpng skips unknown ones without counting them) and sees
// whether the chunk it is in has so far been IEND's bytes.
struct chunkCounter {
    uint64_t position = 0;  // of the next byte seen
    uint64_t start = 8;     // of the chunk that byte is in
    uint32_t length = 0;
    long long chunks = 0;
    bool likeEnd = true;

    void see(const unsigned char* bytes, size_t count) {
        static const unsigned char end[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
        const uint64_t last = position + count;
        for (uint64_t at = std::max(position, start); at < last;) {
            const uint64_t offset = at - start;
            if (offset < 4 || (likeEnd && offset < sizeof end)) {
                const unsigned char b = bytes[at - position];
                if (offset < 4) length = length << 8 | b;
                if (offset == 3) ++chunks;
                likeEnd = likeEnd && b == end[offset];
                ++at;
            } else {
                at = std::min(last, start + 12 + uint64_t(length));
            }
            if (at - start >= 4 && at == start + 12 + uint64_t(length)) {
                start = at;
                length = 0;
                likeEnd = true;
            }
        }
        position = last;
    }
};

struct pngState {
    byteCursor* cursor;
    chunkCounter counter;
    long long maxChunks = 0;
    bool tooManyChunks = false;
    bool truncated = false;
    bool rowsDone = false;
    bool onlyEndMissing = false;  // after the rows, the data ended at or inside IEND
    int ioError = 0;
    std::string error;    // libpng's text
    std::string warning;  // the first, which often says what an error means
};

pngState& stateOf(png_structp png) { return *static_cast<pngState*>(png_get_error_ptr(png)); }

void onError(png_structp png, png_const_charp text) {
    stateOf(png).error = text ? text : "";
    png_longjmp(png, 1);
}

void onWarning(png_structp png, png_const_charp text) {
    pngState& state = stateOf(png);
    if (state.warning.empty()) state.warning = text ? text : "";
}

void readBytes(png_structp png, png_bytep out, size_t count) {
    pngState& state = *static_cast<pngState*>(png_get_io_ptr(png));
    const size_t got = state.cursor->read(out, count);
    if (got < count) {
        state.ioError = state.cursor->ioError();
        state.truncated = state.ioError == 0;
        state.counter.see(out, got);
        state.onlyEndMissing = state.truncated && state.rowsDone && state.counter.likeEnd;
        png_error(png, "read past the end");
    }
    state.counter.see(out, count);
    if (state.counter.chunks > state.maxChunks) {
        state.tooManyChunks = true;
        png_error(png, "too many chunks");
    }
}

// What the rows inflate to as the file stores them: a filter byte and the
// packed samples of each row of each pass.
uint64_t decodedBytes(png_uint_32 width, png_uint_32 height, int pixelBits, bool interlaced) {
    auto rows = [pixelBits](uint64_t across, uint64_t down) {
        return across == 0 ? 0 : down * (1 + (across * pixelBits + 7) / 8);
    };
    if (!interlaced) return rows(width, height);
    uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
    return total;
}

void checkDecodedBytes(uint64_t bytes, const imageLimits& limits) {
    if (bytes > limits.maxPngDecodedBytes)
        throw tooLargeToDecode("a PNG that decodes to " + std::to_string(bytes) + " bytes (at most " +
                               std::to_string(limits.maxPngDecodedBytes) + ")");
}

// Freed even when the constructor below throws.
struct pngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~pngHandles() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

class pngRows : public imageRows {
public:
    pngRows(byteSource& source, const imageLimits& limits) : _source(source), _cursor(source), _limits(limits) {
        _state.cursor = &_cursor;
        _state.maxChunks = limits.maxStructures;
        _handles.png = _png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &_state, onError, onWarning);
        if (!_png) throw tooLargeToDecode("out of memory");
        _handles.info = _info = png_create_info_struct(_png);
        if (!_info) throw tooLargeToDecode("out of memory");
        png_set_read_fn(_png, &_state, readBytes);
        png_set_user_limits(_png, limits.maxSide, limits.maxSide);
        png_set_chunk_cache_max(_png, 128);
        png_set_chunk_malloc_max(_png, size_t(8) << 20);
        // A damaged critical chunk stops decoding; a damaged ancillary one is dropped.
        png_set_crc_action(_png, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);
        // Only IHDR, PLTE, tRNS, IDAT and IEND are read; the rest is skipped.
        png_set_keep_unknown_chunks(_png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
        if (!guarded([this] { png_read_info(_png, _info); })) fail();

        png_uint_32 w = png_get_image_width(_png, _info), h = png_get_image_height(_png, _info);
        checkDimensions(w, h, limits);
        const int colourType = png_get_color_type(_png, _info);
        const int depth = png_get_bit_depth(_png, _info);
        _interlaced = png_get_interlace_type(_png, _info) != PNG_INTERLACE_NONE;
        checkDecodedBytes(decodedBytes(w, h, depth * png_get_channels(_png, _info), _interlaced), limits);
        if (!guarded([&] {
                if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(_png);
                if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(_png);
                if (png_get_valid(_png, _info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(_png);
                // The high byte of a 16-bit sample.
                if (depth == 16) png_set_strip_16(_png);
                if (_interlaced) png_set_interlace_handling(_png);
                png_read_update_info(_png, _info);
            }))
            fail();
        width = int(w);
        height = int(h);
        channels = png_get_channels(_png, _info);
        if (channels < 1 || channels > 4 || png_get_rowbytes(_png, _info) != size_t(width) * channels)
            throw invalidImage("PNG", "unexpected layout");
    }

    void start() override {
        if (!_interlaced) return;
        const size_t rowBytes = size_t(width) * channels;
        checkWholePicture("an interlaced PNG", uint64_t(rowBytes) * height, _limits);
        _whole.resize(rowBytes * height);
        std::vector<png_bytep> rows(height);
        for (int y = 0; y < height; ++y) rows[y] = _whole.data() + y * rowBytes;
        if (!guarded([&] { png_read_image(_png, rows.data()); })) fail();
    }

    void next(unsigned char* row) override {
        const size_t rowBytes = size_t(width) * channels;
        if (_interlaced) {
            std::memcpy(row, _whole.data() + _row * rowBytes, rowBytes);
        } else if (!guarded([&] { png_read_row(_png, row, nullptr); })) {
            fail();
        }
        // What follows the last row must still be there, up to IEND; of
        // IEND itself, nothing (the end marker of any format is not needed).
        if (++_row < height) return;
        _state.rowsDone = true;
        if (!guarded([this] { png_read_end(_png, nullptr); }) && !(_state.onlyEndMissing && !_source.pastLimit()))
            fail();
    }

private:
    // Runs a libpng call; false when it stopped with an error. Nothing with a
    // destructor lives in the frames a longjmp leaves.
    template <typename call>
    bool guarded(const call& f) {
        if (setjmp(png_jmpbuf(_png))) return false;
        f();
        return true;
    }

    [[noreturn]] void fail() {
        if (_state.tooManyChunks) checkStructures("chunks", _state.counter.chunks, _limits);
        if (_state.ioError) throw readError(_state.ioError);
        if (_state.truncated || _state.error.find("Not enough image data") != std::string::npos) throw truncatedImage();
        std::string reason = reasonFor(_state.error);
        if (reason == "out of memory") throw tooLargeToDecode(reason);
        // An invalid header is reported after the warning that says what is wrong.
        if (_state.error == "Invalid IHDR data" && !_state.warning.empty()) reason = reasonFor(_state.warning);
        throw invalidImage("PNG", reason);
    }

    byteSource& _source;
    byteCursor _cursor;
    const imageLimits _limits;
    pngState _state;
    pngHandles _handles;
    png_structp _png = nullptr;
    png_infop _info = nullptr;
    bool _interlaced = false;
    std::vector<unsigned char> _whole;
    int _row = 0;
};

}  // namespace

std::unique_ptr<imageRows> openPng(byteSource& source, const imageLimits& limits) {
    // Sides beyond the limits are reported from IHDR as too large, before
    // libpng's own limit (the same) refuses them.
    unsigned char header[24];
    if (source.readAt(0, header, sizeof header) == sizeof header && std::memcmp(header + 12, "IHDR", 4) == 0) {
        auto be32 = [&](int at) {
            return uint32_t(header[at]) << 24 | uint32_t(header[at + 1]) << 16 | uint32_t(header[at + 2]) << 8 |
                   header[at + 3];
        };
        uint32_t w = be32(16), h = be32(20);
        if (w > uint32_t(limits.maxSide) || h > uint32_t(limits.maxSide)) checkDimensions(w, h, limits);
    }
    return std::make_unique<pngRows>(source, limits);
}

}  // namespace prep

// JPEG through libjpeg-turbo's libjpeg interface. Errors and the warnings
// that mean damage jump back to the call that hit them; a single-scan image
// streams row by row, a progressive or multi-scan one is held as
// coefficients, within the budget and a cap on scans.
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
// After jpeglib.h: its configuration decides which messages exist.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

enum class stopReason { libraryError, truncated, ioError, tooManyScans, tooManySegments };

struct jpegErrors {
    jpeg_error_mgr manager;  // first: libjpeg passes a pointer to it
    std::jmp_buf jump;
    stopReason reason = stopReason::libraryError;
    int code = 0;
    int ioError = 0;
};

jpegErrors& errorsOf(j_common_ptr info) { return *reinterpret_cast<jpegErrors*>(info->err); }

[[noreturn]] void stop(j_common_ptr info, stopReason reason) {
    jpegErrors& errors = errorsOf(info);
    errors.reason = reason;
    std::longjmp(errors.jump, 1);
}

void onError(j_common_ptr info) {
    errorsOf(info).code = info->err->msg_code;
    stop(info, stopReason::libraryError);
}

// Warnings that mean the picture is damaged stop decoding; the rest (stray
// bytes before a marker, an unknown JFIF revision) are harmless.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    int code = info->err->msg_code;
    if (code == JWRN_HIT_MARKER || code == JWRN_JPEG_EOF) stop(info, stopReason::truncated);
    if (code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE || code == JWRN_MUST_RESYNC ||
        code == JWRN_NOT_SEQUENTIAL || code == JWRN_BOGUS_PROGRESSION) {
        errorsOf(info).code = code;
        stop(info, stopReason::libraryError);
    }
}

void silence(j_common_ptr) {}

// Follows the marker segments through the bytes libjpeg reads, and counts
// them; the restart markers within a scan's coded data are not counted.
class segmentCounter {
public:
    long long segments = 0;

    void see(uint64_t offset, const unsigned char* bytes, size_t count) {
        // libjpeg skips the payloads it has no use for.
        if (offset > _position) _position = offset;
        size_t i = 0;
        while (i < count) {
            size_t n = 1;
            const unsigned char b = bytes[i];
            switch (_state) {
                case state::between: _state = b == 0xff ? state::code : state::between; break;
                case state::code:
                    if (b != 0xff) startSegment(b);
                    break;
                case state::length1:
                    _length = unsigned(b) << 8;
                    _state = state::length2;
                    break;
                case state::length2:
                    _length |= b;
                    _payloadEnd = _position + 1 + (_length > 2 ? _length - 2 : 0);
                    _state = _payloadEnd == _position + 1 ? afterPayload() : state::payload;
                    break;
                case state::payload:
                    n = size_t(std::min<uint64_t>(count - i, _payloadEnd - _position));
                    if (_position + n == _payloadEnd) _state = afterPayload();
                    break;
                case state::coded: {
                    const void* mark = std::memchr(bytes + i, 0xff, count - i);
                    n = mark ? size_t(static_cast<const unsigned char*>(mark) - (bytes + i)) + 1 : count - i;
                    if (mark) _state = state::codedMark;
                    break;
                }
                case state::codedMark:
                    // A stuffed zero, a restart marker or fill stays in the scan.
                    if (b == 0 || (b >= 0xd0 && b <= 0xd7))
                        _state = state::coded;
                    else if (b != 0xff)
                        startSegment(b);
                    break;
            }
            i += n;
            _position += n;
        }
    }

private:
    enum class state { between, code, length1, length2, payload, coded, codedMark };

    void startSegment(unsigned char code) {
        ++segments;
        _code = code;
        const bool standalone = code == 0xd8 || code == 0xd9 || code == 0x01 || (code >= 0xd0 && code <= 0xd7);
        _state = standalone ? state::between : state::length1;
    }
    state afterPayload() const { return _code == 0xda ? state::coded : state::between; }

    state _state = state::between;
    uint64_t _position = 0;  // of the next byte seen
    uint64_t _payloadEnd = 0;
    unsigned _length = 0;
    unsigned char _code = 0;
};

struct jpegSource {
    jpeg_source_mgr manager;  // first, as above
    byteSource* source;
    uint64_t offset = 0;
    std::vector<unsigned char> buffer;
    segmentCounter counter;
    long long maxSegments = 0;
    bool endSupplied = false;  // the data ended, and the decoder was given an end marker
};

jpegSource& sourceOf(j_decompress_ptr info) { return *reinterpret_cast<jpegSource*>(info->src); }

void startSource(j_decompress_ptr) {}
void endSource(j_decompress_ptr) {}

// Data that ends may lack only its end marker: the decoder is given one,
// and one that needed more coded data warns that it hit a marker. An
// arithmetic decoder reads zeros past its data by design, so it cannot
// tell; nor can a skip that went past the end.
bool supplyEnd(j_decompress_ptr info) {
    jpegSource& s = sourceOf(info);
    if (s.endSupplied || s.source->error() || s.source->pastLimit() || info->arith_code) return false;
    unsigned char last;
    if (s.offset == 0 || s.source->readAt(s.offset - 1, &last, 1) != 1) return false;
    static const JOCTET end[2] = {0xff, JPEG_EOI};
    s.endSupplied = true;
    s.manager.next_input_byte = end;
    s.manager.bytes_in_buffer = sizeof end;
    return true;
}

boolean fillBuffer(j_decompress_ptr info) {
    jpegSource& s = sourceOf(info);
    size_t n = s.source->readAt(s.offset, s.buffer.data(), s.buffer.size());
    if (n == 0) {
        if (supplyEnd(info)) return TRUE;
        errorsOf(reinterpret_cast<j_common_ptr>(info)).ioError = s.source->error();
        stop(reinterpret_cast<j_common_ptr>(info), s.source->error() ? stopReason::ioError : stopReason::truncated);
    }
    s.counter.see(s.offset, s.buffer.data(), n);
    if (s.counter.segments > s.maxSegments) stop(reinterpret_cast<j_common_ptr>(info), stopReason::tooManySegments);
    s.source->release(s.offset);
    s.offset += n;
    s.manager.next_input_byte = s.buffer.data();
    s.manager.bytes_in_buffer = n;
    return TRUE;
}

void skipBytes(j_decompress_ptr info, long count) {
    jpegSource& s = sourceOf(info);
    if (count <= 0) return;
    if (static_cast<unsigned long>(count) <= s.manager.bytes_in_buffer) {
        s.manager.next_input_byte += count;
        s.manager.bytes_in_buffer -= count;
        return;
    }
    // Past the end, the next fill finds nothing and reports the truncation
    // (or, exactly at the end, supplies the end marker).
    s.offset += static_cast<unsigned long>(count) - s.manager.bytes_in_buffer;
    s.manager.bytes_in_buffer = 0;
}

struct jpegProgress {
    jpeg_progress_mgr manager;  // first, as above
    int maxScans;
    unsigned scannedComponents = 0;  // a bit for each component a scan has held
};

// Called before each piece of input a multi-scan picture absorbs, so at
// least once in every scan.
void watchScans(j_common_ptr info) {
    auto* progress = reinterpret_cast<jpegProgress*>(info->progress);
    const auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > progress->maxScans) stop(info, stopReason::tooManyScans);
    for (int i = 0; i < decompress->comps_in_scan; ++i)
        progress->scannedComponents |= 1u << decompress->cur_comp_info[i]->component_index;
}

const struct {
    int code;
    const char* reason;
} jpegReasons[] = {
    {JERR_NO_HUFF_TABLE, "a scan uses a Huffman table the file never defines"},
    {JERR_BAD_HUFF_TABLE, "a Huffman table holds more codes than it can"},
    {JERR_NO_QUANT_TABLE, "a component uses a quantisation table the file never defines"},
    {JERR_BAD_PRECISION, "only 8-bit samples are read"},
    {JERR_NO_SOI, "bad signature"},
    {JERR_SOF_UNSUPPORTED, "an unsupported kind of JPEG"},
    {JERR_NOTIMPL, "an unsupported kind of JPEG"},
    {JERR_CONVERSION_NOTIMPL, "an unsupported colour space"},
    {JERR_BAD_LENGTH, "a marker segment of the wrong length"},
    {JERR_DHT_INDEX, "bad Huffman table number"},
    {JERR_DQT_INDEX, "bad quantisation table number"},
    {JERR_BAD_COMPONENT_ID, "a scan names a component the frame lacks"},
    {JERR_COMPONENT_COUNT, "bad number of components"},
    {JERR_BAD_SAMPLING, "bad sampling factors"},
    {JERR_BAD_MCU_SIZE, "bad sampling factors"},
    {JERR_WIDTH_OVERFLOW, "bad sampling factors"},
    {JERR_EMPTY_IMAGE, "no image rows"},
    {JERR_NO_IMAGE, "no image"},
    {JERR_SOF_DUPLICATE, "two frame headers"},
    {JERR_SOI_DUPLICATE, "two start markers"},
    {JERR_SOF_NO_SOS, "no scan"},
    {JERR_BAD_PROGRESSION, "bad progressive scan"},
    {JERR_BAD_PROG_SCRIPT, "bad progressive scan"},
    {JERR_NO_ARITH_TABLE, "a scan uses an arithmetic coding table the file never defines"},
    {JWRN_HUFF_BAD_CODE, "corrupt compressed data"},
    {JWRN_ARITH_BAD_CODE, "corrupt compressed data"},
    {JWRN_MUST_RESYNC, "corrupt compressed data"},
    {JWRN_NOT_SEQUENTIAL, "bad scan parameters"},
    {JWRN_BOGUS_PROGRESSION, "inconsistent progressive scans"},
};

// Adobe CMYK is stored inverted: each colour is its ink times the black ink.
unsigned char timesInk(unsigned char colour, unsigned char black) {
    unsigned t = unsigned(colour) * black + 128;
    return static_cast<unsigned char>((t + (t >> 8)) >> 8);
}

// Destroyed even when the constructor below throws.
struct jpegHandle {
    jpeg_decompress_struct info{};
    bool created = false;
    ~jpegHandle() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

class jpegRows : public imageRows {
public:
    jpegRows(byteSource& source, const imageLimits& limits) : _limits(limits) {
        _info.err = jpeg_std_error(&_errors.manager);
        _errors.manager.error_exit = onError;
        _errors.manager.emit_message = onMessage;
        _errors.manager.output_message = silence;
        if (!guarded([this] { jpeg_create_decompress(&_info); })) fail();
        _handle.created = true;
        _source.source = &source;
        _source.maxSegments = limits.maxStructures;
        _source.buffer.resize(size_t(1) << 16);
        _source.manager.init_source = startSource;
        _source.manager.fill_input_buffer = fillBuffer;
        _source.manager.skip_input_data = skipBytes;
        _source.manager.resync_to_restart = jpeg_resync_to_restart;
        _source.manager.term_source = endSource;
        _source.manager.bytes_in_buffer = 0;
        _source.manager.next_input_byte = nullptr;
        _info.src = &_source.manager;
        _progress.manager.progress_monitor = watchScans;
        _progress.maxScans = limits.maxScans;
        _info.progress = &_progress.manager;
        // A backstop: the coefficients are counted against the budget below.
        _info.mem->max_memory_to_use = static_cast<long>(limits.maxWholePictureBytes + (size_t(32) << 20));

        if (!guarded([this] { jpeg_read_header(&_info, TRUE); })) fail();
        checkDimensions(_info.image_width, _info.image_height, limits);
        limitByCoding();
        _cmyk = _info.jpeg_color_space == JCS_CMYK || _info.jpeg_color_space == JCS_YCCK;
        _info.out_color_space = _info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : _cmyk ? JCS_CMYK : JCS_RGB;
        width = int(_info.image_width);
        height = int(_info.image_height);
        channels = _info.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    }

    void start() override {
        const bool multiScan = jpeg_has_multiple_scans(&_info);
        if (multiScan) {
            uint64_t bytes = 0;
            for (int c = 0; c < _info.num_components; ++c) {
                const jpeg_component_info& component = _info.comp_info[c];
                uint64_t across = roundUp(component.width_in_blocks, component.h_samp_factor);
                uint64_t down = roundUp(component.height_in_blocks, component.v_samp_factor);
                bytes += across * down * sizeof(JBLOCK);
            }
            checkWholePicture(_info.progressive_mode ? "a progressive JPEG" : "a multi-scan JPEG", bytes, _limits);
        }
        if (!guarded([this] { jpeg_start_decompress(&_info); })) fail();
        if (int(_info.output_width) != width || int(_info.output_height) != height ||
            _info.output_components != (_cmyk ? 4 : channels))
            throw invalidImage("JPEG", "unexpected layout");
        // A progressive file that ends before a component's first scan
        // carries no picture for it; one whose end marker was missing must
        // have had all its scans.
        if (_info.progressive_mode)
            for (int c = 0; c < _info.num_components; ++c)
                if (_info.coef_bits[c][0] < 0) throw truncatedImage();
        if (_source.endSupplied && multiScan && !everyScanCame()) throw truncatedImage();
        if (_cmyk) _inks.resize(size_t(width) * 4);
    }

    void next(unsigned char* row) override {
        JSAMPROW target = _cmyk ? _inks.data() : row;
        JDIMENSION got = 0;
        if (!guarded([&] { got = jpeg_read_scanlines(&_info, &target, 1); })) fail();
        if (got != 1) throw truncatedImage();
        if (_cmyk)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) row[x * 3 + c] = timesInk(_inks[x * 4 + c], _inks[x * 4 + 3]);
    }

private:
    static uint64_t roundUp(uint64_t n, uint64_t multiple) {
        return multiple ? (n + multiple - 1) / multiple * multiple : n;
    }

    // Of a multi-scan picture: every component scanned, and progressively
    // to each coefficient's last bit.
    bool everyScanCame() const {
        if (_progress.scannedComponents != (1u << _info.num_components) - 1) return false;
        if (_info.progressive_mode)
            for (int c = 0; c < _info.num_components; ++c)
                for (int k = 0; k < DCTSIZE2; ++k)
                    if (_info.coef_bits[c][k] != 0) return false;
        return true;
    }

    template <typename call>
    bool guarded(const call& f) {
        if (setjmp(_errors.jump)) return false;
        f();
        return true;
    }

    // Arithmetic coding: fewer pixels; arithmetic or progressive: fewer bytes,
    // of which those already read ahead count too.
    void limitByCoding() {
        const uint64_t pixels = uint64_t(_info.image_width) * _info.image_height;
        if (_info.arith_code && pixels > uint64_t(_limits.maxArithmeticPixels))
            throw tooLargeToDecode("an arithmetic-coded JPEG of " + std::to_string(pixels) + " pixels (at most " +
                                   std::to_string(_limits.maxArithmeticPixels) + ")");
        byteSource& source = *_source.source;
        const uint64_t limit = std::min(source.limit(), codingLimit());
        source.limitTo(limit);
        const uint64_t consumed = _source.offset - _source.manager.bytes_in_buffer;
        if (consumed > limit) throw codingTooLong();
        if (_source.offset > limit) {
            _source.manager.bytes_in_buffer -= size_t(_source.offset - limit);
            _source.offset = limit;
        }
    }

    uint64_t codingLimit() const {
        if (_info.arith_code) return _limits.maxArithmeticJpegBytes;
        if (_info.progressive_mode) return _limits.maxProgressiveJpegBytes;
        return _limits.maxJpegBytes;
    }

    imageError codingTooLong() const {
        const char* coding = _info.arith_code ? "an arithmetic-coded" : _info.progressive_mode ? "a progressive" : "a";
        return tooLargeToDecode(std::string(coding) + " JPEG of more than " + std::to_string(_source.source->limit()) +
                                " bytes");
    }

    [[noreturn]] void fail() {
        // Whatever stopped a decoder given the end marker the data lacked
        // (a restart marker missing, no scan at all), the data ended.
        if (_source.endSupplied && _errors.reason == stopReason::libraryError) _errors.reason = stopReason::truncated;
        switch (_errors.reason) {
            case stopReason::truncated:
                if (_source.source->pastLimit()) throw codingTooLong();
                throw truncatedImage();
            case stopReason::tooManySegments:
                checkStructures("marker segments", _source.counter.segments, _limits);
                break;
            case stopReason::ioError: throw readError(_errors.ioError);
            case stopReason::tooManyScans:
                throw tooLargeToDecode("more than " + std::to_string(_limits.maxScans) + " progressive scans");
            case stopReason::libraryError: break;
        }
        if (_errors.code == JERR_OUT_OF_MEMORY || _errors.code == JERR_NO_BACKING_STORE)
            throw tooLargeToDecode("out of memory");
        if (_errors.code == JERR_IMAGE_TOO_BIG) checkDimensions(_info.image_width, _info.image_height, _limits);
        for (const auto& r : jpegReasons)
            if (r.code == _errors.code) throw invalidImage("JPEG", r.reason);
        throw invalidImage("JPEG", "corrupt data");
    }

    const imageLimits _limits;
    jpegErrors _errors{};
    jpegSource _source{};
    jpegProgress _progress{};
    bool _cmyk = false;
    std::vector<unsigned char> _inks;
    jpegHandle _handle;  // last: destroyed before what it points to
    jpeg_decompress_struct& _info = _handle.info;
};

}  // namespace

std::unique_ptr<imageRows> openJpeg(byteSource& source, const imageLimits& limits) {
    return std::make_unique<jpegRows>(source, limits);
}

}  // namespace prep

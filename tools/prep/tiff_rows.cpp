// The first page of a TIFF through libtiff, read through the byte source
// (never mapped), a strip or a row of tiles at a time, converted by libtiff's
// RGBA reader. The Orientation tag is not applied: rows come as stored.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format_decoders.h"

namespace prep {

namespace {

struct tiffInput {
    byteSource& source;
    uint64_t position = 0;
    bool shortRead = false;
    std::string error;  // libtiff's first
};

tmsize_t readBytes(thandle_t handle, void* out, tmsize_t count) {
    auto& input = *static_cast<tiffInput*>(handle);
    size_t done = 0;
    while (done < size_t(count)) {
        const size_t got =
            input.source.readAt(input.position + done, static_cast<unsigned char*>(out) + done, size_t(count) - done);
        if (got == 0) break;
        done += got;
    }
    if (done < size_t(count)) input.shortRead = true;
    input.position += done;
    return tmsize_t(done);
}

tmsize_t writeBytes(thandle_t, void*, tmsize_t) { return 0; }

uint64_t sizeOf(thandle_t handle) {
    const byteSource& source = static_cast<tiffInput*>(handle)->source;
    return std::min(source.size(), source.limit());
}

toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
    auto& input = *static_cast<tiffInput*>(handle);
    const uint64_t base = whence == SEEK_CUR ? input.position : whence == SEEK_END ? sizeOf(handle) : 0;
    input.position = base + offset;
    return input.position;
}

int closeInput(thandle_t) { return 0; }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

int onError(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto& input = *static_cast<tiffInput*>(user);
    if (input.error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        input.error = text;
    }
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct tiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct optionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// Each entropy coder costs per byte; these are within the caps' promise.
bool readCompression(uint16_t compression) {
    return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
           compression == COMPRESSION_PACKBITS;
}

bool readPhotometric(uint16_t photometric) {
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
           photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_PALETTE ||
           photometric == PHOTOMETRIC_SEPARATED || photometric == PHOTOMETRIC_YCBCR;
}

class tiffRows : public imageRows {
public:
    tiffRows(byteSource& source, const imageLimits& limits) : _input{source, 0, false, {}}, _limits(limits) {
        std::unique_ptr<TIFFOpenOptions, optionsFree> options(TIFFOpenOptionsAlloc());
        if (!options) throw tooLargeToDecode("out of memory");
        // No allocation of libtiff's beyond what a whole picture may take.
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(limits.maxWholePictureBytes));
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &_input);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &_input);
        // "m": read through readBytes, never mapped.
        _tiff.reset(TIFFClientOpenExt("TIFF", "rm", &_input, readBytes, writeBytes, seekTo, closeInput, sizeOf,
                                      mapNothing, unmapNothing, options.get()));
        if (!_tiff) fail();
        uint32_t w = 0, h = 0;
        TIFFGetField(_tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(_tiff.get(), TIFFTAG_IMAGELENGTH, &h);
        checkDimensions(w, h, limits);
        _tiled = TIFFIsTiled(_tiff.get());
        checkStructures(_tiled ? "tiles" : "strips",
                        (long long)(_tiled ? TIFFNumberOfTiles(_tiff.get()) : TIFFNumberOfStrips(_tiff.get())), limits);
        uint16_t compression = COMPRESSION_NONE, photometric = 0;
        TIFFGetFieldDefaulted(_tiff.get(), TIFFTAG_COMPRESSION, &compression);
        if (!readCompression(compression))
            throw invalidImage("TIFF", "compression " + std::to_string(compression) +
                                           "; only none, LZW, Deflate and PackBits are read");
        if (!TIFFGetField(_tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) || !readPhotometric(photometric))
            throw invalidImage("TIFF", "photometric interpretation " + std::to_string(photometric) +
                                           "; only grey, RGB, palette, CMYK and YCbCr are read");
        char message[1024] = "";
        if (!TIFFRGBAImageOK(_tiff.get(), message) || !TIFFRGBAImageBegin(&_image, _tiff.get(), 0, message)) {
            if (!_input.error.empty() || _input.shortRead) fail();
            throw invalidImage("TIFF", message);
        }
        _begun = true;
        // Rows as stored, top first.
        _image.req_orientation = _image.orientation;
        width = int(w);
        height = int(h);
        _grey = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
        channels = (_grey ? 1 : 3) + (_image.alpha ? 1 : 0);
        uint32_t band = 0;
        if (_tiled)
            TIFFGetField(_tiff.get(), TIFFTAG_TILELENGTH, &band);
        else
            TIFFGetFieldDefaulted(_tiff.get(), TIFFTAG_ROWSPERSTRIP, &band);
        _band = int(std::max<uint32_t>(1, std::min<uint32_t>(band, h)));
    }

    ~tiffRows() override {
        if (_begun) TIFFRGBAImageEnd(&_image);
    }

    void start() override {
        // A band as RGBA, the strip or tiles it comes from decoded and as
        // stored, and from a pipe every byte up to the last strip's end.
        uint64_t planes = 1;
        uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        TIFFGetFieldDefaulted(_tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(_tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (planar == PLANARCONFIG_SEPARATE) planes = samples;
        const uint64_t decoded =
            _tiled ? TIFFTileSize64(_tiff.get()) * planes : uint64_t(_band) * TIFFScanlineSize64(_tiff.get()) * planes;
        const uint64_t readable = sizeOf(&_input);
        uint64_t mostStored = 0, end = 0;
        const uint32_t count = _tiled ? TIFFNumberOfTiles(_tiff.get()) : TIFFNumberOfStrips(_tiff.get());
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t stored = std::min(TIFFGetStrileByteCount(_tiff.get(), i), readable);
            mostStored = std::max(mostStored, stored);
            end = std::max(end, std::min(readable, std::min(readable, TIFFGetStrileOffset(_tiff.get(), i)) + stored));
        }
        const uint64_t kept = _input.source.streams() ? end : 0;
        checkWholePicture(_tiled ? "a row of TIFF tiles" : "a TIFF strip",
                          uint64_t(_band) * width * 4 + decoded + mostStored * planes + kept, _limits);
        _raster.resize(size_t(_band) * width);
    }

    void next(unsigned char* row) override {
        if (_row % _band == 0) readBand();
        const uint32_t* from = _raster.data() + size_t(_row % _band) * width;
        for (int x = 0; x < width; ++x, row += channels) {
            const uint32_t p = from[x];
            const unsigned a = TIFFGetA(p);
            unsigned rgb[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
            // libtiff gives colours multiplied by alpha.
            if (_image.alpha)
                for (unsigned& c : rgb) c = a ? std::min(255u, (c * 255 + a / 2) / a) : 0;
            const int colours = _grey ? 1 : 3;
            for (int c = 0; c < colours; ++c) row[c] = static_cast<unsigned char>(rgb[c]);
            if (_image.alpha) row[colours] = static_cast<unsigned char>(a);
        }
        ++_row;
    }

private:
    void readBand() {
        const int rows = std::min(_band, height - _row);
        _image.row_offset = _row;
        _image.col_offset = 0;
        if (!TIFFRGBAImageGet(&_image, _raster.data(), uint32_t(width), uint32_t(rows))) fail();
        if (_input.shortRead) fail();
    }

    [[noreturn]] void fail() {
        if (_input.source.error()) throw readError(_input.source.error());
        if (_input.shortRead) throw truncatedImage();
        const std::string& e = _input.error;
        if (e.find("Memory allocation of") != std::string::npos || e.find("Out of memory") != std::string::npos ||
            e.find("Failed to allocate") != std::string::npos)
            throw tooLargeToDecode("more than " + std::to_string(_limits.maxWholePictureBytes) +
                                   " bytes at once for its structures");
        if (e.find("Not a TIFF") != std::string::npos) throw invalidImage("TIFF", "bad signature");
        if (e.find("Sanity check on size of") != std::string::npos)
            throw invalidImage("TIFF", "a strip or tile table larger than the file");
        throw invalidImage("TIFF", e.find("directory") != std::string::npos ? "bad directory" : "corrupt data");
    }

    tiffInput _input;
    const imageLimits _limits;
    std::unique_ptr<TIFF, tiffClose> _tiff;
    TIFFRGBAImage _image{};
    bool _begun = false, _tiled = false, _grey = false;
    int _band = 1, _row = 0;
    std::vector<uint32_t> _raster;
};

}  // namespace

std::unique_ptr<imageRows> openTiff(byteSource& source, const imageLimits& limits) {
    return std::make_unique<tiffRows>(source, limits);
}

}  // namespace prep

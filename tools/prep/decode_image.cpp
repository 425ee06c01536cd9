#include "decode_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "format_decoders.h"
#include "picture_signature.h"

namespace prep {

namespace {

using opener = std::unique_ptr<imageRows> (*)(byteSource&, const imageLimits&);

struct imageFormat {
    const char* name;  // as the messages say it: "a PNG"
    opener open;
    // The most of it a decoder reads; BMP and PNM read only their pixels.
    uint64_t imageLimits::*maxBytes;
};

// The format a file is by its first bytes, or none.
const imageFormat* formatOf(const unsigned char* head, size_t size) {
    static const imageFormat png = {"a PNG", openPng, &imageLimits::maxPngBytes},
                             jpeg = {"a JPEG", openJpeg, &imageLimits::maxJpegBytes},
                             gif = {"a GIF", openGif, &imageLimits::maxGifBytes}, bmp = {"a BMP", openBmp, nullptr},
                             pnm = {"a PNM", openPnm, nullptr}, webp = {"a WebP", openWebp, &imageLimits::maxWebpBytes},
                             tiff = {"a TIFF", openTiff, &imageLimits::maxTiffBytes};
    switch (brelo::pictureFormatOf(head, size)) {
        case brelo::pictureFormat::png: return &png;
        case brelo::pictureFormat::jpeg: return &jpeg;
        case brelo::pictureFormat::gif: return &gif;
        case brelo::pictureFormat::bmp: return &bmp;
        case brelo::pictureFormat::pnm: return &pnm;
        case brelo::pictureFormat::webp: return &webp;
        case brelo::pictureFormat::tiff: return &tiff;
        case brelo::pictureFormat::none: break;
    }
    return nullptr;
}

}  // namespace

bool isImageHead(const unsigned char* head, size_t size) { return formatOf(head, size) != nullptr; }

decodeResult withImageRows(byteSource& source, const std::string& label, const imageLimits& limits,
                           const std::function<void(imageRows&)>& use) {
    unsigned char head[12] = {};
    size_t got = source.readAt(0, head, sizeof head);
    if (source.error()) return {decodeStatus::unreadable, readError(source.error()).describe(label)};
    if (got == 0) return {decodeStatus::undecodable, label + " is empty."};
    const imageFormat* format = formatOf(head, got);
    if (!format) {
        if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '4')
            return {decodeStatus::undecodable,
                    label + " is a text or bitmap PNM; only binary PGM and PPM (P5, P6) are read."};
        return {decodeStatus::undecodable, label + " is not a PNG, JPEG, BMP, GIF, PNM, WebP or TIFF image."};
    }
    if (format->maxBytes) source.limitTo(std::min(source.limit(), limits.*(format->maxBytes)));
    try {
        std::unique_ptr<imageRows> rows = format->open(source, limits);
        rows->start();
        use(*rows);
        return {decodeStatus::ok, ""};
    } catch (const imageError& error) {
        // Whatever a decoder made of data cut at the limit, the limit is the reason.
        if (source.pastLimit() && error.status != decodeStatus::tooLarge)
            return {decodeStatus::tooLarge, tooLargeToDecode(std::string(format->name) + " of more than " +
                                                             std::to_string(source.limit()) + " bytes")
                                                .describe(label)};
        return {error.status, error.describe(label)};
    } catch (const std::bad_alloc&) {
        return {decodeStatus::tooLarge, label + " is too large to decode: out of memory."};
    }
}

decodeOutcome decodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& label,
                               const imageLimits& limits) {
    memorySource source(bytes);
    decodeOutcome outcome;
    decodeResult result = withImageRows(source, label, limits, [&](imageRows& rows) {
        const size_t rowBytes = size_t(rows.width) * rows.channels;
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[rowBytes * rows.height]);
        for (int y = 0; y < rows.height; ++y) rows.next(pixels.get() + y * rowBytes);
        outcome.image = {rows.width, rows.height, rows.channels, std::move(pixels)};
    });
    static_cast<decodeResult&>(outcome) = result;
    if (result.status != decodeStatus::ok) outcome.image = decodedImage();
    return outcome;
}

namespace {

// Closes the descriptor it holds unless handed on.
class descriptor {
public:
    descriptor(int fd, bool owned) : _fd(fd), _owned(owned) {}
    ~descriptor() {
        if (_owned && _fd >= 0) ::close(_fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return _fd; }
    bool owned() const { return _owned; }
    int release() {
        _owned = false;
        return _fd;
    }

private:
    int _fd;
    bool _owned;
};

}  // namespace

imageInput openImageInput(const std::string& path, const imageLimits& limits, const std::string& label) {
    imageInput input;
    const bool standardInput = path == "-";
    input.label = !label.empty() ? label : standardInput ? "standard input" : path;
    // Not blocking: a FIFO that nobody writes opens at once and reads as empty.
    descriptor fd(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK),
                  !standardInput);
    if (fd.get() < 0) {
        input.message = "cannot open " + input.label + ": " + std::strerror(errno) + ".";
        return input;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        input.message = "cannot read " + input.label + ": " + std::strerror(errno) + ".";
        return input;
    }
    if (S_ISDIR(info.st_mode)) {
        input.message = "cannot read " + input.label + ": it is a directory.";
        return input;
    }
    if (fd.owned()) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            input.message = "cannot read " + input.label + ": " + std::strerror(errno) + ".";
            return input;
        }
    }
    // A file whose size reads 0 may still hold bytes (procfs, sysfs): only reading tells.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (static_cast<unsigned long long>(info.st_size) > limits.maxFileBytes) {
            input.status = decodeStatus::tooLarge;
            input.message = input.label + " is too large: more than " + std::to_string(limits.maxFileBytes) + " bytes.";
            return input;
        }
        const bool owned = fd.owned();
        input.source = std::make_unique<fileSource>(fd.release(), uint64_t(info.st_size), owned);
    } else {
        // A pipe, a FIFO, a device or such a file: decoded as it arrives.
        const bool owned = fd.owned();
        input.source = std::make_unique<streamSource>(fd.release(), owned);
    }
    input.status = decodeStatus::ok;
    return input;
}

}  // namespace prep

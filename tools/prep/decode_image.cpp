#include "decode_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "format_decoders.h"

namespace prep {

namespace {

bool startsWith(const unsigned char* bytes, size_t size, const char* prefix) {
    size_t n = std::strlen(prefix);
    return size >= n && std::memcmp(bytes, prefix, n) == 0;
}

using opener = std::unique_ptr<imageRows> (*)(byteSource&, const imageLimits&);

// The decoder a file asks for by its first bytes, or none.
opener decoderFor(const unsigned char* head, size_t size) {
    if (startsWith(head, size, "\x89PNG\r\n\x1a\n")) return openPng;
    if (startsWith(head, size, "\xff\xd8\xff")) return openJpeg;
    if (startsWith(head, size, "GIF87a") || startsWith(head, size, "GIF89a")) return openGif;
    if (startsWith(head, size, "BM")) return openBmp;
    if (startsWith(head, size, "P5") || startsWith(head, size, "P6")) return openPnm;
    return nullptr;
}

}  // namespace

decodeResult withImageRows(byteSource& source, const std::string& label, const imageLimits& limits,
                           const std::function<void(imageRows&)>& use) {
    if (source.size() == 0) return {decodeStatus::undecodable, label + " is empty."};
    unsigned char head[8] = {};
    size_t got = source.readAt(0, head, sizeof head);
    if (source.error()) return {decodeStatus::unreadable, readError(source.error()).describe(label)};
    opener open = decoderFor(head, got);
    if (!open) {
        if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '4')
            return {decodeStatus::undecodable,
                    label + " is a text or bitmap PNM; only binary PGM and PPM (P5, P6) are read."};
        return {decodeStatus::undecodable, label + " is not a PNG, JPEG, BMP, GIF or PNM image."};
    }
    try {
        std::unique_ptr<imageRows> rows = open(source, limits);
        rows->start();
        use(*rows);
        return {decodeStatus::ok, ""};
    } catch (const imageError& error) {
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
    outcome.status = result.status;
    outcome.message = result.message;
    if (result.status != decodeStatus::ok) outcome.image = decodedImage();
    return outcome;
}

imageInput openImageInput(const std::string& path, const imageLimits& limits) {
    imageInput input;
    const bool standardInput = path == "-";
    input.label = standardInput ? "standard input" : path;
    int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        input.message = "cannot open " + input.label + ": " + std::strerror(errno) + ".";
        return input;
    }
    auto closeFd = [&] {
        if (!standardInput) ::close(fd);
    };
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        input.message = "cannot read " + input.label + ": " + std::strerror(errno) + ".";
        closeFd();
        return input;
    }
    if (S_ISDIR(info.st_mode)) {
        input.message = "cannot read " + input.label + ": it is a directory.";
        closeFd();
        return input;
    }
    const std::string tooLong =
        input.label + " is too large: more than " + std::to_string(limits.maxFileBytes) + " bytes.";
    if (S_ISREG(info.st_mode)) {
        if (static_cast<unsigned long long>(info.st_size) > limits.maxFileBytes) {
            closeFd();
            input.status = decodeStatus::tooLarge;
            input.message = tooLong;
            return input;
        }
        input.source = std::make_unique<fileSource>(fd, uint64_t(info.st_size), !standardInput);
        input.status = decodeStatus::ok;
        return input;
    }

    // A pipe or a device: read whole, up to the file limit.
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    int readFailure = 0;
    bool overLimit = false;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readFailure = errno;
            break;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > limits.maxFileBytes) {
            overLimit = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    closeFd();
    if (readFailure) {
        input.message = "cannot read " + input.label + ": " + std::strerror(readFailure) + ".";
    } else if (overLimit) {
        input.status = decodeStatus::tooLarge;
        input.message = tooLong;
    } else {
        input.source = std::make_unique<bufferSource>(std::move(bytes));
        input.status = decodeStatus::ok;
    }
    return input;
}

}  // namespace prep

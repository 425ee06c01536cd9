#include "decode_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <stb/stb_image.h>

namespace prep {

void stbFree::operator()(unsigned char* pixels) const { stbi_image_free(pixels); }

namespace {

// stb_image quietly reads zeros past the end of its input, so a cut-off file
// can decode "successfully". Feeding it through callbacks shows whether it
// ever asked for bytes the file does not have: either a refill of its
// look-ahead buffer that finds nothing left, or a block read (any other size)
// that comes back short.
struct byteReader {
    static constexpr int lookAhead = 128;  // stb_image's buffer size

    const std::vector<unsigned char>* bytes;
    size_t position = 0;
    bool overran = false;

    static int read(void* user, char* out, int size) {
        auto* self = static_cast<byteReader*>(user);
        size_t left = self->bytes->size() - self->position;
        size_t count = size > 0 ? std::min(left, static_cast<size_t>(size)) : 0;
        if (count < static_cast<size_t>(size) && (count == 0 || size != lookAhead)) self->overran = true;
        std::memcpy(out, self->bytes->data() + self->position, count);
        self->position += count;
        return static_cast<int>(count);
    }
    static void skip(void* user, int n) {
        auto* self = static_cast<byteReader*>(user);
        if (n < 0) {
            size_t back = static_cast<size_t>(-static_cast<long long>(n));
            self->position = back > self->position ? 0 : self->position - back;
        } else if (static_cast<size_t>(n) > self->bytes->size() - self->position) {
            self->position = self->bytes->size();
            self->overran = true;
        } else {
            self->position += static_cast<size_t>(n);
        }
    }
    static int eof(void* user) {
        auto* self = static_cast<byteReader*>(user);
        return self->position >= self->bytes->size();
    }
};

const stbi_io_callbacks callbacks = {&byteReader::read, &byteReader::skip, &byteReader::eof};

decodeOutcome failure(decodeStatus status, std::string message) {
    decodeOutcome outcome;
    outcome.status = status;
    outcome.message = std::move(message);
    return outcome;
}

std::string decoderFailureReason() {
    const char* text = stbi_failure_reason();
    return text ? text : "unknown failure";
}

bool startsWith(const std::vector<unsigned char>& bytes, const std::string& prefix) {
    if (bytes.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (bytes[i] != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

// The format a file claims by its first bytes, or "" for none we read. When
// the header then fails, stb_image's own reason only says no format fitted.
std::string claimedFormat(const std::vector<unsigned char>& bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return "PNG";
    if (startsWith(bytes, "\xff\xd8\xff")) return "JPEG";
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return "GIF";
    if (startsWith(bytes, "BM")) return "BMP";
    if (startsWith(bytes, "P5") || startsWith(bytes, "P6")) return "PNM";
    return "";
}

bool refusedAsTooLarge(const std::string& why) { return why == "too large" || why == "outofmem"; }

std::string limitText(const imageLimits& limits) {
    return "at most " + std::to_string(limits.maxSide) + " on a side and " + std::to_string(limits.maxPixels) +
           " pixels";
}

}  // namespace

decodeOutcome decodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& label,
                               const imageLimits& limits) {
    if (bytes.empty()) return failure(decodeStatus::undecodable, label + " is empty.");
    const std::string truncated = label + " is truncated.";
    const std::string tooLargeToDecode = label + " is too large to decode (" + limitText(limits) + ").";

    byteReader header{&bytes};
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_callbacks(&callbacks, &header, &width, &height, &channels)) {
        if (header.overran) return failure(decodeStatus::undecodable, truncated);
        std::string format = claimedFormat(bytes);
        if (format.empty()) {
            if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '4')
                return failure(decodeStatus::undecodable,
                               label + " is a text or bitmap PNM; only binary PGM and PPM (P5, P6) are read.");
            return failure(decodeStatus::undecodable, label + " is not a PNG, JPEG, BMP, GIF or PNM image.");
        }
        // Loading stops at the same header, this time with the reason.
        byteReader probe{&bytes};
        std::unique_ptr<unsigned char, stbFree> ignored(
            stbi_load_from_callbacks(&callbacks, &probe, &width, &height, &channels, 0));
        std::string why = ignored ? "unreadable header" : decoderFailureReason();
        if (probe.overran) return failure(decodeStatus::undecodable, truncated);
        if (refusedAsTooLarge(why)) return failure(decodeStatus::tooLarge, tooLargeToDecode);
        return failure(decodeStatus::undecodable, label + " is not a valid " + format + " image (" + why + ").");
    }
    // stb_image lets a PNM header of zero width or height through.
    if (width <= 0 || height <= 0)
        return failure(decodeStatus::undecodable, label + " has no pixels (" + std::to_string(width) + " x " +
                                                      std::to_string(height) + ").");
    if (width > limits.maxSide || height > limits.maxSide ||
        static_cast<long long>(width) * height > limits.maxPixels) {
        return failure(decodeStatus::tooLarge, label + " is too large: " + std::to_string(width) + " x " +
                                                   std::to_string(height) + " pixels (" + limitText(limits) + ").");
    }

    byteReader body{&bytes};
    decodeOutcome outcome;
    unsigned char* pixels = stbi_load_from_callbacks(&callbacks, &body, &width, &height, &channels, 0);
    outcome.image.pixels.reset(pixels);
    if (body.overran) return failure(decodeStatus::undecodable, truncated);
    if (pixels && (width <= 0 || height <= 0 || channels < 1 || channels > 4))
        return failure(decodeStatus::undecodable, label + " is not a valid image (its header changed).");
    if (!pixels) {
        std::string why = decoderFailureReason();
        if (refusedAsTooLarge(why)) return failure(decodeStatus::tooLarge, tooLargeToDecode);
        std::string format = claimedFormat(bytes);
        return failure(decodeStatus::undecodable,
                       label + " is not a valid " + (format.empty() ? "" : format + " ") + "image (" + why + ").");
    }
    outcome.status = decodeStatus::ok;
    outcome.image.width = width;
    outcome.image.height = height;
    outcome.image.channels = channels;
    return outcome;
}

decodeOutcome decodeImageFile(const std::string& path, const imageLimits& limits) {
    const bool standardInput = path == "-";
    const std::string label = standardInput ? "standard input" : path;
    int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(decodeStatus::unreadable, "cannot open " + label + ": " + std::strerror(errno) + ".");
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        if (!standardInput) ::close(fd);
        return failure(decodeStatus::unreadable, "cannot read " + label + ": " + std::strerror(error) + ".");
    }
    if (S_ISDIR(info.st_mode)) {
        if (!standardInput) ::close(fd);
        return failure(decodeStatus::unreadable, "cannot read " + label + ": it is a directory.");
    }

    std::vector<unsigned char> bytes;
    if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) <= limits.maxFileBytes)
        bytes.reserve(static_cast<size_t>(info.st_size));
    unsigned char chunk[1 << 16];
    int readError = 0;
    bool tooLong = false;
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = errno;
            break;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > limits.maxFileBytes) {
            tooLong = true;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (!standardInput) ::close(fd);
    if (readError) return failure(decodeStatus::unreadable, "cannot read " + label + ": " + std::strerror(readError) + ".");
    if (tooLong)
        return failure(decodeStatus::tooLarge,
                       label + " is too large: more than " + std::to_string(limits.maxFileBytes) + " bytes.");
    return decodeImageBytes(bytes, label, limits);
}

}  // namespace prep

#include "image_rows.h"

#include <cstring>

namespace prep {

std::string imageError::describe(const std::string& label) const {
    if (status == decodeStatus::unreadable) return "cannot read " + label + ": " + text + ".";
    return label + text;
}

imageError truncatedImage() { return {decodeStatus::undecodable, " is truncated."}; }

imageError invalidImage(const std::string& format, const std::string& why) {
    return {decodeStatus::undecodable, " is not a valid " + format + " image (" + why + ")."};
}

imageError tooLargeToDecode(const std::string& why) {
    return {decodeStatus::tooLarge, " is too large to decode: " + why + "."};
}

imageError readError(int error) { return {decodeStatus::unreadable, std::strerror(error)}; }

void checkDimensions(uint64_t width, uint64_t height, const imageLimits& limits) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) throw imageError{decodeStatus::undecodable, " has no pixels (" + size + ")."};
    const uint64_t side = uint64_t(limits.maxSide);
    if (width > side || height > side || width * height > uint64_t(limits.maxPixels))
        throw imageError{decodeStatus::tooLarge, " is too large: " + size + " pixels (at most " +
                                                     std::to_string(limits.maxSide) + " on a side and " +
                                                     std::to_string(limits.maxPixels) + " pixels)."};
}

void checkStructures(const char* what, long long count, const imageLimits& limits) {
    if (count > limits.maxStructures)
        throw tooLargeToDecode("more than " + std::to_string(limits.maxStructures) + " " + what);
}

void checkWholePicture(const std::string& what, uint64_t bytes, const imageLimits& limits) {
    if (bytes <= limits.maxWholePictureBytes) {
        if (limits.wholePictures) limits.wholePictures->reserve(bytes);
        return;
    }
    auto mib = [](uint64_t n) { return std::to_string((n + (uint64_t(1) << 20) - 1) >> 20); };
    throw tooLargeToDecode(what + " of this size is decoded whole, in " + mib(bytes) + " MiB (at most " +
                           mib(limits.maxWholePictureBytes) + " MiB)");
}

}  // namespace prep

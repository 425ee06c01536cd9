// brelo::prepare: brelo-prep's conversion for the library's users.
#include "brelo/prepare.h"

#include <new>

#include "convert.h"
#include "scale_values.h"

namespace brelo {

namespace {

prep::valueScale scaleOf(valueScale scale) {
    switch (scale) {
        case valueScale::unit: return prep::valueScale::unit;
        case valueScale::byte: return prep::valueScale::byte;
        case valueScale::signedUnit: break;
    }
    return prep::valueScale::signedUnit;
}

prepareStatus statusOf(prep::decodeStatus status) {
    switch (status) {
        case prep::decodeStatus::ok: return prepareStatus::ok;
        case prep::decodeStatus::unreadable: return prepareStatus::unreadable;
        case prep::decodeStatus::tooLarge: return prepareStatus::tooLarge;
        case prep::decodeStatus::undecodable: break;
    }
    return prepareStatus::undecodable;
}

preparedImage failed(const prep::decodeResult& result) {
    preparedImage image;
    image.status = statusOf(result.status);
    image.error = result.message;
    return image;
}

preparedImage converted(prep::byteSource& source, const std::string& label, const prepareOptions& options) {
    const prep::rgbColour background{options.background[0], options.background[1], options.background[2]};
    const prep::fitMode fit = options.fit == fitMode::crop ? prep::fitMode::crop : prep::fitMode::stretch;
    prep::conversionOutcome outcome = prep::convertImage(source, label, fit, background);
    if (outcome.status != prep::decodeStatus::ok) return failed(outcome);
    preparedImage image;
    image.status = prepareStatus::ok;
    image.values = prep::dataFileValues(outcome.pixels, scaleOf(options.scale));
    return image;
}

preparedImage outOfMemory() {
    preparedImage image;
    image.status = prepareStatus::tooLarge;
    image.error = "out of memory.";
    return image;
}

}  // namespace

preparedImage prepare(const std::string& path, const prepareOptions& options) {
    try {
        prep::imageInput input = prep::openImageInput(path);
        if (input.status != prep::decodeStatus::ok) return failed(input);
        return converted(*input.source, input.label, options);
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
}

preparedImage prepare(const unsigned char* bytes, size_t size, const prepareOptions& options) {
    const prep::imageLimits limits;
    const std::string label = "the picture";
    if (size > limits.maxFileBytes) {
        prep::decodeResult refused;
        refused.status = prep::decodeStatus::tooLarge;
        refused.message = label + " is too large: more than " + std::to_string(limits.maxFileBytes) + " bytes.";
        return failed(refused);
    }
    try {
        prep::memorySource source(bytes, bytes ? size : 0);
        return converted(source, label, options);
    } catch (const std::bad_alloc&) {
        return outOfMemory();
    }
}

}  // namespace brelo

// The picture formats the converter decodes, known by their first bytes:
// the converter picks its decoder by them, and brelo, which reads numbers,
// names the picture it was given instead.
#pragma once

#include <cstddef>
#include <cstring>

namespace brelo {

enum class pictureFormat { none, png, jpeg, gif, bmp, pnm, webp, tiff };

// The format the first bytes of a file announce (12 are enough), or none.
inline pictureFormat pictureFormatOf(const unsigned char* head, size_t size) {
    const auto startsWith = [&](const char* prefix) {
        const size_t n = std::strlen(prefix);
        return size >= n && std::memcmp(head, prefix, n) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n")) return pictureFormat::png;
    if (startsWith("\xff\xd8\xff")) return pictureFormat::jpeg;
    if (startsWith("GIF87a") || startsWith("GIF89a")) return pictureFormat::gif;
    if (startsWith("BM")) return pictureFormat::bmp;
    if (startsWith("P5") || startsWith("P6")) return pictureFormat::pnm;
    if (startsWith("RIFF") && size >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) return pictureFormat::webp;
    // Classic (42) and BigTIFF (43), either byte order.
    const unsigned char tiffs[4][4] = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}, {'M', 'M', 0, 43}};
    for (const auto& magic : tiffs)
        if (size >= 4 && std::memcmp(head, magic, 4) == 0) return pictureFormat::tiff;
    return pictureFormat::none;
}

// "PNG", "JPEG", "GIF", "BMP", "PNM", "WebP" or "TIFF"; "" for none.
inline const char* pictureFormatName(pictureFormat format) {
    switch (format) {
        case pictureFormat::png: return "PNG";
        case pictureFormat::jpeg: return "JPEG";
        case pictureFormat::gif: return "GIF";
        case pictureFormat::bmp: return "BMP";
        case pictureFormat::pnm: return "PNM";
        case pictureFormat::webp: return "WebP";
        case pictureFormat::tiff: return "TIFF";
        case pictureFormat::none: break;
    }
    return "";
}

}  // namespace brelo

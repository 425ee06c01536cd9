// Opening an image file (PNG, JPEG, BMP, GIF first frame, binary PNM, still
// WebP, TIFF first page) to be decoded row by row, with the size limits
// checked from its header before any pixel is decoded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "image_rows.h"

namespace prep {

// Pixels row by row; channels 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
// Palette images arrive as RGB or RGBA.
struct decodedImage {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::unique_ptr<unsigned char[]> pixels;
};

// How opening, decoding or converting an image ended; what each step made
// of it comes beside, in the types below.
struct decodeResult {
    decodeStatus status = decodeStatus::undecodable;
    std::string message;  // why it failed, naming the image (label); empty on success
};

struct decodeOutcome : decodeResult {
    decodedImage image;
};

// Opens the image, checks its header against the limits, starts it and hands
// its rows to use; whatever fails on the way (use included, by throwing an
// imageError) becomes the status and the message.
decodeResult withImageRows(byteSource& source, const std::string& label, const imageLimits& limits,
                           const std::function<void(imageRows&)>& use);

// Whether the first bytes of a file (16 are enough) are those of a format
// decoded here.
bool isImageHead(const unsigned char* head, size_t size);

// The whole picture at once (small pictures: tests, tools).
decodeOutcome decodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& label,
                               const imageLimits& limits = imageLimits());

// The bytes of an image file, or of standard input for "-": a regular file
// is read where needed, anything else (a pipe, a FIFO, a device, a file
// whose size reads 0 such as procfs's) as it arrives. A FIFO is opened without waiting for a writer: with none, it is
// empty.
struct imageInput : decodeResult {
    imageInput() { status = decodeStatus::unreadable; }
    std::string label;
    std::unique_ptr<byteSource> source;
};

// label: how messages name it; empty for the path ("standard input" for "-").
imageInput openImageInput(const std::string& path, const imageLimits& limits = imageLimits(),
                          const std::string& label = "");

}  // namespace prep

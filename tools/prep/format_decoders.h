// One decoder for each format read. Each reads the header (and checks its
// dimensions against the limits) when opened, and throws imageError.
#pragma once

#include <memory>

#include "byte_source.h"
#include "image_rows.h"

namespace prep {

std::unique_ptr<imageRows> openPng(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openJpeg(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openGif(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openBmp(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openPnm(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openWebp(byteSource& source, const imageLimits& limits);
std::unique_ptr<imageRows> openTiff(byteSource& source, const imageLimits& limits);

}  // namespace prep

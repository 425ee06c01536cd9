// Pictures that cost brelo-prep's decoders the most for their size: noise,
// which no coding shrinks, in every format and coding at its highest
// quality, and files of many empty structures before a small valid picture.
// The cost test and the measurements behind the limits draw them; they are
// never stored.
#pragma once

#include <string>
#include <vector>

namespace prep {

// A noise picture of one format and coding.
struct noiseKind {
    std::string name;  // also its file name, with the format's extension
};

const std::vector<noiseKind>& noiseKinds();

// Writes kind at width x height to path; false when it cannot be written.
bool writeNoisePicture(const std::string& path, const std::string& kind, int width, int height);

// A container format's empty structures, count of them, before an 8 x 8 picture.
const std::vector<std::string>& emptyStructureKinds();
bool writeEmptyStructures(const std::string& path, const std::string& kind, long long count);

}  // namespace prep

// Where brelo-classify's images come from besides its command line: a list
// of names (--files-from) and the pictures in a folder (-r).
#pragma once

#include <string>
#include <vector>

namespace classify {

// An image to classify; reason, when not empty, is why it is in the list
// but cannot be (a folder that could not be read), as an error line says it.
struct listedImage {
    std::string path;
    std::string reason;
};

// The names in the file (standard input for "-"), one a line, or ended by
// NUL bytes when nulSeparated; empty names are skipped. False with the
// reason when the file cannot be read.
bool readImageList(const std::string& path, bool nulSeparated, std::vector<listedImage>& images, std::string& error);

// The pictures under folder, at every depth, by their first bytes whatever
// their names: regular files (or links to them) that start as a picture the
// converter decodes, and files that cannot be opened to tell (their own
// error line then says why). Other files, and links to folders, are
// skipped. Sorted by path, byte by byte. A folder below that cannot be read
// is listed with its reason. False with the reason when folder itself
// cannot be read.
bool listPictures(const std::string& folder, std::vector<listedImage>& images, std::string& error);

}  // namespace classify

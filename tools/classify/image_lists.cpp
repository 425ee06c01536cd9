#include "image_lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "decode_image.h"
#include "image_classification.h"

namespace classify {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened is kept: classifying it says why.
bool mayBePicture(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return true;
    unsigned char head[16];
    ssize_t got;
    do got = ::read(fd, head, sizeof head);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    return got < 0 || prep::isImageHead(head, size_t(got));
}

std::string folderError(const std::string& folder, const std::error_code& error) {
    return "cannot read the folder " + printableName(folder) + ": " + error.message() + ".";
}

void collectPictures(const fs::path& folder, std::vector<listedImage>& found) {
    std::error_code error;
    fs::directory_iterator entry(folder, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        std::error_code statusError;
        const fs::file_status own = entry->symlink_status(statusError);
        if (fs::is_directory(own)) {
            collectPictures(entry->path(), found);
            continue;
        }
        if (fs::is_regular_file(entry->status(statusError)) && mayBePicture(entry->path().string()))
            found.push_back({entry->path().string(), ""});
    }
    if (error) found.push_back({folder.string(), "Error: " + folderError(folder.string(), error)});
}

}  // namespace

bool readImageList(const std::string& path, bool nulSeparated, std::vector<listedImage>& images, std::string& error) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    std::string text;
    char buffer[65536];
    ssize_t got = fd < 0 ? -1 : 0;
    while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, size_t(got));
    }
    const int readError = errno;
    if (fd >= 0 && !standardInput) ::close(fd);
    if (got < 0) {
        error = "cannot read the list of images " +
                (standardInput ? std::string("on standard input") : printableName(path)) + ": " +
                std::strerror(readError) + ".";
        return false;
    }
    const char separator = nulSeparated ? '\0' : '\n';
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) images.push_back({text.substr(start, end - start), ""});
        start = end + 1;
    }
    return true;
}

bool listPictures(const std::string& folder, std::vector<listedImage>& images, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(folder, failure) && !failure) {
        error = "-r takes a folder; " + printableName(folder) + " is none.";
        return false;
    }
    if (!failure) fs::directory_iterator(folder, failure);
    if (failure) {
        error = folderError(folder, failure);
        return false;
    }
    std::vector<listedImage> found;
    collectPictures(folder, found);
    std::sort(found.begin(), found.end(), [](const listedImage& a, const listedImage& b) { return a.path < b.path; });
    images.insert(images.end(), found.begin(), found.end());
    return true;
}

}  // namespace classify

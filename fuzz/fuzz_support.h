// What both fuzz targets share: the reference reading by formatted stream
// input, and a file in memory that the reader opens by path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/support/stream_reference.h"

namespace fuzzing {

using reference::streamValues;

inline void check(bool condition, const char* what) {
    if (condition) return;
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}

// Bit for bit, as memcmp, but also for empty ranges that may have no storage.
template <typename T>
bool sameBits(const T* a, const T* b, size_t count) {
    return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}

// A memory file holding the bytes; the reader opens it afresh by its
// /proc/self/fd path, as it would open a data file.
class memoryFile {
public:
    explicit memoryFile(const std::string& bytes) {
        _fd = memfd_create("fuzz-input", MFD_CLOEXEC);
        check(_fd >= 0, "memfd_create");
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            check(n > 0, "write to memfd");
            done += static_cast<size_t>(n);
        }
        _path = "/proc/self/fd/" + std::to_string(_fd);
    }
    ~memoryFile() { ::close(_fd); }
    memoryFile(const memoryFile&) = delete;
    memoryFile& operator=(const memoryFile&) = delete;
    const std::string& path() const { return _path; }

private:
    int _fd;
    std::string _path;
};

// The reader's progress lines are not what is under test.
inline void silenceStandardOutput() { std::cout.setstate(std::ios::badbit); }

}  // namespace fuzzing

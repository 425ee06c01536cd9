// Tensor text files: whitespace-separated numbers in, "%g" numbers out.
#pragma once

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "number_scanner.h"
#include "../tensor"

namespace vetra {

namespace detail {

inline std::string forTensor(const std::string& name) { return name.empty() ? "" : " for tensor " + name; }

// A single write may take only part of the bytes, so the loop moves on by what was accepted and
// retries after a signal. On false, some bytes may already be out.
inline bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace detail

// Line breaks don't have to match the shape: values fill the elements in file order. A file with
// too few numbers leaves the remaining elements untouched, and stored tells how many were set.
template <typename T>
readOutcome tensor<T>::readValues(const std::string& fileName) {
    readOutcome outcome;
    if (this->_length > 0 && _elements == nullptr) {
        reportError("Could not read file " + fileName + ": the tensor has no storage.");
        return outcome;
    }
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    // Opening a directory read-only succeeds and only reading it fails, so it is turned away here
    // and counts as not opened.
    if (fd >= 0 && (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        reportError("Could not open file " + fileName + ".");
        return outcome;
    }
    outcome.opened = true;
    std::cout << "reading file " << fileName << detail::forTensor(this->_name) << ".\n";

    numberScanner scanner(fd);
    const INDEX n = this->_length;
    INDEX i = 0;
    bool more = true;
    // A token that is not a number ends its line: "1 2 x 3" followed by "4" stores 1, 2 and 4.
    while (more) {
        T value;
        while (scanner.next(value)) {
            // Checked before the store, so a number beyond the last element is parsed but never
            // written.
            if (i >= n) break;
            _elements[i++] = value;
        }
        if (i >= n) break;
        more = scanner.skipLine();
    }
    ::close(fd);
    if (scanner.ioFailed()) {
        outcome.ioError = true;
        reportError("Could not read file " + fileName + ".");
    }
    outcome.stored = i;
    return outcome;
}

// A regular file is replaced only once it is complete: the values go to a
// temporary file beside it, which is then renamed over it. Anything else
// (a device, a pipe, a link), or a file in a folder that takes no new file,
// is written in place.
template <typename T>
bool tensor<T>::write(std::string fileName) {
    if (this->_length > 0 && _elements == nullptr) {
        reportError("Could not write file " + fileName + ": the tensor has no storage.");
        return false;
    }
    struct stat info;
    const bool exists = ::lstat(fileName.c_str(), &info) == 0;
    bool inPlace = exists && !S_ISREG(info.st_mode);
    std::string temporary;
    int fd = -1;
    if (!inPlace) {
        // dirname and basename may modify their argument, hence a fresh copy for each. "out/a.txt"
        // gives "out/.a.txt.XXXXXX", in the same folder so that rename can replace the target in
        // one step.
        std::string copy = fileName;
        std::string directory = ::dirname(&copy[0]);
        copy = fileName;
        temporary = directory + "/." + ::basename(&copy[0]) + ".XXXXXX";
        fd = ::mkstemp(&temporary[0]);
        if (fd >= 0) {
            // mkstemp creates the file for its owner only. The umask can be read only by setting
            // it, so it is put back at once; 022 gives mode 0644.
            mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        // A folder that takes no new file may still hold a writable one.
        inPlace = fd < 0 && exists;
    }
    // Truncation drops the old contents before the first value is written, so a failure from here
    // on leaves a partial file.
    if (inPlace) fd = ::open(fileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        reportError("Could not open file " + fileName + " to write.");
        return false;
    }
    std::cout << "writing file " << fileName << detail::forTensor(this->_name) << ".\n";

    bool ok = true;
    char buffer[1 << 15];
    size_t used = 0;
    for (INDEX i = 0; i < this->_length && ok; ++i) {
        // 64 free bytes hold a separator, the longest "%g" text, such as -1.23457e-308, and the
        // terminator.
        if (used > sizeof buffer - 64) {
            ok = detail::writeAll(fd, buffer, used);
            used = 0;
        }
        if (i > 0) buffer[used++] = ' ';
        // "%g" keeps six significant digits: 0.1234567 is written as 0.123457, so reading it back
        // may give a different value.
        used += static_cast<size_t>(std::snprintf(buffer + used, 64, "%g", static_cast<double>(_elements[i])));
    }
    if (ok) ok = detail::writeAll(fd, buffer, used);
    // close can report a delayed write error, so it must succeed before the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && !inPlace && ::rename(temporary.c_str(), fileName.c_str()) != 0) ok = false;
    if (!ok) {
        if (!inPlace) ::unlink(temporary.c_str());
        reportError("Could not write file " + fileName + ".");
    }
    return ok;
}

}  // namespace vetra

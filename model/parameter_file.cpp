#include "parameter_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "onnx_parameters.h"
#include "parameter_manifest.h"

namespace brelo {

namespace {

// A read-only mapping, unmapped with the parameters that view it.
struct mapping {
    void* start = MAP_FAILED;
    size_t bytes = 0;
    ~mapping() {
        if (start != MAP_FAILED) ::munmap(start, bytes);
    }
};

struct heldParameters {
    // The views go before the arrays they view.
    std::shared_ptr<mapping> arrays;
    parameterSet set;
};

std::shared_ptr<const parameterSet> viewsOf(std::shared_ptr<mapping> arrays) {
    auto held = std::make_shared<heldParameters>();
    held->arrays = std::move(arrays);
    unsigned char* base = static_cast<unsigned char*>(held->arrays->start);
    const std::vector<parameterInfo>& manifest = parameterManifest();
    const std::vector<size_t> offsets = blobOffsets();
    // No operator writes into its inputs; a write would fault on the read-only pages.
    for (size_t i = 0; i < manifest.size(); ++i) {
        const parameterInfo& p = manifest[i];
        if (p.type == elementType::int64)
            held->set.add(vetra::tensor<long>(reinterpret_cast<long*>(base + offsets[i]), p.shape, p.name));
        else
            held->set.add(vetra::tensor<float>(reinterpret_cast<float*>(base + offsets[i]), p.shape, p.name));
    }
    return std::shared_ptr<const parameterSet>(held, &held->set);
}

struct openFile {
    int fd = -1;
    ~openFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The arrays of a usable file, or why it is not.
struct arraysRead {
    std::shared_ptr<mapping> arrays;
    std::vector<std::string> problems;
};

arraysRead refused(const std::string& problem) { return {nullptr, {problem}}; }

arraysRead fromOnnx(const mapping& file, const std::string& path) {
    const size_t blobBytes = blobOffsets().back();
    auto arrays = std::make_shared<mapping>();
    arrays->start = ::mmap(nullptr, blobBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (arrays->start == MAP_FAILED) return refused("out of memory for the parameters of model " + path + ".");
    arrays->bytes = blobBytes;
    const onnxReading reading =
        readOnnxParameters(file.start, file.bytes, path, static_cast<unsigned char*>(arrays->start));
    if (!reading.isModel)
        return refused("model " + path + " is neither an ONNX model nor a parameter blob (" +
                       std::to_string(file.bytes) + " bytes, a blob has " + std::to_string(blobBytes) + ").");
    if (!reading.problems.empty()) return {nullptr, reading.problems};
    ::mprotect(arrays->start, blobBytes, PROT_READ);
    return {std::move(arrays), {}};
}

arraysRead readArrays(const std::string& path) {
    openFile file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        return refused("cannot open model " + path + ": " + std::strerror(errno) + ".");
    if (!S_ISREG(info.st_mode)) return refused("model " + path + " is not a regular file.");
    auto whole = std::make_shared<mapping>();
    whole->bytes = size_t(info.st_size);
    if (whole->bytes == 0)
        return refused("model " + path + " is empty: it is neither an ONNX model nor a parameter blob.");
    whole->start = ::mmap(nullptr, whole->bytes, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (whole->start == MAP_FAILED) return refused("cannot read model " + path + ": " + std::strerror(errno) + ".");
    // A blob is its size: the layout leaves nothing to read but the arrays.
    if (whole->bytes == blobOffsets().back()) return {std::move(whole), {}};
    return fromOnnx(*whole, path);
}

parameterFileResult viewsOrProblems(const arraysRead& read) {
    if (!read.arrays) return {nullptr, read.problems};
    return {viewsOf(read.arrays), {}};
}

}  // namespace

parameterFileResult readParameterFile(const std::string& path) { return viewsOrProblems(readArrays(path)); }

parameterFileResult sharedParameterFile(const std::string& path) {
    typedef std::tuple<dev_t, ino_t, off_t, long, long> fileKey;
    static std::mutex lock;
    static std::map<fileKey, std::shared_ptr<mapping>> loaded;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return readParameterFile(path);  // which says why
    const fileKey key{info.st_dev, info.st_ino, info.st_size, long(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
    std::lock_guard<std::mutex> hold(lock);
    auto found = loaded.find(key);
    if (found != loaded.end()) return viewsOrProblems({found->second, {}});
    arraysRead read = readArrays(path);
    if (read.arrays) loaded.emplace(key, read.arrays);
    return viewsOrProblems(read);
}

}  // namespace brelo

// Any bytes as a tensor text file: read into tensors of several shapes, and
// scanned through a socket that hands them over in odd pieces, they must give
// exactly the values formatted stream input gives, bit for bit, and leave the
// elements after the last value read alone.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/tensor"
#include "fuzz_support.h"

using namespace vetra;
using fuzzing::check;

namespace {

template <typename T>
void readIntoShape(const fuzzing::memoryFile& file, const std::vector<T>& reference, std::vector<size_t> shape) {
    const T sentinel = T(-7.25);
    tensor<T> t(shape, "", INIT_VALUE, sentinel);
    readOutcome outcome = t.readValues(file.path());
    check(outcome.opened && !outcome.ioError, "the memory file opens and reads");
    const size_t expected = std::min<size_t>(reference.size(), t.length());
    check(outcome.stored == expected, "as many values as the stream reads");
    check(fuzzing::sameBits(t.data(), reference.data(), expected), "the stream's values, bit for bit");
    for (size_t i = expected; i < t.length(); ++i) check(t.data()[i] == sentinel, "elements after the last value kept");
    check(t.read(file.path()) == (expected == t.length()), "read succeeds exactly when every element was filled");
}

// Piece sizes from a hash of the bytes: the same input always splits alike.
std::vector<size_t> pieceSizes(const std::string& bytes) {
    uint64_t state = 1469598103934665603ull;
    for (unsigned char c : bytes) state = (state ^ c) * 1099511628211ull;
    std::vector<size_t> sizes;
    for (size_t done = 0; done < bytes.size();) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t r = state >> 33;
        size_t size = r % 4 == 0 ? 1 + r / 4 % 4096 : 1 + r / 4 % 16;
        size = std::min(size, bytes.size() - done);
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

// The scanner on a packet socket: every read returns one piece, so tokens
// and line ends fall across refills wherever the pieces say.
template <typename T>
void scanInPieces(const std::string& bytes) {
    int ends[2];
    check(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
    std::vector<size_t> sizes = pieceSizes(bytes);
    std::thread writer([&] {
        size_t done = 0;
        for (size_t size : sizes) {
            ssize_t n;
            // libFuzzer's SIGALRM handler has no SA_RESTART.
            do n = ::write(ends[1], bytes.data() + done, size);
            while (n < 0 && errno == EINTR);
            check(n == ssize_t(size), "whole piece written");
            done += size;
        }
        // Linux lets a SEQPACKET receive that finds the queue empty see a
        // shutdown made after a piece was queued, and report the end with
        // that piece unread; so the end comes once every piece is taken.
        int unread = 0;
        while (::ioctl(ends[1], SIOCOUTQ, &unread) == 0 && unread > 0) std::this_thread::yield();
        ::shutdown(ends[1], SHUT_WR);
    });
    std::vector<T> values;
    {
        numberScanner scanner(ends[0]);
        for (bool more = true; more; more = scanner.skipLine()) {
            T value;
            while (scanner.next(value)) values.push_back(value);
        }
        check(!scanner.ioFailed(), "no read error");
    }
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
    std::vector<T> reference = fuzzing::streamValues<T>(bytes, SIZE_MAX);
    check(values.size() == reference.size(), "pieces: as many values as the stream reads");
    check(fuzzing::sameBits(values.data(), reference.data(), values.size()), "pieces: the stream's values");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    fuzzing::memoryFile file(bytes);
    const std::vector<float> reference = fuzzing::streamValues<float>(bytes, 1000);
    const std::vector<size_t> shapes[] = {{}, {0, 4}, {1}, {3}, {2, 3}, {4, 4, 4}, {2, 0, 7}, {1, 10, 10, 10}};
    for (const std::vector<size_t>& shape : shapes) readIntoShape(file, reference, shape);
    readIntoShape(file, fuzzing::streamValues<double>(bytes, 64), {8, 8});
    scanInPieces<float>(bytes);
    scanInPieces<double>(bytes);
    return 0;
}

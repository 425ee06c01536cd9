// The memory that the decodes of one process share for their whole
// pictures (imageLimits::maxWholePictureBytes each at most), so that running
// N images at once does not take N times the largest picture.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "image_rows.h"

namespace classify {

// A decode whose picture needs more than is free waits until it is free, in
// the order they came; one that needs more than the whole budget waits until
// nothing is held. A decode that holds some never waits again, and every
// holder ends, so every waiting decode gets its turn.
class decodeBudget {
public:
    explicit decodeBudget(uint64_t bytes) : _bytes(bytes) {}
    uint64_t held() const;
    int waiting() const;

private:
    friend class decodeShare;
    void acquire(uint64_t bytes);
    void add(uint64_t bytes);
    void release(uint64_t bytes);

    const uint64_t _bytes;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    uint64_t _held = 0;
    uint64_t _nextTicket = 0, _served = 0;  // first come, first served
};

// One decode's part of a budget, given back when the share ends.
class decodeShare final : public prep::wholePictureMemory {
public:
    explicit decodeShare(decodeBudget& budget) : _budget(budget) {}
    ~decodeShare();
    decodeShare(const decodeShare&) = delete;
    decodeShare& operator=(const decodeShare&) = delete;
    void reserve(uint64_t bytes) override;

private:
    decodeBudget& _budget;
    uint64_t _held = 0;
};

}  // namespace classify

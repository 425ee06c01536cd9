// Tensor storage for one network run: separate 64-byte aligned blocks handed
// out in allocation order from one mapping, so that a helper thread can make
// the pages resident before the run writes them. By default a block is never
// reused and releasing it only counts it off; an arena that reuses blocks
// hands a released one to a later allocation that fits it (the run's memory
// plan releases an output once its last reader has run). The mapping goes
// once its owner and every block have let go, whatever the order.
//
// Where the kernel offers transparent huge pages on advice, the mapping is
// 2 MiB aligned and advised MADV_HUGEPAGE: one fault and one TLB entry then
// cover 512 ordinary pages, and unmapping frees a few hundred pages instead
// of tens of thousands.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VETRA_ARENA_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VETRA_ARENA_POISONS 1
#endif
#endif
#ifdef VETRA_ARENA_POISONS
#include <sanitizer/asan_interface.h>
#endif
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VETRA_ARENA_TELLS_VALGRIND 1
#endif

namespace vetra {

class storageArena {
public:
    static constexpr size_t alignment = 64;
    static constexpr size_t blockBytes(size_t bytes) { return (bytes + alignment - 1) / alignment * alignment; }

    // An arena of capacity bytes, held once by the caller; null when the
    // mapping cannot be had. With reuse, released blocks are handed out again.
    static storageArena* create(size_t capacity, bool reuse = false) {
        if (capacity == 0) return nullptr;
        bool huge = false;
        size_t mapped = capacity;
        char* base = hugePagesOffered() ? mapHugeAligned(capacity, mapped, huge) : nullptr;
        if (base == nullptr) {
            mapped = capacity;
            void* plain = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (plain == MAP_FAILED) return nullptr;
            base = static_cast<char*>(plain);
        }
        storageArena* arena = new (std::nothrow) storageArena(base, capacity, mapped, huge, reuse);
        if (arena == nullptr) munmap(base, mapped);
        return arena;
    }

    static constexpr size_t hugePageBytes = size_t(1) << 21;

    // Whether transparent huge pages are had on advice: "always" or
    // "madvise", not "never" (nor a kernel without them).
    static bool hugePagesOffered() {
        static const bool offered = [] {
            char mode[128] = {};
            std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
            if (f == nullptr) return false;
            const bool read = std::fgets(mode, sizeof mode, f) != nullptr;
            std::fclose(f);
            return read && std::strstr(mode, "[never]") == nullptr;
        }();
        return offered;
    }

    storageArena(const storageArena&) = delete;
    storageArena& operator=(const storageArena&) = delete;

    void hold() { _holds.fetch_add(1, std::memory_order_relaxed); }
    void drop() {
        if (_holds.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // A block of its own for bytes, holding the arena; null when the rest of
    // the arena is too small.
    void* allocate(size_t bytes) {
        if (bytes == 0 || bytes > _capacity) return refuse();
        const size_t need = blockBytes(bytes);
        size_t at = 0;
        if (_reuse) {
            if (!takeFreeBlock(need, at)) return refuse();
        } else {
            at = _used.load(std::memory_order_relaxed);
            do {
                if (need > _capacity - at) return refuse();
            } while (!_used.compare_exchange_weak(at, at + need, std::memory_order_acq_rel));
        }
        hold();
        char* block = _base + at;
#ifdef VETRA_ARENA_POISONS
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
#endif
#ifdef VETRA_ARENA_TELLS_VALGRIND
        VALGRIND_MALLOCLIKE_BLOCK(block, bytes, 0, 0);
#endif
        return block;
    }

    // The block of bytes at block is never handed out again; under the
    // sanitizers any later use of it is reported.
    void release(void* block, size_t bytes) {
#ifdef VETRA_ARENA_TELLS_VALGRIND
        VALGRIND_FREELIKE_BLOCK(block, 0);
#endif
#ifdef VETRA_ARENA_POISONS
        ASAN_POISON_MEMORY_REGION(block, bytes);
#endif
        if (_reuse) giveBack(size_t(static_cast<char*>(block) - _base), blockBytes(bytes));
        drop();
    }

    // Hands blocks out from the start again, over the pages already
    // resident, once every block is back and only the owner holds the arena;
    // otherwise false and nothing changes.
    bool rewind() {
        if (_holds.load(std::memory_order_acquire) != 1) return false;
        std::lock_guard<std::mutex> hold(_freeLock);
        _freeCount = 0;
        _used.store(0, std::memory_order_release);
        return true;
    }

    char* begin() const { return _base; }
    size_t capacity() const { return _capacity; }
    // Whether the kernel took the advice to back the arena with huge pages.
    bool hugePages() const { return _huge; }

    // The mapping outlives the arena, until the process exits: the exit
    // frees it with no other thread left to interrupt for the unmapping.
    void leaveMappingToExit() { _unmap.store(false, std::memory_order_relaxed); }
    // The end of the blocks handed out; with reuse, the most the arena has
    // held at once (since the last rewind).
    size_t used() const { return _used.load(std::memory_order_acquire); }
    // Allocations that did not fit, and so went elsewhere.
    size_t refused() const { return _refused.load(std::memory_order_relaxed); }

private:
    storageArena(char* base, size_t capacity, size_t mapped, bool huge, bool reuse)
        : _base(base), _capacity(capacity), _mapped(mapped), _huge(huge), _reuse(reuse) {
#ifdef VETRA_ARENA_POISONS
        ASAN_POISON_MEMORY_REGION(_base, _capacity);
#endif
#ifdef VETRA_ARENA_TELLS_VALGRIND
        VALGRIND_MAKE_MEM_NOACCESS(_base, _capacity);
#endif
    }
    ~storageArena() {
        // A later mapping at the same addresses must not inherit the poison.
#ifdef VETRA_ARENA_POISONS
        ASAN_UNPOISON_MEMORY_REGION(_base, _capacity);
#endif
        if (_unmap.load(std::memory_order_relaxed)) munmap(_base, _mapped);
    }

    // capacity rounded up to whole huge pages, at a huge page boundary: the
    // mapping is made one huge page larger and its ends cut off. Null when
    // the larger mapping cannot be had.
    static char* mapHugeAligned(size_t capacity, size_t& mapped, bool& huge) {
        if (capacity > SIZE_MAX - 2 * hugePageBytes) return nullptr;
        mapped = (capacity + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
        const size_t span = mapped + hugePageBytes;
        void* wide = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (wide == MAP_FAILED) return nullptr;
        char* const raw = static_cast<char*>(wide);
        char* const base = reinterpret_cast<char*>((uintptr_t(raw) + hugePageBytes - 1) & ~(hugePageBytes - 1));
        const size_t head = size_t(base - raw), tail = span - head - mapped;
        if (head != 0) munmap(raw, head);
        if (tail != 0) munmap(base + mapped, tail);
        huge = madvise(base, mapped, MADV_HUGEPAGE) == 0;
        return base;
    }

    // The smallest released block that holds need bytes, its rest kept free;
    // else new room at the end, starting in a released block that ends there.
    bool takeFreeBlock(size_t need, size_t& at) {
        std::lock_guard<std::mutex> hold(_freeLock);
        size_t best = _freeCount;
        for (size_t i = 0; i < _freeCount; ++i)
            if (_free[i].bytes >= need && (best == _freeCount || _free[i].bytes < _free[best].bytes)) best = i;
        if (best < _freeCount) {
            at = _free[best].at;
            _free[best].at += need;
            _free[best].bytes -= need;
            if (_free[best].bytes == 0) eraseFree(best);
            return true;
        }
        const size_t top = _used.load(std::memory_order_relaxed);
        const bool lastEndsAtTop = _freeCount > 0 && _free[_freeCount - 1].at + _free[_freeCount - 1].bytes == top;
        at = lastEndsAtTop ? _free[_freeCount - 1].at : top;
        if (need > _capacity - at) return false;
        if (lastEndsAtTop) eraseFree(_freeCount - 1);
        if (at + need > top) _used.store(at + need, std::memory_order_release);
        return true;
    }

    // Kept in address order and joined with the released blocks beside it; a
    // block the list has no room for stays out until the arena is rewound.
    void giveBack(size_t at, size_t bytes) {
        std::lock_guard<std::mutex> hold(_freeLock);
        size_t i = 0;
        while (i < _freeCount && _free[i].at < at) ++i;
        const bool joinsBefore = i > 0 && _free[i - 1].at + _free[i - 1].bytes == at;
        const bool joinsAfter = i < _freeCount && at + bytes == _free[i].at;
        if (joinsBefore) {
            _free[i - 1].bytes += bytes;
            if (joinsAfter) {
                _free[i - 1].bytes += _free[i].bytes;
                eraseFree(i);
            }
            return;
        }
        if (joinsAfter) {
            _free[i].at = at;
            _free[i].bytes += bytes;
            return;
        }
        if (_freeCount == maxFreeBlocks) return;
        for (size_t k = _freeCount; k > i; --k) _free[k] = _free[k - 1];
        _free[i] = {at, bytes};
        ++_freeCount;
    }

    void eraseFree(size_t i) {
        for (size_t k = i; k + 1 < _freeCount; ++k) _free[k] = _free[k + 1];
        --_freeCount;
    }

    void* refuse() {
        _refused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

    char* const _base;
    const size_t _capacity;
    const size_t _mapped;
    const bool _huge;
    const bool _reuse;
    struct freeBlock {
        size_t at, bytes;
    };
    // A network run has a few dozen outputs alive at once.
    static constexpr size_t maxFreeBlocks = 256;
    std::mutex _freeLock;
    freeBlock _free[maxFreeBlocks];
    size_t _freeCount = 0;
    std::atomic<size_t> _used{0};
    std::atomic<size_t> _refused{0};
    std::atomic<size_t> _holds{1};
    std::atomic<bool> _unmap{true};
};

// The arena that tensors constructed now on this thread take their storage
// from, if any: runs on other threads keep arenas of their own.
inline storageArena*& activeStorageArena() {
    static thread_local storageArena* active = nullptr;
    return active;
}

// Makes arena the source of tensor storage until the scope ends; null keeps
// plain heap storage.
class arenaScope {
public:
    explicit arenaScope(storageArena* arena) : _previous(activeStorageArena()) { activeStorageArena() = arena; }
    ~arenaScope() { activeStorageArena() = _previous; }
    arenaScope(const arenaScope&) = delete;
    arenaScope& operator=(const arenaScope&) = delete;

private:
    storageArena* const _previous;
};

}  // namespace vetra

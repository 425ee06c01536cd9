// The arena behind a run's tensors: separate aligned blocks in allocation
// order, heap storage when it is full or missing, and a mapping that stays as
// long as a tensor in it lives, whichever lets go last.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/detail/storage_arena.h"
#include "core/tensor"

#if defined(VETRA_ARENA_POISONS)
#include <sanitizer/asan_interface.h>
#endif

using namespace vetra;

namespace {

bool mapped(const void* p) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(uintptr_t(p) & ~(page - 1)), 1, &resident) == 0;
}

bool inside(const storageArena& arena, const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= arena.begin() && c < arena.begin() + arena.capacity();
}

// The VmFlags line of the mapping that begins at begin, from /proc/self/smaps.
std::string mappingFlags(const void* begin) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool found = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0;
        if (std::sscanf(line.c_str(), "%lx-", &from) == 1 && line.find(' ') != std::string::npos &&
            line.find('-') < line.find(' '))
            found = from == uintptr_t(begin);
        else if (found && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

}  // namespace

TEST(StorageArena, HugePagesAdvisedOnAlignedMappingWhereOffered) {
    for (size_t capacity : {size_t(4096), size_t(5) << 20, (size_t(3) << 21) + 64}) {
        SCOPED_TRACE(capacity);
        storageArena* arena = storageArena::create(capacity);
        ASSERT_NE(arena, nullptr);
        EXPECT_EQ(arena->capacity(), capacity);
        if (!storageArena::hugePagesOffered()) {
            EXPECT_FALSE(arena->hugePages());
        } else {
            EXPECT_EQ(uintptr_t(arena->begin()) % storageArena::hugePageBytes, 0u);
            EXPECT_TRUE(arena->hugePages());
            // "hg": the kernel keeps the advice for the whole mapping.
            std::istringstream flags(mappingFlags(arena->begin()));
            std::string flag;
            bool advised = false;
            while (flags >> flag) advised |= flag == "hg";
            EXPECT_TRUE(advised) << mappingFlags(arena->begin());
        }
        // A block of the whole capacity is writable to its last byte.
        char* whole = static_cast<char*>(arena->allocate(capacity));
        ASSERT_EQ(whole, arena->begin());
        whole[capacity - 1] = 1;
        arena->release(whole, capacity);
        arena->drop();
    }
}

TEST(StorageArena, BlocksAreSeparateAlignedAndInAllocationOrder) {
    storageArena* arena = storageArena::create(4096);
    ASSERT_NE(arena, nullptr);
    const std::vector<size_t> lengths = {1, 15, 16, 17, 100, 3};
    std::vector<tensor<float>> tensors;
    {
        arenaScope scope(arena);
        for (size_t i = 0; i < lengths.size(); ++i)
            tensors.emplace_back(std::vector<size_t>{lengths[i]}, "", INIT_VALUE, float(i + 1));
    }
    size_t expectedEnd = 0;
    for (size_t i = 0; i < tensors.size(); ++i) {
        const char* data = reinterpret_cast<const char*>(tensors[i].data());
        ASSERT_TRUE(inside(*arena, data)) << i;
        EXPECT_EQ(uintptr_t(data) % storageArena::alignment, 0u) << i;
        EXPECT_EQ(size_t(data - arena->begin()), expectedEnd) << i;
        expectedEnd += storageArena::blockBytes(lengths[i] * sizeof(float));
    }
    EXPECT_EQ(arena->used(), expectedEnd);
    // Every block still holds its own values after all were written.
    for (size_t i = 0; i < tensors.size(); ++i)
        for (size_t k = 0; k < lengths[i]; ++k) ASSERT_EQ(tensors[i].data()[k], float(i + 1)) << i << " " << k;
    tensors.clear();
    arena->drop();
}

TEST(StorageArena, WithoutRoomOrMappingTensorsGetHeapStorage) {
    EXPECT_EQ(storageArena::create(0), nullptr);
    EXPECT_EQ(storageArena::create(size_t(1) << 62), nullptr);

    storageArena* arena = storageArena::create(256);
    ASSERT_NE(arena, nullptr);
    {
        arenaScope scope(arena);
        tensor<float> first({48}, "", INIT_VALUE, 1.0f);   // 192 bytes
        tensor<float> second({32}, "", INIT_VALUE, 2.0f);  // 128 more do not fit
        tensor<float> third({16}, "", INIT_VALUE, 3.0f);   // 64 do
        EXPECT_TRUE(inside(*arena, first.data()));
        EXPECT_FALSE(inside(*arena, second.data()));
        EXPECT_TRUE(inside(*arena, third.data()));
        EXPECT_EQ(arena->used(), 256u);
        EXPECT_EQ(arena->refused(), 1u);
        EXPECT_EQ(second.data()[31], 2.0f);
        {
            arenaScope none(nullptr);
            tensor<float> outside({1}, "", INIT_VALUE, 4.0f);
            EXPECT_FALSE(inside(*arena, outside.data()));
        }
        // The inner scope gave the arena back.
        EXPECT_EQ(activeStorageArena(), arena);
    }
    EXPECT_EQ(activeStorageArena(), nullptr);
    arena->drop();
}

// The owner may let go before or after the last tensor; the mapping goes
// with whichever is last, never earlier.
TEST(StorageArena, MappingGoesWithTheLastHolder) {
    for (bool ownerFirst : {true, false}) {
        SCOPED_TRACE(ownerFirst ? "owner lets go first" : "tensors go first");
        storageArena* arena = storageArena::create(1 << 16);
        ASSERT_NE(arena, nullptr);
        const char* base = arena->begin();
        tensor<float> kept;
        {
            arenaScope scope(arena);
            tensor<float> made({1000}, "", INIT_VALUE, 5.0f);
            tensor<float> copy = made;
            kept = copy;
        }
        ASSERT_TRUE(mapped(base));
        if (ownerFirst) {
            arena->drop();
            ASSERT_TRUE(mapped(base));
            EXPECT_EQ(kept.data()[999], 5.0f);
            kept = tensor<float>();
        } else {
            kept = tensor<float>();
            EXPECT_TRUE(mapped(base));
            arena->drop();
        }
        EXPECT_FALSE(mapped(base));
    }
}

TEST(StorageArena, MappingLeftToExitOutlivesTheArena) {
    storageArena* arena = storageArena::create(1 << 16);
    ASSERT_NE(arena, nullptr);
    char* base = static_cast<char*>(arena->allocate(1 << 16));
    ASSERT_NE(base, nullptr);
    base[100] = 7;
    arena->leaveMappingToExit();
    arena->release(base, 1 << 16);
    arena->drop();
    ASSERT_TRUE(mapped(base));
#ifndef VETRA_ARENA_POISONS
    EXPECT_EQ(base[100], 7);
#endif
    munmap(base, storageArena::hugePagesOffered() ? storageArena::hugePageBytes : 1 << 16);
}

// Under AddressSanitizer a block's padding and a released block are
// unaddressable, as heap storage would be.
TEST(StorageArena, SanitizerSeesPaddingAndReleasedBlocks) {
#if !defined(VETRA_ARENA_POISONS)
    GTEST_SKIP() << "only the address sanitizer build poisons arena blocks";
#else
    storageArena* arena = storageArena::create(4096);
    ASSERT_NE(arena, nullptr);
    const float* data;
    {
        arenaScope scope(arena);
        tensor<float> t({17}, "", INIT_ZERO);
        data = t.data();
        EXPECT_FALSE(__asan_address_is_poisoned(data + 16));
        EXPECT_TRUE(__asan_address_is_poisoned(data + 17));
        EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<const char*>(data) + 127));
    }
    EXPECT_TRUE(__asan_address_is_poisoned(data));
    EXPECT_TRUE(__asan_address_is_poisoned(data + 16));
    arena->drop();
#endif
}

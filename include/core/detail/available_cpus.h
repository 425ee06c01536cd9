// The CPUs this process may keep busy: those of its affinity mask, fewer when
// a cgroup v2 CPU quota allows less (rounded up), at least 1.
#pragma once

#include <sched.h>

#include <cstdio>
#include <thread>

namespace vetra {

// Whole CPUs a quota line of cpu.max ("QUOTA PERIOD", or "max PERIOD" for
// none) allows; 0 for no limit or an unreadable line.
inline long cpusOfQuota(const char* line) {
    long long quota = 0, period = 0;
    if (std::sscanf(line, "%lld %lld", &quota, &period) != 2 || quota <= 0 || period <= 0) return 0;
    return long((quota + period - 1) / period);
}

inline int affinityCpus() {
    // The mask may be wider than the fixed cpu_set_t on very large machines.
    for (int bits = 1024; bits <= (1 << 20); bits *= 2) {
        cpu_set_t* set = CPU_ALLOC(bits);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(bits);
        const bool known = sched_getaffinity(0, size, set) == 0;
        const int count = known ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (known) return count > 0 ? count : 1;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? int(hardware) : 1;
}

inline int availableCpus() {
    int cpus = affinityCpus();
    if (std::FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        char line[128] = {};
        const bool read = std::fgets(line, sizeof line, f) != nullptr;
        std::fclose(f);
        const long quota = read ? cpusOfQuota(line) : 0;
        if (quota > 0 && quota < cpus) cpus = int(quota);
    }
    return cpus;
}

}  // namespace vetra

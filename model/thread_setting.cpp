/*
 * Turns the text of an environment variable into a thread count for the pool, with 0 passed
 * between the two functions as the mark of a refused value.
 */
#include "thread_setting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "core/detail/available_cpus.h"
#include "core/detail/thread_pool.h"

namespace brelo {

int threadCountSetting(const char* value) {
    if (value == nullptr) return 1;
    if (std::strcmp(value, "auto") == 0) return std::min(vetra::availableCpus(), vetra::maxThreadCount);
    // Digits only: no sign, no blanks, nothing after.
    long n = 0;
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return 0;
        n = n * 10 + (*c - '0');
        // Tested after every digit, so n cannot overflow however long the text is; leading zeros
        // pass, "007" giving 7.
        if (n > vetra::maxThreadCount) return 0;
    }
    return n >= 1 ? int(n) : 0;
}

bool applyThreadSetting() {
    const char* value = std::getenv("BRELO_THREADS");
    const int threads = threadCountSetting(value);
    // An unset variable gives 1, so value is not null here.
    if (threads == 0) {
        std::cerr << "Error: BRELO_THREADS must be 1 to " << vetra::maxThreadCount << " or auto, not \"" << value
                  << "\"." << std::endl;
        return false;
    }
    vetra::setThreadCount(threads);
    return true;
}

}  // namespace brelo

#pragma once

// What the classifiers' status line leaves on a terminal (the copy script(1)
// keeps): one error line that starts on a cleared line, statuses
// "[DONE/COUNT] IMAGE" each ended by a clear, and a clear at the end.

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

const std::string clearedLine = "\r\x1b[K";

struct shownStatus {
    int done;
    std::string image;
};

// The statuses shown around one error line, in order; where the screen breaks
// the rules the test fails and the rest is not read.
inline std::vector<shownStatus> statusesAround(std::string screen, const std::string& error, int count) {
    std::vector<shownStatus> shown;
    const size_t at = screen.find(error + "\r\n");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no error line " << error << " in " << screen;
        return shown;
    }
    EXPECT_TRUE(at == 0 || screen.compare(at - clearedLine.size(), clearedLine.size(), clearedLine) == 0) << screen;
    screen.erase(at, error.size() + 2);
    if (screen.size() < clearedLine.size() || screen.substr(screen.size() - clearedLine.size()) != clearedLine) {
        ADD_FAILURE() << "the status line stays: " << screen;
        return shown;
    }
    const std::string ofCount = "/" + std::to_string(count) + "] ";
    for (size_t from = 0, to; (to = screen.find(clearedLine, from)) != std::string::npos;
         from = to + clearedLine.size()) {
        const std::string status = screen.substr(from, to - from);
        const size_t slash = status.find(ofCount);
        char* end = nullptr;
        const long done = status.size() > 1 && status[0] == '[' ? std::strtol(status.c_str() + 1, &end, 10) : 0;
        if (slash == std::string::npos || end != status.c_str() + slash || done < 1 || done > count) {
            ADD_FAILURE() << "not a status: " << status;
            return shown;
        }
        shown.push_back({int(done), status.substr(slash + ofCount.size())});
    }
    return shown;
}

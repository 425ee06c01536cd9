// What --version prints, the same for every program.
#pragma once

#include <string>

namespace brelo {

// "NAME VERSION\n"; BRELO_VERSION comes from the build (brelo_version).
inline std::string versionLine(const std::string& program) { return program + " " + BRELO_VERSION + "\n"; }

}  // namespace brelo

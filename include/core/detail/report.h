// Message lines shared by the tensor and operator libraries: errors on
// standard error, warnings on standard output, each flushed by std::endl.
#pragma once

#include <iostream>
#include <string>

namespace vetra {

inline void reportError(const std::string& message) { std::cerr << "Error: " << message << std::endl; }

inline void reportWarning(const std::string& message) { std::cout << "Warn: " << message << std::endl; }

}  // namespace vetra

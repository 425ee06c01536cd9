#pragma once

// BRELO_THREADS: unset or "1" keeps every operator on the calling thread,
// "2" to "1024" asks for that many threads, "auto" for as many as the CPUs
// the process may use.
namespace brelo {

// The count a value asks for, or 0 for any value that is none of those.
int threadCountSetting(const char* value);

// Sets the thread count from the environment. A value it refuses gets one
// "Error:" line on standard error and false; threads the system will not
// start throw std::runtime_error.
bool applyThreadSetting();

}  // namespace brelo

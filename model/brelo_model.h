#pragma once

#include <string>

#include "program_settings.h"

// Runs one inference on the data file at path with the settings' kernels and
// threads, and writes dense.out. Returns 0 after a run, 2 when the input or
// the output failed.
int brelo_model(const std::string& path, const brelo::programSettings& settings);

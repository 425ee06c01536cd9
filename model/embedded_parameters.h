#pragma once

#include "parameter_set.h"

namespace brelo {

// The 237 parameter tensors over the arrays built into the executable, in
// table order. Nothing is copied; the arrays are read-only and never freed.
parameterSet embeddedParameters();

}  // namespace brelo

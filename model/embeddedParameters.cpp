#include "embeddedParameters.h"

#include <cstdint>

namespace {
typedef long int64;
}

extern "C" {
#define PARAM(name, type, ...) extern const type brelo_parameter_##name[];
#include "parameters.def"
#undef PARAM
}

namespace brelo {

parameterSet embeddedParameters() {
    parameterSet set;
    // The tensor library takes a mutable pointer; no operator writes into its
    // inputs, and a write would fault on the read-only pages.
#define PARAM(name, type, ...) \
    set.add(vetra::tensor<type>(const_cast<type*>(brelo_parameter_##name), {__VA_ARGS__}, #name));
#include "parameters.def"
#undef PARAM
    return set;
}

}  // namespace brelo

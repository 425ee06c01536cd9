#include "embedded_parameters.h"

#include "parameter_manifest.h"

extern "C" {
#define BRELO_ELEMENT_float float
#define BRELO_ELEMENT_int64 long
#define PARAM(name, type, ...) extern const BRELO_ELEMENT_##type brelo_parameter_##name[];
#include "parameters.def"
#undef PARAM
}

namespace brelo {

namespace {

// The arrays in table order, beside parameterManifest()'s names and shapes.
const void* const arrays[] = {
#define PARAM(name, type, ...) brelo_parameter_##name,
#include "parameters.def"
#undef PARAM
};

}  // namespace

parameterSet embeddedParameters() {
    const std::vector<parameterInfo>& manifest = parameterManifest();
    parameterSet set;
    // The tensor library takes a mutable pointer; no operator writes into its
    // inputs, and a write would fault on the read-only pages.
    for (size_t i = 0; i < manifest.size(); ++i) {
        const parameterInfo& p = manifest[i];
        if (p.type == elementType::int64)
            set.add(vetra::tensor<long>(static_cast<long*>(const_cast<void*>(arrays[i])), p.shape, p.name));
        else
            set.add(vetra::tensor<float>(static_cast<float*>(const_cast<void*>(arrays[i])), p.shape, p.name));
    }
    return set;
}

}  // namespace brelo

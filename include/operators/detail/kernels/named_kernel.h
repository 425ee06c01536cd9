// A kernel and the name it is known by in the configuration, tests and
// benchmarks; an empty one (no run) means the plain loops.
#pragma once

namespace vetra {
namespace kernels {

template <typename Fn>
struct namedKernel {
    const char* name;
    Fn* run;
};

// A kernel named after its own function, so that name and pointer cannot part.
#define VETRA_NAMED_KERNEL(fn) \
    { #fn, &fn }

}  // namespace kernels
}  // namespace vetra

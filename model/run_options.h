#pragma once

// The run context a classifier's options ask for: the kernel table of their
// level (lowered to what the processor has), arithmetic and reference
// choice, on their threads.

#include <memory>

#include "brelo/classifier.h"
#include "operators/detail/kernels/kernel_config.h"
#include "operators/detail/run_context.h"

namespace brelo {

vetra::kernels::kernelConfig kernelTableOf(const classifierOptions& options);

// Throws as the classifier's constructor does. With shared (the threads of
// options.sharedThreads), the context runs on that pool instead; its runs
// report to sink.
std::unique_ptr<vetra::runContext> makeRunContext(const classifierOptions& options,
                                                  vetra::threading::threadPool* shared = nullptr,
                                                  vetra::reportSink& sink = vetra::standardStreams());

}  // namespace brelo

#pragma once

// A classification with callbacks around each node (brelo's profile); unlike
// classifier::classify, exceptions (out of memory, threads) pass through.

#include "brelo/classifier.h"
#include "network_run.h"
#include "operators/detail/run_context.h"

namespace brelo {

classification classifyObserved(classifier& c, const float* values, size_t count, nodeObserver* observer);

// What the classifier computes with: its kernels and threads.
const vetra::runContext& runContextOf(const classifier& c);

// For a program about to exit: the node outputs' mapping outlives the
// classifier, and the exit frees it.
void leaveStorageToExit(classifier& c);

}  // namespace brelo

// The kernels' view of the x86 test, which core makes for the thread pool too.
#pragma once

#include "core/detail/x86_target.h"

#pragma once
// One result type for every fallible operation: a value or the message text that
// is shown to the user or agent unchanged. The core defines it; every area uses it.
#include "nes/result.hpp"

namespace lib {
using nes::Result;
using nes::Status;
}  // namespace lib

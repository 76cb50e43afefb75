// The benchmarks run with the allocator settings the program makes at its start.
#include <cstdlib>

#include "core/allocator.h"

namespace {

const bool kAllocatorSet = [] {
  const char* user = std::getenv("GLIBC_TUNABLES");
  corvane::core::apply_allocator_settings(user ? user : "");
  return true;
}();

}  // namespace

#pragma once
// The settings of glibc's allocator the program runs with. The program sets
// them first thing at its start; the benchmarks set them too, so they
// measure the allocator the program has. A setting the user makes in
// GLIBC_TUNABLES stands.
#include <string_view>

namespace corvane::core {

// The allocator's fixed mmap threshold: glibc's own starting value.
inline constexpr int kMmapThresholdBytes = 128 * 1024;
// The name GLIBC_TUNABLES sets that threshold by, with its "=".
inline constexpr std::string_view kMmapThresholdTunable = "glibc.malloc.mmap_threshold=";

// Applies the settings below that `user_tunables` (GLIBC_TUNABLES as the
// user set it, empty when unset) does not set itself.
void apply_allocator_settings(std::string_view user_tunables);

// Hands the memory the process has freed back to the system, after a large
// piece of work is done with it. The trim runs on the blocking pool, never on
// the caller's thread: it walks every arena, which takes a few milliseconds
// once the process holds a few hundred megabytes. Any thread.
void release_freed_memory();

}  // namespace corvane::core

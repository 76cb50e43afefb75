#pragma once
// The settings of glibc's allocator the program runs with. The program sets
// them first thing at its start; the benchmarks set them too, so they
// measure the allocator the program has. A setting the user makes in
// GLIBC_TUNABLES stands.
#include <cstddef>
#include <string>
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

// Room for `bytes` of text in `out`, faulted in 2 MiB at a time where the
// system gives transparent huge pages on request. A text of tens of
// megabytes (a whole notes list, a backup) is otherwise thousands of page
// faults of 4 KiB, and where a fault is dear (a virtual machine that traps
// every one) they cost more than writing the text. Only advice: a system
// without huge pages ignores it, and room never written to still costs
// nothing beyond the huge page the text ends in.
void reserve_long_text(std::string& out, std::size_t bytes);

// Makes sure `room` more bytes fit into a long text without the library's own
// growth, whose new room takes small pages: the text moves, doubled, into room
// that reserve_long_text gives.
void keep_long_text_room(std::string& out, std::size_t room);

}  // namespace corvane::core

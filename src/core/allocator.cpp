#include "core/allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

#include "core/async/blocking.h"

namespace corvane::core {

void apply_allocator_settings(std::string_view user_tunables) {
  const auto user_sets = [user_tunables](std::string_view name) {
    return user_tunables.find(name) != std::string_view::npos;
  };
  // glibc raises its mmap threshold to the size of each large block freed
  // (up to 32 MiB) and its trim threshold to twice that. A backup passes
  // through in blocks of that size (its pieces, the text they join into, the
  // answers to the page), so after one every later block up to 32 MiB, the
  // reloaded page's whole lists among them, is carved from the arenas, and
  // once freed stays in the process until 64 MiB lie free at an arena's top.
  // A fixed threshold keeps such blocks mapped of their own, so each goes
  // back to the system as it is freed.
  if (!user_sets(kMmapThresholdTunable)) ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
  // A whole list's reply is some 200,000 small blocks, freed at once. Kept
  // in the allocator's fast bins, they are merged later in one pass over
  // memory long out of the cache, at the first larger request, which is
  // the next list's; without fast bins each is merged as it is freed, and a
  // freed block of a size in use again still comes back from the thread's
  // own cache first.
  if (!user_sets("glibc.malloc.mxfast=")) ::mallopt(M_MXFAST, 0);
}

// glibc returns an arena's memory only from its top, so the small blocks a
// large piece of work freed all over its arenas stay with the process
// without a trim.
void release_freed_memory() {
  asio::post(async::blocking_pool(), [] { ::malloc_trim(0); });
}

void reserve_long_text(std::string& out, std::size_t bytes) {
  out.reserve(bytes);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + out.capacity()) & ~(kHugePage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void keep_long_text_room(std::string& out, std::size_t room) {
  if (out.capacity() - out.size() >= room) return;
  std::string bigger;
  reserve_long_text(bigger, std::max(out.capacity() * 2, out.size() + room));
  bigger.append(out);
  out.swap(bigger);
}

}  // namespace corvane::core

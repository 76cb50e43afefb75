// Gives memory the process has freed back to the system once a burst of large
// work has ended: a window's page files decoded, a long answer written out for
// a page. Called on the main thread; the trim itself runs on the blocking
// pool.
#pragma once

namespace corvane::platform {

// Asks for one trim a short while after the last call, so a burst of calls
// (a window loading forty files, a few long answers in a row) costs one.
void release_freed_memory_soon();

}  // namespace corvane::platform

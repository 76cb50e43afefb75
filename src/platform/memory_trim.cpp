#include "platform/memory_trim.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane::platform {
namespace {

// A window's load and a long answer free tens of megabytes of small blocks
// (decoded files, the answer's rows and its text) spread over several
// allocator arenas. glibc returns an arena's memory only from its top, so
// without a trim those pages stay with the process after the work is done.
constexpr int kQuietBeforeTrimMs = 3000;

void trim_now() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void release_freed_memory_soon() {
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kQuietBeforeTrimMs);
    // Off the main thread: a trim walks every arena, which takes a few
    // milliseconds once the process holds a few hundred megabytes.
    QObject::connect(timer, &QTimer::timeout, timer, [] { QThreadPool::globalInstance()->start(&trim_now); });
  }
  timer->start();
}

}  // namespace corvane::platform

#include "platform/memory_trim.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtCore/QTimer>

#include "core/allocator.h"

namespace corvane::platform {
namespace {

// A window's load and a long answer free tens of megabytes of small blocks
// (decoded files, the answer's rows and its text) spread over several
// allocator arenas, which keep them until a trim.
constexpr int kQuietBeforeTrimMs = 3000;

}  // namespace

void release_freed_memory_soon() {
  static QPointer<QTimer> timer;
  if (!timer) {
    timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(kQuietBeforeTrimMs);
    QObject::connect(timer, &QTimer::timeout, timer, [] { core::release_freed_memory(); });
  }
  timer->start();
}

}  // namespace corvane::platform

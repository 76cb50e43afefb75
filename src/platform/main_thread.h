// Hands work from any thread to the Qt main thread; after close() nothing more
// is delivered (the process is ending).
#pragma once

#include <QtCore/QMetaObject>
#include <QtCore/QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace corvane::platform {

class MainThreadPoster {
 public:
  explicit MainThreadPoster(QObject* target) : target_(target) {}

  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (target_) QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
  }
  void close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::mutex mutex_;
  QObject* target_;
};

}  // namespace corvane::platform

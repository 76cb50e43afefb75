// The page scheme, corvane://app: registered once per process before the
// application object exists, and answered per profile from the embedded assets
// on worker threads, the reply handed back on the main thread.
#pragma once

#include "platform/desktop_app.h"
#include "platform/main_thread.h"

#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

#include <memory>

namespace corvane::platform {

// Before the application object exists: the engine learns the scheme's syntax
// and that its pages count as secure.
void register_page_scheme();

// True for the program's own pages (scheme, host, no port), the only origin
// that may notify or reach the invoke bridge.
bool is_own_page_url(const QUrl& url);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  // Made on the main thread, where the replies are handed over.
  PageSchemeHandler(PageServer serve, std::shared_ptr<MainThreadPoster> poster, QObject* parent);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  PageServer serve_;
  std::shared_ptr<MainThreadPoster> poster_;
};

}  // namespace corvane::platform

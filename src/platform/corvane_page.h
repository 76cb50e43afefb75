// The page of a CORVANE window and its navigation rules: it stays on the
// program's origin, opens no windows, hands links to other places (web and
// mail only) to the desktop, and only the program's pages may notify.
#pragma once

#include <QtWebEngineCore/QWebEnginePage>

namespace corvane::platform {

class CorvanePage : public QWebEnginePage {
 public:
  CorvanePage(QWebEngineProfile* profile, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  static void open_externally(const QUrl& url);
};

}  // namespace corvane::platform

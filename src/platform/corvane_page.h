// The page of a CORVANE window and its navigation rules: it stays on the
// program's origin, opens no windows and hands nothing to the desktop's URL
// opener (the pages have no outside links), and only the program's pages may
// notify.
#pragma once

#include <QtWebEngineCore/QWebEnginePage>

namespace corvane::platform {

class CorvanePage : public QWebEnginePage {
 public:
  CorvanePage(QWebEngineProfile* profile, QObject* parent);

  // Loads the window's own page; the page is brought back to it whenever the
  // document ends up anywhere else (about:blank is committed without asking
  // acceptNavigationRequest).
  void load_home(const QUrl& home);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override;
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  void return_home_if_away(const QUrl& url);

  QUrl home_;
};

}  // namespace corvane::platform

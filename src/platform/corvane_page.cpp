#include "platform/corvane_page.h"

#include "platform/desktop_app.h"
#include "platform/page_scheme.h"

#include <QtWebEngineCore/QWebEngineNewWindowRequest>

#include <spdlog/spdlog.h>

namespace corvane::platform {

CorvanePage::CorvanePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  // The pages link nowhere outside the program: a request for a new window
  // (a script's window.open, a link with a target) opens nothing, here or on
  // the desktop.
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest&) { spdlog::warn("[window] refused a new window"); });
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    const bool ours = is_own_page_url(origin) && feature == Notifications;
    setFeaturePermission(origin, feature, ours ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
  // The program's pages may notify from the start, as a desktop program does.
  setFeaturePermission(QUrl(QString::fromLatin1(kPageOrigin.data(), kPageOrigin.size())), Notifications,
                       PermissionGrantedByUser);
}

bool CorvanePage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
  // A "link click" may be a script's a.click() or location assignment, with
  // no user behind it; nothing is handed to the desktop's URL opener.
  if (is_own_page_url(url)) return true;
  spdlog::warn("[window] refused navigation away from the program's pages");
  return false;
}

void CorvanePage::load_home(const QUrl& home) {
  home_ = home;
  connect(this, &QWebEnginePage::urlChanged, this, &CorvanePage::return_home_if_away, Qt::UniqueConnection);
  load(home_);
}

void CorvanePage::return_home_if_away(const QUrl& url) {
  if (url.isEmpty() || is_own_page_url(url) || home_.isEmpty()) return;
  spdlog::warn("[window] refused navigation away from the program's pages");
  // Queued: the engine is still inside the navigation that got here.
  QMetaObject::invokeMethod(
      this, [this] { load(home_); }, Qt::QueuedConnection);
}

}  // namespace corvane::platform

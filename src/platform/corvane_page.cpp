#include "platform/corvane_page.h"

#include "platform/desktop_app.h"
#include "platform/page_scheme.h"

#include <QtGui/QDesktopServices>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>

#include <spdlog/spdlog.h>

namespace corvane::platform {

CorvanePage::CorvanePage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [](QWebEngineNewWindowRequest& request) { open_externally(request.requestedUrl()); });
  connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl& origin, Feature feature) {
    const bool ours = is_own_page_url(origin) && feature == Notifications;
    setFeaturePermission(origin, feature, ours ? PermissionGrantedByUser : PermissionDeniedByUser);
  });
  // The program's pages may notify from the start, as a desktop program does.
  setFeaturePermission(QUrl(QString::fromLatin1(kPageOrigin.data(), kPageOrigin.size())), Notifications,
                       PermissionGrantedByUser);
}

bool CorvanePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool) {
  if (is_own_page_url(url)) return true;
  if (type == NavigationTypeLinkClicked) open_externally(url);
  spdlog::warn("[window] refused navigation away from the program's pages");
  return false;
}

void CorvanePage::open_externally(const QUrl& url) {
  const QString scheme = url.scheme();
  if (scheme == "https" || scheme == "http" || scheme == "mailto") QDesktopServices::openUrl(url);
}

}  // namespace corvane::platform

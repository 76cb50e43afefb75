#include "platform/notifier.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>

#include <spdlog/spdlog.h>

namespace corvane::platform {

std::string notification_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

void DesktopNotifier::notify(const std::string& title, const std::string& body, const std::string& icon) const {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    spdlog::warn("[notification] no session bus; notification not shown");
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  // The service finds the application (its name, its icon, its settings)
  // through the desktop-entry hint.
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(desktop_entry_));
  call << QString::fromStdString(app_name_) << uint(0) << QString::fromStdString(icon.empty() ? desktop_entry_ : icon)
       << QString::fromStdString(notification_text(title)) << QString::fromStdString(notification_text(body))
       << QStringList() << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError())
      spdlog::warn("[notification] notification service unavailable: {}", reply.error().message().toStdString());
    w->deleteLater();
  });
}

}  // namespace corvane::platform

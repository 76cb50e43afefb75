#include "platform/notifier.h"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMetaType>
#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>
#include <QtGui/QIcon>

#include <spdlog/spdlog.h>

#include <optional>

namespace corvane::platform {
namespace {

// The notification's picture as the "image-data" hint carries it, (iiibiiay):
// width, height, bytes a row, alpha, bits a sample, samples a pixel, pixels.
struct NotificationImage {
  QImage rgba;  // Format_RGBA8888
};

}  // namespace
}  // namespace corvane::platform

Q_DECLARE_METATYPE(corvane::platform::NotificationImage)

namespace corvane::platform {
namespace {

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& image) {
  const QImage& i = image.rgba;
  out.beginStructure();
  out << i.width() << i.height() << int(i.bytesPerLine()) << true << 8 << 4
      << QByteArray(reinterpret_cast<const char*>(i.constBits()), i.sizeInBytes());
  out.endStructure();
  return out;
}

// Only ever sent; Qt's registration asks for both directions.
const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&) { return in; }

// The largest picture the services are asked to take: they show icons at
// 48 to 64 pixels, and the hint's bytes travel with every notification.
constexpr int kMaxImageSide = 128;

std::optional<NotificationImage> hint_image(const QImage& icon) {
  if (icon.isNull()) return std::nullopt;
  QImage image = icon;
  if (image.width() > kMaxImageSide || image.height() > kMaxImageSide)
    image = image.scaled(kMaxImageSide, kMaxImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return NotificationImage{image.convertToFormat(QImage::Format_RGBA8888)};
}

}  // namespace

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

DesktopNotifier::DesktopNotifier(std::string app_name, std::string desktop_entry, std::function<QImage()> own_icon)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)), own_icon_(std::move(own_icon)) {
  qDBusRegisterMetaType<NotificationImage>();
}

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
  // The application's icon name resolves only where it is installed; run
  // from its build folder the service would show a broken picture, so the
  // picture itself goes along (the service prefers it to the name).
  if (icon.empty() && own_icon_ && !QIcon::hasThemeIcon(QString::fromStdString(desktop_entry_))) {
    if (auto image = hint_image(own_icon_())) hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*image));
  }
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

// Desktop notifications through the freedesktop notification service on the
// session bus. Without the service a notification is logged and dropped.
#pragma once

#include <QtGui/QImage>

#include <functional>
#include <string>
#include <string_view>

namespace corvane::platform {

// A text as the notification service shows it: services that read markup
// (links, images) in a notification take "&", "<" and ">" as markup, so the
// three become "&amp;", "&lt;" and "&gt;"; what the user wrote is shown as
// written, never followed.
std::string notification_text(std::string_view text);

class DesktopNotifier {
 public:
  // `desktop_entry`: the application's desktop entry name without ".desktop"
  // (the identifier), which is also the name of its icon in the icon theme.
  // `own_icon`: the program's icon as it carries it, for where that name
  // finds no icon (a program run from its build folder, not installed).
  DesktopNotifier(std::string app_name, std::string desktop_entry, std::function<QImage()> own_icon = {});
  // Asynchronous; never blocks the caller and never fails it. Title and body
  // are plain texts; without an icon of its own the notification carries the
  // application's: its name when the icon theme knows it, else its picture.
  void notify(const std::string& title, const std::string& body, const std::string& icon = {}) const;

 private:
  std::string app_name_;
  std::string desktop_entry_;
  std::function<QImage()> own_icon_;
};

}  // namespace corvane::platform

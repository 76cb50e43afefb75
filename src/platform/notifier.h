// Desktop notifications through the freedesktop notification service on the
// session bus. Without the service a notification is logged and dropped.
#pragma once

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
  DesktopNotifier(std::string app_name, std::string desktop_entry);
  // Asynchronous; never blocks the caller and never fails it. Title and body
  // are plain texts; without an icon of its own the notification carries the
  // application's.
  void notify(const std::string& title, const std::string& body, const std::string& icon = {}) const;

 private:
  std::string app_name_;
  std::string desktop_entry_;
};

}  // namespace corvane::platform

// Desktop notifications through the freedesktop notification service on the
// session bus. Without the service a notification is logged and dropped.
#pragma once

#include <string>

namespace corvane::platform {

class DesktopNotifier {
 public:
  explicit DesktopNotifier(std::string app_name);
  // Asynchronous; never blocks the caller and never fails it.
  void notify(const std::string& title, const std::string& body, const std::string& icon = {}) const;

 private:
  std::string app_name_;
};

}  // namespace corvane::platform

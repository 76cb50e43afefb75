// The single-instance guard: a per-user local socket in a private folder. The
// first start holds a lock and listens; a later start hands over its argument
// list and working directory and ends.
#pragma once

#include <QtCore/QObject>

#include <sys/types.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace corvane::platform {

struct HandOver {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// The private folder for the guard: $XDG_RUNTIME_DIR/<identifier> when that
// runtime folder is this user's and private, else <state home>/<identifier>/instance.
std::string instance_dir_for(const std::string& identifier);

// True when the peer of a connected local socket runs as `uid`.
bool peer_runs_as(int socket_fd, uid_t uid);

class SingleInstanceGuard : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(HandOver)>;
  enum class Outcome { First, HandedOver };
  struct Claim {
    Outcome outcome;
    std::unique_ptr<SingleInstanceGuard> guard;  // set for First
  };

  // `dir` is made private (0700) first. `peer_uid` is the user whose starts
  // are accepted (this user; tests pass another). `on_second_start` runs on
  // the thread of the guard's event loop.
  static std::expected<Claim, std::string> claim(const std::string& dir, const HandOver& mine, Handler on_second_start,
                                                 uid_t peer_uid);
  ~SingleInstanceGuard() override;

 private:
  SingleInstanceGuard(int lock_fd, uid_t peer_uid, Handler handler);
  void accept_connection();
  void read_from(QLocalSocket* socket);

  int lock_fd_;
  uid_t peer_uid_;
  Handler handler_;
  QLocalServer* server_ = nullptr;
};

}  // namespace corvane::platform

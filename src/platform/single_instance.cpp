/*
 * A non-blocking file lock decides which start is the first. The holder clears any leftover socket
 * file, listens, and passes each well-formed hand-over to its handler; a start that finds the lock
 * taken connects to that socket instead and sends one line of JSON. Both ends compare the other's
 * user id before they send or read anything. The lock is taken before the socket is touched and is
 * released after the socket is closed, so holding it means owning the socket path.
 */
#include "platform/single_instance.h"

#include "core/json_input.h"
#include "platform/paths.h"

#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvane::platform {
namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
// 1048576 bytes: the most that is kept for a connection while no newline has arrived.
constexpr qsizetype kMaxMessage = 1 << 20;
constexpr int kClientWaitMs = 2000;
constexpr auto kFirstInstanceGrace = std::chrono::seconds(5);

std::string encode(const HandOver& h) {
  nlohmann::json msg{{"args", h.args}, {"cwd", h.cwd}};
  // Strict dumping throws on bytes that are not UTF-8, which arguments and paths may hold; here
  // they become replacement characters. JSON escapes line breaks inside strings, so the newline
  // added at the end is the only raw one and can mark the end of the message.
  return msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<HandOver> decode(const QByteArray& line) {
  auto parsed = core::parse_json_input(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  if (!parsed) return std::nullopt;
  const nlohmann::json& msg = *parsed;
  // Presence and type are tested first, because reading a missing key from a const object is
  // undefined and get() throws on a wrong type. An empty argument list passes.
  if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array() || !msg.contains("cwd") ||
      !msg["cwd"].is_string())
    return std::nullopt;
  HandOver h;
  for (const auto& a : msg.at("args")) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = msg.at("cwd").get<std::string>();
  return h;
}

// Second start: give the running instance our arguments. Blocking, but this
// process has no windows yet and ends right after.
std::expected<void, std::string> hand_over(const std::string& socket_path, const HandOver& mine, uid_t peer_uid) {
  // Looked at only after a failed attempt, so at least one is made and the last may run past the
  // limit. Attempts that fail at once repeat about every 100 ms, roughly 50 in the 5 seconds.
  const auto deadline = std::chrono::steady_clock::now() + kFirstInstanceGrace;
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socket_path));
    if (socket.waitForConnected(kClientWaitMs)) {
      // Checked before writing, so the arguments and working directory do not reach another user's
      // process.
      if (!peer_runs_as(static_cast<int>(socket.socketDescriptor()), peer_uid))
        return std::unexpected(std::string("the running instance belongs to another user"));
      const std::string msg = encode(mine);
      socket.write(msg.data(), static_cast<qint64>(msg.size()));
      // The wait also returns false when nothing is left to write, so only bytes still queued
      // count as a failure.
      if (!socket.waitForBytesWritten(kClientWaitMs) && socket.bytesToWrite() > 0)
        return std::unexpected(std::string("the running instance did not take the hand-over"));
      // The answer only tells that the message was read; a busy instance
      // (for example one that is stopping) reads it later or never.
      socket.waitForReadyRead(kClientWaitMs);
      socket.disconnectFromServer();
      return {};
    }
    // The first instance holds the lock but may not be listening yet.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected("another instance is running but does not answer: " + socket.errorString().toStdString());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::string instance_dir_for(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the state folder. Mode 0700 & 077 is 0 and
  // passes; 0750 leaves 050 and does not.
  if (runtime && runtime[0] == '/') {
    struct stat st {};
    // The runtime folder must be ours and private; otherwise do not trust it.
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
      return std::string(runtime) + "/" + identifier;
  }
  // Not the shared temporary folder: another user could claim a name there first.
  return xdg_state_home() + "/" + identifier + "/instance";
}

bool peer_runs_as(int socket_fd, uid_t uid) {
  if (socket_fd < 0) return false;
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the connection was made; the peer does not supply
  // them in its message. A failed query counts as a mismatch.
  if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == uid;
}

std::expected<SingleInstanceGuard::Claim, std::string> SingleInstanceGuard::claim(const std::string& dir,
                                                                                  const HandOver& mine,
                                                                                  Handler on_second_start,
                                                                                  uid_t peer_uid) {
  if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
  const std::string lock_path = dir + "/" + kLockName;
  const std::string socket_path = dir + "/" + kSocketName;

  // The lock belongs to the open file description, so a child program that inherited it could keep
  // the lock after this process ends; O_CLOEXEC prevents that. The file itself stays on disk and
  // is reused.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot open " + lock_path + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close() may change errno.
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return std::unexpected("cannot lock " + lock_path + ": " + std::strerror(err));
    if (auto sent = hand_over(socket_path, mine, peer_uid); !sent) return std::unexpected(sent.error());
    return Claim{Outcome::HandedOver, nullptr};
  }

  // The guard owns the descriptor from here on, so the early return when listening fails also
  // releases the lock.
  std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard(fd, peer_uid, std::move(on_second_start)));
  // We hold the lock, so a socket file left here is from an instance that ended.
  QLocalServer::removeServer(QString::fromStdString(socket_path));
  guard->server_ = new QLocalServer(guard.get());
  // Takes effect only when set before listen().
  guard->server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!guard->server_->listen(QString::fromStdString(socket_path)))
    return std::unexpected("cannot listen on " + socket_path + ": " + guard->server_->errorString().toStdString());
  QObject::connect(guard->server_, &QLocalServer::newConnection, guard.get(),
                   [g = guard.get()] { g->accept_connection(); });
  return Claim{Outcome::First, std::move(guard)};
}

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, uid_t peer_uid, Handler handler)
    : lock_fd_(lock_fd), peer_uid_(peer_uid), handler_(std::move(handler)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  // Closed while the lock is still held: released first, the lock could go to a new instance whose
  // fresh socket file would then be removed here.
  if (server_) server_->close();  // removes the socket file
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void SingleInstanceGuard::accept_connection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!peer_runs_as(static_cast<int>(socket->socketDescriptor()), peer_uid_)) {
      spdlog::warn("[instance] refused a hand-over from another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // A peer that never finishes its message is dropped.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_from(socket); });
    // Deleting the socket also cancels its timeout, since the socket is the timer's context
    // object.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Data that came before readyRead was connected may not raise the signal again.
    if (socket->bytesAvailable() > 0) read_from(socket);
  }
}

void SingleInstanceGuard::read_from(QLocalSocket* socket) {
  // Partial text is kept on the socket itself, so connections do not mix. A line arriving in two
  // pieces is stored after the first and decoded after the second.
  auto buffer = socket->property("corvane_buffer").toByteArray();
  buffer += socket->readAll();
  const auto newline = buffer.indexOf('\n');
  if (newline < 0) {
    if (buffer.size() > kMaxMessage)
      socket->abort();
    else
      socket->setProperty("corvane_buffer", buffer);
    return;
  }
  socket->setProperty("corvane_buffer", QByteArray());
  auto handover = decode(buffer.left(newline));
  // Sent for malformed messages too, and before the handler runs, so the second process need not
  // wait for the handler's work.
  socket->write("ok\n");
  socket->flush();
  socket->disconnectFromServer();
  if (!handover) {
    spdlog::warn("[instance] ignored a malformed hand-over");
    return;
  }
  if (handler_) handler_(std::move(*handover));
}

}  // namespace corvane::platform

#include "core/async/blocking.h"

#include <algorithm>
#include <thread>

namespace corvane::core::async {

asio::thread_pool& blocking_pool() {
  // Blocking sections mostly queue on the one database connection, so a few
  // threads are plenty; more only help the file-system work beside it.
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace corvane::core::async

#include <sys/stat.h>

#include <cstdio>

#include "lib/lifecycle.h"
#include "platform/desktop_app.h"

int main(int argc, char** argv) {
  // Started outside a desktop session (ssh, cron, a unit before the
  // session), the program says so and ends plainly: Qt would abort, which
  // reads as a crash.
  if (const std::string missing = corvane::platform::missing_display(); !missing.empty()) {
    std::fprintf(stderr, "CORVANE: %s\n", missing.c_str());
    return 1;
  }
  // Whatever umask the program was started with, nothing it or its web
  // engine writes may be changed by another account: the engine writes some
  // of its profile's files with the umask's rights alone. The program's own
  // folders and files get explicit rights besides.
  ::umask(::umask(0) | 022);
  return corvane::lib::run(argc, argv);
}

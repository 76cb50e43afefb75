#include <sys/stat.h>

#include "lib/lifecycle.h"

int main(int argc, char** argv) {
  // Whatever umask the program was started with, nothing it or its web
  // engine writes may be changed by another account: the engine writes some
  // of its profile's files with the umask's rights alone. The program's own
  // folders and files get explicit rights besides.
  ::umask(::umask(0) | 022);
  return corvane::lib::run(argc, argv);
}

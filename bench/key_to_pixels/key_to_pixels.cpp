// A key's way to the screen, as a user meets it: a key pressed through the X
// server's XTest extension, then the window's pixels read through shared
// memory (XShm) as fast as the server answers, until a key's worth of them
// changed. The end-to-end script starts it once a window and its field have
// the focus, and reads one line per key: the milliseconds from the press to
// the first changed frame.
//   corvane_key_to_pixels <window id> <keys> [x y width height]
// The rectangle (in the window, default the whole window) narrows what is
// compared. A change narrower than a few pixels is the caret blinking, not
// the key's character, and is not counted.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCaretWidth = 3;
constexpr auto kSettled = std::chrono::milliseconds(150);
constexpr auto kGiveUp = std::chrono::seconds(2);

struct Grabber {
  Display* display;
  Window window;
  int x, y, width, height;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};

  bool open() {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs)) return false;
    image = XShmCreateImage(display, attrs.visual, attrs.depth, ZPixmap, nullptr, &shm, width, height);
    if (image == nullptr) return false;
    shm.shmid = shmget(IPC_PRIVATE, image->bytes_per_line * image->height, IPC_CREAT | 0600);
    if (shm.shmid < 0) return false;
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    if (!XShmAttach(display, &shm)) return false;
    XSync(display, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    return true;
  }

  std::vector<char> grab() {
    XShmGetImage(display, window, image, x, y, AllPlanes);
    return {image->data, image->data + image->bytes_per_line * image->height};
  }

  // The width of the columns that differ between two frames.
  int changed_width(const std::vector<char>& a, const std::vector<char>& b) const {
    const int bpp = image->bits_per_pixel / 8;
    int left = width, right = -1;
    for (int row = 0; row < height; ++row) {
      const char* pa = a.data() + row * image->bytes_per_line;
      const char* pb = b.data() + row * image->bytes_per_line;
      if (std::memcmp(pa, pb, width * bpp) == 0) continue;
      for (int col = 0; col < width; ++col) {
        if (std::memcmp(pa + col * bpp, pb + col * bpp, bpp) == 0) continue;
        left = std::min(left, col);
        right = std::max(right, col);
      }
    }
    return right < left ? 0 : right - left + 1;
  }
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 7) {
    std::fprintf(stderr, "usage: %s <window id> <keys> [x y width height]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int event_base, error_base, major, minor;
  Bool pixmaps;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor) ||
      !XShmQueryVersion(display, &major, &minor, &pixmaps)) {
    std::fprintf(stderr, "the X server lacks XTest or XShm\n");
    return 1;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int keys = std::atoi(argv[2]);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs)) return 1;
  Grabber g{display, window, 0, 0, attrs.width, attrs.height};
  if (argc == 7) {
    g.x = std::atoi(argv[3]);
    g.y = std::atoi(argv[4]);
    g.width = std::min(std::atoi(argv[5]), attrs.width - g.x);
    g.height = std::min(std::atoi(argv[6]), attrs.height - g.y);
  }
  if (!g.open()) {
    std::fprintf(stderr, "no shared memory image\n");
    return 1;
  }

  const KeyCode letters[] = {XKeysymToKeycode(display, XK_a), XKeysymToKeycode(display, XK_s),
                             XKeysymToKeycode(display, XK_d), XKeysymToKeycode(display, XK_f)};
  for (int i = 0; i < keys; ++i) {
    // Wait for a still frame, so nothing but the key changes what follows.
    auto before = g.grab();
    auto still_since = Clock::now();
    while (Clock::now() - still_since < kSettled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      auto now = g.grab();
      if (g.changed_width(before, now) > kCaretWidth) still_since = Clock::now();
      before = std::move(now);
    }
    const KeyCode key = letters[i % 4];
    const auto t0 = Clock::now();
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XFlush(display);
    double latency = -1;
    while (Clock::now() - t0 < kGiveUp) {
      auto now = g.grab();
      if (g.changed_width(before, now) > kCaretWidth) {
        latency = ms_since(t0);
        break;
      }
      before = std::move(now);
    }
    std::printf("%.2f\n", latency);
    std::fflush(stdout);
  }
  XShmDetach(display, &g.shm);
  XCloseDisplay(display);
  return 0;
}

// Prints a line for every top-level X11 window that is mapped, as it is:
//   <epoch milliseconds> <window id> <title>
// The benchmarks compare a page's first frame with its window's map.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

namespace {

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    std::printf("%lld %lu %s\n", ms, event.xmap.window, title_of(display, event.xmap.window).c_str());
    std::fflush(stdout);
  }
}

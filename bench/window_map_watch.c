// Prints the wall-clock time of every top-level window mapped on the display, as
// "<microseconds> <window id>": the moment a window becomes visible, for any program alike.
// Prints "ready <microseconds>" once it listens, so that what is measured starts after that.
//
//   cc -O2 -o window_map_watch window_map_watch.c -lX11
//   DISPLAY=:N window_map_watch
#include <X11/Xlib.h>
#include <stdio.h>
#include <sys/time.h>

static long long now_us(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  return (long long)tv.tv_sec * 1000000 + tv.tv_usec;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "window_map_watch: cannot open the display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  printf("ready %lld\n", now_us());
  fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    // A pop-up or a hidden helper (override-redirect) is not the program's window.
    if (event.type != MapNotify || event.xmap.override_redirect) continue;
    printf("%lld 0x%lx\n", now_us(), (unsigned long)event.xmap.window);
    fflush(stdout);
  }
}

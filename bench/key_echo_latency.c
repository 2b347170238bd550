// Type-to-echo latency of a terminal window: presses a key through XTest (as xdotool key
// does) and grabs the window until its pixels change; alternates "a" and BackSpace so the
// line stays short. Prints one latency in microseconds per line. Where KEY_ECHO_TRACE names a
// file, each key's send and the change seen are appended to it as "xsend <wall-clock
// microseconds>" and "xseen <...>", beside the app's own hop marks. WARMUP keys (0 unless
// given) go first, each waited for, and are neither printed nor traced: the first keys after
// a window takes the focus run code paths for the first time, in every terminal.
//
//   cc -O2 -o key_echo_latency key_echo_latency.c -lX11 -lXtst
//   DISPLAY=:N key_echo_latency WINDOW_ID COUNT [WARMUP]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static XImage* grab(Display* d, Window w, int width, int height) {
  return XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
}

static int same(XImage* a, XImage* b) {
  return memcmp(a->data, b->data, (size_t)a->bytes_per_line * a->height) == 0;
}

// Waits until the window differs from `before` (or two seconds pass); answers the image.
static XImage* changed(Display* d, Window w, XImage* before, int width, int height) {
  const double give_up = now_us() + 2e6;
  for (;;) {
    XImage* img = grab(d, w, width, height);
    if (!same(img, before) || now_us() > give_up) return img;
    XDestroyImage(img);
  }
}

static long long wall_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s WINDOW_ID COUNT\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  const Window w = (Window)strtoul(argv[1], NULL, 0);
  const int count = atoi(argv[2]);
  const int warmup = argc > 3 ? atoi(argv[3]) : 0;
  const char* trace_path = getenv("KEY_ECHO_TRACE");
  FILE* trace = trace_path && *trace_path ? fopen(trace_path, "a") : NULL;
  XWindowAttributes attrs;
  XGetWindowAttributes(d, w, &attrs);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(200000);
  const KeyCode keys[2] = {XKeysymToKeycode(d, XK_a), XKeysymToKeycode(d, XK_BackSpace)};
  for (int i = -warmup; i < count; i++) {
    const int measured = i >= 0;
    // Let the cursor blink or any late repaint settle first.
    usleep(60000);
    XImage* before = grab(d, w, attrs.width, attrs.height);
    const KeyCode key = keys[(i + warmup) % 2];
    XTestFakeKeyEvent(d, key, True, CurrentTime);
    XTestFakeKeyEvent(d, key, False, CurrentTime);
    XFlush(d);
    const double start = now_us();
    if (trace && measured) fprintf(trace, "xsend %lld\n", wall_us());
    XImage* after = changed(d, w, before, attrs.width, attrs.height);
    const double took = now_us() - start;
    if (trace && measured) {
      fprintf(trace, "xseen %lld\n", wall_us());
      fflush(trace);
    }
    if (measured) {
      printf("%.0f\n", same(before, after) ? -1.0 : took);
      fflush(stdout);
    }
    XDestroyImage(before);
    XDestroyImage(after);
  }
  if (trace) fclose(trace);
  XCloseDisplay(d);
  return 0;
}

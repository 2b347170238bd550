// A bare WebKitGTK window showing a static page: the idle bench's baseline.
//
//   cc -O2 -o bare_webview bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1)
//   DISPLAY=:N bare_webview WIDTH HEIGHT
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>body{margin:0;background:#060613;color:#ddd;font:14px sans-serif;padding:24px}</style>"
    "</head><body><h1>A static page</h1><p>Nothing here changes.</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int width = argc > 1 ? atoi(argv[1]) : 1280;
  const int height = argc > 2 ? atoi(argv[2]) : 800;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

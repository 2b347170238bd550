// A bare WebKitGTK window: a static page (the idle bench's baseline), or a page whose key
// handler writes the typed letter into itself (the type-to-echo bench's floors for any page in
// this web view): "echo" writes it at once, "roundtrip" first sends it to this process as a
// script message and writes the reply, the least any key must travel to reach a terminal
// behind the page. "never" paints without GL compositing, as the app does on a software GL
// renderer.
//
//   cc -O2 -o bare_webview bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1)
//   DISPLAY=:N bare_webview WIDTH HEIGHT [static|echo|roundtrip[-keydom|-keyframe]] [default|never]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title>"
    "<style>body{margin:0;background:#060613;color:#ddd;font:14px sans-serif;padding:24px}</style>"
    "</head><body><h1>A static page</h1><p>Nothing here changes.</p></body></html>";

// "a" adds a letter, Backspace takes the last one away: the line stays short. The page's
// script is this head, then the key's road (kAtOnce or kRoundTrip), then kEchoTail.
static const char* kEchoHead =
    "<!doctype html><html><head><meta charset=utf-8><title>bare echo</title>"
    "<style>body{margin:0;background:#060613;color:#ddd;font:14px monospace;padding:24px}</style>"
    "</head><body><pre id=line>$ </pre><pre id=mark style=\"color:#060613\">_</pre><script>"
    "const line=document.getElementById('line');const mark=document.getElementById('mark');"
    "const put=k=>{if(k==='Backspace')line.textContent=line.textContent.replace(/.$/,'');"
    "else if(k.length===1)line.textContent+=k;};"
    "document.addEventListener('keydown',e=>{e.preventDefault();";
static const char* kAtOnce = "put(e.key);";
static const char* kRoundTrip = "window.webkit.messageHandlers.echo.postMessage(e.key).then(put);";
// The key's own change of the page before its echo comes back, as a terminal view shows its
// cursor again on a key: at once ("keydom"), or at the page's next animation frame ("keyframe").
static const char* kKeyDom = "mark.textContent=mark.textContent==='_'?'-':'_';";
static const char* kKeyFrame = "requestAnimationFrame(()=>{mark.textContent=mark.textContent==='_'?'-':'_';});";
static const char* kEchoTail = "});</script></body></html>";

static gboolean echo_back(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  (void)manager;
  (void)data;
  char* key = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), key);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(key);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int width = argc > 1 ? atoi(argv[1]) : 1280;
  const int height = argc > 2 ? atoi(argv[2]) : 800;
  const char* mode = argc > 3 ? argv[3] : "static";
  const gboolean round_trip = strncmp(mode, "roundtrip", 9) == 0;
  const char* before = strstr(mode, "keydom") ? kKeyDom : strstr(mode, "keyframe") ? kKeyFrame : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo_back), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", NULL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  if (argc > 4 && strcmp(argv[4], "never") == 0) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (round_trip || strncmp(mode, "echo", 4) == 0) {
    char* page = g_strconcat(kEchoHead, before, round_trip ? kRoundTrip : kAtOnce, kEchoTail, NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_free(page);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}

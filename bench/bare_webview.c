// A bare WebKitGTK window: a static page (the idle bench's baseline), or a page whose key
// handler writes the typed letter into itself (the type-to-echo bench's floors for any page in
// this web view): "echo" writes it at once, "roundtrip" first sends it to this process as a
// script message and writes the reply, the least any key must travel to reach a terminal
// behind the page. "never" paints without GL compositing, as the app does on a software GL
// renderer. Where BARE_HOP_TRACE names a file, the window's side of each key is marked in it as the
// app marks its own (the key reaching the window, the script message taken, the window's frame
// starting to paint, the page drawn into the window), for the latency bench's hop medians.
// "xterm" is the round trip into a bare xterm.js view (its DOM renderer, the echo's rows rendered
// at once as the app renders them, the page holding nothing else), loaded from the folder
// BARE_XTERM_DIR names (the package's own, with lib/ and css/): the floor of a terminal view in
// this web view, apart from the app's page around it. "clear" makes the window see-through as
// the app's own is (an RGBA visual, the view's background transparent, the page still opaque).
// "table" loads the page from the folder BARE_TABLE_DIR names, every file of it Brotli-compressed
// ("<path>.br") and decompressed as it is asked for, as the app serves its own page, and marks
// the page's first paint as "page-painted" (the start-up bench's floor for any page so served).
//
//   cc -O2 -o bare_webview bare_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1 libbrotlidec)
//   DISPLAY=:N bare_webview WIDTH HEIGHT [static|echo|roundtrip[-keydom|-keyframe]|xterm|table] [default|never] [clear]
#include <brotli/decode.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static FILE* hop_trace;

static void mark(const char* hop) {
  if (!hop_trace) return;
  struct timeval now;
  gettimeofday(&now, NULL);
  fprintf(hop_trace, "%s %lld\n", hop, (long long)now.tv_sec * 1000000 + now.tv_usec);
  fflush(hop_trace);
}

static gboolean on_key(GtkWidget* widget, GdkEvent* event, gpointer data) {
  (void)widget, (void)event, (void)data;
  mark("uikey");
  return FALSE;
}

static void on_before_paint(GdkFrameClock* clock, gpointer data) {
  (void)clock, (void)data;
  mark("paint");
}

static void on_realize(GtkWidget* widget, gpointer data) {
  (void)data;
  g_signal_connect(gtk_widget_get_frame_clock(widget), "before-paint", G_CALLBACK(on_before_paint), NULL);
}

static gboolean on_drawn(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget, (void)cr, (void)data;
  mark("drawn");
  return FALSE;
}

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

// A backspace comes back as the shell's line editor echoes it: back, and the rest erased.
static const char* kXtermPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare xterm</title>"
    "<link rel=stylesheet href=css/xterm.css><script src=lib/xterm.js></script>"
    "<style>html,body{margin:0;height:100%;background:#000}#t{position:absolute;inset:0}</style>"
    "</head><body><div id=t></div><script>"
    "const term=new Terminal({fontSize:14,cursorBlink:false});term.open(document.getElementById('t'));"
    "term.write('$ ');term.focus();"
    // As the app does: the echo's rows rendered in the task that parsed them, not at the next frame.
    "const paintNow=()=>{const d=term._core._renderService._renderDebouncer;"
    "if(d._animationFrame!==undefined){cancelAnimationFrame(d._animationFrame);d._innerRefresh();}};"
    "term.onData(d=>window.webkit.messageHandlers.echo.postMessage(d)"
    ".then(r=>term.write(r==='\\x7f'?'\\b\\x1b[K':r,paintNow)));"
    "</script></body></html>";

static gboolean echo_back(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) {
  (void)manager;
  (void)data;
  mark("scheme");
  char* key = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), key);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(key);
  return TRUE;
}

static const char* content_type(const char* path) {
  static const char* types[][2] = {{".html", "text/html"},  {".js", "text/javascript"}, {".css", "text/css"},
                                   {".json", "application/json"}, {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},
                                   {".wasm", "application/wasm"}, {".png", "image/png"}};
  for (size_t i = 0; i < sizeof types / sizeof types[0]; i++)
    if (g_str_has_suffix(path, types[i][0])) return types[i][1];
  return "application/octet-stream";
}

// The file `path` of the table, decompressed; NULL when the table has no such file.
static GBytes* table_file(const char* path) {
  const char* dir = getenv("BARE_TABLE_DIR");
  char* file = g_strconcat(dir ? dir : ".", path, ".br", NULL);
  gchar* packed = NULL;
  gsize packed_size = 0;
  gboolean found = g_file_get_contents(file, &packed, &packed_size, NULL);
  g_free(file);
  if (!found) return NULL;
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(NULL, NULL, NULL);
  GByteArray* plain = g_byte_array_new();
  const uint8_t* in = (const uint8_t*)packed;
  size_t in_left = packed_size;
  BrotliDecoderResult result;
  do {
    uint8_t chunk[1 << 16];
    uint8_t* out = chunk;
    size_t out_left = sizeof chunk;
    result = BrotliDecoderDecompressStream(decoder, &in_left, &in, &out_left, &out, NULL);
    g_byte_array_append(plain, chunk, sizeof chunk - out_left);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(decoder);
  g_free(packed);
  return g_byte_array_free_to_bytes(plain);
}

// Paths that name no file get the page, as the app's asset server answers them.
static void serve_table(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || strcmp(path, "/") == 0) path = "/index.html";
  GBytes* body = table_file(path);
  if (!body) body = table_file(path = "/index.html");
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page in the table");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(body), content_type(path));
  g_object_unref(stream);
  g_bytes_unref(body);
}

// The page's first paint, as the page itself stamps it (wall-clock microseconds).
static void on_painted(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager, (void)data;
  if (!hop_trace) return;
  char* at = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  fprintf(hop_trace, "page-painted %s\n", at);
  fflush(hop_trace);
  g_free(at);
}

static const char* kPaintWatch =
    "new PerformanceObserver((list)=>{for(const e of list.getEntries())"
    "if(e.name==='first-contentful-paint')window.webkit.messageHandlers.painted.postMessage("
    "String(Math.round((performance.timeOrigin+e.startTime)*1000)));}).observe({type:'paint',buffered:true});";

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
  const gboolean table = strcmp(mode, "table") == 0;
  if (table) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare", serve_table, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    g_signal_connect(content, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "painted");
    WebKitUserScript* watch = webkit_user_script_new(kPaintWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, watch);
    webkit_user_script_unref(watch);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  if (argc > 4 && strcmp(argv[4], "never") == 0) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (argc > 5 && strcmp(argv[5], "clear") == 0) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
    if (rgba) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  const char* trace_path = getenv("BARE_HOP_TRACE");
  if (trace_path && *trace_path && (hop_trace = fopen(trace_path, "a"))) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), NULL);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), NULL);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (table) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  } else if (strcmp(mode, "xterm") == 0) {
    const char* dir = getenv("BARE_XTERM_DIR");
    char* base = g_strconcat("file://", dir ? dir : ".", "/", NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kXtermPage, base);
    g_free(base);
  } else if (round_trip || strncmp(mode, "echo", 4) == 0) {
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

// A bare WebKitGTK window in front of a language server: the least a page's request to a
// server and its answer must travel in this web view. The page posts each JSON-RPC message as a
// script message to this process, which frames it onto the server's stdin; every frame the
// server writes is read on this main loop and evaluated into the page as a call with the
// message as its literal. The page answers the server's own requests as the app's transport
// does and times its requests on its own clock.
//
// This process's stdin takes one line per command: the body of an async function run in the
// page (webkit_web_view_call_async_javascript_function); its value goes to stdout as one line
// of JSON ({"error": text} when it throws). "ready" is printed once the page has loaded.
//
//   cc -O2 -o bare_lsp_webview bare_lsp_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1)
//   DISPLAY=:N bare_lsp_webview ROOT COMMAND [ARG...]
#define _GNU_SOURCE
#include <errno.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// The page's side: the same messages the app's client sends, one request at a time.
static const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare language client</title></head><body><script>"
    "let nextId=0;const pending=new Map();"
    "const send=(msg)=>window.webkit.messageHandlers.lsp.postMessage(JSON.stringify(msg));"
    "window.receive=(msg)=>{"
    " if(typeof msg.method==='string'){"
    "  if(msg.id!==undefined&&msg.id!==null)send({jsonrpc:'2.0',id:msg.id,result:msg.method==='workspace/configuration'"
    "   ?(Array.isArray(msg.params?.items)?msg.params.items:[]).map(()=>null):null});"
    "  return;}"
    " const p=pending.get(msg.id);if(!p)return;pending.delete(msg.id);"
    " if(msg.error)p.reject(new Error(msg.error.message));else p.resolve(msg.result??null);};"
    "window.request=(method,params)=>new Promise((resolve,reject)=>{const id=nextId++;"
    " pending.set(id,{resolve,reject});send({jsonrpc:'2.0',id,method,params});});"
    "window.notify=(method,params)=>send({jsonrpc:'2.0',method,params});"
    "window.roundTrips=async(method,params,count)=>{const times=[];let answerChars=0;const first=performance.now();"
    " for(let i=0;i<count;i++){const start=performance.now();const answer=await request(method,params);"
    "  times.push(performance.now()-start);if(i===count-1)answerChars=JSON.stringify(answer??null).length;}"
    " return {times,answerChars,spanMs:performance.now()-first};};"
    "</script></body></html>";

static WebKitWebView* view;
// Where BARE_LSP_TRACE names a file: "<hop> <wall-clock microseconds>" lines, as the app's
// hop trace writes them. They gather in a buffer and reach the file before each command's
// answer, so that, as in the app, tracing adds no write to the road it times.
static FILE* trace;

static void mark(const char* hop) {
  if (!trace) return;
  fprintf(trace, "%s %lld\n", hop, (long long)g_get_real_time());
}
static int server_in = -1;
static GByteArray* from_server;
static GString* commands;

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "bare_lsp_webview: write to the server failed: %s\n", strerror(errno));
      exit(1);
    }
    data += n;
    size -= (size_t)n;
  }
}

static void to_server(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)data;
  mark("lspcall");
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  char header[64];
  const size_t length = strlen(text);
  const int n = snprintf(header, sizeof header, "Content-Length: %zu\r\n\r\n", length);
  write_all(server_in, header, (size_t)n);
  write_all(server_in, text, length);
  mark("lspwritten");
  g_free(text);
}

// Each whole frame read so far goes into the page; a partial one waits for more bytes.
static void deliver_frames(void) {
  for (;;) {
    const guint8* bytes = from_server->data;
    const gsize size = from_server->len;
    const guint8* end = size >= 4 ? memmem(bytes, size, "\r\n\r\n", 4) : NULL;
    if (!end) return;
    const gsize head = (gsize)(end - bytes);
    char* header = g_strndup((const char*)bytes, head);
    const char* field = strstr(header, "Content-Length:");
    const gsize length = field ? (gsize)g_ascii_strtoull(field + 15, NULL, 10) : 0;
    g_free(header);
    if (size < head + 4 + length) return;
    GString* script = g_string_sized_new(length + 16);
    g_string_append(script, "receive(");
    g_string_append_len(script, (const char*)bytes + head + 4, (gssize)length);
    g_string_append(script, ");");
    mark("eval");
    webkit_web_view_evaluate_javascript(view, script->str, (gssize)script->len, NULL, NULL, NULL, NULL, NULL);
    g_string_free(script, TRUE);
    g_byte_array_remove_range(from_server, 0, (guint)(head + 4 + length));
  }
}

static gboolean server_readable(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  guint8 buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      fprintf(stderr, "bare_lsp_webview: the server's output ended\n");
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }
    mark("lspread");
    g_byte_array_append(from_server, buffer, (guint)n);
  }
  deliver_frames();
  return G_SOURCE_CONTINUE;
}

static void command_done(GObject* object, GAsyncResult* result, gpointer data) {
  (void)data;
  if (trace) fflush(trace);
  GError* error = NULL;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, &error);
  if (!value) {
    char* quoted = g_strescape(error->message, NULL);
    printf("{\"error\":\"%s\"}\n", quoted);
    g_free(quoted);
    g_error_free(error);
  } else {
    char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
    printf("%s\n", json ? json : "null");
    g_free(json);
    g_object_unref(value);
  }
  fflush(stdout);
}

static gboolean command_readable(gint fd, GIOCondition condition, gpointer data) {
  (void)condition;
  (void)data;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  g_string_append_len(commands, buffer, n);
  for (char* line_end; (line_end = memchr(commands->str, '\n', commands->len));) {
    const gsize length = (gsize)(line_end - commands->str);
    char* body = g_strndup(commands->str, length);
    webkit_web_view_call_async_javascript_function(view, body, (gssize)length, NULL, NULL, NULL, NULL, command_done,
                                                   NULL);
    g_free(body);
    g_string_erase(commands, 0, (gssize)length + 1);
  }
  return G_SOURCE_CONTINUE;
}

static void load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  (void)web_view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_unix_set_fd_nonblocking(STDIN_FILENO, TRUE, NULL);
  g_unix_fd_add(STDIN_FILENO, G_IO_IN | G_IO_HUP | G_IO_ERR, command_readable, NULL);
  printf("ready\n");
  fflush(stdout);
}

// The server goes with this process, however it ends.
static void die_with_parent(gpointer data) {
  (void)data;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) {
    fprintf(stderr, "usage: bare_lsp_webview ROOT COMMAND [ARG...]\n");
    return 2;
  }
  if (getenv("BARE_LSP_TRACE")) trace = fopen(getenv("BARE_LSP_TRACE"), "a");
  if (trace) setvbuf(trace, NULL, _IOFBF, 1 << 20);
  GError* error = NULL;
  int server_out = -1;
  GPid pid;
  if (!g_spawn_async_with_pipes(argv[1], argv + 2, NULL,
                                G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL,
                                die_with_parent, NULL, &pid, &server_in, &server_out, NULL, &error)) {
    fprintf(stderr, "bare_lsp_webview: %s\n", error->message);
    return 1;
  }
  g_unix_set_fd_nonblocking(server_out, TRUE, NULL);
  from_server = g_byte_array_new();
  commands = g_string_new(NULL);
  g_unix_fd_add(server_out, G_IO_IN | G_IO_HUP | G_IO_ERR, server_readable, NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::lsp", G_CALLBACK(to_server), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "lsp");
  view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  // End of input ends the server; what it left running goes with it.
  close(server_in);
  kill(pid, SIGTERM);
  return 0;
}

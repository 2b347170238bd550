#pragma once
// Files dragged onto a web view from outside the app (a file manager): WebKit's HTML drop
// carries no paths, so the host reads the text/uri-list itself and tells the page with
// "torvanel://drag-enter", "-over", "-drop" and "-leave" events sent to that window only.
// Drags that start inside the page, and drags that name no local file, stay WebKit's.
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace torvanel::host {
class Host;
}

namespace torvanel::host::gtk {

// The local file paths of a text/uri-list, in list order: file: URIs only (percent-decoded,
// "file://localhost/" accepted), comment lines, other schemes and other hosts skipped.
std::vector<std::string> file_paths_from_uri_list(std::string_view text);

// Connects the drag signals of `view` (main thread); events go to the window `label`.
void watch_file_drops(WebKitWebView* view, Host& host, std::string label);

}  // namespace torvanel::host::gtk

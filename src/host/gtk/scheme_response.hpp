#pragma once
// Answers to requests of our URI schemes. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace torvanel::host::gtk {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with a response whose body is `body`.
void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type, const HeaderList& headers,
                 std::string body);
void finish_json(WebKitURISchemeRequest* request, int status, const json& value);
void finish_json_text(WebKitURISchemeRequest* request, int status, std::string text);
// A failed request (the web view reports a load error).
void finish_error(WebKitURISchemeRequest* request, int status, std::string_view message);

// The request's body (empty when it has none).
std::vector<std::uint8_t> read_request_body(WebKitURISchemeRequest* request);
// Request headers with lower-case names.
std::map<std::string, std::string> lower_case_headers(SoupMessageHeaders* headers);

}  // namespace torvanel::host::gtk

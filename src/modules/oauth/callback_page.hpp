#pragma once
// The page the browser shows after the sign-in redirect. It never contains query values.
#include <string>

namespace torvanel::oauth {

std::string callback_page(bool signed_in);
// For a request to the callback that is not the sign-in in progress (another state, or none).
std::string callback_mismatch_page();

}  // namespace torvanel::oauth

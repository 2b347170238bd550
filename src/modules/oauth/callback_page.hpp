#pragma once
// The page the browser shows after the sign-in redirect. It never contains query values.
#include <string>

namespace torvanel::oauth {

std::string callback_page(bool signed_in);

}  // namespace torvanel::oauth

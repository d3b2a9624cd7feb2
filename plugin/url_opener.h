// Opens a web page in the user's browser through the desktop's URL opener.
#pragma once

#include <string>

namespace sorvel {

// Starts the opener without a shell, so the URL can never be read as a
// command; does not wait for it. The result is not reported.
void openUrl(const std::string& url);

}  // namespace sorvel

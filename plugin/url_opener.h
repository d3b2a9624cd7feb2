// Opens a web page in the user's browser through the desktop's URL opener.
#pragma once

#include <string>

namespace sorvel {

// Starts the opener with the URL as its only argument, so the URL can never
// be read as a command, and returns without waiting for it: the opener is
// left to the system, not to a thread of ours. The result is not reported.
void openUrl(const std::string& url);

}  // namespace sorvel

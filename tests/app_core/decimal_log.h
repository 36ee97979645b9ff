// The diagnostic lines the decimal operations log, as the test program sees them.
#pragma once

#include <string>
#include <vector>

namespace declog {

// Lines logged since the last Clear.
const std::vector<std::string>& Lines();
void Clear();
// False when the application's own log function is linked into the test program
// (then the lines go to the fiscal log and are not seen here).
bool Recording();

}  // namespace declog

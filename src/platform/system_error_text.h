// The reason a system call failed, in the words of our messages: the common reasons in
// Chinese, the system's own words only for the rare rest.
#pragma once

#include <string>

namespace varnel {

std::string systemErrorText(int err);

}  // namespace varnel

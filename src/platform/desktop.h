// What the program asks of the desktop and the process around it: opening an address
// with the desktop's own handler, ending at once, a line for whoever started it.
#pragma once

#include <string>

namespace varnel {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Hands a web or mail address to the desktop's default handler and returns at once.
    // Whether anything opens is not reported: with no handler, nothing happens.
    virtual void openUrl(const std::string& url) = 0;
    // Ends the process now with that exit code. No window is asked and nothing is saved.
    virtual void endProcess(int exitCode) = 0;
    // One line on the program's error output, for the user who started it from a terminal.
    virtual void notice(const std::string& line) = 0;
};

}  // namespace varnel

// What the program asks of the desktop and the process around it: opening an address
// with the desktop's own handler, ending at once, a line for whoever started it.
#pragma once

#include <functional>
#include <string>

namespace varnel {

class Desktop {
public:
    virtual ~Desktop() = default;

    // Hands a web or mail address to the desktop's default handler and returns at once.
    // Whether anything opens is not reported: with no handler, nothing happens.
    virtual void openUrl(const std::string& url) = 0;
    // Ends the process now with that exit code, after the end steps. No window is asked.
    virtual void endProcess(int exitCode) = 0;
    // Work that must be done however the program ends (a level still waiting to be
    // written, a child process to stop): run in the order given by endProcess, and by
    // runEndSteps when the program ends the ordinary way or is told to by the system.
    // Each step runs once.
    virtual void atEnd(std::function<void()> step) = 0;
    virtual void runEndSteps() = 0;
    // One line on the program's error output, for the user who started it from a terminal.
    virtual void notice(const std::string& line) = 0;
};

}  // namespace varnel

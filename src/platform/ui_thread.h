// Handing work from a worker thread to the user-interface thread, the only one that may
// touch the window model, the widgets and the dialogs.
#pragma once

#include <functional>

namespace varnel {

class UiThread {
public:
    virtual ~UiThread() = default;
    // Queues `work` to run on the user-interface thread, after what was queued before it.
    // Returns at once; callable from any thread. Work still queued when the program ends
    // does not run.
    virtual void post(std::function<void()> work) = 0;
};

}  // namespace varnel

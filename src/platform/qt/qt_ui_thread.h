// The user-interface thread on Qt: work posted from a worker becomes a queued call on the
// application object, run by the event loop (or by a nested one: a modal window's).
#pragma once

#include "platform/ui_thread.h"

namespace varnel::qt {

class QtUiThread final : public UiThread {
public:
    void post(std::function<void()> work) override;
};

}  // namespace varnel::qt

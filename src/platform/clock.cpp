/*
 * Reads std::chrono's steady clock, which never goes back, as whole microseconds from its own
 * start.
 */
#include "platform/clock.h"

#include <chrono>

namespace varnel {

std::int64_t SteadyClock::nowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace varnel

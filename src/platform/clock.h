// Time as the program sees it: a monotonic clock in microseconds.
#pragma once

#include <cstdint>

namespace varnel {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowUs() const = 0;
    std::int64_t nowMs() const { return nowUs() / 1000; }
};

// The machine's steady clock.
class SteadyClock final : public Clock {
public:
    std::int64_t nowUs() const override;
};

}  // namespace varnel

// The calendar of the real program: the machine's local time, and ICU's Chinese calendar
// (which reckons new moons and solar terms at China's meridian, as the printed
// calendars do) for the lunar date.
#pragma once

#include "platform/calendar.h"

namespace varnel::icu {

class IcuCalendar final : public Calendar {
public:
    DateTime now() const override;
    std::optional<LunarDate> lunarDate(const DateTime& when) const override;
};

}  // namespace varnel::icu

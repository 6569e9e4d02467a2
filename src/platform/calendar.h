// The date and time of day as the user's clock shows them, and the same day in the
// Chinese lunisolar calendar.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// A moment on the local wall clock.
struct DateTime {
    int year = 2000, month = 1, day = 1;  // Gregorian; month and day from 1
    int hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

// A day in the Chinese calendar.
struct LunarDate {
    int cycleYear = 1;       // the year's place in the sixty-year cycle, 1 = 甲子
    int month = 1;           // 1 to 12
    bool leapMonth = false;  // the leap month that follows `month`
    int day = 1;             // 1 to 30
    bool operator==(const LunarDate&) const = default;
};

class Calendar {
public:
    virtual ~Calendar() = default;
    virtual DateTime now() const = 0;
    // The lunar date of the Gregorian day of `when`; nothing when it cannot be told.
    virtual std::optional<LunarDate> lunarDate(const DateTime& when) const = 0;
};

// The lunar date as text by a pattern: "%y" the cyclic year (甲辰), "%m" the month (正月,
// 闰四月, 冬月, 腊月), "%d" the day (初一, 十五, 廿三, 三十), "%%" a "%"; everything else as
// it stands.
std::string lunarDateText(const LunarDate& date, std::string_view pattern);

// The time of day as "14时05分09秒": no colons, so it can stand in a file name anywhere.
std::string timeOfDayText(const DateTime& when);

}  // namespace varnel

/*
 * Builds Chinese text for a LunarDate from a small "%" pattern, and writes the time of day with
 * Chinese unit marks. Lookup tables give the stems, branches, month names and digits. Each field
 * falls back to plain digits when its number is out of range.
 */
#include "platform/calendar.h"

#include <cstdio>

namespace varnel {

namespace {

constexpr const char* kStems[10] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr const char* kBranches[12] = {"子", "丑", "寅", "卯", "辰", "巳", "午", "未", "申", "酉", "戌", "亥"};
constexpr const char* kMonths[12] = {"正月", "二月", "三月", "四月", "五月", "六月",
                                     "七月", "八月", "九月", "十月", "冬月", "腊月"};
constexpr const char* kDigits[10] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string cycleYearText(int cycleYear) {
    // cycleYear 1 maps to index 0, and the double modulo keeps zero or negative years within
    // 0..59. For example, 0 gives 59, which takes stem 9 and branch 11.
    const int i = ((cycleYear - 1) % 60 + 60) % 60;
    return std::string(kStems[i % 10]) + kBranches[i % 12];
}

std::string monthText(int month, bool leap) {
    const std::string name = (month >= 1 && month <= 12) ? kMonths[month - 1] : std::to_string(month) + "月";
    return leap ? "闰" + name : name;
}

std::string dayText(int day) {
    // Days outside 1..30 come out as plain digits.
    if (day < 1 || day > 30) return std::to_string(day);
    // The round days 10, 20 and 30 need their own words. Day 23 becomes 廿 followed by the digit at
    // index 3.
    if (day <= 10) return std::string("初") + (day == 10 ? "十" : kDigits[day]);
    if (day < 20) return std::string("十") + kDigits[day - 10];
    if (day == 20) return "二十";
    if (day < 30) return std::string("廿") + kDigits[day - 20];
    return "三十";
}

}  // namespace

std::string lunarDateText(const LunarDate& date, std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%" that ends the pattern is copied as it stands.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        switch (pattern[++i]) {
            case 'y': out += cycleYearText(date.cycleYear); break;
            case 'm': out += monthText(date.month, date.leapMonth); break;
            case 'd': out += dayText(date.day); break;
            case '%': out += '%'; break;
            // An unknown directive keeps both characters, so "%x" stays "%x".
            default: out += '%'; out += pattern[i];
        }
    }
    return out;
}

std::string timeOfDayText(const DateTime& when) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d时%02d分%02d秒", when.hour, when.minute, when.second);
    return text;
}

}  // namespace varnel

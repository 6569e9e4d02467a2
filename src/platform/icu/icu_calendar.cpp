/*
 * Reads the machine's local time through the C library, and turns a civil date into a
 * Chinese-calendar date with an ICU calendar kept in GMT and set to noon of that day.
 */
#include "platform/icu/icu_calendar.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string_view>

namespace varnel::icu {

DateTime IcuCalendar::now() const {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::optional<LunarDate> IcuCalendar::lunarDate(const DateTime& when) const {
    using namespace std::chrono;
    const year_month_day civil{year{when.year}, month{static_cast<unsigned>(when.month)},
                               day{static_cast<unsigned>(when.day)}};
    // A date that does not exist, such as 30 February, gives no lunar date.
    if (!civil.ok()) return std::nullopt;
    // Noon of that day on a calendar kept in UTC: the Chinese calendar then counts exactly
    // that civil day, whatever the machine's own time zone.
    const double noonMs = static_cast<double>(sys_days{civil}.time_since_epoch().count()) * 86400000.0 + 12 * 3600000.0;

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<::icu::Calendar> chinese(
        ::icu::Calendar::createInstance(*::icu::TimeZone::getGMT(), ::icu::Locale("zh_CN@calendar=chinese"), status));
    // A calendar of any type other than "chinese" is refused rather than read.
    if (U_FAILURE(status) || !chinese || std::string_view(chinese->getType()) != "chinese") return std::nullopt;
    chinese->setTime(noonMs, status);
    LunarDate lunar;
    lunar.cycleYear = chinese->get(UCAL_YEAR, status);
    // ICU counts months from 0.
    lunar.month = chinese->get(UCAL_MONTH, status) + 1;
    lunar.leapMonth = chinese->get(UCAL_IS_LEAP_MONTH, status) != 0;
    lunar.day = chinese->get(UCAL_DATE, status);
    // status gathers the first failure of any call since it was set, so one check covers every
    // get.
    if (U_FAILURE(status)) return std::nullopt;
    return lunar;
}

}  // namespace varnel::icu

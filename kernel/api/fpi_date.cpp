// The ODMG date and time value classes and the clock helpers under them.
#include "api/fpi_date.h"

#include <sys/time.h>

#include "api/fpi_err.h"

namespace {

// Does calendar and clock arithmetic on four value types: dates, times of day, intervals and
// timestamps. Dates are moved by turning them into a running day number and back, times count
// milliseconds since midnight, and an interval holds whole days plus a signed rest shorter than a
// day. A timestamp joins a date and a time and carries between them at midnight. Current values
// are read from the system clock in UTC; the time zone is stored beside a time and not added to
// it. Invalid parts are refused before any field is assigned, and all times share one default
// zone.
constexpr int64_t kMsPerDay = 86400000;
// 32 bits are enough here: the last millisecond of a day is 86,399,999.
constexpr uint32_t kMsPerHour = 3600000;
constexpr uint32_t kMsPerMinute = 60000;

/* Days before each month, and month lengths, in a common year. */
const uint16_t kDaysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Entry 0 makes month 0 zero days long, so every day in it counts as invalid. The leap day is
// added by the code that reads the table.
const uint8_t kMonthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* Signals a refused part at level 2; nothing is raised. */
void refuse(const fvError &record) { fpiRefuse(record, nullptr); }

/* A clock failure at level 3, naming the call that failed. */
void clockFailed(const fvError &record, const char *call) {
    fciSignal(fvErrorLevelSystemError, &record, nullptr, call);
}

/* value + interval and value - interval, by the compound operators. */
template <class T> T plus(T value, const d_Interval &interval) { return value += interval; }
template <class T> T minus(T value, const d_Interval &interval) { return value -= interval; }

/* second x 1000 in single precision, truncated toward zero. */
int64_t secondsToMs(float second) { return int64_t(second * 1000.0f); }

}  // namespace

/* ---- Clock and calendar helpers ---- */

unsigned long port_time() {
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        clockFailed(fpieGetTimeOfDayError, "gettimeofday");
        return 0;
    }
    // Unix time has no leap seconds, so the remainder by 86400 is the UTC time of day. 90061
    // seconds and 500000 microseconds leave 3661 seconds, giving 3,661,500 ms, or 01:01:01.5.
    return (unsigned long)(now.tv_sec % 86400) * 1000ul + (unsigned long)(now.tv_usec / 1000);
}

// The offset holds for the moment t, summer time included, in minutes east of UTC: 19800 seconds
// give 330. On failure minutes is left untouched.
bool fpiZoneOffsetAt(time_t t, int *minutes) {
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return false;
    *minutes = int(local.tm_gmtoff / 60);
    return true;
}

int port_timezone() {
    int minutes = 0;
    if (!fpiZoneOffsetAt(time(nullptr), &minutes)) {
        clockFailed(fpieGetTimeOfDayError, "localtime_r");
        // A failure gives the same 0 as UTC; only the signal tells them apart.
        return 0;
    }
    return minutes;
}

// Gives the UTC date, to match port_time. On failure the three outputs keep the caller's values.
void port_date(unsigned short &year, unsigned char &month, unsigned char &day) {
    const time_t now = time(nullptr);
    struct tm utc;
    if (now == time_t(-1) || gmtime_r(&now, &utc) == nullptr) {
        clockFailed(fpieLocalTimeError, "gmtime_r");
        return;
    }
    // struct tm counts years from 1900 and months from 0.
    year = uint16_t(utc.tm_year + 1900);
    month = uint8_t(utc.tm_mon + 1);
    day = uint8_t(utc.tm_mday);
}

int julian_day(const int &year, const int &month, const int &day) {
    // The year is made to start in March, so that the leap day is its last day and month lengths
    // follow one formula. January and February become months 10 and 11 of the year before.
    int y = year, m = month;
    if (m < 3) {
        y -= 1;
        m += 9;
    } else {
        m -= 3;
    }
    // Adds the days of whole centuries, of the years within the century and of the months since
    // March. For 1 January 1970, y is 1969 and m is 10: 693960 + 25202 + 306 + 1 + 1721119 =
    // 2440588. The integer divisions drop the fractions on purpose, so the terms must not be
    // merged.
    return (y / 100) * 146097 / 4 + (y % 100) * 1461 / 4 + (153 * m + 2) / 5 + day + 1721119;
}

void julian_date(const int &dayNumber, int &year, int &month, int &day) {
    // Undoes julian_day in quarter days: 6884477 is 4 x 1721119 + 1. Day 2440588 gives t =
    // 2877875, century 19, year 69 and k = 10 with day 1.
    const int t = 4 * dayNumber - 6884477;
    const int c = t / 146097;
    int q = (t - 146097 * c) / 4;
    const int e = (4 * q + 3) / 1461;
    q = (4 * q + 3 - 1461 * e + 4) / 4;
    const int k = (5 * q - 3) / 153;
    day = (5 * q - 3 - 153 * k + 5) / 5;
    year = 100 * c + e;
    // k counts months from March. Values 0 to 9 are March to December; 10 and 11 are January and
    // February, which belong to the next calendar year. In the example 1969 becomes 1970.
    if (k < 10) {
        month = k + 3;
    } else {
        month = k - 9;
        year += 1;
    }
}

/* ---- d_Date ---- */

d_Date::d_Date() { *this = current(); }

d_Date::d_Date(unsigned short year, unsigned short dayOfYear) {
    // This check also bounds the loop below, which would otherwise run past December.
    if (dayOfYear < 1 || dayOfYear > days_in_year(year)) {
        refuse(fpiDateInvalidDayOfYear);
        return;
    }
    unsigned short month = 1;
    unsigned left = dayOfYear;
    // Takes off whole months until the rest fits. Day 60 of 2024 leaves 29 after January and is 29
    // February; in 2023 the 29 exceeds 28, and the result is 1 March.
    while (left > days_in_month(year, month)) {
        left -= days_in_month(year, month);
        month++;
    }
    year_ = year;
    month_ = Month(month);
    day_ = uint8_t(left);
}

d_Date::d_Date(unsigned short year, unsigned short month, unsigned short day) {
    // Checked before the day, whose limit depends on the month; a bad month thus gives one refusal
    // and not two.
    if (month < 1 || month > 12) {
        refuse(fpiDateInvalidMonth);
        return;
    }
    if (day < 1 || day > days_in_month(year, month)) {
        refuse(fpiDateInvalidDayOfMonth);
        return;
    }
    year_ = year;
    month_ = Month(month);
    day_ = uint8_t(day);
}

d_Date::d_Date(const d_Timestamp &timestamp) : d_Date(timestamp.date()) {}

d_Date &d_Date::operator=(const d_Timestamp &timestamp) { return *this = timestamp.date(); }

unsigned short d_Date::day_of_year() const {
    // A month above 12 is read as entry 0 to stay inside the table. From March on, a leap year
    // adds one day: 1 March 2024 is 1 + 59 + 1 = 61.
    const unsigned m = unsigned(month_) <= 12 ? unsigned(month_) : 0;
    return uint16_t(day_ + kDaysBefore[m] + (m >= 3 && is_leap_year() ? 1 : 0));
}

d_Date::Weekday d_Date::day_of_week() const {
    // January and February count as months 13 and 14 of the year before, which puts the leap day
    // at the end. The result is 0 for a Sunday: 1 January 1970 sums to 2482, and 2482 % 7 is 4, a
    // Thursday.
    const unsigned early = unsigned(month_) <= 2;
    const unsigned b = early ? unsigned(year_) - 1 : year_;
    const unsigned c = early ? unsigned(month_) + 12 : unsigned(month_);
    return Weekday((day_ + 2 * c + (6 * c + 6) / 10 + b + b / 4 + b / 400 - b / 100 + 1) % 7);
}

// Both ends belong to the range.
int d_Date::is_between(const d_Date &from, const d_Date &to) const {
    return from <= *this && *this <= to;
}

int d_Date::dayNumber() const { return julian_day(int(year_), int(month_), int(day_)); }

// The day arithmetic ends here, so month ends and leap years need no handling in the operators.
void d_Date::setDayNumber(int dayNumber) {
    int y = 0, m = 0, d = 0;
    julian_date(dayNumber, y, m, d);
    year_ = uint16_t(y);
    month_ = Month(m);
    day_ = uint8_t(d);
}

// Moves strictly forward, by 1 to 7 days; a date already on that weekday moves a full week. From
// weekday 4 to weekday 1 it is 1 - 4 + 7 = 4 days.
d_Date &d_Date::next(Weekday weekday) {
    const int d = day_of_week(), w = weekday;
    return *this += d < w ? w - d : w - d + 7;
}

// The mirror of next, strictly backward: from weekday 4 to weekday 5 it is 4 - 5 + 7 = 6 days, and
// the same weekday gives 7.
d_Date &d_Date::previous(Weekday weekday) {
    const int d = day_of_week(), w = weekday;
    return *this -= w < d ? d - w : d - w + 7;
}

// Only the whole days count: an interval of 1 day 23 hours moves the date by 1.
d_Date &d_Date::operator+=(const d_Interval &interval) { return *this += interval.day(); }
d_Date &d_Date::operator-=(const d_Interval &interval) { return *this += (-interval).day(); }

d_Date &d_Date::operator+=(int days) {
    setDayNumber(dayNumber() + days);
    return *this;
}
d_Date &d_Date::operator-=(int days) { return *this += -days; }

d_Date &d_Date::operator++() { return *this += 1; }
d_Date d_Date::operator++(int) {
    const d_Date before = *this;
    *this += 1;
    return before;
}
d_Date &d_Date::operator--() { return *this -= 1; }
d_Date d_Date::operator--(int) {
    const d_Date before = *this;
    *this -= 1;
    return before;
}

d_Date d_Date::current() {
    // Preset to 0 because port_date writes nothing on failure; the constructor then refuses month
    // 0.
    unsigned short year = 0;
    unsigned char month = 0, day = 0;
    port_date(year, month, day);
    return d_Date(year, month, day);
}

int d_Date::is_leap_year(unsigned short year) {
    // 2024 is a leap year and 2000 is one through the 400 rule, while 1900 is not.
    if (year % 4 != 0) return 0;
    if (year % 100 == 0 && year % 400 != 0) return 0;
    return 1;
}

unsigned short d_Date::days_in_year(unsigned short year) { return is_leap_year(year) ? 366 : 365; }

unsigned short d_Date::days_in_month(unsigned short year, unsigned short month) {
    // Keeps the index inside the table. Month 0 gives 0 without a signal.
    if (month > 12) {
        refuse(fpiDateInvalidMonth);
        return 0;
    }
    return uint16_t(kMonthLength[month] + (month == 2 && is_leap_year(year) ? 1 : 0));
}

int d_Date::is_valid_date(unsigned short year, unsigned short month, unsigned short day) {
    // The month is tested first so that days_in_month is not called with a month it would signal.
    // Month 0 fails through its length of 0.
    return month <= 12 && day != 0 && day <= days_in_month(year, month);
}

d_Date operator+(const d_Date &date, const d_Interval &interval) { return plus(date, interval); }
d_Date operator+(const d_Interval &interval, const d_Date &date) { return date + interval; }
d_Date operator-(const d_Date &date, const d_Interval &interval) { return minus(date, interval); }

bool operator==(const d_Date &a, const d_Date &b) {
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}
bool operator<(const d_Date &a, const d_Date &b) {
    if (a.year() != b.year()) return a.year() < b.year();
    if (a.month() != b.month()) return a.month() < b.month();
    return a.day() < b.day();
}

/* ---- d_Time ---- */

int16_t d_Time::default_time_zone_delta_in_minutes = 0;

// The zone is only recorded; the milliseconds stay in UTC.
d_Time::d_Time() : ms_(uint32_t(port_time())), zone_(default_time_zone_delta_in_minutes) {}

void d_Time::set(unsigned short hour, unsigned short minute, float second, int16_t zone) {
    // A refusal at any of the three checks leaves both the time and the zone as they were.
    if (hour >= 24) {
        refuse(fpiTimeInvalidHour);
        return;
    }
    if (minute >= 60) {
        refuse(fpiTimeInvalidMinute);
        return;
    }
    // Written as a negated range so that a NaN, for which every comparison is false, is refused
    // too.
    if (!(second >= 0.0f && second < 60.0f)) {
        refuse(fpiTimeInvalidSecond);
        return;
    }
    // 13:30:15.5 gives 46,800,000 + 1,800,000 + 15,500 = 48,615,500. The checks above keep the sum
    // below one day.
    ms_ = hour * kMsPerHour + minute * kMsPerMinute + uint32_t(secondsToMs(second));
    zone_ = zone;
}

d_Time::d_Time(unsigned short hour, unsigned short minute, float second) {
    set(hour, minute, second, default_time_zone_delta_in_minutes);
}

// Both zone parts are simply added, so a zone west of UTC needs the minus on each: -3 and -30 give
// -210, whereas -3 and 30 give -150.
d_Time::d_Time(unsigned short hour, unsigned short minute, float second, short tzHour,
               short tzMinute) {
    set(hour, minute, second, int16_t(tzHour * 60 + tzMinute));
}

d_Time::d_Time(const d_Timestamp &timestamp) : d_Time(timestamp.time()) {}

d_Time &d_Time::operator=(const d_Timestamp &timestamp) { return *this = timestamp.time(); }

d_Time &d_Time::operator+=(const d_Interval &interval) {
    // Wraps around midnight. The extra day keeps the sum positive before the remainder is taken:
    // 00:30 minus one hour is 1,800,000 - 3,600,000 + 86,400,000 = 84,600,000, or 23:30. The
    // signed 64-bit cast is needed because ms_ is unsigned.
    ms_ = uint32_t((int64_t(ms_) + interval.milliseconds() + kMsPerDay) % kMsPerDay);
    return *this;
}
d_Time &d_Time::operator-=(const d_Interval &interval) { return *this += -interval; }

d_Time d_Time::current() {
    d_Time now(Raw(), 0, default_time_zone_delta_in_minutes);
    now.ms_ = uint32_t(port_time());
    return now;
}

void d_Time::set_default_Time_Zone(Time_Zone zone) {
    // The enumerator's value is taken as hours. Times that already exist keep their own zone.
    default_time_zone_delta_in_minutes = int16_t(int(zone) * 60);
}

void d_Time::set_default_Time_Zone_to_local() {
    // Takes the offset valid at this call; a later change to or from summer time is not followed
    // until it is called again.
    default_time_zone_delta_in_minutes = int16_t(port_timezone());
}

d_Time operator+(const d_Time &time, const d_Interval &interval) { return plus(time, interval); }
d_Time operator+(const d_Interval &interval, const d_Time &time) { return time + interval; }
d_Time operator-(const d_Time &time, const d_Interval &interval) { return minus(time, interval); }
d_Interval operator-(const d_Time &a, const d_Time &b) {
    // Signed, since the earlier time may come first. Midnight is not crossed: 00:30 minus 23:30 is
    // minus 23 hours, not one hour.
    const int64_t difference = int64_t(a.milliseconds()) - int64_t(b.milliseconds());
    return d_Interval(0, 0, 0, float(difference) / 1000.0f);
}
bool operator==(const d_Time &a, const d_Time &b) { return a.milliseconds() == b.milliseconds(); }
bool operator<(const d_Time &a, const d_Time &b) { return a.milliseconds() < b.milliseconds(); }

/* ---- d_Interval ---- */

void d_Interval::assign(int64_t days, int64_t ms) {
    // Carries whole days out of the milliseconds. Division truncates toward zero, so the rest
    // keeps its sign and stays under one day in size: 25 hours become 1 day and 3,600,000 ms,
    // minus 25 hours become -1 and -3,600,000.
    days += ms / kMsPerDay;
    ms %= kMsPerDay;
    days_ = int32_t(days);
    ms_ = int32_t(ms);
}

d_Interval::d_Interval(int day, int hour, int minute, float second) {
    // 64 bits are needed before the carry: 600 hours are 2,160,000,000 ms, more than a 32-bit int
    // holds, yet end as 25 days and 0 ms.
    assign(day, int64_t(hour) * kMsPerHour + int64_t(minute) * kMsPerMinute + secondsToMs(second));
}

d_Interval &d_Interval::operator+=(const d_Interval &other) {
    assign(int64_t(days_) + other.days_, int64_t(ms_) + other.ms_);
    return *this;
}
d_Interval &d_Interval::operator-=(const d_Interval &other) { return *this += -other; }
d_Interval &d_Interval::operator*=(int factor) {
    // The product is carried again by assign: 8 hours times 4 become 1 day and 8 hours.
    assign(int64_t(days_) * factor, int64_t(ms_) * factor);
    return *this;
}
d_Interval &d_Interval::operator/=(int divisor) {
    // A zero divisor leaves the interval unchanged, without a signal.
    if (divisor != 0) assign(days_ / divisor, ms_ / divisor);
    return *this;
}
d_Interval d_Interval::operator-() const {
    d_Interval negated;
    // Both parts change sign together, so minus 1 day 2 hours is held as -1 day and -2 hours.
    negated.assign(-int64_t(days_), -int64_t(ms_));
    return negated;
}

bool operator==(const d_Interval &a, const d_Interval &b) {
    return a.days_ == b.days_ && a.ms_ == b.ms_;
}
bool operator<(const d_Interval &a, const d_Interval &b) {
    if (a.days_ != b.days_) return a.days_ < b.days_;
    return a.ms_ < b.ms_;
}

d_Interval operator+(const d_Interval &a, const d_Interval &b) { return plus(a, b); }
d_Interval operator-(const d_Interval &a, const d_Interval &b) { return minus(a, b); }
d_Interval operator*(const d_Interval &interval, int factor) {
    d_Interval result = interval;
    return result *= factor;
}
d_Interval operator*(int factor, const d_Interval &interval) { return interval * factor; }
d_Interval operator/(const d_Interval &interval, int divisor) {
    d_Interval result = interval;
    return result /= divisor;
}

/* ---- d_Timestamp ---- */

d_Timestamp::d_Timestamp() : date_(d_Date::current()), time_(d_Time::current()) {}

d_Timestamp::d_Timestamp(unsigned short year, unsigned short month, unsigned short day,
                         unsigned short hour, unsigned short minute, float second)
    : date_(year, month, day), time_(hour, minute, second) {}

d_Timestamp::d_Timestamp(const d_Date &date) : date_(date), time_(d_Time::current()) {}

d_Timestamp::d_Timestamp(const d_Date &date, const d_Time &time) : date_(date), time_(time) {}

// A date brings no time of day, so the current one is used, not midnight; the constructor from a
// date does the same.
d_Timestamp &d_Timestamp::operator=(const d_Date &date) {
    date_ = date;
    time_ = d_Time::current();
    return *this;
}

d_Timestamp &d_Timestamp::operator+=(const d_Interval &interval) {
    date_ += interval.day();
    // The time lies within one day and the interval's rest is shorter than a day either way, so
    // one carry is enough. 23:00 plus 2 hours is 90,000,000 ms: the date moves on by 1 and
    // 3,600,000 ms remain, 01:00.
    int64_t ms = int64_t(time_.ms_) + interval.milliseconds();
    if (ms < 0) {
        date_ -= 1;
        ms += kMsPerDay;
    } else if (ms >= kMsPerDay) {
        date_ += 1;
        ms -= kMsPerDay;
    }
    time_.ms_ = uint32_t(ms);
    return *this;
}
d_Timestamp &d_Timestamp::operator-=(const d_Interval &interval) { return *this += -interval; }

d_Timestamp d_Timestamp::current() {
    const d_Time time = d_Time::current();
    return d_Timestamp(d_Date::current(), time);
}

d_Timestamp operator+(const d_Timestamp &timestamp, const d_Interval &interval) {
    return plus(timestamp, interval);
}
d_Timestamp operator+(const d_Interval &interval, const d_Timestamp &timestamp) {
    return timestamp + interval;
}
d_Timestamp operator-(const d_Timestamp &timestamp, const d_Interval &interval) {
    return minus(timestamp, interval);
}
bool operator==(const d_Timestamp &a, const d_Timestamp &b) {
    return a.date() == b.date() && a.time() == b.time();
}
bool operator<(const d_Timestamp &a, const d_Timestamp &b) {
    if (!(a.date() == b.date())) return a.date() < b.date();
    return a.time() < b.time();
}

/* ---- overlaps ---- */

namespace {

// Ranges include their ends, so 1 to 5 and 5 to 9 overlap while 1 to 4 and 5 to 9 do not. Each
// start is expected not to lie after its end. Only operator< is needed of T.
template <class T> int overlapping(const T &s1, const T &e1, const T &s2, const T &e2) {
    return !(e2 < s1) && !(e1 < s2);
}

}  // namespace

int overlaps(const d_Date &s1, const d_Date &e1, const d_Date &s2, const d_Date &e2) {
    return overlapping(s1, e1, s2, e2);
}
// Compared by date alone: a timestamp range that ends at 00:10 overlaps a date range starting on
// that same day.
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Date &s2, const d_Date &e2) {
    return overlapping(s1.date(), e1.date(), s2, e2);
}
int overlaps(const d_Date &s1, const d_Date &e1, const d_Timestamp &s2, const d_Timestamp &e2) {
    return overlapping(s1, e1, s2.date(), e2.date());
}
int overlaps(const d_Time &s1, const d_Time &e1, const d_Time &s2, const d_Time &e2) {
    return overlapping(s1, e1, s2, e2);
}
// Compared by time of day alone; the dates of the timestamps play no part.
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Time &s2, const d_Time &e2) {
    return overlapping(s1.time(), e1.time(), s2, e2);
}
int overlaps(const d_Time &s1, const d_Time &e1, const d_Timestamp &s2, const d_Timestamp &e2) {
    return overlapping(s1, e1, s2.time(), e2.time());
}
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Timestamp &s2,
             const d_Timestamp &e2) {
    return overlapping(s1, e1, s2, e2);
}

/*
 * fpi_date: the ODMG value classes for dates and times: d_Date, d_Time,
 * d_Timestamp and d_Interval, and the clock helpers under them.
 *
 * They are plain values of fixed layout, so that they can be members of
 * persistent classes: a date is {u16 year, i32 month, u8 day}, a time
 * {u32 milliseconds since midnight, i16 zone in minutes east of
 * Greenwich}, a timestamp a date and a time, an interval {i32 days, i32
 * milliseconds} kept normalised (|ms| below one day; ms may have the
 * opposite sign of the days).
 *
 * Invalid parts signal their error (358 to 363) at level 2 through the
 * session's handler and throw nothing; the value being built is then
 * left as it was before the check (zero for a new one). A failing clock
 * signals 356 or 357 at level 3.
 *
 * The calendar is the Gregorian one for every year. Day numbers are those
 * of the classic day-number algorithm (2000-01-01 is 2451545).
 *
 * The default time zone (d_Time::default_time_zone_delta_in_minutes) is
 * one process-wide value without a lock, meant to be set at start-up.
 */
#ifndef FV_API_FPI_DATE_H
#define FV_API_FPI_DATE_H

#include <stdint.h>
#include <time.h>

/* Milliseconds since midnight UTC (0 after 356). */
unsigned long port_time();
/* Minutes east of Greenwich of the local time zone now (0 after 356). The
 * offset is the local broken-down time's own (tm_gmtoff), so that
 * daylight-saving time counts. */
int port_timezone();
/* Today's date in UTC; the outputs are not set after 357. */
void port_date(unsigned short &year, unsigned char &month, unsigned char &day);
/* The day number of a date, and the date of a day number. */
int julian_day(const int &year, const int &month, const int &day);
void julian_date(const int &dayNumber, int &year, int &month, int &day);
/* The local zone's offset in minutes east of Greenwich at the moment t;
 * false when the moment cannot be broken down. */
bool fpiZoneOffsetAt(time_t t, int *minutes);

class d_Interval;
class d_Timestamp;

class d_Date {
public:
    enum Weekday {
        Sunday = 0,
        Monday = 1,
        Tuesday = 2,
        Wednesday = 3,
        Thursday = 4,
        Friday = 5,
        Saturday = 6
    };
    enum Month : int32_t {
        January = 1,
        February = 2,
        March = 3,
        April = 4,
        May = 5,
        June = 6,
        July = 7,
        August = 8,
        September = 9,
        October = 10,
        November = 11,
        December = 12
    };

    /* Today (UTC). */
    d_Date();
    /* 361 unless 1 <= dayOfYear <= days_in_year(year). */
    d_Date(unsigned short year, unsigned short dayOfYear);
    /* 362 unless the month is 1 to 12; 363 unless the day is 1 to its
     * month's length. */
    d_Date(unsigned short year, unsigned short month, unsigned short day);
    d_Date(const d_Date &) = default;
    d_Date(const d_Timestamp &timestamp);
    d_Date &operator=(const d_Date &) = default;
    d_Date &operator=(const d_Timestamp &timestamp);

    unsigned short year() const { return year_; }
    Month month() const { return month_; }
    unsigned short day() const { return day_; }
    unsigned short day_of_year() const;
    Weekday day_of_week() const;
    int is_leap_year() const { return is_leap_year(year_); }
    unsigned short days_in_year() const { return days_in_year(year_); }
    unsigned short days_in_month() const { return days_in_month(year_, uint16_t(month_)); }
    int is_between(const d_Date &from, const d_Date &to) const;

    /* The next (previous) date on the weekday; from a date already on it,
     * a full week on (back). */
    d_Date &next(Weekday weekday);
    d_Date &previous(Weekday weekday);

    /* Only the interval's days count. */
    d_Date &operator+=(const d_Interval &interval);
    d_Date &operator-=(const d_Interval &interval);
    d_Date &operator+=(int days);
    d_Date &operator-=(int days);
    d_Date &operator++();
    d_Date operator++(int);
    d_Date &operator--();
    d_Date operator--(int);

    static d_Date current();
    static int is_leap_year(unsigned short year);
    static unsigned short days_in_year(unsigned short year);
    /* 362 and 0 for a month above 12; 0 for month 0. */
    static unsigned short days_in_month(unsigned short year, unsigned short month);
    static int is_valid_date(unsigned short year, unsigned short month, unsigned short day);

private:
    /* The date of a day number. */
    void setDayNumber(int dayNumber);
    int dayNumber() const;

    uint16_t year_ = 0;
    Month month_ = Month(0);
    uint8_t day_ = 0;
};

class d_Time {
public:
    /* Whole hours east of Greenwich. */
    enum Time_Zone {
        GMT = 0,
        GMT1 = 1,
        GMT2 = 2,
        GMT3 = 3,
        GMT4 = 4,
        GMT5 = 5,
        GMT6 = 6,
        GMT7 = 7,
        GMT8 = 8,
        GMT9 = 9,
        GMT10 = 10,
        GMT11 = 11,
        GMT12 = 12,
        GMT_1 = -1,
        GMT_2 = -2,
        GMT_3 = -3,
        GMT_4 = -4,
        GMT_5 = -5,
        GMT_6 = -6,
        GMT_7 = -7,
        GMT_8 = -8,
        GMT_9 = -9,
        GMT_10 = -10,
        GMT_11 = -11,
        GMT_12 = -12,
        USeastern = -5,
        UScentral = -6,
        USmountain = -7,
        USpacific = -8
    };

    /* Now (UTC milliseconds) in the default zone. */
    d_Time();
    /* 358 for an hour >= 24, 359 for a minute >= 60, 360 for a second
     * outside [0, 60); the default zone. */
    d_Time(unsigned short hour, unsigned short minute, float second);
    /* The same in the zone tzHour * 60 + tzMinute. */
    d_Time(unsigned short hour, unsigned short minute, float second, short tzHour, short tzMinute);
    d_Time(const d_Time &) = default;
    d_Time(const d_Timestamp &timestamp);
    d_Time &operator=(const d_Time &) = default;
    d_Time &operator=(const d_Timestamp &timestamp);

    unsigned short hour() const { return uint16_t(ms_ / 3600000u); }
    unsigned short minute() const { return uint16_t((ms_ / 60000u) % 60u); }
    float second() const { return float(ms_ % 60000u) / 1000.0f; }
    short tz_hour() const { return short(zone_ / 60); }
    short tz_minute() const { return short(zone_ % 60); }
    /* Milliseconds since midnight and the zone in minutes. */
    uint32_t milliseconds() const { return ms_; }
    int16_t zone() const { return zone_; }

    /* The interval's milliseconds, wrapping around midnight; its days are
     * ignored. */
    d_Time &operator+=(const d_Interval &interval);
    d_Time &operator-=(const d_Interval &interval);

    static d_Time current();
    static void set_default_Time_Zone(Time_Zone zone);
    static void set_default_Time_Zone_to_local();

    static int16_t default_time_zone_delta_in_minutes;

private:
    friend class d_Timestamp;
    struct Raw {};
    d_Time(Raw, uint32_t ms, int16_t zone) : ms_(ms), zone_(zone) {}
    void set(unsigned short hour, unsigned short minute, float second, int16_t zone);

    uint32_t ms_ = 0;
    int16_t zone_ = 0;
};

class d_Interval {
public:
    d_Interval(int day = 0, int hour = 0, int minute = 0, float second = 0);
    d_Interval(const d_Interval &) = default;
    d_Interval &operator=(const d_Interval &) = default;

    int day() const { return days_; }
    int hour() const { return ms_ / 3600000; }
    int minute() const { return ms_ / 60000 - (ms_ / 3600000) * 60; }
    float second() const { return float(ms_ % 60000) / 1000.0f; }
    int milliseconds() const { return ms_; }
    int is_zero() const { return days_ == 0 && ms_ == 0; }

    d_Interval &operator+=(const d_Interval &other);
    d_Interval &operator-=(const d_Interval &other);
    d_Interval &operator*=(int factor);
    /* Division by 0 leaves the interval as it is. */
    d_Interval &operator/=(int divisor);
    d_Interval operator-() const;

    friend bool operator==(const d_Interval &a, const d_Interval &b);
    friend bool operator<(const d_Interval &a, const d_Interval &b);

private:
    /* days and ms in 64 bits, normalised into the fields. */
    void assign(int64_t days, int64_t ms);

    int32_t days_ = 0;
    int32_t ms_ = 0;
};

class d_Timestamp {
public:
    /* Now: the current time, then the current date. */
    d_Timestamp();
    d_Timestamp(unsigned short year, unsigned short month, unsigned short day, unsigned short hour,
                unsigned short minute, float second);
    /* The date, at the current time (not midnight). */
    d_Timestamp(const d_Date &date);
    d_Timestamp(const d_Date &date, const d_Time &time);
    d_Timestamp(const d_Timestamp &) = default;
    d_Timestamp &operator=(const d_Timestamp &) = default;
    /* The date, at the current time. */
    d_Timestamp &operator=(const d_Date &date);

    const d_Date &date() const { return date_; }
    const d_Time &time() const { return time_; }
    unsigned short year() const { return date_.year(); }
    unsigned short month() const { return uint16_t(date_.month()); }
    unsigned short day() const { return date_.day(); }
    unsigned short hour() const { return time_.hour(); }
    unsigned short minute() const { return time_.minute(); }
    float second() const { return time_.second(); }
    short tz_hour() const { return time_.tz_hour(); }
    short tz_minute() const { return time_.tz_minute(); }

    /* Days to the date, milliseconds to the time; a time that leaves the
     * day moves the date by one. */
    d_Timestamp &operator+=(const d_Interval &interval);
    d_Timestamp &operator-=(const d_Interval &interval);

    static d_Timestamp current();

private:
    d_Date date_;
    d_Time time_;
};

/* ---- Free operators ---- */

d_Date operator+(const d_Date &date, const d_Interval &interval);
d_Date operator+(const d_Interval &interval, const d_Date &date);
d_Date operator-(const d_Date &date, const d_Interval &interval);
bool operator==(const d_Date &a, const d_Date &b);
bool operator<(const d_Date &a, const d_Date &b);

d_Time operator+(const d_Time &time, const d_Interval &interval);
d_Time operator+(const d_Interval &interval, const d_Time &time);
d_Time operator-(const d_Time &time, const d_Interval &interval);
/* The signed difference as an interval of seconds. */
d_Interval operator-(const d_Time &a, const d_Time &b);
/* By the milliseconds only; the zones are ignored. */
bool operator==(const d_Time &a, const d_Time &b);
bool operator<(const d_Time &a, const d_Time &b);

d_Timestamp operator+(const d_Timestamp &timestamp, const d_Interval &interval);
d_Timestamp operator+(const d_Interval &interval, const d_Timestamp &timestamp);
d_Timestamp operator-(const d_Timestamp &timestamp, const d_Interval &interval);
bool operator==(const d_Timestamp &a, const d_Timestamp &b);
bool operator<(const d_Timestamp &a, const d_Timestamp &b);

d_Interval operator+(const d_Interval &a, const d_Interval &b);
d_Interval operator-(const d_Interval &a, const d_Interval &b);
d_Interval operator*(const d_Interval &interval, int factor);
d_Interval operator*(int factor, const d_Interval &interval);
d_Interval operator/(const d_Interval &interval, int divisor);

/* The other comparisons of the four classes, from == and <. */
#define FPI_DATE_COMPARISONS(T) \
    inline bool operator!=(const T &a, const T &b) { return !(a == b); } \
    inline bool operator>(const T &a, const T &b) { return b < a; } \
    inline bool operator<=(const T &a, const T &b) { return !(b < a); } \
    inline bool operator>=(const T &a, const T &b) { return !(a < b); }
FPI_DATE_COMPARISONS(d_Date)
FPI_DATE_COMPARISONS(d_Time)
FPI_DATE_COMPARISONS(d_Timestamp)
FPI_DATE_COMPARISONS(d_Interval)
#undef FPI_DATE_COMPARISONS

/* Whether [s1, e1] and [s2, e2] overlap: s1 <= e2 and s2 <= e1. The mixed
 * forms compare the timestamps' dates (with dates) or times (with
 * times). */
int overlaps(const d_Date &s1, const d_Date &e1, const d_Date &s2, const d_Date &e2);
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Date &s2, const d_Date &e2);
int overlaps(const d_Date &s1, const d_Date &e1, const d_Timestamp &s2, const d_Timestamp &e2);
int overlaps(const d_Time &s1, const d_Time &e1, const d_Time &s2, const d_Time &e2);
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Time &s2, const d_Time &e2);
int overlaps(const d_Time &s1, const d_Time &e1, const d_Timestamp &s2, const d_Timestamp &e2);
int overlaps(const d_Timestamp &s1, const d_Timestamp &e1, const d_Timestamp &s2,
             const d_Timestamp &e2);

#endif

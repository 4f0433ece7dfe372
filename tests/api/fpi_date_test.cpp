// The ODMG date and time classes: the calendar, validation and its errors,
// arithmetic across month, year and midnight, normalised intervals,
// comparisons and overlaps, and the clock helpers under a time zone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "fv.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three text overloads turn values into fixed-width strings, so a failed comparison shows a
// readable date or time. A date whose parts were refused has year 0 and would print as "0000".
std::string text(const d_Date &d) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%04u-%02d-%02u", d.year(), int(d.month()), d.day());
    return buffer;
}
std::string text(const d_Time &t) {
    char buffer[32];
    // The seconds field is six characters wide with the point and three decimals, so 3.25 prints
    // as "03.250" and lines up with the two-digit hour and minute.
    snprintf(buffer, sizeof buffer, "%02u:%02u:%06.3f", t.hour(), t.minute(), double(t.second()));
    return buffer;
}
std::string text(const d_Timestamp &t) { return text(t.date()) + " " + text(t.time()); }

class Dates : public ::testing::Test {
protected:
    // The default zone is a static member, so the -300 one test sets would otherwise reach the
    // times built by later tests in the same process.
    void TearDown() override { d_Time::default_time_zone_delta_in_minutes = 0; }
    // Collects the errors signalled during one test. Tests of valid input end by requiring it to
    // be empty, which makes an unexpected error a failure even where the returned values are
    // right.
    fvtest::ErrorRecorder recorder;
};

TEST_F(Dates, TheCalendar) {
    EXPECT_EQ(d_Date(2000, 1, 1).day_of_week(), d_Date::Saturday);
    EXPECT_EQ(d_Date(1970, 1, 1).day_of_week(), d_Date::Thursday);
    EXPECT_EQ(d_Date(2024, 2, 29).day_of_week(), d_Date::Thursday);
    // 1 March 1900 follows the February of a century year that is not a leap year. Counting a 29
    // February there would move the weekday by one.
    EXPECT_EQ(d_Date(1900, 3, 1).day_of_week(), d_Date::Thursday);

    const struct {
        unsigned short year;
        // Kept as 0 or 1 because it is compared directly with the result of is_leap_year. 1900 and
        // 2100 divide by 100 but not by 400 and are common years; 2000 and 2400 divide by 400 and
        // are leap years.
        int leap;
    } years[] = {{1900, 0}, {2000, 1}, {2023, 0}, {2024, 1}, {2100, 0}, {2400, 1}};
    for (const auto &y : years) {
        SCOPED_TRACE(y.year);
        EXPECT_EQ(d_Date::is_leap_year(y.year), y.leap);
        EXPECT_EQ(d_Date::days_in_year(y.year), y.leap ? 366 : 365);
        EXPECT_EQ(d_Date::days_in_month(y.year, 2), y.leap ? 29 : 28);
    }
    EXPECT_EQ(d_Date::days_in_month(2001, 4), 30);
    // Month 0 answers 0 days and signals nothing, as the empty recorder at the end of this test
    // requires. Month 13 also answers 0, but with error 362, in the next test.
    EXPECT_EQ(d_Date::days_in_month(2001, 0), 0);

    // Day of year both ways, across the leap day.
    const d_Date leapDay(2000, 60);
    // The constructor with two arguments takes a year and a day of the year. January has 31 days,
    // so day 60 is 29 February in 2000 (31 + 29), while in 2001 February ends on day 59 and day 60
    // is 1 March.
    EXPECT_EQ(text(leapDay), "2000-02-29");
    EXPECT_EQ(leapDay.day_of_year(), 60);
    EXPECT_EQ(text(d_Date(2001, 60)), "2001-03-01");
    EXPECT_EQ(text(d_Date(2000, 366)), "2000-12-31");
    EXPECT_EQ(d_Date(2000, 12, 31).day_of_year(), 366);

    // Day numbers and back.
    EXPECT_EQ(julian_day(2000, 1, 1), 2451545);
    for (const int n : {2451545, 2415021, 2488070, 2440588}) {
        int y = 0, m = 0, d = 0;
        julian_date(n, y, m, d);
        // julian_date fills y, m and d through references, and julian_day must turn them back into
        // the same number. The round trip checks the two as inverses without spelling out each
        // date.
        EXPECT_EQ(julian_day(y, m, d), n);
    }
    EXPECT_TRUE(d_Date::is_valid_date(2000, 2, 29));
    EXPECT_FALSE(d_Date::is_valid_date(1900, 2, 29));
    EXPECT_FALSE(d_Date::is_valid_date(2000, 13, 1));
    EXPECT_FALSE(d_Date::is_valid_date(2000, 1, 0));
    EXPECT_THAT(recorder.numbers(), IsEmpty());
}

TEST_F(Dates, InvalidPartsAreRefusedWithTheirErrorAndSetNothing) {
    // Each row builds one invalid value and names the single error expected for it. Year 0 marks a
    // date left unset, and 0 milliseconds a time left unset.
    const struct {
        const char *what;
        std::function<bool()> build;  // true when the value was left unset
        uint32_t error;
    } cases[] = {
        {"day 366 of a common year", [] { return d_Date(1999, 366).year() == 0; }, 361},
        {"day 0 of the year", [] { return d_Date(2000, 0).year() == 0; }, 361},
        {"month 13", [] { return d_Date(2000, 13, 1).year() == 0; }, 362},
        {"month 0", [] { return d_Date(2000, 0, 1).year() == 0; }, 362},
        {"30 February", [] { return d_Date(2000, 2, 30).year() == 0; }, 363},
        {"29 February 1900", [] { return d_Date(1900, 2, 29).year() == 0; }, 363},
        {"day 0", [] { return d_Date(2000, 1, 0).year() == 0; }, 363},
        {"days in month 13", [] { return d_Date::days_in_month(2000, 13) == 0; }, 362},
        {"hour 24", [] { return d_Time(24, 0, 0).milliseconds() == 0; }, 358},
        {"minute 60", [] { return d_Time(1, 60, 0).milliseconds() == 0; }, 359},
        {"second 60.0", [] { return d_Time(12, 0, 60.0f).milliseconds() == 0; }, 360},
        {"second below 0", [] { return d_Time(12, 0, -0.5f).milliseconds() == 0; }, 360},
        {"timestamp with hour 25",
         [] { return d_Timestamp(2000, 1, 1, 25, 0, 0).time().milliseconds() == 0; }, 358},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Emptied for each row, so the exact match below sees the errors of this build alone.
        recorder.clear();
        EXPECT_TRUE(k.build());
        // Exactly one error may be recorded, so a build that reports the same bad part twice fails
        // too. The assertion is fatal because the next line reads the first entry.
        ASSERT_THAT(recorder.numbers(), ElementsAre(k.error));
        EXPECT_EQ(recorder.entries()[0].level, fvErrorLevelError);
    }
}

TEST_F(Dates, DateArithmetic) {
    d_Date d(1999, 12, 31);
    d += 1;
    EXPECT_EQ(text(d), "2000-01-01");
    // Sixty days back from 1 March 2000 crosses the 29 days of February and the 31 of January,
    // which lands on 1 January.
    EXPECT_EQ(text(d_Date(2000, 3, 1) + d_Interval(-60)), "2000-01-01");
    EXPECT_EQ(text(d_Date(2000, 3, 1) - d_Interval(1)), "2000-02-29");
    // Only the days of an interval count.
    EXPECT_EQ(text(d_Date(2000, 3, 1) + d_Interval(0, 23, 59, 59)), "2000-03-01");
    EXPECT_EQ(text(d_Interval(2) + d_Date(2000, 12, 30)), "2001-01-01");

    d_Date e(2000, 1, 1);
    // The postfix forms return the date from before the step and the prefix form the date after
    // it. The object goes from 1 to 2 January, back to 1 January, then to 31 December 1999.
    EXPECT_EQ(text(e++), "2000-01-01");
    EXPECT_EQ(text(e), "2000-01-02");
    EXPECT_EQ(text(--e), "2000-01-01");
    EXPECT_EQ(text(e--), "2000-01-01");
    EXPECT_EQ(text(e), "1999-12-31");

    // next and previous: a date already on the weekday moves a week.
    d_Date saturday(2000, 1, 1);
    EXPECT_EQ(text(saturday.next(d_Date::Saturday)), "2000-01-08");
    // 1 January 2000 is a Saturday, so the next Monday is two days on and the previous Friday one
    // day back, across the year's end.
    EXPECT_EQ(text(d_Date(2000, 1, 1).next(d_Date::Monday)), "2000-01-03");
    EXPECT_EQ(text(d_Date(2000, 1, 1).previous(d_Date::Saturday)), "1999-12-25");
    EXPECT_EQ(text(d_Date(2000, 1, 1).previous(d_Date::Friday)), "1999-12-31");

    // Comparisons and ranges.
    EXPECT_LT(d_Date(1999, 12, 31), d_Date(2000, 1, 1));
    EXPECT_LT(d_Date(2000, 1, 31), d_Date(2000, 2, 1));
    EXPECT_GE(d_Date(2000, 2, 1), d_Date(2000, 2, 1));
    EXPECT_NE(d_Date(2000, 2, 1), d_Date(2000, 2, 2));
    // The upper end belongs to the range: 1 February lies between 1 January and 1 February, and 2
    // February does not.
    EXPECT_TRUE(d_Date(2000, 2, 1).is_between(d_Date(2000, 1, 1), d_Date(2000, 2, 1)));
    EXPECT_FALSE(d_Date(2000, 2, 2).is_between(d_Date(2000, 1, 1), d_Date(2000, 2, 1)));
    EXPECT_THAT(recorder.numbers(), IsEmpty());
}

TEST_F(Dates, TimesWrapAtMidnightAndTimestampsRollTheDate) {
    const d_Time late(23, 30, 0);
    // 23:30 plus two hours is 25:30, which wraps to 01:30. A d_Time has no date to carry the extra
    // day into, unlike the timestamps further down.
    EXPECT_EQ(text(late + d_Interval(0, 2)), "01:30:00.000");
    // Twenty-four hours are normalised to one day and 0 milliseconds, so nothing is left to
    // subtract from the time of day.
    EXPECT_EQ(text(late - d_Interval(0, 24)), "23:30:00.000");  // days ignored
    EXPECT_EQ(text(d_Time(0, 15, 0) - d_Interval(0, 0, 30)), "23:45:00.000");
    EXPECT_EQ(text(d_Time(1, 2, 3.25f)), "01:02:03.250");

    // A difference of times does not wrap: 10:00 less 11:00 is minus one hour, not 23 hours. The
    // sign stays in the milliseconds and in the hour, while the day remains 0.
    const d_Interval back = d_Time(10, 0, 0) - d_Time(11, 0, 0);
    EXPECT_EQ(back.day(), 0);
    EXPECT_EQ(back.milliseconds(), -3600000);
    EXPECT_FLOAT_EQ(back.second(), 0.0f);
    EXPECT_EQ(back.hour(), -1);

    const d_Timestamp night(1999, 12, 31, 23, 30, 0);
    EXPECT_EQ(text(night + d_Interval(0, 2)), "2000-01-01 01:30:00.000");
    EXPECT_EQ(text(d_Timestamp(2000, 3, 1, 0, 30, 0) - d_Interval(0, 1)),
              "2000-02-29 23:30:00.000");
    // Noon plus one day and twelve hours: the whole day gives 2 January, and 12 + 12 hours reach
    // midnight, which carries the date on to 3 January.
    EXPECT_EQ(text(d_Timestamp(2000, 1, 1, 12, 0, 0) + d_Interval(1, 12)),
              "2000-01-03 00:00:00.000");

    // Times compare by milliseconds only; timestamps by date, then time.
    EXPECT_EQ(d_Time(10, 0, 0, 1, 0), d_Time(10, 0, 0, -5, 0));
    EXPECT_LT(d_Timestamp(2000, 1, 1, 23, 0, 0), d_Timestamp(2000, 1, 2, 1, 0, 0));
    EXPECT_GT(d_Timestamp(2000, 1, 2, 1, 0, 1), d_Timestamp(2000, 1, 2, 1, 0, 0));

    // Zones: explicit, then the default in whole hours.
    EXPECT_EQ(d_Time(1, 0, 0, -3, -30).tz_hour(), -3);
    EXPECT_EQ(d_Time(1, 0, 0, -3, -30).tz_minute(), -30);
    d_Time::set_default_Time_Zone(d_Time::GMT_5);
    EXPECT_EQ(d_Time::default_time_zone_delta_in_minutes, -300);
    // A time built without a zone takes the default in force, here the -300 minutes just set,
    // while the explicit zones above ignore it.
    EXPECT_EQ(d_Time(1, 0, 0).zone(), -300);
    EXPECT_THAT(recorder.numbers(), IsEmpty());
}

TEST_F(Dates, IntervalsAreNormalised) {
    const struct {
        // The initialisers run the operators as well as the constructors. Full days move out of
        // the time part and the rest stays in milliseconds: 1000 hours give 41 days and 16 hours,
        // or 57600000 ms, and 13 hours doubled give 1 day and 2 hours, or 7200000 ms.
        d_Interval value;
        int days, ms;
    } cases[] = {
        {d_Interval(0, 25, 0, 0), 1, 3600000},
        {-d_Interval(0, 25, 0, 0), -1, -3600000},
        {d_Interval(1, -1), 1, -3600000},  // the signs may differ
        {d_Interval(1, 0, 0, 3661.5f), 1, 3661500},
        {d_Interval(0, 0, 0, 90000.0f), 1, 3600000},
        {d_Interval(0, 20) + d_Interval(0, 5), 1, 3600000},
        {d_Interval(1) - d_Interval(0, 1), 1, -3600000},
        {d_Interval(0, 13) * 2, 1, 7200000},
        {3 * d_Interval(1, 12), 4, 43200000},
        {d_Interval(3, 12) / 2, 1, 21600000},
        {d_Interval(3) / 0, 3, 0},
        {d_Interval(0, 1000), 41, 57600000},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.value.day(), k.days);
        EXPECT_EQ(k.value.milliseconds(), k.ms);
    }
    const d_Interval i(2, 3, 4, 5.5f);
    // The time part is one count of milliseconds: 3 hours, 4 minutes and 5.5 seconds make
    // 11045500, which the accessors split up again.
    EXPECT_EQ(i.day(), 2);
    EXPECT_EQ(i.hour(), 3);
    EXPECT_EQ(i.minute(), 4);
    EXPECT_FLOAT_EQ(i.second(), 5.5f);
    EXPECT_TRUE(d_Interval().is_zero());
    // A thousandth of a second must survive the conversion from float as one millisecond and not
    // be rounded away.
    EXPECT_FALSE(d_Interval(0, 0, 0, 0.001f).is_zero());
    EXPECT_LT(d_Interval(0, 23), d_Interval(1));
    // Days weigh before milliseconds, with their signs: minus one day is less than minus one hour.
    // Twenty-four hours equal one day below because both normalise to the same parts.
    EXPECT_LT(d_Interval(-1), d_Interval(0, -1));
    EXPECT_EQ(d_Interval(0, 24), d_Interval(1));
}

TEST_F(Dates, Overlaps) {
    const d_Date jan1(2000, 1, 1), jan10(2000, 1, 10), jan10b(2000, 1, 10), jan20(2000, 1, 20);
    EXPECT_TRUE(overlaps(jan1, jan10, jan10b, jan20));  // touching ends overlap
    EXPECT_FALSE(overlaps(jan1, jan10, d_Date(2000, 1, 11), jan20));
    EXPECT_TRUE(overlaps(jan1, jan20, jan10, jan10));  // one inside the other

    // This span crosses midnight. Taken by its dates it covers 5 and 6 January; taken by its times
    // it would start at 23:00 and end at 01:00.
    const d_Timestamp s(2000, 1, 5, 23, 0, 0), e(2000, 1, 6, 1, 0, 0);
    EXPECT_TRUE(overlaps(s, e, d_Date(2000, 1, 6), d_Date(2000, 1, 7)));  // by their dates
    EXPECT_FALSE(overlaps(d_Date(2000, 1, 7), d_Date(2000, 1, 8), s, e));
    // By their times: 23:00 to 01:00 is an empty range of times.
    EXPECT_FALSE(overlaps(s, e, d_Time(12, 0, 0), d_Time(13, 0, 0)));
    // With the ends exchanged the times run from 01:00 to 23:00, a range that is not empty and so
    // can overlap.
    EXPECT_TRUE(overlaps(d_Time(0, 0, 0), d_Time(23, 0, 0), e, s));
    EXPECT_TRUE(overlaps(d_Time(1, 0, 0), d_Time(2, 0, 0), d_Time(2, 0, 0), d_Time(3, 0, 0)));
    EXPECT_TRUE(overlaps(s, e, e, e + d_Interval(1)));
    // One millisecond past the shared end is enough to separate the ranges, whereas the line above
    // starts the second range exactly on that end.
    EXPECT_FALSE(overlaps(s, e, e + d_Interval(0, 0, 0, 0.001f), e + d_Interval(1)));
}

// The clock under a time zone set for the process (put back after).
TEST_F(Dates, TheLocalZoneIsTheLocalTimesOwnOffset) {
    const char *saved = getenv("TZ");
    // The value is copied because setenv may change the storage that getenv points into.
    // Afterwards the pointer serves only to tell whether the variable was set.
    const std::string before = saved != nullptr ? saved : "";
    setenv("TZ", "America/New_York", 1);
    tzset();
    struct tm winter = {};
    // struct tm counts years from 1900 and months from 0, so month 0 is January and month 6 is
    // July.
    winter.tm_year = 2026 - 1900;
    winter.tm_mon = 0;
    winter.tm_mday = 15;
    winter.tm_hour = 12;
    struct tm summer = winter;
    summer.tm_mon = 6;
    int minutes = 0;
    // timegm reads the fields as UTC, so the instant does not depend on the zone just set. New
    // York is five hours behind in January (-300) and four in July under daylight saving time
    // (-240).
    ASSERT_TRUE(fpiZoneOffsetAt(timegm(&winter), &minutes));
    EXPECT_EQ(minutes, -300);
    ASSERT_TRUE(fpiZoneOffsetAt(timegm(&summer), &minutes));
    EXPECT_EQ(minutes, -240);
    // The default zone follows the offset of now.
    ASSERT_TRUE(fpiZoneOffsetAt(time(nullptr), &minutes));
    d_Time::set_default_Time_Zone_to_local();
    // Compared with the computed offset of the present moment, since the right value changes
    // between -300 and -240 with the season.
    EXPECT_EQ(d_Time::default_time_zone_delta_in_minutes, minutes);
    EXPECT_EQ(port_timezone(), minutes);
    if (saved != nullptr) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    // The C library must read the restored variable again, or later local-time conversions could
    // keep the New York rules.
    tzset();

    // Now, in UTC: the date of today and a time of day.
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    const d_Date today;
    const d_Timestamp stamp;
    EXPECT_EQ(today.year(), utc.tm_year + 1900);
    // stamp is taken before current() is called, so its date may be earlier if midnight falls
    // between the two, but not later.
    EXPECT_LE(stamp.date(), d_Date::current());
    EXPECT_LT(port_time(), 86400000ul);
    EXPECT_THAT(recorder.numbers(), IsEmpty());
}

}  // namespace

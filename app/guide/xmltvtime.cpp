/*
 * Turns an XMLTV time into epoch seconds in three steps: it measures the leading run of digits and
 * splits it into date and time fields, reads what follows as a zone offset, then counts days and
 * seconds and subtracts the offset. Fields are range-checked before the calendar arithmetic uses
 * them.
 */
#include "xmltvtime.h"

namespace zentavo {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    // Years are counted from March, which puts the leap day last. January of year 0 becomes year
    // -1, hence the rounding down in the next line.
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = unsigned(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the era is 4 and dayOfEra 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + qint64(dayOfEra) - 719468;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12, as it indexes the table; parseXmltvTime checks that first.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The number written by count digits at text[at], or -1 when one of them is not a digit.
int digits(QByteArrayView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::optional<qint64> parseXmltvTime(QByteArrayView text)
{
    qsizetype end = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // "202503012015" has 12 digits, so the hour is 20, the minute 15 and the second 0.
    if (end < 8 || end > 14 || end % 2 != 0)
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 4, 2);
    const int day = digits(text, 6, 2);
    const int hour = end >= 10 ? digits(text, 8, 2) : 0;
    const int minute = end >= 12 ? digits(text, 10, 2) : 0;
    const int second = end >= 14 ? digits(text, 12, 2) : 0;
    // Second 60 admits a leap second, which counts as the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59
        || second > 60)
        return std::nullopt;

    QByteArrayView rest = text.sliced(end).trimmed();
    int offsetSeconds = 0;
    if (rest == "Z" || rest == "z") {
        rest = {};
    } else if (!rest.isEmpty()) {
        if (rest[0] != '+' && rest[0] != '-')
            return std::nullopt;
        const int sign = rest[0] == '-' ? -1 : 1;
        QByteArrayView zone = rest.sliced(1);
        // Stays -1 for a zone of another length, which the range check then refuses.
        int offsetHours = -1;
        int offsetMinutes = -1;
        if (zone.size() == 4) {
            offsetHours = digits(zone, 0, 2);
            offsetMinutes = digits(zone, 2, 2);
        } else if (zone.size() == 5 && zone[2] == ':') {
            offsetHours = digits(zone, 0, 2);
            offsetMinutes = digits(zone, 3, 2);
        } else if (zone.size() == 2) {
            offsetHours = digits(zone, 0, 2);
            offsetMinutes = 0;
        }
        if (offsetHours < 0 || offsetHours > 14 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    const qint64 local = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60
        + second;
    // "20250301201500 +0100" is day 20148, so 1740787200 + 72900 - 3600 = 1740856500, which is
    // 19:15 UTC.
    return local - offsetSeconds;
}

} // namespace zentavo

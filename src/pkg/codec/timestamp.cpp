/*
 * Converts Timestamp values to and from text and reads strict int64 decimal text. format shifts
 * the instant by its offset, splits it into days and seconds of day with floor division, turns the
 * days into a civil date and writes the digits by hand; Text and PGText differ only in the
 * separator and in whether offset zero reads "Z". Parse reads the date, an optional time with
 * fraction and an optional offset, checks each range, then rebuilds the instant with daysFromCivil
 * minus the offset. daysFromCivil and civilFromDays are inverses over proleptic Gregorian dates.
 */
#include "pkg/codec/timestamp.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace codec {
namespace {

constexpr int64_t kMicroPerSec = 1000000;
constexpr int64_t kSecPerDay = 86400;

// Division rounding toward negative infinity, unlike C++'s truncation: floorDiv(-7, 2) gives -4
// where -7 / 2 gives -3, so instants before 1970 still land in the right second and day.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day falls at the end of a year; January and February
    // count in the previous year. Eras are 400-year blocks of 146097 days, and (y - 399) / 400
    // floors negative years.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: shifts to the March-based count, splits it into a 400-year era and a
// day of era, then recovers year, day of year and month; months 11 and 12 of the March year map
// back to January and February of the next year.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool leapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12; Parse checks the month before calling.
unsigned daysInMonth(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Writes date and time of day; sep is 'T' or ' '.
std::string format(const Timestamp& in, char sep, bool zulu) {
    // The zero time reads the same in every offset.
    const Timestamp t = in.IsZero() ? Timestamp{} : in;
    // Local wall time in microseconds: the instant plus the offset, since the text shows the clock
    // at that offset.
    const int64_t local = t.unixMicro + static_cast<int64_t>(t.offsetMin) * 60 * kMicroPerSec;
    // Example: unixMicro -1 at offset 0 gives secs -1, frac 999999, days -1 and sod 86399, written
    // 1969-12-31T23:59:59.999999Z.
    const int64_t secs = floorDiv(local, kMicroPerSec);
    int64_t frac = local - secs * kMicroPerSec;
    const int64_t days = floorDiv(secs, kSecPerDay);
    const int64_t sod = secs - days * kSecPerDay;
    int64_t y;
    unsigned mo, d;
    civilFromDays(days, y, mo, d);

    // Digits by hand: lists write tens of thousands of stamps per answer.
    char buf[40];
    char* p = buf;
    auto put2 = [&p](unsigned v) {
        *p++ = static_cast<char>('0' + v / 10);
        *p++ = static_cast<char>('0' + v % 10);
    };
    // Years outside 0..9999 go through snprintf, which pads to four places including the sign, so
    // year -1 reads -001.
    if (y >= 0 && y <= 9999) {
        put2(static_cast<unsigned>(y / 100));
        put2(static_cast<unsigned>(y % 100));
    } else {
        p += std::snprintf(p, 24, "%04lld", static_cast<long long>(y));
    }
    *p++ = '-';
    put2(mo);
    *p++ = '-';
    put2(d);
    *p++ = sep;
    put2(static_cast<unsigned>(sod / 3600));
    *p++ = ':';
    put2(static_cast<unsigned>(sod / 60 % 60));
    *p++ = ':';
    put2(static_cast<unsigned>(sod % 60));
    // Example: frac 120000 loses four zeros to become 12 with digits 2, written .12; a whole
    // second writes no fraction at all.
    if (frac != 0) {
        int digits = 6;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        *p++ = '.';
        // Fills the digits right to left so leading zeros stay: frac 5 with digits 6 writes
        // 000005.
        for (int i = digits - 1; i >= 0; --i) {
            p[i] = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        p += digits;
    }
    // Text writes Z for offset zero while PGText writes +00:00; offset -330 writes -05:30 in both.
    if (t.offsetMin == 0 && zulu) {
        *p++ = 'Z';
    } else {
        const int off = t.offsetMin < 0 ? -t.offsetMin : t.offsetMin;
        *p++ = t.offsetMin < 0 ? '-' : '+';
        if (off / 60 < 100) {
            put2(static_cast<unsigned>(off / 60));
        } else {
            p += std::snprintf(p, 8, "%d", off / 60);
        }
        *p++ = ':';
        put2(static_cast<unsigned>(off % 60));
    }
    std::string out(buf, static_cast<size_t>(p - buf));
    return out;
}

// Reads exactly n digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
    // Fails without moving pos or touching out, so callers can test the next character unchanged.
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    pos += n;
    return true;
}

}  // namespace

Timestamp Timestamp::Now() {
    const auto now = std::chrono::system_clock::now();
    const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    // The current second is passed to localtime_r only to learn the machine's offset; tm_gmtoff is
    // seconds east of UTC, so 28800 becomes 480.
    const std::time_t secs = static_cast<std::time_t>(floorDiv(us, kMicroPerSec));
    std::tm tm{};
    localtime_r(&secs, &tm);
    return Timestamp{us, static_cast<int32_t>(tm.tm_gmtoff / 60)};
}

std::string Timestamp::Text() const { return format(*this, 'T', true); }

std::string Timestamp::PGText() const { return format(*this, ' ', false); }

std::string Timestamp::Parse(std::string_view s, Timestamp& out) {
    // The error text is built only on failure (stamps are parsed by the thousand).
    auto bad = [s] { return "invalid timestamp \"" + std::string(s.substr(0, 64)) + "\""; };
    size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // The year takes exactly four digits, so 1..9999 is the reachable range once the next check
    // runs.
    if (!digits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !digits(s, pos, 2, mo) || pos >= s.size() ||
        s[pos++] != '-' || !digits(s, pos, 2, d))
        return bad();
    // Calendar check: 2023-02-29 fails, 2024-02-29 passes. A date alone stands for midnight.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, static_cast<unsigned>(mo)))
        return bad();

    int64_t micro = 0;
    if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
        ++pos;
        if (!digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !digits(s, pos, 2, mi) ||
            pos >= s.size() || s[pos++] != ':' || !digits(s, pos, 2, sec))
            return bad();
        // A leap second 60 is refused.
        if (h > 23 || mi > 59 || sec > 59) return bad();
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            size_t n = 0;
            int64_t scale = 100000;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Only six fraction digits count: .1234567 gives 123456 microseconds, the seventh
                // read and dropped; a dot with no digits fails.
                if (n < 6) {
                    micro += (s[pos] - '0') * scale;
                    scale /= 10;
                }
                ++n;
                ++pos;
            }
            if (n == 0) return bad();
        }
    }

    // Offset: Z, or a sign with hours and optional minutes and seconds.
    int64_t offsetSec = 0;
    if (pos < s.size()) {
        const char c = s[pos];
        if (c == 'Z' || c == 'z') {
            ++pos;
        } else if (c == '+' || c == '-') {
            ++pos;
            int oh = 0, om = 0, os = 0;
            if (!digits(s, pos, 2, oh)) return bad();
            // After the hours, anything further must begin with minutes: +08, +0800 and +08:00 are
            // accepted, +8 is not.
            if (pos < s.size()) {
                if (s[pos] == ':') ++pos;
                if (!digits(s, pos, 2, om)) return bad();
                if (pos < s.size()) {
                    if (s[pos] == ':') ++pos;
                    if (!digits(s, pos, 2, os)) return bad();
                }
            }
            if (oh > 23 || om > 59 || os > 59) return bad();
            offsetSec = (oh * 3600 + om * 60 + os) * (c == '-' ? -1 : 1);
        } else {
            return bad();
        }
    }
    // Trailing text of any kind fails the whole parse.
    if (pos != s.size()) return bad();

    const int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    // The offset is subtracted to reach UTC: 10:00+08:00 is 02:00Z.
    const int64_t secs = days * kSecPerDay + h * 3600 + mi * 60 + sec - offsetSec;
    out.unixMicro = secs * kMicroPerSec + micro;
    // Offset seconds count toward the instant, but offsetMin keeps whole minutes only, truncated
    // toward zero.
    out.offsetMin = static_cast<int32_t>(offsetSec / 60);
    return "";
}

// Strict form: empty text, a leading '+', leading whitespace, trailing characters or a value
// beyond int64 (from_chars reports the range error) all fail, and out changes only on success.
bool ParseInt64Text(std::string_view text, int64_t& out) {
    if (text.empty()) return false;
    const char* b = text.data();
    const char* e = b + text.size();
    if (*b == '+') return false;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p != e) return false;
    out = v;
    return true;
}

}  // namespace codec

#pragma once
// Value types the codec and the row reader know besides the plain ones:
// a point in time with its UTC offset, and a 64-bit number that travels in
// JSON as text (JavaScript clients lose precision above 2^53).
#include <cstdint>
#include <string>
#include <string_view>

namespace codec {

// A point in time to the microsecond, with the UTC offset it was given in.
// Written as RFC 3339 with fractional seconds ("2024-05-01T10:20:30.123456+08:00")
// and read back unchanged, so a change stamp sent to a client comes back equal.
// The default value is the zero time, 0001-01-01T00:00:00Z.
struct Timestamp {
    static constexpr int64_t kZeroUnixMicro = -62135596800LL * 1000000;

    int64_t unixMicro = kZeroUnixMicro;  // microseconds since 1970-01-01T00:00:00Z
    int32_t offsetMin = 0;               // UTC offset in minutes (+480 for +08:00)

    // The current time in the machine's local offset.
    static Timestamp Now();
    static Timestamp FromUnixMicro(int64_t us, int32_t offsetMin = 0) { return Timestamp{us, offsetMin}; }

    // True for the zero time, whatever the offset.
    bool IsZero() const { return unixMicro == kZeroUnixMicro; }
    // Same instant, offsets aside.
    bool SameInstant(const Timestamp& o) const { return unixMicro == o.unixMicro; }

    // RFC 3339: trailing zeros of the fraction dropped (none when zero), "Z" for offset 0.
    std::string Text() const;
    // A form PostgreSQL takes for a timestamptz (or timestamp) parameter.
    std::string PGText() const;

    // Reads RFC 3339 and the text PostgreSQL gives for timestamptz/timestamp/date:
    //   YYYY-MM-DD[(T| )hh:mm:ss[.fraction]][Z|±hh[[:]mm[[:]ss]]]
    // A missing offset means UTC; fraction digits beyond the sixth are dropped.
    // Returns "" or an error text; out is changed only on success.
    static std::string Parse(std::string_view text, Timestamp& out);

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// A 64-bit integer written in JSON as a string ("1234567890123456789") and read
// from a string or a number. Converts to and from int64_t implicitly.
struct Int64Text {
    int64_t value = 0;
    constexpr Int64Text() = default;
    constexpr Int64Text(int64_t v) : value(v) {}
    constexpr operator int64_t() const { return value; }
};

// Strict decimal text of an int64 (optional '-', digits only, in range).
bool ParseInt64Text(std::string_view text, int64_t& out);

}  // namespace codec

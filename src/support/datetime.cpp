/*
 * Parses, formats and shifts date-times held as a day count from 1970-01-01 plus the nanoseconds
 * elapsed within that day. The three parsers walk the text with a Cursor, gather plain numbers in
 * Fields and hand them to build, so calendar checks happen in DateTime::from_parts and not while
 * reading. Shifting ends in from_day_and_nanos, which restores the within-day range and returns
 * null outside kMinYear to kMaxYear. The accessors and the formatter derive calendar fields from
 * the two stored numbers on each call.
 */
#include "support/datetime.hpp"

#include <fmt/format.h>

namespace venlora::datetime {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

constexpr std::int64_t kNanosPerMinute = 60 * kNanosPerSecond;
constexpr std::int64_t kNanosPerHour = 60 * kNanosPerMinute;

// Rounds toward negative infinity where / truncates toward zero: floor_div(-1, 60) starts from q =
// 0, finds a remainder with differing signs and gives -1. The divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int32_t min_days() { return static_cast<std::int32_t>(sys_days(year(kMinYear) / 1 / 1).time_since_epoch().count()); }
std::int32_t max_days() { return static_cast<std::int32_t>(sys_days(year(kMaxYear) / 12 / 31).time_since_epoch().count()); }

// Carries whole days out of nanos, which may be negative or exceed a day. With days = 0 and nanos
// = -1 the floor is -1, giving day -1 and kNanosPerDay - 1.
std::optional<DateTime> from_day_and_nanos(std::int64_t days, std::int64_t nanos) {
  // The carry must be taken before the next line reduces nanos, or it would be lost.
  days += floor_div(nanos, kNanosPerDay);
  nanos -= floor_div(nanos, kNanosPerDay) * kNanosPerDay;
  if (days < min_days() || days > max_days()) return std::nullopt;
  return DateTime{static_cast<std::int32_t>(days), nanos};
}

// A reader over the characters of a date-time text.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_end() const { return pos >= text.size(); }
  // Has no bounds check, so callers test at_end() first.
  char peek() const { return text[pos]; }
  bool eat(char c) {
    if (!at_end() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  // Between min_digits and max_digits decimal digits.
  std::optional<std::int64_t> number(std::size_t min_digits, std::size_t max_digits) {
    // A failed read puts pos back here, as if nothing had been consumed.
    std::size_t start = pos;
    std::int64_t value = 0;
    // Stops at max_digits without looking further: with a maximum of 2, "123" yields 12 and leaves
    // the 3 for the caller's next separator or end check to refuse. The small maximums passed here
    // also keep value from overflowing.
    while (!at_end() && is_digit(text[pos]) && pos - start < max_digits) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos - start < min_digits) {
      pos = start;
      return std::nullopt;
    }
    return value;
  }
  // A year: four digits, or a sign and at least four digits.
  std::optional<std::int64_t> year_field() {
    std::size_t start = pos;
    bool negative = false;
    bool signed_year = false;
    if (!at_end() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      signed_year = true;
      ++pos;
    }
    // Without a sign exactly four digits are taken, so "12024-01-01" reads 1202 and the caller
    // then fails on the 4 where it expects '-'; "+12024-01-01" reads the year whole.
    auto v = number(4, signed_year ? 6 : 4);
    if (!v) {
      pos = start;
      return std::nullopt;
    }
    return negative ? -*v : *v;
  }
  // '.' and at least one digit; digits beyond the ninth are not significant.
  std::optional<std::uint32_t> fraction() {
    std::size_t start = pos;
    // No fraction at all is valid and means zero; only a dot without digits fails.
    if (!eat('.')) return 0u;
    std::uint32_t value = 0;
    std::size_t digits = 0;
    while (!at_end() && is_digit(text[pos])) {
      // Later digits are consumed but dropped, so the value is cut, not rounded, and nine digits
      // still fit 32 bits.
      if (digits < 9) value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) {
      pos = start;
      return std::nullopt;
    }
    // Scales to nanoseconds: ".5" leaves value 5 after one digit, and eight multiplications make
    // it 500000000.
    for (std::size_t i = digits; i < 9; ++i) value *= 10;
    return value;
  }
};

// Numbers as read, not yet range-checked; parts that a format lacks stay zero.
struct Fields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
};

std::optional<DateTime> build(const Fields& f) {
  if (f.year < kMinYear || f.year > kMaxYear) return std::nullopt;
  return DateTime::from_parts(static_cast<int>(f.year), static_cast<unsigned>(f.month),
                              static_cast<unsigned>(f.day), static_cast<unsigned>(f.hour),
                              static_cast<unsigned>(f.minute), static_cast<unsigned>(f.second), f.nanos);
}

// Fills f only once all three parts are read, so a failure leaves it untouched. A min_digits of 1
// admits "2024-3-5".
bool read_date(Cursor& c, Fields& f, std::size_t min_digits) {
  auto y = c.year_field();
  if (!y || !c.eat('-')) return false;
  auto m = c.number(min_digits, 2);
  if (!m || !c.eat('-')) return false;
  auto d = c.number(min_digits, 2);
  if (!d) return false;
  f.year = *y;
  f.month = *m;
  f.day = *d;
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at pos; length 0 for a malformed sequence.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
  auto b = static_cast<unsigned char>(s[pos]);
  // The lead byte's high bits give the sequence length; a continuation byte in this place gives 0.
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  length = 0;
  if (n == 0 || pos + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte, to which each further byte adds six: 0xC2 0xA0 starts
  // as 0x02 and becomes 0x02 * 64 + 0x20 = 0xA0, the no-break space.
  char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) {
    auto cb = static_cast<unsigned char>(s[pos + i]);
    if ((cb & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cb & 0x3F);
  }
  // Set only after every byte has passed, so a truncated or broken sequence reports 0.
  length = n;
  return cp;
}

}  // namespace

std::string format_duration(Duration d) { return fmt::format("Duration {{ secs: {}, nanos: {} }}", d.seconds, d.nanos); }

std::optional<DateTime> DateTime::from_parts(int y, unsigned m, unsigned d, unsigned hour, unsigned minute,
                                             unsigned second, std::uint32_t nanos) {
  if (y < kMinYear || y > kMaxYear || hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond)
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  // Rejects days the month does not have, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t ns = static_cast<std::int64_t>(hour) * kNanosPerHour + static_cast<std::int64_t>(minute) * kNanosPerMinute +
                    static_cast<std::int64_t>(second) * kNanosPerSecond + nanos;
  return DateTime{static_cast<std::int32_t>(sys_days(ymd).time_since_epoch().count()), ns};
}

year_month_day DateTime::date() const { return year_month_day(sys_days(std::chrono::days(days))); }
int DateTime::year() const { return static_cast<int>(date().year()); }
unsigned DateTime::month() const { return static_cast<unsigned>(date().month()); }
unsigned DateTime::day() const { return static_cast<unsigned>(date().day()); }
// The time accessors rely on nanos_of_day lying in [0, kNanosPerDay).
unsigned DateTime::hour() const { return static_cast<unsigned>(nanos_of_day / kNanosPerHour); }
unsigned DateTime::minute() const { return static_cast<unsigned>(nanos_of_day / kNanosPerMinute % 60); }
unsigned DateTime::second() const { return static_cast<unsigned>(nanos_of_day / kNanosPerSecond % 60); }
std::uint32_t DateTime::subsec_nanos() const { return static_cast<std::uint32_t>(nanos_of_day % kNanosPerSecond); }

unsigned DateTime::weekday_from_monday() const {
  // iso_encoding gives Monday = 1 ... Sunday = 7.
  return std::chrono::weekday(sys_days(std::chrono::days(days))).iso_encoding() - 1;
}

unsigned DateTime::ordinal_day() const {
  auto ymd = date();
  sys_days first = sys_days(ymd.year() / 1 / 1);
  // Adding 1 makes 1 January day 1 and 1 February day 32.
  return static_cast<unsigned>((sys_days(std::chrono::days(days)) - first).count() + 1);
}

std::optional<DateTime> DateTime::add_seconds(std::int64_t seconds) const {
  // Beyond this many seconds every result is out of range; the bound keeps the
  // arithmetic below from overflowing.
  constexpr std::int64_t kLimit = std::int64_t{1} << 42;
  if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
  // Flooring keeps rest in [0, kSecondsPerDay) for negative shifts too: seconds = -1 gives
  // extra_days = -1 and rest = kSecondsPerDay - 1.
  std::int64_t extra_days = floor_div(seconds, kSecondsPerDay);
  std::int64_t rest = seconds - extra_days * kSecondsPerDay;
  return from_day_and_nanos(static_cast<std::int64_t>(days) + extra_days, nanos_of_day + rest * kNanosPerSecond);
}

std::optional<DateTime> DateTime::add(Duration d) const {
  auto t = add_seconds(d.seconds);
  if (!t) return std::nullopt;
  // The nanoseconds can cross midnight, so the sum is normalised and range-checked a second time.
  return from_day_and_nanos(t->days, t->nanos_of_day + d.nanos);
}

// The sign lives in the seconds alone and nanos stays in [0, kNanosPerSecond). If later is in fact
// half a second before earlier, ns_diff is -500000000 and the result is -1 s plus 500000000 ns.
Duration difference(const DateTime& later, const DateTime& earlier) {
  std::int64_t day_diff = static_cast<std::int64_t>(later.days) - earlier.days;
  std::int64_t ns_diff = later.nanos_of_day - earlier.nanos_of_day;  // (-1 day, 1 day)
  std::int64_t secs = day_diff * kSecondsPerDay + floor_div(ns_diff, kNanosPerSecond);
  std::int64_t nanos = ns_diff - floor_div(ns_diff, kNanosPerSecond) * kNanosPerSecond;
  return Duration{secs, static_cast<std::int32_t>(nanos)};
}

std::optional<unsigned> days_in_month(const DateTime& t) {
  auto ymd = t.date();
  // The length comes from the first of the next month, which for this month would fall in a year
  // past kMaxYear.
  if (static_cast<int>(ymd.year()) == kMaxYear && static_cast<unsigned>(ymd.month()) == 12) return std::nullopt;
  // Starting from day 1 keeps the sum a real date, where 31 January plus a month would not be. For
  // February 2024 this is 1 March, and the day before it is the 29th.
  auto next = ymd.year() / ymd.month() / 1 + std::chrono::months(1);
  sys_days last = sys_days(next) - std::chrono::days(1);
  return static_cast<unsigned>(year_month_day(last).day());
}

DateTime min_datetime() { return DateTime{min_days(), 0}; }
DateTime max_datetime() { return DateTime{max_days(), kNanosPerDay - 1}; }

std::string format_datetime(const DateTime& t, char separator) {
  auto ymd = t.date();
  int y = static_cast<int>(ymd.year());
  std::string out;
  // Years outside 0 to 9999 carry a sign, the form year_field needs to read more than four digits:
  // 12024 prints as "+12024" and -5 as "-0005".
  if (y >= 0 && y <= 9999)
    out = fmt::format("{:04}", y);
  else
    out = fmt::format("{}{:04}", y < 0 ? '-' : '+', y < 0 ? -y : y);
  out += fmt::format("-{:02}-{:02}{}{:02}:{:02}:{:02}", static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), separator, t.hour(), t.minute(), t.second());
  std::uint32_t ns = t.subsec_nanos();
  if (ns != 0) {
    // Picks the shortest of three, six or nine digits that loses nothing: 500000000 prints as
    // ".500" and 1500000 as ".001500". A zero fraction is left out.
    if (ns % 1'000'000 == 0)
      out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      out += fmt::format(".{:06}", ns / 1'000);
    else
      out += fmt::format(".{:09}", ns);
  }
  return out;
}

// Accepts one- or two-digit parts after the year, and a fraction only where the pattern has
// seconds. With kDate the time stays midnight.
std::optional<DateTime> parse_pattern(std::string_view text, Pattern pattern) {
  Cursor c{text};
  Fields f;
  if (!read_date(c, f, 1)) return std::nullopt;
  if (pattern != Pattern::kDate) {
    char sep = (pattern == Pattern::kSpaceSeconds || pattern == Pattern::kSpaceMinutes) ? ' ' : 'T';
    if (!c.eat(sep)) return std::nullopt;
    auto h = c.number(1, 2);
    if (!h || !c.eat(':')) return std::nullopt;
    auto mi = c.number(1, 2);
    if (!mi) return std::nullopt;
    f.hour = *h;
    f.minute = *mi;
    if (pattern == Pattern::kSpaceSeconds || pattern == Pattern::kTSeconds) {
      if (!c.eat(':')) return std::nullopt;
      auto s = c.number(1, 2);
      if (!s) return std::nullopt;
      auto frac = c.fraction();
      if (!frac) return std::nullopt;
      f.second = *s;
      f.nanos = *frac;
    }
  }
  if (!c.at_end()) return std::nullopt;
  return build(f);
}

// Takes fixed-width fields and requires 'Z' or a numeric offset; the result is in UTC.
std::optional<DateTime> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  Fields f;
  auto y = c.number(4, 4);
  if (!y || !c.eat('-')) return std::nullopt;
  auto m = c.number(2, 2);
  if (!m || !c.eat('-')) return std::nullopt;
  auto d = c.number(2, 2);
  if (!d) return std::nullopt;
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  auto h = c.number(2, 2);
  if (!h || !c.eat(':')) return std::nullopt;
  auto mi = c.number(2, 2);
  if (!mi || !c.eat(':')) return std::nullopt;
  auto s = c.number(2, 2);
  if (!s) return std::nullopt;
  auto frac = c.fraction();
  if (!frac) return std::nullopt;
  std::int64_t offset_minutes = 0;
  // The branch is empty because eat has consumed the letter and the offset is already zero.
  if (c.eat('Z') || c.eat('z')) {
  } else if (!c.at_end() && (c.peek() == '+' || c.peek() == '-')) {
    bool negative = c.peek() == '-';
    c.pos++;
    auto oh = c.number(2, 2);
    if (!oh || !c.eat(':')) return std::nullopt;
    auto om = c.number(2, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!c.at_end()) return std::nullopt;
  f.year = *y;
  f.month = *m;
  f.day = *d;
  f.hour = *h;
  f.minute = *mi;
  f.second = *s;
  f.nanos = *frac;
  auto local = build(f);
  if (!local) return std::nullopt;
  // Local time is ahead of UTC by the offset, so it is subtracted: 12:00+02:00 has offset_minutes
  // = 120, shifts by -7200 seconds and gives 10:00. A shift out of the supported range gives null.
  return local->add_seconds(-offset_minutes * 60);
}

// Strict form with an optionally signed year, two-digit parts, 'T' and no offset, so a final 'Z'
// is "trailing input". The error is written only on failure, and may be null.
std::optional<DateTime> parse_record(std::string_view text, std::string* error) {
  Cursor c{text};
  auto fail = [&](const char* message) -> std::optional<DateTime> {
    if (error) *error = message;
    return std::nullopt;
  };
  auto field_fail = [&]() { return fail(c.at_end() ? "premature end of input" : "input contains invalid characters"); };
  Fields f;
  auto y = c.year_field();
  if (!y) return field_fail();
  // Slot i is the field that follows separator i, so both arrays must keep the same order.
  std::int64_t* slots[] = {&f.month, &f.day, &f.hour, &f.minute, &f.second};
  const char seps[] = {'-', '-', 'T', ':', ':'};
  f.year = *y;
  for (int i = 0; i < 5; ++i) {
    if (c.at_end()) return fail("premature end of input");
    if (!c.eat(seps[i])) return fail("input contains invalid characters");
    auto v = c.number(2, 2);
    if (!v) return field_fail();
    *slots[i] = *v;
  }
  if (!c.at_end() && c.peek() == '.') {
    auto frac = c.fraction();
    if (!frac) {
      // fraction() put the cursor back on the dot; stepping over it lets field_fail tell text that
      // ends there from a wrong character after it.
      c.pos++;
      return field_fail();
    }
    f.nanos = *frac;
  }
  if (!c.at_end()) return fail("trailing input");
  auto t = build(f);
  if (!t) return fail("input is out of range");
  return t;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    char32_t cp = decode_at(text, begin, len);
    // Malformed bytes end the trimming and stay in the result.
    if (len == 0 || !is_unicode_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 0;
    char32_t cp = decode_at(text, start, len);
    // The decoded character must end exactly at end. For a space followed by a stray 0x80, start
    // steps back to the space, but its length 1 falls short of end, so both bytes stay.
    if (len == 0 || start + len != end || !is_unicode_space(cp)) break;
    end = start;
  }
  // The result is a view into the caller's characters, empty if all were whitespace.
  return text.substr(begin, end - begin);
}

}  // namespace venlora::datetime

#include "support/file_stamp.h"

#include <string.h>

namespace quarvel {

namespace {

constexpr int64_t kNanoseconds = 1000000000;
// Two seconds: FAT keeps modification times in steps of two.
constexpr int64_t kWholeSecondsMargin = 2 * kNanoseconds;

// Nanoseconds since 1970, false when 64 bits cannot hold them (or the time
// lies before 1970, which no stamp is kept for).
bool nanoseconds_of(const struct timespec &t, int64_t &ns) {
  if (t.tv_sec < 0 || t.tv_nsec < 0 || t.tv_nsec >= kNanoseconds ||
      t.tv_sec > (INT64_MAX - t.tv_nsec) / kNanoseconds)
    return false;
  ns = static_cast<int64_t>(t.tv_sec) * kNanoseconds + t.tv_nsec;
  return true;
}

// Reads the decimal digits of `text` from `at` up to `stop` (or the end)
// as a number without a leading zero (but "0" itself); false for none, a
// leading zero, or more than 64 bits hold.
bool read_number(std::string_view text, size_t &at, char stop, int64_t &value) {
  size_t start = at;
  value = 0;
  while (at < text.size() && text[at] != stop) {
    char c = text[at];
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++at;
  }
  size_t length = at - start;
  return length > 0 && (length == 1 || text[start] != '0');
}

}  // namespace

FileStamp stamp_of(const struct stat &st) {
  FileStamp stamp;
  int64_t ns;
  if (!S_ISREG(st.st_mode) || st.st_size < 0 || !nanoseconds_of(st.st_mtim, ns)) return stamp;
  stamp.size = st.st_size;
  stamp.mtime_ns = ns;
  return stamp;
}

struct timespec stamp_clock() {
  struct timespec now{};
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) now = {};
  return now;
}

FileStamp trusted_stamp(const struct stat &st, const struct timespec &clock) {
  FileStamp stamp = stamp_of(st);
  int64_t now;
  if (!stamp.known() || !nanoseconds_of(clock, now)) return FileStamp();
  int64_t margin = st.st_mtim.tv_nsec == 0 ? kWholeSecondsMargin : 1;
  if (stamp.mtime_ns > now - margin) return FileStamp();
  return stamp;
}

// Written by hand, not with a formatted print: a manifest written back
// holds one per file.
size_t stamp_text(const FileStamp &stamp, char (&text)[kStampTextSize]) {
  char *at = text;
  auto decimal = [&at](uint64_t value, int least) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || n < least);
    while (n > 0) *at++ = digits[--n];
  };
  decimal(static_cast<uint64_t>(stamp.size), 1);
  *at++ = ':';
  decimal(static_cast<uint64_t>(stamp.mtime_ns / kNanoseconds), 1);
  *at++ = '.';
  decimal(static_cast<uint64_t>(stamp.mtime_ns % kNanoseconds), 9);
  *at = '\0';
  return static_cast<size_t>(at - text);
}

bool stamp_from_text(std::string_view text, FileStamp &stamp) {
  size_t at = 0;
  int64_t size, seconds;
  if (!read_number(text, at, ':', size) || at == text.size()) return false;
  ++at;
  if (!read_number(text, at, '.', seconds) || at == text.size()) return false;
  ++at;
  if (text.size() - at != 9) return false;
  int64_t nanoseconds = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    nanoseconds = nanoseconds * 10 + (text[at] - '0');
  }
  if (seconds > (INT64_MAX - nanoseconds) / kNanoseconds) return false;
  stamp.size = size;
  stamp.mtime_ns = seconds * kNanoseconds + nanoseconds;
  return true;
}

}  // namespace quarvel

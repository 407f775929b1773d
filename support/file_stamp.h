// A file's stamp: its size and its modification time in nanoseconds, as a
// registration saw them when it read the file for its digest. A removal
// looks at the file (one fstatat, which the unlink that follows finds in
// the cache) and reads it again only when the stamp differs, so that
// naming the edited files it deletes costs a stat per file and not a
// digest: a removal of 100,000 files of 1 KiB that digested each took 1.9
// times as long.
//
// A stamp vouches for the content only if no later write can leave both
// fields as they were. The kernel gives a write the coarse clock's time
// (cut to the file system's granularity), so a file written in the same
// tick as the stamp was taken could change and keep its time. A stamp is
// therefore kept only for a file whose time lies before the clock read
// before the file was looked at; a time of whole seconds (a file system
// that keeps no more, or a time set by tar) has to lie two seconds before
// it, the coarsest granularity of the file systems in use (FAT). A file
// whose stamp is not kept is read at removal, as one recorded before
// stamps were.
#pragma once

#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <string_view>

namespace quarvel {

struct FileStamp {
  int64_t size = -1;  // -1: no stamp
  int64_t mtime_ns = 0;

  bool known() const { return size >= 0; }
  bool operator==(const FileStamp &other) const {
    return size == other.size && mtime_ns == other.mtime_ns;
  }
};

// What `st` says of a regular file as a stamp; none for another type or a
// time that nanoseconds since 1970 in 64 bits cannot hold.
FileStamp stamp_of(const struct stat &st);
// The coarse clock, read before the file is looked at.
struct timespec stamp_clock();
// The stamp of `st` when it can vouch for the content read after `clock`
// was read and before the file was looked at again; none otherwise.
FileStamp trusted_stamp(const struct stat &st, const struct timespec &clock);

// The text form, "SIZE:SECONDS.NANOSECONDS" (nine digits of nanoseconds),
// into `text`; its length.
constexpr size_t kStampTextSize = 48;
size_t stamp_text(const FileStamp &stamp, char (&text)[kStampTextSize]);
// Reads the text form exactly as stamp_text writes it (no sign, no
// leading zero, nine digits after the point); false, with `stamp` as it
// was, for anything else.
bool stamp_from_text(std::string_view text, FileStamp &stamp);

}  // namespace quarvel

// The tracer's messages, as bytes: numbers as 64-bit words in the
// machine's order (both ends are this program on this machine), texts as a
// length and their bytes.
#include "cli/trace_wire.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "support/resources.h"

namespace quarvel_cli {

namespace {

// Builds a payload in one growing buffer. Nothing in it marks which field is which, so the order
// of the calls is the format, and Reader must be called in that same order. The text "ab" takes
// ten bytes: the length 2 as eight, then the two letters.
class Writer {
 public:
  void number(uint64_t value) { out_.append(reinterpret_cast<const char *>(&value), sizeof value); }
  void text(const std::string &value) {
    number(value.size());
    out_ += value;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Takes a payload apart in the order Writer built it. Once a read has failed, `ok_` stays false
// and later values mean nothing, so callers may read several fields in a row and check afterwards.
class Reader {
 public:
  explicit Reader(const std::string &in) : in_(in) {}
  uint64_t number() {
    uint64_t value = 0;
    // `at_` never passes the end, so this subtraction cannot wrap; adding a huge length from the
    // payload to `at_` could.
    if (in_.size() - at_ < sizeof value) {
      ok_ = false;
      // A count that cannot be read thus comes out as 0, and the loop over its entries does not
      // start.
      return 0;
    }
    memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string text() {
    uint64_t size = number();
    if (!ok_ || in_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    std::string value = in_.substr(at_, size);
    at_ += size;
    return value;
  }
  // Whether all so far could be read, and whether that was all there is.
  bool ok() const { return ok_; }
  bool whole() const { return ok_ && at_ == in_.size(); }

 private:
  // Held by reference: the payload must outlive the reader.
  const std::string &in_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Loops because a pipe may hand over fewer bytes than asked for. The pipe's end is a failure even
// halfway through, while a size of 0 succeeds without reading, as a message with no payload needs.
bool read_exactly(int fd, char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void put_left_running(Writer &out, const std::vector<LeftRunning> &left) {
  out.number(left.size());
  for (const LeftRunning &one : left) {
    out.number(static_cast<uint64_t>(one.pid));
    out.text(one.command);
  }
}

std::vector<LeftRunning> get_left_running(Reader &in) {
  std::vector<LeftRunning> left;
  // The check of `ok()` stops a count larger than the entries present at the first failed read.
  for (uint64_t n = in.number(); n > 0 && in.ok(); --n) {
    LeftRunning one;
    one.pid = static_cast<pid_t>(in.number());
    one.command = in.text();
    left.push_back(std::move(one));
  }
  return left;
}

}  // namespace

// A payload of 3 bytes goes out as 12: the type, eight bytes of length, the payload. Head and
// payload are written separately, so two senders on one pipe could mix their messages.
bool send_message(int fd, char type, const std::string &payload) {
  Writer header;
  header.number(payload.size());
  std::string head = std::string(1, type) + header.take();
  return quarvel::write_all(fd, head.data(), head.size()) &&
         quarvel::write_all(fd, payload.data(), payload.size());
}

bool MessageReader::read(char &type, std::string &payload) {
  // A plain array, since a struct of a char and a 64-bit number would be padded beyond the nine
  // bytes sent.
  char head[1 + sizeof(uint64_t)];
  if (!read_exactly(fd_, head, sizeof head)) return false;
  type = head[0];
  uint64_t size = 0;
  memcpy(&size, head + 1, sizeof size);
  payload.resize(size);
  return read_exactly(fd_, payload.data(), size);
}

std::string encode_left_running(const std::vector<LeftRunning> &left) {
  Writer out;
  put_left_running(out, left);
  return out.take();
}

std::vector<LeftRunning> decode_left_running(const std::string &payload) {
  Reader in(payload);
  return get_left_running(in);
}

std::string encode_result(const TraceResult &result) {
  Writer out;
  out.number(static_cast<uint64_t>(result.status));
  out.number(static_cast<uint64_t>(result.interrupted));
  out.number(result.unresolved);
  out.number(result.refused);
  put_left_running(out, result.left_running);
  out.number(result.paths.size());
  // Nine numbers for each path, counting the lengths of its two texts; decode_result's bound on
  // the count relies on that nine.
  for (const auto &[path, touched] : result.paths) {
    out.text(path);
    out.number(touched.first);
    out.number(touched.existed ? 1 : 0);
    out.text(touched.renamed_from);
    out.number(static_cast<uint64_t>(touched.before.device));
    out.number(static_cast<uint64_t>(touched.before.inode));
    out.number(static_cast<uint64_t>(touched.before.mode));
    out.number(static_cast<uint64_t>(touched.before.changed.tv_sec));
    out.number(static_cast<uint64_t>(touched.before.changed.tv_nsec));
  }
  out.number(result.originals.size());
  for (const auto &[path, original] : result.originals) {
    out.text(path);
    out.text(original.copy);
    // Two flags in one number: 3 means both too large and program state.
    out.number((original.too_large ? 1 : 0) | (original.program_state ? 2 : 0));
    out.text(original.failure);
  }
  return out.take();
}

// Fills `result` while reading, so after false it may be partly set and is not to be used.
bool decode_result(const std::string &payload, TraceResult &result) {
  Reader in(payload);
  result.status = static_cast<int>(in.number());
  result.interrupted = static_cast<int>(in.number());
  result.unresolved = in.number();
  result.refused = static_cast<unsigned>(in.number());
  result.left_running = get_left_running(in);
  uint64_t count = in.number();
  // Each path takes more than its nine numbers: a count beyond that is no
  // count.
  if (count > payload.size() / (9 * sizeof(uint64_t))) return false;
  // Reserved only after the bound above: a payload of 720 bytes allows at most 10 paths, so a
  // damaged count cannot ask for huge memory.
  result.paths.reserve(count);
  for (uint64_t i = 0; i < count && in.ok(); ++i) {
    std::string path = in.text();
    Touched touched;
    touched.first = in.number();
    touched.existed = in.number() != 0;
    touched.renamed_from = in.text();
    touched.before.device = static_cast<dev_t>(in.number());
    touched.before.inode = static_cast<ino_t>(in.number());
    touched.before.mode = static_cast<mode_t>(in.number());
    touched.before.changed.tv_sec = static_cast<time_t>(in.number());
    touched.before.changed.tv_nsec = static_cast<long>(in.number());
    result.paths.emplace(std::move(path), std::move(touched));
  }
  uint64_t originals = in.number();
  // Here four numbers for each original: three text lengths and the marks.
  if (originals > payload.size() / (4 * sizeof(uint64_t))) return false;
  for (uint64_t i = 0; i < originals && in.ok(); ++i) {
    std::string path = in.text();
    Original original;
    original.copy = in.text();
    uint64_t marks = in.number();
    original.too_large = (marks & 1) != 0;
    original.program_state = (marks & 2) != 0;
    original.failure = in.text();
    result.originals.emplace(std::move(path), std::move(original));
  }
  // Also false when bytes are left over, which shows that the two sides disagree about the fields.
  return in.whole();
}

}  // namespace quarvel_cli

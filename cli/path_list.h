// Many paths at once, as registration holds them.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarvel_cli {

// Many paths held in one text, each ended by a NUL, and where each begins:
// a path costs its bytes and eight more, where a string of its own took 80
// bytes for a path of 34 characters.
class PathList {
 public:
  void add(std::string_view path) {
    starts_.push_back(text_.size());
    text_.append(path);
    text_ += '\0';
  }
  size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  const char *operator[](size_t i) const { return text_.data() + starts_[i]; }
  size_t bytes() const { return text_.size(); }
  // Gives back the memory, which a moved-from text may keep.
  void release() {
    std::string().swap(text_);
    std::vector<size_t>().swap(starts_);
  }
  void reserve(size_t paths, size_t bytes) {
    starts_.reserve(paths);
    text_.reserve(bytes);
  }

 private:
  std::string text_;
  std::vector<size_t> starts_;
};

}  // namespace quarvel_cli

// Taking paths apart and putting them together. Paths are whole strings,
// never cut to a width: a cut path names another file. One too long for the
// system fails where it is used, as such (ENAMETOOLONG).
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The directory that holds `path`: everything before its last slash, "/"
// for an item right below the root, "." for a name without a slash.
std::string directory_of(std::string_view path);
// What follows the last slash of `path` (all of it when it has none).
std::string_view base_name(std::string_view path);
// `directory` and `name` with one slash between them ("/" and "x" give "/x").
std::string join_path(std::string_view directory, std::string_view name);
// `name` taken as a relative link's text is taken: against the directory of
// `path` (the link's own path), unless `name` is absolute or `path` has no
// directory part.
std::string beside(std::string_view path, std::string_view name);
// The text of the symbolic link at `link`, whole however long it is. False,
// with errno set, when it cannot be read.
bool read_link(const std::string &link, std::string &target);
// The same for the link `name` in the directory `dir` (a descriptor, or
// AT_FDCWD); an empty `name` reads the link that `dir` itself was opened on
// (with O_PATH | O_NOFOLLOW).
bool read_link_at(int dir, const char *name, std::string &target);

}  // namespace quarvel

// Taking paths apart and putting them together, and the directories that
// paths are taken against (the home directory, the current directory).
// Paths are whole strings, never cut to a width: a cut path names another
// file. One too long for the system fails where it is used, as such
// (ENAMETOOLONG).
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

// `path` with repeated slashes and "." parts taken out, and no slash at its
// end (but "/" itself), so that two spellings of one full path compare
// equal. ".." parts stay: nothing is resolved.
std::string normal_path(std::string_view path);
// True when normal_path(path) == path.
bool is_normal(std::string_view path);
// True when `path` has a ".." part: such a path can lead anywhere, and is
// never acted on.
bool path_has_dot_dot(std::string_view path);
// The absolute `path` with "." and ".." parts and repeated slashes taken out
// by text alone (a ".." of the root is the root): no link is followed, so
// the result names what the user typed.
std::string clean_path(std::string_view path);
// `path` with the directory that holds it resolved (links followed) and its
// own name kept, so that a link at `path` itself is not followed; `path`
// unchanged when that directory cannot be resolved.
std::string real_directory_path(const std::string &path);

// The user's home directory: $HOME when set and not empty, else the home
// directory of the password database entry of the real user; null when
// neither is known. The result is valid until the next call.
const char *home_directory();

// How current_directory() spells the current directory.
enum class CurrentDirectory {
  kPhysical,  // without links, as getcwd gives it
  kAsTyped,   // $PWD when it names the same directory as ".", the way the
              // user came there (through links); else the physical one
};
// The current directory, however long; empty when it cannot be had.
std::string current_directory(CurrentDirectory spelling = CurrentDirectory::kPhysical);
// `path` made absolute against the current directory as the user sees it
// (kAsTyped) and cleaned with clean_path. A current directory that cannot
// be had counts as "/".
std::string absolute_path(std::string_view path);

// The text of the symbolic link at `link`, whole however long it is. False,
// with errno set, when it cannot be read.
bool read_link(const std::string &link, std::string &target);
// The same for the link `name` in the directory `dir` (a descriptor, or
// AT_FDCWD); an empty `name` reads the link that `dir` itself was opened on
// (with O_PATH | O_NOFOLLOW).
bool read_link_at(int dir, const char *name, std::string &target);

}  // namespace quarvel

// The file helpers of test_support.h: reading, writing, listing and
// snapshotting files and trees, the items a test needs on disk (gzip
// files, sockets, times, a directory on another file system), and taking
// down what a test made, however deep or locked up.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/paths.h"
#include "test_support.h"

namespace quarvel_test {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string &path, const std::string &content, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << path;
    out << content;
  }
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

void make_dirs(const std::string &path, int mode) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (!partial.empty()) mkdir(partial.c_str(), static_cast<mode_t>(mode));
  }
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void write_gzip(const std::string &path, const std::string &content) {
  gzFile file = gzopen(path.c_str(), "wb9");
  ASSERT_NE(file, nullptr) << path;
  if (!content.empty()) {
    EXPECT_EQ(gzwrite(file, content.data(), static_cast<unsigned>(content.size())),
              static_cast<int>(content.size()));
  }
  ASSERT_EQ(gzclose(file), Z_OK) << path;
}

bool make_socket(const std::string &path) {
  struct sockaddr_un address {};
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool bound = bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
  close(fd);  // the socket file stays on disk
  return bound;
}

void set_mtime(const std::string &path, long seconds, long nanoseconds) {
  struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "utimensat " << path << ": " << strerror(errno);
}

void remove_tree(const std::string &path) {
  // Make everything writable first so that tests which took permissions
  // away do not leave their trees behind.
  nftw(
      path.c_str(),
      [](const char *p, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR) chmod(p, (st->st_mode & 07777) | 0700);
        return 0;
      },
      32, FTW_PHYS);
  nftw(
      path.c_str(),
      [](const char *p, const struct stat *, int type, struct FTW *) {
        if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
          rmdir(p);
        else
          unlink(p);
        return 0;
      },
      32, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> list_dir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (struct dirent *e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

void walk_tree(const std::string &top, const std::string &relative,
               const std::vector<std::string> &skip, std::vector<std::string> &out) {
  for (const std::string &name : list_dir(relative.empty() ? top : top + "/" + relative)) {
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    out.push_back(path);
    struct stat st;
    if (lstat((top + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      walk_tree(top, path, skip, out);
  }
}

}  // namespace

std::vector<std::string> list_tree(const std::string &top, const std::vector<std::string> &skip) {
  std::vector<std::string> out;
  walk_tree(top, "", skip, out);
  std::sort(out.begin(), out.end());
  return out;
}

void remove_deep_chain(const std::string &top, const char *name, const char *file) {
  run_in_child([&] {
    if (chdir(top.c_str()) != 0) return 0;
    int depth = 0;
    while (chdir(name) == 0) ++depth;
    for (; depth > 0; --depth) {
      if (file != nullptr) unlink(file);
      if (chdir("..") != 0) return 1;
      rmdir(name);
    }
    return 0;
  });
}

std::map<std::string, std::string> snapshot_tree(const std::string &top) {
  static std::map<std::string, std::string> *out;
  std::map<std::string, std::string> result;
  out = &result;
  nftw(
      top.c_str(),
      [](const char *p, const struct stat *st, int, struct FTW *) {
        std::ostringstream state;
        state << std::oct << st->st_mode << std::dec << ' ' << st->st_size << ' '
              << st->st_mtim.tv_sec << '.' << st->st_mtim.tv_nsec;
        if (S_ISLNK(st->st_mode)) {
          std::string target;
          if (!quarvel::read_link(p, target)) target.clear();
          state << " -> " << target;
        } else if (S_ISREG(st->st_mode)) {
          state << ' ' << read_file(p);
        }
        (*out)[p] = state.str();
        return 0;
      },
      32, FTW_PHYS);
  return result;
}

OtherFileSystemDir::OtherFileSystemDir(const std::string &near) {
  struct stat shm, here;
  if (stat("/dev/shm", &shm) != 0 || stat(near.c_str(), &here) != 0) {
    why_not_ = "no /dev/shm, or " + near + " cannot be looked at";
  } else if (shm.st_dev == here.st_dev) {
    why_not_ = "/dev/shm is on the same file system as " + near;
  } else {
    char pattern[] = "/dev/shm/quarvel-test.XXXXXX";
    if (mkdtemp(pattern) != nullptr)
      path_ = pattern;
    else
      why_not_ = std::string("cannot make a directory below /dev/shm: ") + strerror(errno);
  }
}

OtherFileSystemDir::~OtherFileSystemDir() {
  if (!path_.empty()) remove_tree(path_);
}

}  // namespace quarvel_test

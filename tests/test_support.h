// Shared test helpers: a temporary HOME, file builders and a runner for the
// real zubo_uninstall binary. Files are defined in test_support_files.cc,
// processes in test_support_processes.cc, the rest in test_support.cc.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"

namespace quarvel_test {

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content, int mode = 0644);
void make_dirs(const std::string &path, int mode = 0755);
bool exists(const std::string &path);  // lstat succeeds
// Writes `content` gzip-compressed (zlib's gzip format).
void write_gzip(const std::string &path, const std::string &content);
// A Unix-domain socket bound at `path`; false when it cannot be made.
bool make_socket(const std::string &path);
// `text` with every occurrence of `from` replaced by `to`.
std::string replace_all(std::string text, const std::string &from, const std::string &to);
// A manifest's text without its files' "stamp" attributes, which hold
// the time a file was written: for a test of what else it records.
std::string without_stamps(std::string manifest);
// Gives the item at `path` (not followed) the modification time `seconds`
// since 1970, so that what a registration records of it is known.
void set_mtime(const std::string &path, long seconds, long nanoseconds = 0);
void remove_tree(const std::string &path);
// Names in a directory, sorted, without "." and ".."; empty when unreadable.
std::vector<std::string> list_dir(const std::string &path);
// Paths of everything below `top` (links not followed), relative to it and
// sorted; names in `skip` are left out wherever they appear, together with
// everything below them.
std::vector<std::string> list_tree(const std::string &top,
                                   const std::vector<std::string> &skip = {});
// The stored paths of every file, directory, link, device, FIFO and other
// item (not packages or scripts) that the manifest at the absolute path
// `manifest` lists, sorted; nullopt when it cannot be opened.
std::optional<std::vector<std::string>> manifest_items(const std::string &manifest);

struct RunResult {
  int status = -1;       // exit status, or 128 + signal when killed
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::optional<std::string>> env;  // nullopt unsets
  std::string cwd;
  std::string input;
  std::vector<std::string> wrapper;  // e.g. {"setpriv", "--reuid=65534", ...}
  // When set, a child still running this many seconds after it started is
  // killed (SIGKILL, status 137), so that a command that would wait for
  // ever fails its test instead of hanging the suite.
  double time_limit = 0;
};

// A child started by spawn(): its output is collected by finish(), which also
// waits for it. A child still running when the handle goes is killed.
class Child {
 public:
  Child(pid_t pid, int out_fd, int err_fd, double time_limit = 0);
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Reads what standard output has so far, waiting for at least one byte
  // (false at its end); the bytes are kept for finish().
  bool read_some_output();
  RunResult finish();

 private:
  pid_t pid_;
  int out_fd_, err_fd_;
  double deadline_ = 0;  // CLOCK_MONOTONIC seconds, 0 for none
  bool finished_ = false;
  RunResult result_;
};

// Starts `program` with `args` (argv[0] is `program`) without waiting. The
// program starts with the default dispositions of the fatal signals, as
// from a shell.
std::unique_ptr<Child> spawn(const std::string &program, const std::vector<std::string> &args,
                             const RunOptions &options = {});
// Runs `program` with `args` (argv[0] is `program`), waits, and captures
// both streams.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options = {});
// The RunOptions::wrapper that runs a command as account `uid` with primary
// group `gid` and no other groups (root passes every permission check, so
// the tests of access rights run as someone else).
std::vector<std::string> as_account(unsigned uid, unsigned gid = 65534);
// Runs `body` in a forked child with its standard output and error captured;
// the status is what `body` returns. For calls whose process-wide effects
// (resource limits, user ids, descriptors) must not reach the test itself.
RunResult run_in_child(const std::function<int()> &body);
// In a child: drops to the unprivileged user 65534 when running as root.
// False when that is not possible (callers then skip).
bool drop_to_unprivileged_user();
// Has the children that `options` starts read the password database
// `passwd` and the group database `group` (lines as in /etc/passwd and
// /etc/group, written below `dir`) in place of the machine's, through
// Debian's libnss-wrapper. False when that is not installed.
bool fake_account_databases(const std::string &dir, const std::string &passwd,
                            const std::string &group, RunOptions &options);

// The name of one case of a parameterised test, for the generator that is
// the last argument of INSTANTIATE_TEST_SUITE_P: the case's index, then
// `text` with every run of characters other than letters and digits made
// one '_', cut to 40 characters. The index keeps apart cases whose texts
// read alike ("/opt/x" and "/opt/x/"). Short, and the same from build to
// build, where a parameter without a name is shown as a dump of its bytes.
std::string case_name(size_t index, const std::string &text);

// A generator that names each case by how it prints (its PrintTo, or the
// value itself for strings and numbers), through case_name.
struct PrintedName {
  template <typename T>
  std::string operator()(const ::testing::TestParamInfo<T> &info) const {
    return case_name(info.index, ::testing::PrintToString(info.param));
  }
};

// Sets (or with nullopt unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The built zubo_uninstall.
RunResult run_uninstaller(const std::vector<std::string> &args, const RunOptions &options = {});
const char *uninstaller_path();
// The built quarvel command.
RunResult run_quarvel(const std::vector<std::string> &args, const RunOptions &options = {});
const char *quarvel_path();
// Runs `script` with /bin/sh -e, with the directory of the built commands
// first on PATH.
RunResult run_shell_script(const std::string &script, const RunOptions &options = {});

// Every path below `top` (itself included, links not followed) with what
// identifies its state: type, permission bits, size, modification time,
// a link's target and a file's content.
std::map<std::string, std::string> snapshot_tree(const std::string &top);

// What /proc says about a running process: its state letter ('S' sleeping,
// 'R' running, ...; 0 when gone) and a signal mask line of its status file
// ("SigCgt", "SigIgn", "SigBlk") as a bit set, bit n-1 for signal n.
char process_state(pid_t pid);
uint64_t process_signal_mask(pid_t pid, const char *field);
// True while the process waits for a file lock (a "->" line of /proc/locks).
bool waiting_for_lock(pid_t pid);

// Sets the library's report handler to one that appends each message with
// its kind to `heard`; quarvel_set_report_handler(nullptr, nullptr) ends it.
void hear_reports(std::vector<std::pair<int, std::string>> *heard);

// Takes down a chain of directories named `name` below `top`, deeper than
// any path reaches, from the bottom up with the working directory (in a
// child, so that the caller's stays); with `file`, that file in each too.
void remove_deep_chain(const std::string &top, const char *name, const char *file = nullptr);
// Waits up to `seconds` for `condition`; true when it became true.
bool wait_until(const std::function<bool()> &condition, double seconds = 10);

// Installs the built German catalog where the command binds its text domain
// below `home`.
void install_german_catalog(const std::string &home);

// An "uninstall" script as the deployment writes it into a product's
// root for the product whose manifest is `manifest`: its first two lines,
// and the last one, which runs that manifest. A whole-product removal
// deletes such a script when it names the product being removed.
std::string deployed_uninstall_script(const std::string &manifest);

// The text of a manifest for product `name` installed in `root` whose
// "product" element holds `children` (component elements).
std::string product_xml(const std::string &name, const std::string &root,
                        const std::string &children, const std::string &desc = "");

// Arms the test binary's allocator: the `count`th allocation from now in
// this thread throws bad_alloc, as a full memory would; 0 disarms it.
void fail_allocation_after(long count);
// Whether the failure armed by fail_allocation_after is still to come: the
// code that ran since made fewer allocations than the count.
bool allocation_failure_pending();

// A scratch directory with HOME pointing into it, which is also the working
// directory while the test runs. Every variable the registry reads is
// saved, cleared, and restored afterwards; the tree goes.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string &dir() const { return dir_; }     // scratch top
  const std::string &home() const { return home_; }   // $HOME
  std::string registry_dir() const { return home_ + "/.zubo/installed/."; }
  // Writes `xml` as the manifest of product `name` under `root` and links
  // it from the registry; returns the manifest path.
  std::string install_manifest(const std::string &name, const std::string &root,
                               const std::string &xml);
  // quarvel uninstall --dry-run ARGS, in text; it must change nothing
  // below dir().
  RunResult preview(const std::vector<std::string> &args, const RunOptions &options = {});

 private:
  std::string dir_, home_;
  std::string cwd_;  // restored on tear-down: tests and the engine chdir
  std::map<std::string, std::optional<std::string>> saved_;
};

// A scratch home with one opened product, product_, that the test owns:
// released without being written at the end, unless the test closed it.
class OpenedProduct : public TempHome {
 protected:
  void TearDown() override;
  // Writes the manifest of a product "game" in `root` whose product
  // element holds `children` to dir()/game.xml, and opens it by that path.
  registry_product *open_xml(const std::string &children, const std::string &root = "/opt/game");
  // Installs that manifest in `root` under the name "game" (see
  // install_manifest) and opens it by name.
  registry_product *open_installed(const std::string &children, const std::string &root);
  // Closes product_, which writes it back when it was changed, and returns
  // what the manifest then holds.
  std::string close_and_read();

  std::string manifest_;
  registry_product *product_ = nullptr;
};

// A directory of its own on another file system than `near` (below
// /dev/shm), removed with all in it when the owner goes. `path` is empty,
// and `why_not` says why, when there is none to use.
class OtherFileSystemDir {
 public:
  explicit OtherFileSystemDir(const std::string &near);
  ~OtherFileSystemDir();
  OtherFileSystemDir(const OtherFileSystemDir &) = delete;
  OtherFileSystemDir &operator=(const OtherFileSystemDir &) = delete;
  const std::string &path() const { return path_; }
  const std::string &why_not() const { return why_not_; }

 private:
  std::string path_, why_not_;
};

// The lines of the sources (.cc and .h) in `dir` that match `calls` outside
// a comment, as "NAME:LINE: text", but in the files whose names start with
// `owner` and the lines that `allowed(name, code)` lets through: what
// writes to the standard streams behind its command's one owner of them.
struct StreamWriters {
  size_t files = 0;  // sources read, the owner's included
  std::vector<std::string> lines;
};
StreamWriters stream_writers(const std::string &dir, const std::string &owner,
                             const std::string &calls,
                             const std::function<bool(const std::string &name,
                                                      const std::string &code)> &allowed);

}  // namespace quarvel_test

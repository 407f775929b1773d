// Each main operation with one allocation failing, in the manner of
// SQLite's malloc tests: the first allocation of the call fails, then the
// second, and so on until the call makes fewer allocations than the count
// and so succeeds untouched. Every run must end in the operation's success
// or in its clean failure (the failure result, errno set, a message to
// read); never in a crash, and, in the sanitizer build, never in a leak.
//
// No temporary file of the library outlives a call either, whether it
// failed or not: each run must leave the test's own TMPDIR empty, and no
// copy in /tmp of what this test handed the library to copy.
//
// The failures are those of operator new; libxml2 allocates with malloc,
// which is not made to fail here.
#include <dirent.h>
#include <errno.h>
#include <glob.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "quarvel/quarvel.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// The handler runs while an allocation may be about to fail, so it
// allocates nothing: it keeps the last message in a fixed buffer.
struct Heard {
  int count = 0;
  char last[512] = "";
};

void hear(const char *message, void *context) {
  auto *heard = static_cast<Heard *>(context);
  ++heard->count;
  snprintf(heard->last, sizeof heard->last, "%s", message);
}

void ignore_entry(const char *, int, registry_component *, registry_option *) {}
void ignore_owner(size_t, const char *, registry_option *, registry_entry *, void *) {}

// One operation under test. `prepare` builds what the call needs (nothing
// fails then) for run number `n`; `call` makes the call alone and says
// whether it succeeded; `tidy` releases what is left, whatever the outcome.
struct Operation {
  const char *label;
  std::function<void(int n)> prepare;
  std::function<bool()> call;
  std::function<void()> tidy;
};

class AllocationFailure : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    quarvel_set_message_handler(hear, &heard_);
  }
  void TearDown() override {
    fail_allocation_after(0);
    quarvel_set_message_handler(nullptr, nullptr);
    TempHome::TearDown();
  }

  // A product "pN" with one component, one option and three entries,
  // written and linked; returns its root.
  std::string install(int n) {
    std::string root = dir() + "/p" + std::to_string(n);
    std::string name = "p" + std::to_string(n);
    install_manifest(name, root,
                     product_xml(name, root,
                                 "<component name='c' version='1'><option name='o'>"
                                 "<file md5='0123456789abcdef0123456789abcdef'>a</file>"
                                 "<directory>d</directory><file>b</file>"
                                 "</option></component>\n"));
    make_dirs(root + "/d");
    write_file(root + "/a", "alpha\n");
    write_file(root + "/b", "beta\n");
    return root;
  }

  // Runs the operation with the Nth allocation failing, for N = 1, 2, ...
  // until the failure is not reached.
  void run_until_success(const Operation &op) {
    for (int n = 1; n < 1000000; ++n) {
      op.prepare(n);
      heard_ = Heard();
      errno = 0;
      fail_allocation_after(n);
      bool succeeded = op.call();
      int error = errno;
      bool reached = !allocation_failure_pending();
      fail_allocation_after(0);
      const char *last = quarvel_last_error();
      std::string last_error = last != nullptr ? last : "";
      op.tidy();
      for (const std::string &path : left_behind())
        ADD_FAILURE() << op.label << ", allocation " << n << " left behind " << path;
      if (!reached) {
        EXPECT_TRUE(succeeded) << op.label << ": fails without a failing allocation (" << n
                               << " allocations were allowed): " << last_error;
        return;
      }
      if (succeeded) continue;  // the failure was met and the call went on
      EXPECT_NE(error, 0) << op.label << ", allocation " << n << " failed: no errno";
      EXPECT_FALSE(last_error.empty())
          << op.label << ", allocation " << n << " failed: no last error";
      EXPECT_GT(heard_.count, 0) << op.label << ", allocation " << n << " failed: no message";
      if (::testing::Test::HasFailure()) return;
    }
    ADD_FAILURE() << op.label << " never succeeded";
  }

  // What a file handed to the library to copy holds: the scratch
  // directory's name tells this test's copies from those of any other.
  std::string copied_content() const { return "#!/bin/sh\n# " + dir() + "\necho 1.5.8\n"; }

  // Whatever is in TMPDIR, and the temporary copies in /tmp
  // ("/tmp/quarvel-bin.XXXXXX", which TMPDIR does not move) of a file
  // that holds copied_content().
  std::vector<std::string> left_behind() const {
    std::vector<std::string> left;
    std::string tmpdir = dir() + "/tmp";
    if (DIR *d = opendir(tmpdir.c_str())) {
      while (const struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
          left.push_back(tmpdir + "/" + e->d_name);
      closedir(d);
    } else {
      ADD_FAILURE() << "cannot read " << tmpdir << ": " << strerror(errno);
    }
    glob_t found;
    if (glob("/tmp/quarvel-bin.*", 0, nullptr, &found) == 0)
      for (size_t i = 0; i < found.gl_pathc; ++i)
        // Another test's copy may be gone by now, or not be readable.
        if (read_file(found.gl_pathv[i]) == copied_content()) left.push_back(found.gl_pathv[i]);
    globfree(&found);
    return left;
  }

  Heard heard_;
};

TEST_F(AllocationFailure, Open) {
  registry_product *product = nullptr;
  install(0);
  run_until_success({"registry_open_product", [](int) {},
                     [&] { return (product = registry_open_product("p0")) != nullptr; },
                     [&] {
                       registry_close_product(product);
                       product = nullptr;
                     }});
}

TEST_F(AllocationFailure, Create) {
  registry_product *product = nullptr;
  std::string root, name;
  run_until_success({"registry_create_product",
                     [&](int n) {
                       name = "new" + std::to_string(n);
                       root = dir() + "/" + name;
                       make_dirs(root);
                     },
                     [&] {
                       product =
                           registry_create_product(name.c_str(), root.c_str(), "A product", "");
                       return product != nullptr;
                     },
                     [&] {
                       registry_close_product(product);
                       product = nullptr;
                     }});
}

TEST_F(AllocationFailure, Register) {
  registry_product *product = nullptr;
  registry_option *option = nullptr;
  std::string path;
  run_until_success({"option_register_path",
                     [&](int n) {
                       std::string root = install(n);
                       write_file(root + "/new", "new\n");
                       path = root + "/new";
                       product = registry_open_product(("p" + std::to_string(n)).c_str());
                       ASSERT_NE(product, nullptr);
                       option = component_first_option(product_first_component(product));
                     },
                     [&] { return option_register_path(option, path.c_str(), nullptr) != nullptr; },
                     [&] {
                       registry_close_product(product);
                       product = nullptr;
                     }});
}

TEST_F(AllocationFailure, Visit) {
  registry_product *product = nullptr;
  install(0);
  run_until_success({"option_visit_entries",
                     [&](int) {
                       product = registry_open_product("p0");
                       ASSERT_NE(product, nullptr);
                     },
                     [&] {
                       registry_option *option =
                           component_first_option(product_first_component(product));
                       return option_visit_entries(option, ignore_entry) == 3;
                     },
                     [&] {
                       registry_close_product(product);
                       product = nullptr;
                     }});
}

TEST_F(AllocationFailure, FindOwners) {
  install(0);
  install(1);
  std::string a = dir() + "/p0/a", d = dir() + "/p1/d", none = dir() + "/none";
  const char *paths[] = {a.c_str(), d.c_str(), none.c_str()};
  run_until_success({"registry_find_owners", [](int) {},
                     [&] { return registry_find_owners(paths, 3, nullptr, ignore_owner, nullptr) == 2; },
                     [] {}});
}

TEST_F(AllocationFailure, Close) {
  registry_product *product = nullptr;
  run_until_success({"registry_close_product",
                     [&](int n) {
                       install(n);
                       product = registry_open_product(("p" + std::to_string(n)).c_str());
                       ASSERT_NE(product, nullptr);
                       component_set_version(product_first_component(product), "2");
                     },
                     [&] {
                       // The product is released whatever the outcome.
                       registry_product *closing = product;
                       product = nullptr;
                       return registry_close_product(closing) == 0;
                     },
                     [] {}});
}

TEST_F(AllocationFailure, Remove) {
  registry_product *product = nullptr;
  run_until_success({"registry_remove_product",
                     [&](int n) {
                       install(n);
                       product = registry_open_product(("p" + std::to_string(n)).c_str());
                       ASSERT_NE(product, nullptr);
                     },
                     [&] {
                       registry_product *removing = product;
                       product = nullptr;
                       return registry_remove_product(removing) == 0;
                     },
                     [] {}});
}

TEST_F(AllocationFailure, Deploy) {
  registry_product *product = nullptr;
  std::string uninstaller = dir() + "/new-uninstall";
  write_file(uninstaller, copied_content(), 0644);
  make_dirs(dir() + "/locale/de/LC_MESSAGES");
  write_file(dir() + "/locale/de/LC_MESSAGES/zubo-uninstall.mo", "catalog de");
  install(0);
  std::string locale = dir() + "/locale";
  // An older uninstaller is deployed before each run, so that every run
  // asks both for their versions and replaces it.
  std::string arch_dir = home() + "/.zubo/installed/bin/" + platform_os_name() + "/x86";
  make_dirs(arch_dir);
  run_until_success({"deploy_uninstaller",
                     [&](int) {
                       write_file(arch_dir + "/uninstall", "#!/bin/sh\necho 1.0.0\n", 0755);
                       product = registry_open_product("p0");
                       ASSERT_NE(product, nullptr);
                     },
                     [&] {
                       return deploy_uninstaller(product, uninstaller.c_str(), locale.c_str()) == 0;
                     },
                     [&] {
                       registry_close_product(product);
                       product = nullptr;
                     }});
}

}  // namespace

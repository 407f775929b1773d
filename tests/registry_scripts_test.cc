// Package records, script files and their records, removing scripts and
// running the scripts of a phase.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Checks package and script records from three sides: the lists in memory, the elements in the
// written manifest and the script files under the product's root. Most tests call create first,
// which sets up one component with one option, then add records and look at the internal
// structures directly; one test opens a manifest of its own instead. The helpers turn attributes,
// child elements and record lists into plain values to compare. The later tests remove scripts,
// run them by name or by phase, and visit them without running them, using log files written by
// the scripts as evidence of what ran.
std::string attr(const registry_entry *entry, const char *name) {
  std::optional<quarvel::XmlAttribute> value = entry->form.find(name);
  return value ? std::string(value->value) : "<absent>";
}

// The elements the option's element holds: its entries' and any that no
// record reads.
int child_elements(const registry_option *option) {
  // Adds the linked records to the element pieces of the option's own form; pieces of other kinds
  // are not counted. A failed add that left a stray element behind would raise the sum.
  int n = 0;
  for (const registry_entry *e = option->entries; e; e = e->next) ++n;
  for (const quarvel::XmlPiece &piece : option->form.pieces()) n += piece.kind == quarvel::XmlPiece::kElement;
  return n;
}

// Keeps the list's order, head first. For packages and scripts the path field holds the bare name,
// so that is what comes back.
std::vector<std::string> names(const registry_entry *list) {
  std::vector<std::string> out;
  for (const registry_entry *e = list; e; e = e->next) out.push_back(e->path.str());
  return out;
}

// SetUp makes only the root directory. The product is left to the test, so that one can pick a
// special root or open an existing manifest before anything is created.
class RegistryScripts : public OpenedProduct {
 protected:
  void SetUp() override {
    OpenedProduct::SetUp();
    root_ = dir() + "/root";
    make_dirs(root_);
  }
  // A new product in `root` with one component "main" and its option "opt".
  void create(const std::string &root) {
    // script() builds its paths from root_, so root_ has to name the same directory the product is
    // created in.
    root_ = root;
    make_dirs(root_);
    product_ = registry_create_product("game", root_.c_str(), nullptr, "");
    ASSERT_NE(product_, nullptr);
    manifest_ = product_->details.manifest_file;
    component_ = component_create(product_, "main", "1");
    ASSERT_NE(component_, nullptr);
    option_ = option_create(component_, "opt");
    ASSERT_NE(option_, nullptr);
  }
  void create() { create(root_); }
  // The expected place of a script file, put together without asking the library: "own" gives
  // <root>/.manifest/scripts/own.sh.
  std::string script(const std::string &name) const {
    return root_ + "/.manifest/scripts/" + name + ".sh";
  }

  std::string root_;
  registry_component *component_ = nullptr;
  registry_option *option_ = nullptr;
};

// ---- Package records ---------------------------------------------------------------

TEST_F(RegistryScripts, PackageRecordsKeepTheirAttributesInTheElement) {
  create();
  ASSERT_EQ(option_add_package(option_, "libfoo", "2.1", 12, 0), 0);
  // The last argument is a flag in which any non-zero value means yes: the 5 here is read back
  // below as autoremove="yes", the 0 above as "no".
  ASSERT_EQ(option_add_package(option_, "a&b", "3", 7, 5), 0);
  ASSERT_EQ(option_add_package(option_, "big", "1", 1234567890, 1), 0);

  // Records go to the head, elements to the end.
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"big", "a&b", "libfoo"}));
  // New records go in front, so the first one added ends up at the tail.
  registry_entry *libfoo = option_->tail;
  EXPECT_EQ(entry_get_kind(libfoo), ENTRY_RPM);
  EXPECT_EQ(entry_digest(libfoo), nullptr);
  EXPECT_EQ(attr(libfoo, "version"), "2.1");
  EXPECT_EQ(attr(libfoo, "revision"), "12");
  EXPECT_EQ(attr(libfoo, "autoremove"), "no");
  EXPECT_EQ(attr(option_->entries->next, "autoremove"), "yes");
  // The revision passed in was 1234567890, ten digits; the attribute holds the first nine.
  EXPECT_EQ(attr(option_->entries, "revision"), "123456789");

  // Closing writes the manifest. There the packages stand in the order they were added, the
  // reverse of the record list, and the ampersand in "a&b" is escaped.
  std::string written = close_and_read();
  size_t first = written.find(">libfoo</rpm>");
  size_t second = written.find(">a&amp;b</rpm>");
  size_t third = written.find(">big</rpm>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
  EXPECT_NE(written.find(R"(<rpm version="2.1" revision="12" autoremove="no">libfoo</rpm>)"),
            std::string::npos);
}

TEST_F(RegistryScripts, RemovingAPackageIsRefusedButMarksTheProduct) {
  std::string manifest = dir() + "/p.xml";
  std::string xml = product_xml("p", root_, R"(  <component name="c" version="1">
    <option name="o">
      <rpm version="1" revision="2" autoremove="no">libfoo</rpm>
    </option>
  </component>
)");
  write_file(manifest, xml);
  product_ = registry_open_product(manifest.c_str());
  ASSERT_NE(product_, nullptr);
  // The call fails but still sets modified, so the comparison after the close matters: the
  // manifest must come out byte for byte as it was.
  EXPECT_EQ(product_remove_package(product_), -1);
  EXPECT_EQ(product_->modified, 1);
  registry_close_product(product_);
  // Cleared because the product has just been closed and the fixture's pointer must not lead to it
  // any more.
  product_ = nullptr;
  EXPECT_EQ(read_file(manifest), xml);
}

// ---- Script files ------------------------------------------------------------------

TEST_F(RegistryScripts, ScriptFilesHoldTheHeaderAndTheBodyExecutableWhateverTheUmask) {
  create();
  // Under this mask a file created with mode 0755 would end up as 0700, so the modes checked below
  // show that the umask does not decide them.
  mode_t old_mask = umask(077);
  int empty = component_add_script(component_, PHASE_PRE_UNINSTALL, "empty", "");
  int open_end = option_add_script(option_, PHASE_POST_UNINSTALL, "open", "echo a\necho b");
  // The mask belongs to the whole process. It is put back before the first ASSERT, which would
  // return from the test on failure and leave 077 in force for later tests; the results wait in
  // variables until then.
  umask(old_mask);
  ASSERT_EQ(empty, 0);
  ASSERT_EQ(open_end, 0);
  EXPECT_EQ(read_file(script("empty")), "#! /bin/sh\n");
  // The body is stored as given: no line break is added after "echo b".
  EXPECT_EQ(read_file(script("open")), "#! /bin/sh\necho a\necho b");
  struct stat st;
  ASSERT_EQ(stat(script("empty").c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one of those
  // would fail the check too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(script("open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  ASSERT_NE(component_->scripts, nullptr);
  // A null option marks a script that belongs to the component itself; an option's script points
  // back to its option.
  EXPECT_EQ(component_->scripts->option, nullptr);
  EXPECT_EQ(component_->scripts->phase, PHASE_PRE_UNINSTALL);
  EXPECT_EQ(option_->entries->option, option_);
  EXPECT_EQ(option_->entries->kind, ENTRY_SCRIPT);
  EXPECT_EQ(option_->entries->phase, PHASE_POST_UNINSTALL);
  EXPECT_EQ(attr(option_->entries, "type"), "post-uninstall");
  EXPECT_EQ(attr(component_->scripts, "type"), "pre-uninstall");
}

TEST_F(RegistryScripts, AddingTheSameNameTwiceRewritesTheFileAndKeepsBothRecords) {
  create();
  // Records are not merged by name. Both point at one file, so the second body is what either of
  // them would run.
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "s", "first"), 0);
  ASSERT_EQ(component_add_script(component_, PHASE_POST_UNINSTALL, "s", "second"), 0);
  EXPECT_EQ(read_file(script("s")), "#! /bin/sh\nsecond");
  EXPECT_EQ(names(component_->scripts), (std::vector<std::string>{"s", "s"}));
}

// A phase that names none, as a C caller can pass it (in C, any int).
script_phase phase_numbered(int number) { return static_cast<script_phase>(number); }

TEST_F(RegistryScripts, ScriptsAreRefusedWithoutTheirDirectoryOrWithAnUnknownPhase) {
  create();
  // Gives the option one record, so that the checks below can tell an untouched list from an
  // emptied one.
  option_add_package(option_, "keep", "1", 1, 0);
  EXPECT_EQ(option_add_script(option_, phase_numbered(2), "bad", "x"), -1);
  EXPECT_EQ(component_add_script(component_, phase_numbered(-1), "bad", "x"), -1);
  // The phase is refused before anything is written, so no file is left without a record.
  EXPECT_FALSE(exists(script("bad")));

  remove_tree(root_ + "/.manifest/scripts");
  // Reset so that a set flag could only come from the refused calls that follow.
  product_->modified = 0;
  EXPECT_EQ(option_add_script(option_, PHASE_PRE_UNINSTALL, "s", "x"), -1);
  EXPECT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "s", "x"), -1);
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(component_->scripts, nullptr);
  EXPECT_EQ(product_->modified, 0);
  // The one element is the package "keep"; the refused script left none behind in the option's
  // form.
  EXPECT_EQ(child_elements(option_), 1);
}

TEST_F(RegistryScripts, FileVariantsReadTheBodyFromAFile) {
  create();
  write_file(dir() + "/body", "rm -f marker\n");
  write_file(dir() + "/empty", "");
  ASSERT_EQ(component_add_script_file(component_, PHASE_PRE_UNINSTALL, "c", (dir() + "/body").c_str()), 0);
  // An empty source file is valid and gives a script with just the header line.
  ASSERT_EQ(option_add_script_file(option_, PHASE_POST_UNINSTALL, "o", (dir() + "/empty").c_str()), 0);
  EXPECT_EQ(read_file(script("c")), "#! /bin/sh\nrm -f marker\n");
  EXPECT_EQ(read_file(script("o")), "#! /bin/sh\n");

  // A missing source and a directory as source both fail, and neither may leave a file or a record
  // behind.
  EXPECT_EQ(component_add_script_file(component_, PHASE_PRE_UNINSTALL, "m", (dir() + "/missing").c_str()), -1);
  EXPECT_EQ(option_add_script_file(option_, PHASE_PRE_UNINSTALL, "d", dir().c_str()), -1);
  EXPECT_FALSE(exists(script("m")));
  EXPECT_FALSE(exists(script("d")));
  EXPECT_EQ(names(component_->scripts), (std::vector<std::string>{"c"}));
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"o"}));
}

// ---- Removing scripts --------------------------------------------------------------

TEST_F(RegistryScripts, RemoveScriptCountsTheStepsThatFailed) {
  create();
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "own", "x"), 0);
  ASSERT_EQ(option_add_script(option_, PHASE_POST_UNINSTALL, "own", "y"), 0);
  ASSERT_EQ(option_add_script(option_, PHASE_POST_UNINSTALL, "opt", "z"), 0);
  // A file entry whose stored path is a script's name is no script.
  registry_entry *file = quarvel::entry_new(product_, ENTRY_FILE);
  file->position = quarvel::place_last(product_, file->form, "file");
  quarvel::store_text(product_, file, "plain");
  // Appended at the end, unlike the scripts above, which go to the head; hence the order opt, own,
  // plain further down.
  quarvel::option_append_entry(option_, file);

  // The component's own record goes first, with the file.
  product_->modified = 0;
  // The result is the number of failed steps, so 0 means that nothing went wrong with either the
  // file or the record.
  EXPECT_EQ(component_remove_script(component_, "own"), 0);
  EXPECT_EQ(product_->modified, 1);
  EXPECT_FALSE(exists(script("own")));
  EXPECT_EQ(component_->scripts, nullptr);
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"opt", "own", "plain"}));
  // The option's record of the same name is next; its file is gone already.
  EXPECT_EQ(component_remove_script(component_, "own"), 0);
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"opt", "plain"}));

  // Neither file nor record: one failed step, nothing changes.
  product_->modified = 0;
  EXPECT_EQ(component_remove_script(component_, "nothing"), 1);
  EXPECT_EQ(product_->modified, 0);
  // A file without a record: the file goes, the missing record counts.
  write_file(script("stray"), "#! /bin/sh\n", 0755);
  EXPECT_EQ(component_remove_script(component_, "stray"), 1);
  EXPECT_FALSE(exists(script("stray")));
  // The name matches the stored path of the file entry, but that entry is not of the script kind:
  // it stays and the missing script record counts as 1.
  EXPECT_EQ(component_remove_script(component_, "plain"), 1);
  EXPECT_EQ(names(option_->entries), (std::vector<std::string>{"opt", "plain"}));
  // Deleting the stray file did not set the flag; it follows changes to the records, and none was
  // removed since the reset.
  EXPECT_EQ(product_->modified, 0);

  product_->modified = 1;  // a new product: nothing was written yet
  std::string written = close_and_read();
  EXPECT_EQ(written.find(">own<"), std::string::npos);
  EXPECT_NE(written.find(">opt</script>"), std::string::npos);
  EXPECT_NE(written.find("<file>plain</file>"), std::string::npos);
}

TEST_F(RegistryScripts, RemoveScriptReportsAFileThatCannotBeDeleted) {
  create();
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "busy", "x"), 0);
  // A directory in the file's place passes the access check but unlink fails.
  ASSERT_EQ(unlink(script("busy").c_str()), 0);
  make_dirs(script("busy"));
  testing::internal::CaptureStderr();
  int failed = component_remove_script(component_, "busy");
  std::string err = testing::internal::GetCapturedStderr();
  // The failed unlink counts as 1, yet the record is removed all the same.
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(err.rfind("unlink: ", 0), 0u) << err;
  EXPECT_EQ(component_->scripts, nullptr);
  // Two failed steps now: the directory still cannot be unlinked, and the record went with the
  // first call.
  EXPECT_EQ(component_remove_script(component_, "busy"), 2);
}

// ---- Running scripts ---------------------------------------------------------------

TEST_F(RegistryScripts, RunScriptRunsExactlyThatFileWhateverTheRootHolds) {
  // Every character that means something to the shell.
  create(dir() + "/my game 'it's' \"q\" $HOME `touch bq` $(touch dollar) ;touch semi &");
  std::string out = dir() + "/ran";
  // $0 is the path the shell was given, so the file shows exactly which script was started.
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "N",
                                 ("echo \"$0\" > '" + out + "'\n").c_str()),
            0);
  // A null name runs nothing and returns 0.
  EXPECT_EQ(run_script(product_, nullptr), 0);
  EXPECT_FALSE(exists(out));
  // The touch commands hidden in the root's name would create their files in the current
  // directory, so it is set to the place where the loop below looks for them.
  ASSERT_EQ(chdir(dir().c_str()), 0);
  EXPECT_EQ(run_script(product_, "N"), 1);
  EXPECT_EQ(read_file(out), script("N") + "\n");
  for (const char *stray : {"bq", "dollar", "semi"}) EXPECT_FALSE(exists(dir() + "/" + stray)) << stray;
  // A missing script still counts as run; the shell says what it missed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_script(product_, "absent"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(script("absent")), std::string::npos);
}

// With a handler set, what a script prints on either output reaches it as
// lines, in the order printed, and neither of the program's outputs; a last
// line without its line break comes too. Without one the script writes to
// the program's standard output, as a command run from a shell would.
TEST_F(RegistryScripts, ScriptOutputReachesTheHandlerLineByLine) {
  create();
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "talk",
                                 "echo first\necho second >&2\nprintf last\n"),
            0);
  std::vector<std::pair<int, std::string>> heard;
  hear_reports(&heard);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The middle line goes to standard error and the others to standard output; the handler must
  // still get them in printing order, so the two outputs cannot be gathered separately.
  EXPECT_EQ(run_script(product_, "talk"), 1);
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  // What a script prints, even on standard error, does not become the library's last error.
  EXPECT_EQ(quarvel_last_error(), nullptr);
  // heard is a local vector, so the handler must not outlive this test; the second half also needs
  // it gone.
  quarvel_set_report_handler(nullptr, nullptr);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(heard, (std::vector<std::pair<int, std::string>>{{QUARVEL_MESSAGE_OUTPUT, "first"},
                                                             {QUARVEL_MESSAGE_OUTPUT, "second"},
                                                             {QUARVEL_MESSAGE_OUTPUT, "last"}}));

  testing::internal::CaptureStdout();
  EXPECT_EQ(run_script(product_, "talk"), 1);
  // "second" went to standard error, which is not captured here, and "last" was printed without a
  // line break.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\nlast");
}

TEST_F(RegistryScripts, PhaseScriptsRunComponentLevelFirstInTheCurrentDirectory) {
  create();
  std::string log = dir() + "/order";
  // The scripts append to one log, so the order of its lines is the order of the runs, and pwd
  // adds the directory each one ran in.
  auto body = [&](const char *tag) {
    return std::string("echo ") + tag + " \"$(pwd)\" >> '" + log + "'\n";
  };
  registry_option *second = option_create(component_, "second");
  ASSERT_NE(second, nullptr);
  // Lists: options second, opt; component scripts newest first.
  ASSERT_EQ(option_add_script(option_, PHASE_PRE_UNINSTALL, "opt-pre", body("opt-pre").c_str()), 0);
  ASSERT_EQ(option_add_script(second, PHASE_PRE_UNINSTALL, "second-pre", body("second-pre").c_str()), 0);
  ASSERT_EQ(option_add_script(option_, PHASE_POST_UNINSTALL, "opt-post", body("opt-post").c_str()), 0);
  // Added after the options' scripts and still expected to run first: the component's level comes
  // before its options, whatever the order of adding.
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "own-pre", body("own-pre").c_str()), 0);
  // A package record among the option's entries is passed over and does not add to the count.
  ASSERT_EQ(option_add_package(option_, "pkg", "1", 1, 0), 0);

  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(run_phase_scripts(component_, PHASE_PRE_UNINSTALL), 3);
  EXPECT_EQ(read_file(log),
            "own-pre " + root_ + "\nsecond-pre " + root_ + "\nopt-pre " + root_ + "\n");
  // The bodies append, so without this the lines of the first phase would still be in the log.
  unlink(log.c_str());
  EXPECT_EQ(run_phase_scripts(component_, PHASE_POST_UNINSTALL), 1);
  EXPECT_EQ(read_file(log), "opt-post " + root_ + "\n");

  // A component without scripts or options is no error; both phases simply count 0.
  registry_component *bare = component_create(product_, "bare", "1");
  EXPECT_EQ(run_phase_scripts(bare, PHASE_PRE_UNINSTALL), 0);
  EXPECT_EQ(run_phase_scripts(bare, PHASE_POST_UNINSTALL), 0);
}

TEST_F(RegistryScripts, VisitingListsTheScriptsOfAPhaseInRunOrderAndRunsNone) {
  create();
  std::string log = dir() + "/ran";
  std::string body = "echo ran >> '" + log + "'\n";
  registry_option *second = option_create(component_, "second");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(option_add_script(option_, PHASE_PRE_UNINSTALL, "opt-pre", body.c_str()), 0);
  ASSERT_EQ(option_add_script(second, PHASE_PRE_UNINSTALL, "second-pre", body.c_str()), 0);
  ASSERT_EQ(option_add_script(option_, PHASE_POST_UNINSTALL, "opt-post", body.c_str()), 0);
  ASSERT_EQ(component_add_script(component_, PHASE_PRE_UNINSTALL, "own-pre", body.c_str()), 0);

  struct Seen {
    registry_product *product;
    std::vector<std::string> names;
  } seen{nullptr, {}};
  // It captures nothing, so it can be passed as a plain callback; the results go through context
  // into seen.
  auto visitor = [](registry_product *product, const char *name, void *context) {
    auto *s = static_cast<Seen *>(context);
    s->product = product;
    s->names.push_back(name);
  };
  // Returns how many scripts were visited: one of the component and one of each option. The one
  // for the other phase is skipped.
  EXPECT_EQ(component_visit_scripts(component_, PHASE_PRE_UNINSTALL, visitor, &seen), 3);
  EXPECT_EQ(seen.product, product_);
  // The order in which run_phase_scripts runs them (see the test above).
  EXPECT_EQ(seen.names, (std::vector<std::string>{"own-pre", "second-pre", "opt-pre"}));
  seen.names.clear();
  EXPECT_EQ(component_visit_scripts(component_, PHASE_POST_UNINSTALL, visitor, &seen), 1);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"opt-post"}));
  // The scripts would have created this log, so its absence shows that visiting started none of
  // them.
  EXPECT_FALSE(exists(log));

  EXPECT_EQ(std::string(product_script_path(product_, "own-pre")), script("own-pre"));
  // The name goes into the path as it is, space included; no shell quoting is added.
  EXPECT_EQ(std::string(product_script_path(product_, "a b")), script("a b"));
}

}  // namespace

// Every text and function-pointer argument of the C interface given as
// none: each call answers as the header says, or fails with EINVAL, and
// never crashes.
#include <errno.h>

#include <functional>
#include <string>

#include "records_fixture.h"
#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Every text and function-pointer argument given as none, one row each:
// the call answers with what the header says none means, or fails with
// EINVAL, and never crashes. The records are those of a small product.
struct Held {
  // The product is opened by the test body before a row runs and closed by it afterwards, so a row
  // must not close or remove it itself. The three pointers below are reached from it by taking the
  // first component, its first option and that option's first entry.
  registry_product *product;
  registry_component *component;
  registry_option *option;
  registry_entry *entry;
  // A copy of the fixture's directory. The rows are lambdas without captures, written outside the
  // fixture class, so they cannot call dir() and need it handed to them.
  std::string dir;
};

// One row of the table: the label becomes part of the test's name, and the call makes the request
// with the missing argument and checks the answer itself, since the expected result differs from
// row to row.
struct NullArgumentCase {
  const char *label;
  std::function<void(Held &)> call;
};

// The records come from the base fixture's side and the row from the parameter interface.
class NullArguments : public Records, public ::testing::WithParamInterface<NullArgumentCase> {};

// Builds the same small product for each row: component "c" at version "1", with option "o"
// holding the single file entry "bin/f". Many rows rely on there being exactly one of each,
// because they prove that a refused call added nothing by finding no second record.
TEST_P(NullArguments, AnswerAsDocumentedWithoutCrashing) {
  Held held{};
  held.dir = dir();
  // The directories must exist before the manifest is written into them. The scripts directory is
  // also where a row looks for a script file that must not have appeared.
  make_dirs(dir() + "/root/.manifest/scripts");
  std::string manifest = dir() + "/root/.manifest/m.xml";
  write_file(manifest, "<product name='m' root='" + dir() +
                           "/root'><component name='c' version='1'><option name='o'>"
                           "<file>bin/f</file></option></component></product>");
  // Opened by the path of the manifest, not by a product name.
  held.product = registry_open_product(manifest.c_str());
  ASSERT_NE(held.product, nullptr);
  held.component = product_first_component(held.product);
  held.option = component_first_option(held.component);
  held.entry = option_first_entry(held.option);
  // The entry is the end of the chain from product to component to option, and the rows use it
  // without checking it again.
  ASSERT_NE(held.entry, nullptr);
  // Cleared after the setup, so that an EINVAL seen by a row was set by the row's own calls and is
  // not left over from opening the product.
  errno = 0;
  // An ASSERT that fails inside the row returns only from the lambda, so the product is still
  // closed below.
  GetParam().call(held);
  // Rows such as SetVersion do change the product, and closing a changed product writes its
  // manifest.
  held.product->modified = 0;  // nothing to write back into the fixture
  registry_close_product(held.product);
}

// Takes the result by value, so the call under test has finished before errno is read here. Use it
// directly around the call: another library call in between could replace errno.
void expect_einval(int result) {
  EXPECT_EQ(result, -1);
  EXPECT_EQ(errno, EINVAL);
}

// The same check for calls that answer with a pointer. It is a template because the callers pass
// records of several types as well as text. Lookups that merely find nothing are compared with
// null directly in their rows, without any demand on errno.
template <typename T>
void expect_none_einval(T *result) {
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// Returns its argument unchanged; passing both visits through it compares them as plain int
// counts.
int count_only(int calls) { return calls; }

// Each row runs as a test of its own, with the manifest written and opened anew, so a row may
// change the records without affecting the others.
INSTANTIATE_TEST_SUITE_P(
    Rows, NullArguments,
    ::testing::Values(
        // Creating records: a name is required; a missing version is empty.
        NullArgumentCase{"ComponentWithoutName",
                         [](Held &h) {
                           // The version is given, so the missing name is the only reason to
                           // refuse.
                           expect_none_einval(component_create(h.product, nullptr, "1"));
                           // The manifest has one component, so a second one here would mean that
                           // the refused call had still linked a record.
                           EXPECT_EQ(component_next(product_first_component(h.product)), nullptr);
                         }},
        NullArgumentCase{"ComponentWithoutVersion",
                         [](Held &h) {
                           registry_component *c = component_create(h.product, "v", nullptr);
                           ASSERT_NE(c, nullptr);
                           // EXPECT_STREQ tells a null pointer from an empty text, so this demands
                           // a real empty string.
                           EXPECT_STREQ(component_version(c), "");
                         }},
        NullArgumentCase{
            "ComponentWithNeither",
            [](Held &h) { expect_none_einval(component_create(h.product, nullptr, nullptr)); }},
        NullArgumentCase{"OptionWithoutName",
                         [](Held &h) {
                           // The option list must still end after "o".
                           expect_none_einval(option_create(h.component, nullptr));
                           EXPECT_EQ(option_next(component_first_option(h.component)), nullptr);
                         }},
        NullArgumentCase{"ProductWithoutName",
                         [](Held &h) {
                           // A usable root is passed, which leaves the name as the only fault. The
                           // temporary string holding it lives until the whole call is done.
                           expect_none_einval(registry_create_product(
                               nullptr, (h.dir + "/other").c_str(), nullptr, nullptr));
                         }},
        NullArgumentCase{"ProductWithoutRoot",
                         [](Held &) {
                           expect_none_einval(
                               registry_create_product("other", nullptr, nullptr, nullptr));
                         }},
        // Looking up none finds nothing.
        NullArgumentCase{
            "FindComponent",
            [](Held &h) { EXPECT_EQ(product_find_component(h.product, nullptr), nullptr); }},
        NullArgumentCase{
            "FindOption",
            [](Held &h) { EXPECT_EQ(component_find_option(h.component, nullptr), nullptr); }},
        NullArgumentCase{"FindEntryInOption",
                         [](Held &h) { EXPECT_EQ(option_find_entry(h.option, nullptr), nullptr); }},
        NullArgumentCase{
            "FindEntryInProduct",
            [](Held &h) { EXPECT_EQ(product_find_entry(nullptr, h.product), nullptr); }},
        NullArgumentCase{"EntryAttribute",
                         [](Held &h) { EXPECT_EQ(entry_attribute(h.entry, nullptr), nullptr); }},
        NullArgumentCase{"OpenProduct",
                         [](Held &) { EXPECT_EQ(registry_open_product(nullptr), nullptr); }},
        // Changing records.
        NullArgumentCase{"SetVersion",
                         [](Held &h) {
                           component_set_version(h.component, nullptr);
                           // The version was "1" before, so an empty text shows that none clears
                           // the old value and is not ignored.
                           EXPECT_STREQ(component_version(h.component), "");
                         }},
        NullArgumentCase{"SetUpdateUrl",
                         [](Held &h) {
                           component_set_update_url(h.component, nullptr);
                           // The manifest gives no update URL, so this row shows only that the
                           // getter answers with an empty text and not with null.
                           EXPECT_STREQ(component_update_url(h.component), "");
                         }},
        NullArgumentCase{"UnregisterPath",
                         [](Held &h) {
                           expect_einval(option_unregister_path(h.option, nullptr));
                           // The refused call must not have removed the entry that was there.
                           EXPECT_EQ(option_first_entry(h.option), h.entry);
                         }},
        NullArgumentCase{
            "RegisterEntry",
            [](Held &h) { expect_none_einval(entry_register(h.option, nullptr, nullptr)); }},
        NullArgumentCase{
            "RegisterPath",
            [](Held &h) { expect_none_einval(option_register_path(h.option, nullptr, nullptr)); }},
        NullArgumentCase{"PackageWithoutName",
                         [](Held &h) {
                           expect_einval(option_add_package(h.option, nullptr, "1", 1, 0));
                           // The file entry is still the last one, so no nameless package was
                           // appended.
                           EXPECT_EQ(entry_next(h.entry), nullptr);
                         }},
        NullArgumentCase{"PackageWithoutVersion",
                         [](Held &h) {
                           EXPECT_EQ(option_add_package(h.option, "libfoo", nullptr, 1, 0), 0);
                           registry_entry *package = option_find_entry(h.option, "libfoo");
                           ASSERT_NE(package, nullptr);
                           // The attribute must be present and empty; an absent one would read as
                           // null, as in the EntryAttribute row, and fail here.
                           EXPECT_STREQ(entry_attribute(package, "version"), "");
                         }},
        // Scripts: a name and a body (or a file) are required.
        NullArgumentCase{"ComponentScriptWithoutBody",
                         [](Held &h) {
                           expect_einval(component_add_script(h.component, PHASE_PRE_UNINSTALL, "n",
                                                              nullptr));
                           // Both halves are checked: no script file on disk and no script record
                           // in the component.
                           EXPECT_FALSE(exists(h.dir + "/root/.manifest/scripts/n.sh"));
                           EXPECT_EQ(component_first_script(h.component), nullptr);
                         }},
        NullArgumentCase{"ComponentScriptWithoutName",
                         [](Held &h) {
                           expect_einval(component_add_script(h.component, PHASE_PRE_UNINSTALL,
                                                              nullptr, "true"));
                         }},
        NullArgumentCase{"OptionScriptWithoutBody",
                         [](Held &h) {
                           expect_einval(
                               option_add_script(h.option, PHASE_POST_UNINSTALL, "n", nullptr));
                           // A script added to an option would show up as a further entry after
                           // "bin/f".
                           EXPECT_EQ(entry_next(h.entry), nullptr);
                         }},
        NullArgumentCase{"ComponentScriptWithoutFile",
                         [](Held &h) {
                           expect_einval(component_add_script_file(h.component, PHASE_PRE_UNINSTALL,
                                                                   "n", nullptr));
                         }},
        NullArgumentCase{"OptionScriptWithoutFile",
                         [](Held &h) {
                           expect_einval(
                               option_add_script_file(h.option, PHASE_PRE_UNINSTALL, "n", nullptr));
                         }},
        NullArgumentCase{"RemoveScript",
                         [](Held &h) {
                           // The failure value here is 2 and not -1, so expect_einval cannot be
                           // used and errno is checked separately.
                           EXPECT_EQ(component_remove_script(h.component, nullptr), 2);
                           EXPECT_EQ(errno, EINVAL);
                         }},
        NullArgumentCase{"RunScript",
                         [](Held &h) { EXPECT_EQ(run_script(h.product, nullptr), 0); }},
        NullArgumentCase{
            "ScriptPath",
            [](Held &h) { expect_none_einval(product_script_path(h.product, nullptr)); }},
        // Paths and text.
        NullArgumentCase{
            "RelativeToRoot",
            [](Held &h) { EXPECT_EQ(path_relative_to_root(h.product, nullptr), nullptr); }},
        NullArgumentCase{"ExpandNoPath",
                         [](Held &h) {
                           // Filled beforehand so that any write to the buffer by the refused call
                           // would show.
                           char buffer[64] = "unchanged";
                           expect_none_einval(path_expand(h.product, nullptr, buffer, 60));
                           EXPECT_STREQ(buffer, "unchanged");
                         }},
        NullArgumentCase{
            "ExpandIntoNoBuffer",
            [](Held &h) { expect_none_einval(path_expand(h.product, "bin/f", nullptr, 60)); }},
        NullArgumentCase{"XmlEscape", [](Held &) { EXPECT_EQ(xml_escape(nullptr), nullptr); }},
        NullArgumentCase{"NameFromPath",
                         [](Held &) { EXPECT_EQ(product_name_from_path(nullptr), nullptr); }},
        NullArgumentCase{"VersionCompare",
                         [](Held &) {
                           // None compares as the empty version does.
                           EXPECT_EQ(version_compare(nullptr, "1.0"), 0);
                           // Together with the calls around it: "beta" against none gives 1, while
                           // "1.0" against none gives 0 in either order. The answer depends on the
                           // text that is present, not merely on one side being missing.
                           EXPECT_EQ(version_compare("beta", nullptr), 1);
                           EXPECT_EQ(version_compare("1.0", nullptr), 0);
                           EXPECT_EQ(version_compare(nullptr, nullptr), 0);
                         }},
        NullArgumentCase{"DigestOfNoFile",
                         [](Held &) {
                           // Room for 32 hexadecimal digits and the terminator, filled beforehand
                           // so that a failed call can be seen to leave it alone.
                           char out[33] = "unchanged";
                           expect_einval(digest_file(nullptr, out, 0));
                           EXPECT_STREQ(out, "unchanged");
                         }},
        NullArgumentCase{"DigestIntoNoBuffer",
                         [](Held &h) { expect_einval(digest_file(h.dir.c_str(), nullptr, 0)); }},
        NullArgumentCase{"DigestToHex", [](Held &) { EXPECT_EQ(digest_to_hex(nullptr), nullptr); }},
        NullArgumentCase{"CopyToTemp", [](Held &) { expect_none_einval(copy_to_temp(nullptr)); }},
        NullArgumentCase{"IsUninstallScript",
                         [](Held &) { EXPECT_EQ(deploy_is_uninstall_script(nullptr), 0); }},
        // Removal: none is nothing to remove, as closing none is nothing to close.
        NullArgumentCase{"RemoveNoProduct",
                         [](Held &) {
                           // Both answer 0, the value for success, so callers may pass on a
                           // product that they never got.
                           EXPECT_EQ(registry_remove_product(nullptr), 0);
                           EXPECT_EQ(registry_close_product(nullptr), 0);
                         }},
        NullArgumentCase{
            "ForgetNoName",
            [](Held &) { expect_einval(registry_forget_product(nullptr, nullptr, nullptr)); }},
        // Visitors: none counts what would be visited, calling nothing.
        NullArgumentCase{"VisitEntries",
                         [](Held &h) { EXPECT_EQ(option_visit_entries(h.option, nullptr), 1); }},
        NullArgumentCase{
            "VisitScripts",
            [](Held &h) {
              // The script is added to the option but counted through its component, so the count
              // of 1 also shows that the visit reaches scripts held by options. Both calls must
              // name the same phase.
              ASSERT_EQ(option_add_script(h.option, PHASE_PRE_UNINSTALL, "s", "true"), 0);
              EXPECT_EQ(component_visit_scripts(h.component, PHASE_PRE_UNINSTALL, nullptr, nullptr),
                        1);
            }},
        NullArgumentCase{"VisitComponentBookkeeping",
                         [](Held &h) {
                           // A single script is added first, which gives the visit below something
                           // to count.
                           ASSERT_EQ(option_add_script(h.option, PHASE_PRE_UNINSTALL, "s", "true"),
                                     0);
                           EXPECT_EQ(component_visit_bookkeeping(h.component, nullptr, nullptr), 1);
                         }},
        NullArgumentCase{
            "VisitProductBookkeeping",
            [](Held &h) {
              // No fixed number is expected: the count without a visitor must equal the count with
              // one that does nothing.
              EXPECT_EQ(
                  count_only(product_visit_bookkeeping(h.product, nullptr, nullptr)),
                  count_only(product_visit_bookkeeping(
                      h.product, [](const char *, int, registry_component *, void *) {}, nullptr)));
              // Without this, the comparison above would also hold if both visits returned 0 or
              // both failed with -1.
              EXPECT_GT(product_visit_bookkeeping(h.product, nullptr, nullptr), 0);
            }},
        NullArgumentCase{"FindOwnersWithoutVisitor",
                         [](Held &h) {
                           // One real path with a matching count, so that only the visitor is
                           // missing. Unlike the counting visits above, this search refuses to run
                           // without one.
                           const char *paths[] = {h.dir.c_str()};
                           expect_einval(registry_find_owners(paths, 1, nullptr, nullptr, nullptr));
                         }},
        NullArgumentCase{"FindOwnersWithoutPaths",
                         [](Held &) {
                           // The reverse case: the visitor is there, but the count promises one
                           // path and the array is none.
                           expect_einval(registry_find_owners(
                               nullptr, 1, nullptr,
                               [](size_t, const char *, registry_option *, registry_entry *,
                                  void *) {},
                               nullptr));
                         }},
        NullArgumentCase{"ForgetWithoutVisitor",
                         [](Held &) {
                           // `removed` may be none; an unknown name is still ENOENT.
                           EXPECT_EQ(registry_forget_product("no-such", nullptr, nullptr), -1);
                           // A missing name also gives -1, so only errno tells the two failures
                           // apart: ENOENT shows that the call accepted the missing visitor and
                           // went on to look for the name.
                           EXPECT_EQ(errno, ENOENT);
                         }}),
    [](const ::testing::TestParamInfo<NullArgumentCase> &param_info) {
      // GoogleTest needs these names to be unique and made of letters, digits and underscores, so
      // a new row's label must keep to that.
      return std::string(param_info.param.label);
    });

}  // namespace

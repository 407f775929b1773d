// An element's form as records hold it: the packed attribute list (order,
// lookups, edits in place, copies, and values that the packing could cut
// or misplace) and the element's name, shared or held by itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "registry/forms.h"

namespace {

using quarvel::AttributeList;
using quarvel::ElementForm;
using quarvel::ElementName;
using quarvel::XmlAttribute;

// Every attribute as "name=value", in order.
std::vector<std::string> listed(const AttributeList &list) {
  std::vector<std::string> out;
  for (const XmlAttribute a : list) {
    std::string item(a.name);
    item += '=';
    item += a.value;
    // The value's text ends where its view does, as C callers read it.
    EXPECT_EQ(a.c_value()[a.value.size()], '\0') << item;
    out.push_back(item);
  }
  EXPECT_EQ(out.size(), list.size());
  return out;
}

AttributeList three() {
  AttributeList list;
  list.push_back("md5", 0, "0123456789abcdef0123456789abcdef");
  list.push_back("x:mode", 2, "0644");
  list.push_back("dest", 0, "a&b");
  return list;
}

TEST(AttributeList, KeepsOrderAndValues) {
  AttributeList empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_EQ(listed(three()), (std::vector<std::string>{
                                 "md5=0123456789abcdef0123456789abcdef",
                                 "x:mode=0644",
                                 "dest=a&b",
                             }));
}

TEST(AttributeList, SetAndEraseChangeOnlyTheAttributeNamed) {
  struct Case {
    const char *label;
    size_t at;
    bool erase;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"set first", 0, false, {"md5=new", "x:mode=0644", "dest=a&b"}},
      {"set middle", 1, false, {"md5=0123456789abcdef0123456789abcdef", "x:mode=new", "dest=a&b"}},
      {"set last", 2, false, {"md5=0123456789abcdef0123456789abcdef", "x:mode=0644", "dest=new"}},
      {"erase first", 0, true, {"x:mode=0644", "dest=a&b"}},
      {"erase middle", 1, true, {"md5=0123456789abcdef0123456789abcdef", "dest=a&b"}},
      {"erase last", 2, true, {"md5=0123456789abcdef0123456789abcdef", "x:mode=0644"}},
  };
  for (const Case &c : cases) {
    AttributeList list = three();
    auto at = list.begin();
    for (size_t i = 0; i < c.at; ++i) ++at;
    if (c.erase)
      list.erase(at);
    else
      list.set_value(at, "new");
    EXPECT_EQ(listed(list), c.want) << c.label;
  }
}

TEST(AttributeList, SetsAValueFromItsOwnTextAndFromAnotherOfTheList) {
  AttributeList list = three();
  // Views into the list stay valid for the call that replaces it.
  XmlAttribute md5 = *list.begin();
  auto mode = ++list.begin();
  list.set_value(mode, md5.value);
  EXPECT_EQ(listed(list)[1], "x:mode=0123456789abcdef0123456789abcdef");
  XmlAttribute first = *list.begin();
  list.set_value(list.begin(), first.value.substr(4));
  EXPECT_EQ(listed(list)[0], "md5=456789abcdef0123456789abcdef");
}

TEST(AttributeList, CopiesAreDeepAndMovesLeaveNothingShared) {
  AttributeList original = three();
  AttributeList copy = original;
  copy.set_value(copy.begin(), "changed");
  EXPECT_EQ(listed(original)[0], "md5=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(listed(copy)[0], "md5=changed");
  AttributeList moved = std::move(copy);
  EXPECT_EQ(listed(moved)[0], "md5=changed");
  copy = moved;  // assigning over a moved-from list
  EXPECT_EQ(listed(copy), listed(moved));
}

TEST(AttributeList, HoldsManyLongAndEmptyValuesOneByOne) {
  // Added one at a time without a reservation, as edits add them: the
  // block grows, and every earlier attribute stays as it was.
  AttributeList list;
  std::vector<std::string> want;
  for (int i = 0; i < 1024; ++i) {
    std::string name = "a" + std::to_string(i);
    std::string value(static_cast<size_t>(i % 7 == 0 ? 0 : i * 3), static_cast<char>('a' + i % 26));
    list.push_back(name, 0, value);
    want.push_back(name + "=" + value);
  }
  std::string huge(1 << 20, 'h');
  list.push_back("huge", 0, huge);
  want.push_back("huge=" + huge);
  // A name whose prefix alone is longer than most names.
  std::string prefix(300, 'p');
  list.push_back(prefix + ":long", 301, "v");
  want.push_back(prefix + ":long=v");
  EXPECT_EQ(listed(list), want);
  XmlAttribute last;
  for (const XmlAttribute a : list) last = a;
  EXPECT_TRUE(last.named("long"));
}

TEST(AttributeList, FormFindsByLocalNameFirstMatchFirst) {
  ElementForm form;
  form.attributes.push_back("p:mode", 2, "0755");
  form.attributes.push_back("mode", 0, "0644");
  form.attributes.push_back("q:md5", 0, "prefix without a namespace");
  ASSERT_TRUE(form.find("mode").has_value());
  EXPECT_EQ(form.find("mode")->value, "0755");
  EXPECT_FALSE(form.find("md5").has_value());
  EXPECT_TRUE(form.find("q:md5").has_value());
  // A copied form carries its own list and its rare parts.
  form.edit_pieces().emplace_back().content = "comment";
  ElementForm copy = form;
  form.edit_pieces().clear();
  form.attributes.erase(form.attributes.begin());
  ASSERT_EQ(copy.pieces().size(), 1u);
  EXPECT_EQ(copy.pieces()[0].content, "comment");
  EXPECT_EQ(copy.find("mode")->value, "0755");
}

TEST(ElementName, HoldsAnyNameThroughCopiesMovesAndReassignment) {
  const std::string other(100, 'n');
  for (const std::string &written : {std::string("file"), std::string("x:file"), other,
                                     std::string()}) {
    ElementName name;
    name = written;
    EXPECT_EQ(name.str(), written);
    ElementName copy = name;
    name = "directory";  // the copy keeps its own
    EXPECT_EQ(copy.str(), written);
    EXPECT_EQ(name.str(), "directory");
    ElementName moved = std::move(copy);
    EXPECT_EQ(moved.str(), written);
    moved = moved.str();  // from its own text
    EXPECT_EQ(moved.str(), written);
    const ElementName &same = moved;
    moved = same;
    EXPECT_TRUE(moved == written);
    name = std::move(moved);
    EXPECT_EQ(name.str(), written);
  }
}

}  // namespace

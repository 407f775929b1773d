// The loader against the XML library's document of the same file: on every
// manifest of the test data and of the fuzz corpus the records are those
// the document holds (or the file is refused, with a message), what is
// written from them reads back the same and writes the same again, and the
// manifests of the test data are written in the layout they have.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "fuzz/manifest_oracle.h"
#include "quarvel/quarvel.h"
#include "registry/api.h"
#include "registry/registry.h"
#include "test_support.h"

using namespace quarvel_test;

namespace {

// Frees the records through product_free. registry_close_product can also write the registry file,
// which a loader comparison has no use for.
struct ProductFree {
  void operator()(registry_product *p) const { quarvel::product_free(p); }
};
using ProductPtr = std::unique_ptr<registry_product, ProductFree>;

using quarvel_oracle::hex;

std::string describe_entry(const registry_entry *e) {
  std::string line = std::to_string(e->kind) + "|" + std::to_string(e->mode) + "|" +
                     std::to_string(e->patched) + std::to_string(e->preexisting) +
                     std::to_string(e->config) + "|" + e->path.str();
  if (e->kind == ENTRY_FILE) line += "|" + hex(e->digest, 16);
  if (e->stamp.known())
    line += "|" + std::to_string(e->stamp.size) + "@" + std::to_string(e->stamp.mtime_ns);
  if (e->kind == ENTRY_SCRIPT) line += "|" + std::to_string(e->phase);
  return line;
}

// Every field that reading gives, every list in its order, and which
// component is the default, by its place.
std::vector<std::string> describe(const registry_product *product) {
  // Both loaders' records go through this one function, and the resulting vectors are compared
  // whole: a missing, additional or reordered record makes them differ.
  std::vector<std::string> out;
  const product_details &d = product->details;
  out.push_back(std::string("P ") + d.name + "|" + d.desc + "|" + d.root + "|" + d.update_url +
                "|" + d.manifest_file + "|" + std::to_string(product->paths_cut));
  int index = 0;
  for (const registry_component *c = product->components; c; c = c->next, ++index) {
    // The leading digit keeps an absent update_url apart from an empty one: absent gives "0",
    // empty gives "1", and "u" gives "1u".
    out.push_back("C " + c->name + "|" + c->version + "|" + std::to_string(c->is_default) + "|" +
                  (c->update_url ? "1" + *c->update_url : "0") +
                  (c == product->default_component ? "|default" : ""));
    for (const registry_entry *s = c->scripts; s; s = s->next) {
      out.push_back("S " + describe_entry(s));
      // A wrong back link adds a line that a sound product does not have, so the vectors differ
      // although all the names and values agree.
      if (s->script_component != c) out.push_back("script owner wrong");
    }
    for (const registry_option *o = c->options; o; o = o->next) {
      out.push_back("O " + o->name);
      // Follows the walk one entry behind, to check the back links: the first entry must have a
      // null prev, and each later one must point to the entry just visited.
      const registry_entry *previous = nullptr;
      for (const registry_entry *e = o->entries; e; e = e->next) {
        out.push_back("E " + describe_entry(e));
        if (e->option != o || e->prev != previous) out.push_back("entry links wrong");
        previous = e;
      }
      // After the loop this is the last entry, or null for an option without entries, whose tail
      // must then be null too.
      if (o->tail != previous) out.push_back("option tail wrong");
    }
  }
  return out;
}

// Every attribute of every record's element, qualified name and value in
// order, the product's first and then in document order: from the
// document's elements, or from the records' forms.
std::string tree_attributes(xmlDoc *doc, xmlNodePtr node) {
  // Gives "name=value;" for each attribute, the same form that form_attributes gives, since the
  // two results are compared as strings.
  std::string out;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    // libxml2 keeps the prefix apart from the local name, so it is put back here:
    // xml:space='default' becomes "xml:space=default;".
    if (a->ns != nullptr && a->ns->prefix != nullptr)
      out += std::string(reinterpret_cast<const char *>(a->ns->prefix)) + ":";
    out += reinterpret_cast<const char *>(a->name);
    out += "=";
    // The last argument asks for entity references to be replaced by their text, so an attribute
    // written a='&d;' gives the entity's value. The string is newly allocated, hence the owning
    // pointer, and it may be null for an empty attribute, which then gives "name=;".
    quarvel::XmlCharPtr value(xmlNodeListGetString(doc, a->children, 1));
    if (value) out += reinterpret_cast<const char *>(value.get());
    out += ";";
  }
  return out;
}

// The type has to be tested as well as the name: in libxml2 a processing instruction's name is its
// target, so <?component?> would otherwise pass for a component.
bool element_named(xmlNodePtr node, const char *name) {
  return node->type == XML_ELEMENT_NODE &&
         strcmp(reinterpret_cast<const char *>(node->name), name) == 0;
}

// The elements that reading makes records of, as it finds them.
std::vector<std::string> attributes(xmlDoc *doc) {
  // The document must have a root element, which is used without a test; compare calls this only
  // once the document loader has given a product.
  std::vector<std::string> out;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  out.push_back(tree_attributes(doc, root));
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (!element_named(c, "component")) continue;
    out.push_back(tree_attributes(doc, c));
    for (xmlNodePtr k = c->children; k; k = k->next) {
      if (element_named(k, "script")) out.push_back(tree_attributes(doc, k));
      // Other elements directly below a component, such as a file outside any option, make no
      // record and are passed over.
      if (!element_named(k, "option")) continue;
      out.push_back(tree_attributes(doc, k));
      // Inside an option every element counts, whatever its name, so an unknown one has its
      // attributes compared as well.
      for (xmlNodePtr e = k->children; e; e = e->next)
        if (e->type == XML_ELEMENT_NODE) out.push_back(tree_attributes(doc, e));
    }
  }
  return out;
}

std::string form_attributes(const quarvel::AttributeList &attributes) {
  std::string out;
  for (const quarvel::XmlAttribute a : attributes) {
    out += a.name;
    out += "=";
    out += a.value;
    out += ";";
  }
  return out;
}

// Positions follow document order.
std::vector<std::string> attributes(const registry_product *product) {
  std::vector<std::pair<int64_t, std::string>> placed;
  for (const registry_component *c = product->components; c; c = c->next) {
    placed.emplace_back(c->position, form_attributes(c->form.attributes));
    for (const registry_entry *s = c->scripts; s; s = s->next)
      placed.emplace_back(s->position, form_attributes(quarvel::entry_attributes(s)));
    for (const registry_option *o = c->options; o; o = o->next) {
      placed.emplace_back(o->position, form_attributes(o->form.attributes));
      for (const registry_entry *e = o->entries; e; e = e->next)
        placed.emplace_back(e->position, form_attributes(quarvel::entry_attributes(e)));
    }
  }
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> out{form_attributes(product->form.attributes)};
  for (auto &p : placed) out.push_back(std::move(p.second));
  return out;
}

struct Loaded {
  ProductPtr product;
  std::vector<std::pair<int, std::string>> heard;
};

Loaded load(const std::string &path) {
  Loaded loaded;
  hear_reports(&loaded.heard);
  loaded.product.reset(quarvel::load_product(path.c_str(), path.c_str()));
  quarvel_set_report_handler(nullptr, nullptr);
  return loaded;
}

quarvel::XmlDocPtr read_document(const std::string &path) {
  return quarvel::XmlDocPtr(
      xmlReadFile(path.c_str(), nullptr,
                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// The text that a write-back streams to its file as it makes it.
std::string streamed_text(const registry_product *product) {
  quarvel::UniqueFd file(memfd_create("manifest", MFD_CLOEXEC));
  if (!file) return "no memory file";
  if (!quarvel::emit_manifest_to(product, file.get())) return "failed to write";
  std::string text;
  char chunk[65536];
  ssize_t n;
  while ((n = pread(file.get(), chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

std::string records_text(const registry_product *product) {
  std::string text;
  const char *problem = nullptr;
  if (!quarvel::emit_manifest(product, text, problem)) return std::string("failed: ") + problem;
  // Streamed where no encoding is declared: the same text.
  if (product->document_form.encoding.empty()) {
    EXPECT_EQ(streamed_text(product), text);
  }
  return text;
}

class ManifestRecords : public TempHome {
 protected:
  // Loads `content` and holds the records against what the XML library's
  // document of it gives; returns the text written from them, or "" when
  // the manifest is refused. With `library_layout`, the text must be the
  // one the library's own writer gives: the layout of every manifest this
  // project writes.
  std::string compare(const std::string &label, const std::string &content, bool library_layout) {
    std::string path = dir() + "/manifest.xml";
    write_file(path, content);
    quarvel_oracle::Expected expected = quarvel_oracle::expected_records(path);
    Loaded loaded = load(path);
    EXPECT_EQ(expected.loads, static_cast<bool>(loaded.product)) << label;
    if (!expected.loads || !loaded.product) {
      // Refused, and said why.
      EXPECT_FALSE(loaded.heard.empty()) << label;
      ++refused_;
      return "";
    }
    EXPECT_EQ(expected.records, quarvel_oracle::describe(loaded.product.get())) << label;
    EXPECT_EQ(describe(loaded.product.get()), quarvel_oracle::describe(loaded.product.get()))
        << label;
    EXPECT_EQ(quarvel_fuzz::check_probe(path.c_str(), loaded.product.get()), "") << label;
    quarvel::XmlDocPtr document = read_document(path);
    if (document) {
      EXPECT_EQ(attributes(document.get()), attributes(loaded.product.get())) << label;
    }
    std::string written = records_text(loaded.product.get());
    if (library_layout) {
      EXPECT_EQ(quarvel_oracle::library_text(content), written) << label;
    }
    // What was written reads as the same records and writes the same again.
    write_file(path, written);
    Loaded again = load(path);
    EXPECT_TRUE(again.heard.empty() || !loaded.heard.empty()) << label;
    if (again.product) {
      EXPECT_EQ(describe(again.product.get()), describe(loaded.product.get())) << label;
      EXPECT_EQ(records_text(again.product.get()), written) << label;
    } else {
      ADD_FAILURE() << label << ": what was written does not load";
    }
    ++compared_;
    return written;
  }

  int compared_ = 0;
  int refused_ = 0;
};

// The manifests of earlier versions read as the same records, and are
// written back in the layout they were written in.
TEST_F(ManifestRecords, TestDataReadsAndWritesInItsOwnLayout) {
  std::string dir = std::string(QUARVEL_TEST_DATA) + "/manifests";
  for (const std::string &name : list_dir(dir)) {
    std::string written = compare(name, read_file(dir + "/" + name), true);
    if (!written.empty()) compare(name + " (written)", written, true);
  }
  EXPECT_EQ(refused_, 0);
  EXPECT_GE(compared_, 2 * 10);
}

TEST_F(ManifestRecords, FuzzInputsReadAsTheDocumentHoldsThem) {
  for (const char *set : {"corpus", "regressions"}) {
    std::string dir = std::string(QUARVEL_FUZZ_DIR) + "/" + set + "/manifest";
    for (const std::string &name : list_dir(dir))
      compare(std::string(set) + "/" + name, read_file(dir + "/" + name), false);
  }
  EXPECT_GT(compared_, 5);
  // Those with a document type among them.
  EXPECT_GT(refused_, 0);
}

// Larger than what a write-back holds before it writes to its file: the
// streamed text goes out in several pieces, with comments among entries.
TEST_F(ManifestRecords, ManifestOfSomeMegabytesWritesAsTheDocumentDoes) {
  std::string content =
      "<?xml version=\"1.0\"?>\n<product name=\"big\" root=\"/r\">\n  <component name=\"c\">\n"
      "    <option name=\"o\">\n";
  for (int i = 0; i < 60000; ++i) {
    content += "      <file md5=\"0123456789abcdef0123456789abcdef\" mode=\"0644\">d/f" +
               std::to_string(i) + "</file>\n";
    if (i % 10000 == 5000) content += "      <!-- a note -->\n";
  }
  content += "    </option>\n    <option name=\"p\"><file>e</file></option>\n  </component>\n</product>\n";
  ASSERT_GT(content.size(), 4u << 20);
  EXPECT_NE(compare("big", content, true), "");
}

// Small documents that each differ in one point of layout or content.
struct Variant {
  // Names the case in failure messages and, through case_name, in the test's name.
  const char *label;
  const char *xml;
};

const Variant kVariants[] = {
    {"no declaration", "<product name='a' root='/r'><component name='c'/></product>"},
    {"blank text in empty", "<product root='/r'><component name='c'><option name='o'><file> "
                            "</file></option></component></product>"},
    {"blank after text", "<product root='/r'>x <component name='c'/> </product>"},
    {"blank before comment",
     "<product root='/r'><component name='c'> <!-- c --> <option name='o'/></component></product>"},
    {"comment first then blank",
     "<product root='/r'><component name='c'><!-- c -->\n  </component></product>"},
    {"pi without data", "<?xml version='1.0'?><?a?><product root='/r'><?b ?><?c  d ?></product>"},
    {"attribute quotes", "<product root='/r' desc='say \"hi\" &apos;there&apos;'/>"},
    {"undeclared entity", "<product root='/r'>&nope;</product>"},
    {"not well formed", "<product root='/r'><component></product>"},
    {"no root", "<?xml version='1.0'?><!-- only a comment -->"},
    {"marked malformed", "<product root='/r' desc='%G1' encoded='desc'/>"},
    {"marked text malformed",
     "<product root='/r'><component name='c'><option name='o'><file encoded='text'>%Z</file>"
     "</option></component></product>"},
    {"entries of every name",
     "<product root='/r'><component name='c'><option name='o'><fifo>f</fifo><device type='block' "
     "major='8' minor='1'>d</device><rpm version='1' revision='2' autoremove='no'>p</rpm>"
     "<script>s</script><unknown>u</unknown></option><script type='post-uninstall'>t</script>"
     "<file>not an entry</file></component></product>"},
    {"config and preexisting",
     "<product root='/r'><component name='c'><option name='o'><file config='yes' preexisting='yes' "
     "patched='yes' mode='bad'>f</file><directory config='yes'>d</directory></option></component>"
     "</product>"},
    {"long blank run",
     "<product root='/r'><component name='c'><option name='o'><file>x</file>"
     "                                                                                          "
     "                                                                                          "
     "                                                                                          "
     "                                                                                          "
     "</option></component></product>"},
    {"entities in values and text",
     "<!DOCTYPE product [<!ENTITY d 'share/\xc3\xa9'><!ATTLIST file mode CDATA '0644'>]>"
     "<product root='/r' desc='a &d; \"b\"'><component name='c'><option name='o'>"
     "<file md5='x&d;'>&d;/bin</file><!-- c --><other a='&d;'>&d;</other></option>&d;"
     "</component></product>"},
    {"entities with an encoding",
     "<?xml version='1.0' encoding='ISO-8859-1'?><!-- first --><!DOCTYPE product "
     "[<!ENTITY d 'x\xe9'>]><?after doctype?><product root='/r' desc='&d;&#233;'/>"},
    {"carriage returns", "<product root='/r'>\r\n  <component name='c'>\r\n  </component>\r\n</product>"},
    // Whether blanks after text are kept depends on how the parser met that
    // text: text that starts with a letter leaves the next blanks to the
    // layout rule, text that starts with a blank, or that holds characters
    // beyond ASCII, keeps them; a reference's text never decides it.
    {"letter text then blank",
     "<product root='/r'><x><f/>a<f/> </x><component name='c'/></product>"},
    {"blank led text then blank",
     "<product root='/r'><x><f/>\na<f/> </x><component name='c'/></product>"},
    {"wide text then blank",
     "<product root='/r'><x><f/>\xc3\xa9<f/> </x><component name='c'/></product>"},
    {"text over a line end then blank",
     "<product root='/r'><x><f/>a\r\n b<f/> </x><component name='c'/></product>"},
    {"entity text then blank",
     "<product root='/r'><x><f/>&amp;<f/> </x><component name='c'/></product>"},
    {"character reference then blank",
     "<product root='/r'><x><f/>&#233;<f/> </x><component name='c'/></product>"},
    {"blank character reference before markup",
     "<product root='/r'><x><f/>&#32;<f/></x><component name='c'/></product>"},
    {"wide text ending in a semicolon then blank",
     "<product root='/r'><x><f/>a&amp;\xc3\xa9;<f/> </x><component name='c'/></product>"},
    {"space default then text then blank",
     "<product root='/r'><x xml:space='default'><f/>\na<f/> </x><component name='c'/></product>"},
    // An entry's text is held in its path as soon as its first piece comes;
    // a reference, wide characters, a long text, a comment or a CDATA
    // section bring more.
    {"entry text in pieces",
     "<product root='/r'><component name='c'><option name='o'><file>a&amp;b</file>"
     "<file>share/\xc3\xa9t\xc3\xa9/x</file><file>"
     "pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"
     "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
     "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"
     "ssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss</file>"
     "<file>a<!-- c -->b</file><directory>a<![CDATA[b]]>c</directory><symlink dest='t'>"
     "l&#233;</symlink><file>one</file></option></component></product>"},
    // A stamp as written, held by the record; one in another order, or
    // with a prefix, is kept as an attribute and read all the same; one
    // that does not read as written is no stamp, but stays in the file.
    {"stamps",
     "<product root='/r'><component name='c'><option name='o'>"
     "<file md5='764efa883dda1e11db47671c4a3bbd9e' mode='0644' stamp='3:1577836800.500000000'>a"
     "</file><file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='0:0.000000001'>b</file>"
     "<file stamp='3:1577836800.500000000' md5='764efa883dda1e11db47671c4a3bbd9e'>c</file>"
     "<file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='03:1.000000000'>d</file>"
     "<file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='3:1.5'>e</file>"
     "<file stamp='3:99999999999.000000000'>f</file><directory stamp='1:1.000000000'>g"
     "</directory></option></component></product>"},
    {"stamps with a declaration",
     "<!DOCTYPE product [<!ATTLIST file mode CDATA '0644'>]>"
     "<product root='/r'><component name='c'><option name='o'>"
     "<file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='3:1577836800.500000000'>a</file>"
     "<file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='x'>b</file></option></component>"
     "</product>"},
    {"kept text in a parent, blanks in a child",
     "<product root='/r'><x>\na<y><f/> </y></x><component name='c'/></product>"},
};

class ManifestRecordVariants : public ManifestRecords,
                               public ::testing::WithParamInterface<Variant> {};

TEST_P(ManifestRecordVariants, ReadAsTheDocumentHoldsThem) {
  compare(GetParam().label, GetParam().xml, false);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManifestRecordVariants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant> &param_info) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and wants them unique, so a label with blanks or commas cannot be
                           // used as it stands.
                           return case_name(param_info.index, param_info.param.label);
                         });

// Blank text is layout where markup stands next to it before the element's
// first text; elsewhere it is kept. What is written shows which.
struct Layout {
  const char *label;
  std::string inside;   // the option's content, as read
  std::string written;  // as written back
};

void PrintTo(const Layout &l, std::ostream *out) { *out << l.label; }

const char kLayoutHead[] =
    "<?xml version=\"1.0\"?>\n<product root=\"/r\">\n  <component name=\"c\">\n"
    "    <option name=\"o\">";
const char kLayoutTail[] = "</option>\n  </component>\n</product>\n";

const Layout kLayouts[] = {
    {"between entries", "\n  <file>a</file>\n\t <file>b</file>  \n",
     "\n      <file>a</file>\n      <file>b</file>\n    "},
    {"blanks alone", "  ", "  "},
    {"a path of blanks", "<file> \n </file>", "\n      <file> \n </file>\n    "},
    {"before and after a comment", " <!-- c --> ", "\n      <!-- c -->\n    "},
    // Blanks before the first text, next to markup, are layout; blanks
    // after it are the text's.
    {"mixed with text", " <x/> t <y/> ", "<x/> t <y/> "},
    {"text after markup, in pieces", "<x/>" + std::string(5000, ' ') + "t",
     "<x/>" + std::string(5000, ' ') + "t"},
    {"blanks before a CDATA section", "<x/> <![CDATA[c]]>", "<x/> <![CDATA[c]]>"},
    {"preserved", "<x xml:space='preserve'> <y/> </x>",
     "\n      <x xml:space=\"preserve\"> <y/> </x>\n    "},
    {"default again below preserve",
     "<x xml:space='preserve'> <y xml:space='default'> <z/> </y></x>",
     "\n      <x xml:space=\"preserve\"> <y xml:space=\"default\"><z/></y></x>\n    "},
};

class ManifestLayouts : public ManifestRecords, public ::testing::WithParamInterface<Layout> {};

TEST_P(ManifestLayouts, BlanksAreLayoutOnlyBetweenMarkup) {
  std::string written =
      compare(GetParam().label, kLayoutHead + GetParam().inside + kLayoutTail, false);
  EXPECT_EQ(written, kLayoutHead + GetParam().written + kLayoutTail);
}

INSTANTIATE_TEST_SUITE_P(Blanks, ManifestLayouts, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout> &param_info) {
                           return case_name(param_info.index, param_info.param.label);
                         });

}  // namespace

namespace {

// The loader gives a file its stamp from "stamp" as it is written, in
// whatever place among the attributes; one that does not read as written
// gives none (and the removal reads that file). What is written back
// reads the same.
TEST_F(ManifestRecords, TheLoaderReadsAFilesStamp) {
  const std::string path = dir() + "/stamps.xml";
  write_file(path,
             "<product root='/r'><component name='c'><option name='o'>"
             "<file md5='764efa883dda1e11db47671c4a3bbd9e' mode='0644' "
             "stamp='3:1577836800.500000000'>a</file>"
             "<file stamp='0:0.000000001' md5='764efa883dda1e11db47671c4a3bbd9e'>b</file>"
             "<file md5='764efa883dda1e11db47671c4a3bbd9e' stamp='03:1.000000000'>c</file>"
             "</option></component></product>");
  std::vector<std::string> expected = {"3@1577836800500000000", "0@1", "none"};
  auto stamps = [](const registry_product *product) {
    std::vector<std::string> seen;
    for (const registry_entry *e = product->components->options->entries; e; e = e->next) {
      quarvel::FileStamp stamp = quarvel::entry_stamp(e);
      seen.push_back(stamp.known()
                         ? std::to_string(stamp.size) + "@" + std::to_string(stamp.mtime_ns)
                         : "none");
    }
    return seen;
  };
  Loaded records = load(path);
  ASSERT_TRUE(records.product);
  EXPECT_EQ(stamps(records.product.get()), expected);
  write_file(path, records_text(records.product.get()));
  Loaded again = load(path);
  ASSERT_TRUE(again.product);
  EXPECT_EQ(stamps(again.product.get()), expected);
}

}  // namespace

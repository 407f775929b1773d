// Writing a product back: the manifest's text made from the records
// (registry/manifest_emit.cc) and put in place of the old file through a temporary file and a rename, so
// that a manifest is always either the old one or the new one, whole.
#include <errno.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/lock.h"
#include "registry/manifest_io.h"
#include "registry/records.h"
#include "registry/trust.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/paths.h"

namespace quarvel {

std::string write_target(const std::string &path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target;
    if (!read_link(current, target)) return current;
    current = beside(current, target);
  }
  return current;
}

namespace {

// Whether the XML library escapes what has to be escaped in the default
// values of attribute declarations when it writes a document out. Asked
// once, of the library itself, so that a library that does it right is not
// second-guessed into writing the escapes twice.
bool library_escapes_attribute_defaults() {
  static const bool escapes = [] {
    static const char probe[] = "<!DOCTYPE a [<!ATTLIST a b CDATA \"&#60;\">]><a/>";
    XmlDocPtr doc(xmlReadMemory(probe, sizeof probe - 1, nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) return true;
    xmlChar *raw = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc.get(), &raw, &size);
    XmlCharPtr text(raw);
    return text && strstr(reinterpret_cast<const char *>(text.get()), "\"<\"") == nullptr;
  }();
  return escapes;
}

// The value as it must stand between quotes in a declaration: '<' can only
// be written as a reference, and line breaks and tabs only survive the
// normalisation of attribute values as references. '&' is left alone: in
// what the parser keeps it only ever starts a reference.
std::string escape_attribute_default(const char *value) {
  std::string out;
  for (const char *c = value; *c != '\0'; ++c) {
    switch (*c) {
      case '<': out += "&#60;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += *c;
    }
  }
  return out;
}

// Default values that the library would write as they are held, put in
// their escaped form for as long as this lives and given back after.
class EscapedDefaults {
 public:
  explicit EscapedDefaults(xmlDtdPtr subset) {
    if (subset == nullptr || library_escapes_attribute_defaults()) return;
    for (xmlNodePtr node = subset->children; node; node = node->next) {
      if (node->type != XML_ATTRIBUTE_DECL) continue;
      auto *declaration = reinterpret_cast<xmlAttributePtr>(node);
      const char *value = reinterpret_cast<const char *>(declaration->defaultValue);
      if (value == nullptr || strpbrk(value, "<\n\r\t") == nullptr) continue;
      escaped_.push_back(escape_attribute_default(value));
      swapped_.push_back({declaration, declaration->defaultValue});
    }
    for (size_t i = 0; i < swapped_.size(); ++i)
      swapped_[i].declaration->defaultValue =
          reinterpret_cast<const xmlChar *>(escaped_[i].c_str());
  }
  ~EscapedDefaults() {
    for (const Swapped &s : swapped_) s.declaration->defaultValue = s.held;
  }
  EscapedDefaults(const EscapedDefaults &) = delete;
  EscapedDefaults &operator=(const EscapedDefaults &) = delete;

 private:
  struct Swapped {
    xmlAttributePtr declaration;
    const xmlChar *held;
  };
  std::vector<Swapped> swapped_;
  std::vector<std::string> escaped_;
};

struct OutputBufferCloser {
  void operator()(xmlOutputBuffer *buffer) const { xmlOutputBufferClose(buffer); }
};

}  // namespace

std::string doctype_text(xmlDoc *doc, xmlDtd *dtd) {
  EscapedDefaults escaped(dtd);
  std::unique_ptr<xmlOutputBuffer, OutputBufferCloser> buffer(xmlAllocOutputBuffer(nullptr));
  if (!buffer) throw std::bad_alloc();
  // Without a conversion: the manifest's whole text is converted when it
  // is written, as the library converts it.
  xmlNodeDumpOutput(buffer.get(), doc, reinterpret_cast<xmlNodePtr>(dtd), 0, 1, nullptr);
  xmlOutputBufferFlush(buffer.get());
  return std::string(reinterpret_cast<const char *>(xmlBufContent(buffer->buffer)),
                     xmlBufUse(buffer->buffer));
}

bool serialize_manifest(xmlDoc *doc, XmlCharPtr &text, int &size, const char *&problem) {
  xmlDtdPtr subset = doc->intSubset;
  std::optional<EscapedDefaults> escaped;
  escaped.emplace(subset);
  xmlChar *raw = nullptr;
  size = 0;
  xmlDocDumpFormatMemory(doc, &raw, &size, 1);
  escaped.reset();
  text.reset(raw);
  if (!text || size < 0) {
    problem = strerror(ENOMEM);
    return false;
  }
  // Our own manifests never declare anything. One that does is read back
  // before it is stored: declarations are the one part of a document that
  // the library may write in a form that no parser reads again, and the
  // manifest in place must never be replaced by one that cannot be loaded.
  if (subset != nullptr) {
    XmlDocPtr again(xmlReadMemory(reinterpret_cast<const char *>(text.get()), size, nullptr,
                                  nullptr,
                                  XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                      XML_PARSE_NOWARNING));
    if (!again) {
      problem = "its declarations would be written in a form that does not read again";
      return false;
    }
  }
  return true;
}

namespace {

// Our own manifests never declare anything. One that does is read back
// before it is stored: declarations are the one part of a document that
// the library may write in a form that no parser reads again, and the
// manifest in place must never be replaced by one that cannot be loaded.
bool reads_again(const std::string &text) {
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  XmlDocPtr again(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                    XML_PARSE_NOWARNING));
  return static_cast<bool>(again);
}

}  // namespace

int product_write_back(registry_product *product) {
  const char *manifest = product->details.manifest_file;
  auto fail_because = [manifest](const char *reason) {
    report("Could not write the registry file %s: %s", manifest, reason);
    return -1;
  };
  auto fail = [&fail_because](int error) {
    fail_because(strerror(error));
    errno = error;
    return -1;
  };
  // A cut path names another file than the product's manifest.
  if (product->paths_cut) return fail(ENAMETOOLONG);
  // Written through a directory that others could change, the manifest
  // could land on any file of the user's (a link put in its place).
  if (!product_trusted(product, ScriptScope::kNone, ScriptUse::kDelete)) return fail(EPERM);

  // The usual manifest, which declares neither an encoding nor anything
  // else, is written to the temporary file as its text is made. One that
  // declares an encoding has its text converted whole, and one with
  // declarations is read again before it may replace the manifest: both
  // are made in memory first.
  bool declared = false;
  for (const XmlPiece &piece : product->document_form.prolog)
    if (piece.kind == XmlPiece::kDoctype) declared = true;
  std::string text;
  bool streamed = !declared && product->document_form.encoding.empty();
  if (!streamed) {
    const char *problem = nullptr;
    if (!emit_manifest(product, text, problem)) return fail_because(problem);
    if (!reads_again(text)) return fail_because(
        "its declarations would be written in a form that does not read again");
  }

  std::string target = write_target(manifest);
  struct stat old;
  mode_t mode =
      stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~current_umask());
  bool replaced = replace_file(target, mode, [&](int fd) {
    if (streamed) return emit_manifest_to(product, fd);
    return write_all(fd, text.data(), text.size());
  });
  if (!replaced) return fail(errno);
  return 0;
}

int registry_close_product_impl(registry_product *product) {
  if (product == nullptr) return 0;
  // Released whatever happens, a failed allocation in the write-back too.
  struct Release {
    registry_product *product;
    ~Release() {
      product_unlock(product);
      product_free(product);
    }
  } release{product};
  return product->modified ? product_write_back(product) : 0;
}

const char *xml_escape_impl(const char *text) {
  thread_local char buffer[8192];
  constexpr size_t kLimit = 8190;
  if (text == nullptr) return nullptr;
  size_t out = 0;
  for (const char *p = text; *p != '\0' && out < kLimit; ++p) {
    const char *entity = nullptr;
    switch (*p) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '\'': entity = "&apos;"; break;
      case '"': entity = "&quot;"; break;
      default: break;
    }
    if (entity == nullptr) {
      buffer[out++] = *p;
    } else {
      for (const char *e = entity; *e != '\0' && out < kLimit; ++e) buffer[out++] = *e;
    }
  }
  buffer[out] = '\0';
  return buffer;
}

}  // namespace quarvel

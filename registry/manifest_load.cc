// Reading a manifest: the parser set up with the record builder's
// callbacks (registry/record_builder.h), and the entry points.
#include <errno.h>
#include <libxml/parser.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <optional>
#include <string>

#include "registry/api.h"
#include "registry/forms.h"
#include "registry/locations.h"
#include "registry/manifest_input.h"
#include "registry/manifest_io.h"
#include "registry/record_builder.h"
#include "registry/records.h"
#include "registry/stored_values.h"
#include "support/messages.h"
#include "support/text.h"

namespace quarvel {

namespace {

// libxml2 sets up its global tables on first use, which is not safe when
// that first use happens in two threads at once; doing it while the library
// is loaded lets threads work on different products from the start.
const struct XmlSetUp {
  XmlSetUp() { xmlInitParser(); }
} xml_set_up;

RecordBuilder *builder_of(void *context) {
  return static_cast<RecordBuilder *>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Runs one event on the builder. An exception (memory running out) must
// not unwind through the parser's C frames, which would leave its state
// behind: it is kept, the parser is stopped, and the loader throws it
// again once the parser is released.
template <typename Event>
void on_event(void *context, Event event) {
  RecordBuilder *builder = builder_of(context);
  if (builder->failed()) return;
  try {
    event(*builder);
  } catch (...) {
    builder->fail(std::current_exception());
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
  }
}

void on_start(void *context, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
              int namespace_count, const xmlChar **namespaces, int attribute_count, int,
              const xmlChar **attributes) {
  on_event(context, [&](RecordBuilder &builder) {
    builder.start(localname, prefix, uri, namespace_count, namespaces, attribute_count, attributes);
  });
}
void on_end(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.end(); });
}
void on_characters(void *context, const xmlChar *ch, int length) {
  on_event(context, [&](RecordBuilder &builder) { builder.characters(ch, length); });
}
void on_cdata(void *context, const xmlChar *value, int length) {
  on_event(context, [&](RecordBuilder &builder) { builder.cdata(value, length); });
}
void on_comment(void *context, const xmlChar *value) {
  on_event(context, [&](RecordBuilder &builder) { builder.comment(value); });
}
void on_instruction(void *context, const xmlChar *target, const xmlChar *data) {
  on_event(context, [&](RecordBuilder &builder) { builder.instruction(target, data); });
}
void on_declaration(void *context, const xmlChar *, const xmlChar *, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.declaration(); });
}
void on_reference(void *context, const xmlChar *) {
  on_event(context, [](RecordBuilder &builder) { builder.declaration(); });
}

void set_callbacks(xmlParserCtxtPtr parser, RecordBuilder *builder) {
  parser->_private = builder;
  xmlSAXHandler *sax = parser->sax;
  sax->startElementNs = on_start;
  sax->endElementNs = on_end;
  sax->characters = on_characters;
  sax->ignorableWhitespace = on_characters;
  sax->cdataBlock = on_cdata;
  sax->comment = on_comment;
  sax->processingInstruction = on_instruction;
  sax->internalSubset = on_declaration;
  sax->externalSubset = on_declaration;
  sax->reference = on_reference;
}

// Parses what `input` reads into `product`: its records and forms, and the
// document around the product element. False, with the reason reported,
// when the manifest cannot be read. `*probe_stopped` is set, without a
// message, when a probed entry's values are marked as encoded, which only
// reading its record can judge.
bool stream_records(ManifestInput &input, const StreamRequest &request, registry_product *product,
                    bool *probe_stopped) {
  const char *file = request.file;
  XmlMessages xml_messages;  // reported before what follows
  struct ParserFree {
    void operator()(xmlParserCtxt *parser) const { xmlFreeParserCtxt(parser); }
  };
  std::unique_ptr<xmlParserCtxt, ParserFree> parser(xmlNewParserCtxt());
  if (!parser) {
    report("%s: %s", file, strerror(ENOMEM));
    return false;
  }
  XmlDocPtr document;
  {
    RecordBuilder builder(product, parser.get(), request);
    set_callbacks(parser.get(), &builder);
    builder.expect(input.status().st_size);
    input.watch(parser.get(), &xml_messages);
    // Only what surrounds the records comes back: the declaration's
    // version, encoding and standalone flag, on an empty document. The
    // parser replaces references to characters and to the predefined
    // entities; a document type stops it at its start, so no other entity
    // is ever declared, let alone loaded, and nothing is fetched from the
    // network.
    document.reset(xmlCtxtReadIO(parser.get(), ManifestInput::read, nullptr, &input, file, nullptr,
                                 XML_PARSE_NOENT | XML_PARSE_NONET));
    builder.rethrow_failure();
    if (builder.declared()) {
      xml_messages.discard();
      report("%s: the manifest declares a document type, which this version does not read", file);
      return false;
    }
    if (builder.probe_stopped()) {
      xml_messages.discard();
      *probe_stopped = true;
      return false;
    }
    if (input.too_many_attributes()) {
      report("%s: an element carries more than %ld attributes", file, kMaxAttributes);
      return false;
    }
    if (!document && !(request.product_element_only && builder.has_root())) return false;
    if (!builder.has_root()) {
      report("%s: the manifest has no root element", file);
      return false;
    }
    if (builder.refused()) {
      report("%s: a value marked as encoded (%s) is not in the encoded form", file,
             builder.refused_value().c_str());
      return false;
    }
  }
  if (document) {
    DocumentForm &form = product->document_form;
    const xmlDoc *doc = document.get();
    if (doc->version != nullptr) form.version = reinterpret_cast<const char *>(doc->version);
    if (doc->encoding != nullptr) form.encoding = reinterpret_cast<const char *>(doc->encoding);
    form.standalone = doc->standalone;
  }
  return true;
}

// The product element's details, as every way of reading a manifest gives
// them, with the warning about a manifest of a later version. True when the
// root or the manifest path did not fit its field.
template <typename Attribute>
bool read_details(Attribute attribute, const char *argument, product_details &d) {
  copy_cut(d.name, sizeof d.name, attribute("name").c_str());
  copy_cut(d.desc, sizeof d.desc, attribute("desc").c_str());
  std::string root_path = attribute("root");
  copy_cut(d.root, sizeof d.root, root_path.c_str());
  copy_cut(d.update_url, sizeof d.update_url, attribute("update_url").c_str());
  std::string manifest = argument[0] == '/' ? std::string(argument) : manifest_path(d.root, d.name);
  copy_cut(d.manifest_file, sizeof d.manifest_file, manifest.c_str());

  int major = 0, minor = 0;
  std::string version = attribute("xmlversion");
  if (sscanf(version.c_str(), "%d.%d", &major, &minor) < 2) {
    // A number that cannot be read counts as 0; sscanf leaves it alone.
  }
  if (major > 1 || (major == 1 && minor > 0))
    warn(
        "Warning: This XML file was generated with a later version of quarvel (%d.%d).\n"
        "Problems may occur.",
        major, minor);
  return root_path.size() >= sizeof d.root || manifest.size() >= sizeof d.manifest_file;
}

// Reads the manifest into a new product, or only its product element.
registry_product *read_manifest(const char *file, const char *argument, bool product_element_only,
                                const EntryProbe *probe, bool *probe_stopped) {
  ManifestInput input;
  if (!input.open(file)) return nullptr;
  OwnedProduct owner(product_new());
  registry_product *product = owner.get();
  StreamRequest request{file, product_element_only, probe};
  bool stopped = false;
  if (!stream_records(input, request, product, &stopped)) {
    if (probe_stopped != nullptr) *probe_stopped = stopped;
    return nullptr;
  }
  product->source = file;
  product->opened_as = argument;
  product->source_known = input.regular();
  product->source_stat = input.status();
  const ElementForm &root = product->form;
  std::string refused;
  auto attribute = [&](const char *name) -> std::string {
    std::optional<XmlAttribute> a = root.find(name);
    if (!a) return std::string();
    // Decoded as the records are.
    if (!is_marked(root, name)) return std::string(a->value);
    std::string plain;
    if (!mark_decode(a->c_value(), plain) && refused.empty()) refused = name;
    return plain;
  };
  product->paths_cut = read_details(attribute, argument, product->details);
  if (!refused.empty()) {
    report("%s: a value marked as encoded (%s) is not in the encoded form", file, refused.c_str());
    return nullptr;
  }
  return owner.release();
}

}  // namespace

registry_product *load_product(const char *file, const char *argument, const EntryProbe *probe,
                               bool *probe_stopped) {
  if (probe_stopped != nullptr) *probe_stopped = false;
  return read_manifest(file, argument, false, probe, probe_stopped);
}

registry_product *load_product_element(const char *file, const char *argument) {
  return read_manifest(file, argument, true, nullptr, nullptr);
}

int load_product_details(const char *file, const char *argument, product_details *details) {
  OwnedProduct product(load_product_element(file, argument));
  if (!product) {
    errno = EINVAL;
    return -1;
  }
  *details = product->details;
  return 0;
}

}  // namespace quarvel

/*
 * Parses UTF-16 text into a libxml2 tree, hands out node handles to read and extend it, and writes
 * it back as text. Loading converts to UTF-8 and runs the SAX2 parser with some callbacks
 * replaced; these share a ParseState, reached through the parser context, that keeps our own
 * refusals apart from syntax errors. The tree belongs to the parser context until the parse is
 * accepted, and to the XmlDocument from then on.
 */
#include "platform/XmlDocument.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

namespace {

// call_once makes threads that construct their first documents at the same moment wait until the
// library's global state is ready.
void InitLibXml() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// The result points into the string's own buffer, so callers keep the string in a named local that
// outlives the library call.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

String FromXml(const xmlChar* s) {
  return s ? Utf8ToUtf16(reinterpret_cast<const char*>(s)) : String();
}

bool IsBlankText(const xmlChar* s) {
  if (!s) return true;
  for (; *s; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  }
  return true;
}

// Blank text between elements is formatting, not content.
bool IsContentNode(const xmlNode* n) {
  return !(n->type == XML_TEXT_NODE && IsBlankText(n->content));
}

// Uses the prefix as written, not the namespace URI, so two prefixes bound to one URI give
// different names.
std::string QualifiedName(const xmlNode* n) {
  std::string name = reinterpret_cast<const char*>(n->name);
  if (n->ns && n->ns->prefix) name = std::string(reinterpret_cast<const char*>(n->ns->prefix)) + ":" + name;
  return name;
}

// Checks that the text holds only characters that XML 1.0 can carry, surrogates paired.
void CheckXmlText(const String& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    bool ok;
    // A high surrogate needs a low one right behind it. The pair is stepped over as a whole: D83D
    // DE00 passes, and DE00 is not then judged as a lone half.
    if (c >= 0xD800 && c <= 0xDBFF) {
      ok = i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      ok = false;
    } else {
      // Zero fails here as well, so a text later passed on as a C string cannot be cut short at an
      // embedded zero.
      ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
    }
    if (!ok) throw Exception(u"Character " + IntToHex(c, 4) + u" cannot be written to an XML text");
  }
}

// State of one parse, reached from the SAX callbacks through the parser context.
struct ParseState {
  int maxDepth = 0;
  String refusal;     // set when the text was refused by our own checks
  String firstError;  // the parser's first error message
};

ParseState* StateOf(void* ctx) {
  return static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void Refuse(void* ctx, const String& why) {
  ParseState* state = StateOf(ctx);
  // The first reason is kept, even if another callback refuses before the parser has come to a
  // halt.
  if (state->refusal.empty()) state->refusal = why;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// Any document type declaration ends the parse before its internal subset is read: no entity is
// ever declared, so none can be expanded or fetched.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  Refuse(ctx, u"Document type declarations are not accepted");
}

// Stands in for libxml2's own start handler and forwards to it, so the tree is built as usual
// until the limit is hit.
void LimitedStartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                         const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  // nameNr counts the open ancestors of this element.
  if (ctxt->nameNr >= StateOf(ctx)->maxDepth) {
    // With a limit of 64, an element at depth 64 has 63 open ancestors and passes; one at depth 65
    // has 64 and is refused before a node is made for it.
    Refuse(ctx, u"XML elements are nested too deeply");
    return;
  }
  xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                        attributes);
}

void IgnoreGenericError(void*, const char*, ...) {}

void CollectError(void* userData, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  if (!ctxt || !ctxt->_private || !error || error->level < XML_ERR_ERROR) return;
  ParseState* state = StateOf(ctxt);
  if (!state->firstError.empty() || !error->message) return;
  String text = Trim(Utf8ToUtf16(error->message));
  state->firstError = u"line " + IntToStr(error->line) + u": " + text;
}

// xmlFreeParserCtxt leaves the document built in the context alone, so a tree left over from a
// failed load has to be freed here first.
struct CtxtDeleter {
  void operator()(xmlParserCtxtPtr c) const {
    if (c->myDoc) xmlFreeDoc(c->myDoc);
    c->myDoc = nullptr;
    // The ParseState is declared after the context in LoadXml and so is destroyed before it;
    // clearing the pointer keeps the clean-up from reaching a dead object.
    c->_private = nullptr;
    xmlFreeParserCtxt(c);
  }
};

}  // namespace

// ---- XmlNode -----------------------------------------------------------------------------------------

bool XmlNode::IsElement() const { return node_ && node_->type == XML_ELEMENT_NODE; }
bool XmlNode::IsComment() const { return node_ && node_->type == XML_COMMENT_NODE; }

String XmlNode::Name() const { return IsElement() ? Utf8ToUtf16(QualifiedName(node_)) : String(); }

String XmlNode::Text() const {
  if (!node_) return String();
  // The library returns a fresh copy that the caller must release with xmlFree, hence the
  // conversion before the return.
  xmlChar* content = xmlNodeGetContent(node_);
  String r = FromXml(content);
  xmlFree(content);
  return r;
}

bool XmlNode::HasChildNodes() const {
  if (!node_) return false;
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (IsContentNode(c)) return true;
  }
  return false;
}

std::vector<XmlNode> XmlNode::ChildNodes() const {
  std::vector<XmlNode> r;
  if (!node_) return r;
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (IsContentNode(c)) r.push_back(XmlNode(c));
  }
  return r;
}

// Looks at direct children only. A path such as a/b is compared as one name, not walked.
XmlNode XmlNode::SelectSingleNode(std::u16string_view name) const {
  if (!node_) return XmlNode();
  const std::string wanted = Utf16ToUtf8(name);
  for (xmlNode* c = node_->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && QualifiedName(c) == wanted) return XmlNode(c);
  }
  return XmlNode();
}

XmlNode XmlNode::AppendElement(const String& name, const String& text) {
  if (!node_) throw Exception(u"No XML node to append to");
  if (name.empty()) throw Exception(u"An XML element needs a name");
  // Both checks come before the node is made, so a refused name or text leaves the tree as it was.
  CheckXmlText(name);
  CheckXmlText(text);
  const std::string n = Utf16ToUtf8(name);
  const std::string t = Utf16ToUtf8(text);
  // xmlNewTextChild takes the text literally and has it escaped on output, where xmlNewChild would
  // read an ampersand as the start of an entity reference. The null namespace makes the child
  // inherit its parent's. Empty text is passed as null, which creates no text node.
  xmlNode* child = xmlNewTextChild(node_, nullptr, X(n), text.empty() ? nullptr : X(t));
  if (!child) throw Exception(u"XML element " + name + u" could not be created");
  return XmlNode(child);
}

// ---- XmlDocument -------------------------------------------------------------------------------------

XmlDocument::XmlDocument() { InitLibXml(); }
XmlDocument::~XmlDocument() { Free(); }

void XmlDocument::Free() {
  if (doc_) xmlFreeDoc(doc_);
  doc_ = nullptr;
}

bool XmlDocument::LoadXml(const String& text, String* error, const XmlLimits& limits) {
  // Freed before any check, so whichever way the load fails the document ends up empty.
  Free();
  auto fail = [&](const String& why) {
    if (error) *error = why;
    return false;
  };
  // Tested before the conversion, so an oversized text costs no second copy.
  if (text.size() > limits.maxTextUnits) return fail(u"XML text is too large");
  const std::string utf8 = Utf16ToUtf8(text);
  if (utf8.empty()) return fail(u"XML text is empty");
  // The parser takes its length as an int. UTF-8 needs at most three bytes per UTF-16 unit, about
  // 25 million at the default limit, so this matters only when a caller raises maxTextUnits.
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return fail(u"XML text is too large");

  // Encoding conversion reports bypass the context's handlers and go to libxml2's generic error
  // output (stderr); hostile input must not write there. The generic handler is per thread.
  struct QuietGenericErrors {
    // The member initialisers run before the constructor's body, so these hold the handlers in
    // force before they are replaced.
    xmlGenericErrorFunc previous = xmlGenericError;
    void* previousContext = xmlGenericErrorContext;
    xmlStructuredErrorFunc previousStructured = xmlStructuredError;
    void* previousStructuredContext = xmlStructuredErrorContext;
    QuietGenericErrors() {
      xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
      xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
    }
    // Runs on each return below, and after the parser context is gone, since quiet was declared
    // first.
    ~QuietGenericErrors() {
      xmlSetGenericErrorFunc(previousContext, previous);
      xmlSetStructuredErrorFunc(previousStructuredContext, previousStructured);
    }
  } quiet;
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(
      xmlCreateMemoryParserCtxt(utf8.data(), static_cast<int>(utf8.size())));
  if (!ctxt) return fail(u"XML parser could not be created");
  ParseState state;
  state.maxDepth = limits.maxDepth;
  ctxt->_private = &state;
  // No network, no DTD loading, no entity substitution, no huge-document relaxation; the declared
  // encoding is ignored because the text is handed over already decoded.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);
  ctxt->sax->internalSubset = RefuseDoctype;
  ctxt->sax->externalSubset = nullptr;
  ctxt->sax->startElementNs = LimitedStartElement;
  ctxt->sax->serror = CollectError;
  // Clearing the printf-style slots leaves serror, which carries the level and line, as the
  // handler for errors.
  ctxt->sax->error = nullptr;
  ctxt->sax->warning = nullptr;
  ctxt->sax->fatalError = nullptr;

  xmlParseDocument(ctxt.get());

  // Tested ahead of wellFormed, so a stopped parse reports why it was stopped and not a parser
  // message.
  if (!state.refusal.empty()) return fail(state.refusal);
  if (!ctxt->wellFormed || !ctxt->myDoc) {
    return fail(state.firstError.empty() ? String(u"XML text is not well-formed") : state.firstError);
  }
  if (ctxt->myDoc->intSubset || ctxt->myDoc->extSubset) return fail(u"Document type declarations are not accepted");
  // Ownership moves here; with myDoc cleared, CtxtDeleter no longer frees the tree.
  doc_ = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  if (error) error->clear();
  return true;
}

XmlNode XmlDocument::DocumentElement() const { return doc_ ? XmlNode(xmlDocGetRootElement(doc_)) : XmlNode(); }

XmlNode XmlDocument::SelectSingleNode(std::u16string_view name) const {
  XmlNode root = DocumentElement();
  return root && root.Name() == name ? root : XmlNode();
}

XmlNode XmlDocument::CreateRoot(const String& name) {
  if (name.empty()) throw Exception(u"An XML element needs a name");
  CheckXmlText(name);
  // Reached only after the name has passed its checks, so a refused name leaves the present
  // document in place.
  Free();
  doc_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!doc_) throw Exception(u"XML document could not be created");
  const std::string n = Utf16ToUtf8(name);
  // The node merely refers to the document at first; xmlDocSetRootElement puts it into the tree,
  // to be freed along with it.
  xmlNode* root = xmlNewDocNode(doc_, nullptr, X(n), nullptr);
  if (!root) throw Exception(u"XML element " + name + u" could not be created");
  xmlDocSetRootElement(doc_, root);
  return XmlNode(root);
}

// Dumps the root element alone and composes the declaration itself. The encoding is therefore just
// a label: UCS-2 can be named there while the result is an ordinary UTF-16 string.
String XmlDocument::SaveXml(const XmlDeclaration& declaration, bool indent) const {
  xmlNode* root = doc_ ? xmlDocGetRootElement(doc_) : nullptr;
  if (!root) throw Exception(u"No XML document to write");
  std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buf(xmlBufferCreate(), xmlBufferFree);
  if (!buf) throw Exception(u"XML buffer could not be created");
  // libxml2 adds no line breaks or indentation inside an element that directly holds text, so
  // indenting does not alter text content.
  if (xmlNodeDump(buf.get(), doc_, root, 0, indent ? 1 : 0) < 0) throw Exception(u"XML document could not be written");
  String r = u"<?xml version=\"" + declaration.version + u"\"";
  if (!declaration.encoding.empty()) r += u" encoding=\"" + declaration.encoding + u"\"";
  if (!declaration.standalone.empty()) r += u" standalone=\"" + declaration.standalone + u"\"";
  r += u"?>\n";
  r += Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                                    static_cast<size_t>(xmlBufferLength(buf.get()))));
  r += u"\n";
  return r;
}

}  // namespace platform

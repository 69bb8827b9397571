// A small XML document model over libxml2: load a document from an in-memory text, look up elements
// by name, walk child nodes, read an element's text; build a document and write it as text.
//
// Contract:
// - Loading is hardened for outside input: no DTD is loaded and a document carrying a document type
//   declaration is refused outright (so no entity of any kind, internal or external, is ever
//   declared or expanded), no network or file access happens, and the text's size and the nesting
//   depth are limited. A refused or malformed text makes LoadXml return false with a message; it
//   never raises, crashes or hangs.
// - The text is taken as the UTF-16 text it is: an encoding named in its declaration (such as
//   "UCS-2") is ignored, as the text is already decoded.
// - XmlNode is a non-owning handle into its document; it is valid while the document lives and is
//   not reloaded. Text between elements that consists of blanks only is formatting, not content: it
//   is not listed by ChildNodes and does not count for HasChildNodes. An element's Text is its full
//   text content, blanks included.
// - One document belongs to one thread at a time; separate documents may be used on separate threads.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/Types.h"

struct _xmlNode;
struct _xmlDoc;

namespace platform {

class XmlNode {
 public:
  XmlNode() = default;

  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  bool IsElement() const;
  bool IsComment() const;
  // The element's qualified name (prefix:local when it has a prefix); empty for other nodes.
  String Name() const;
  // The text content of the node and everything below it; empty for a null node.
  String Text() const;
  bool HasChildNodes() const;
  std::vector<XmlNode> ChildNodes() const;
  // The first child element with exactly this name (letter case counts); null when there is none.
  XmlNode SelectSingleNode(std::u16string_view name) const;

  // Writing: appends a child element holding the given text and returns it. Raises
  // platform::Exception for a null node or a text with a character XML 1.0 cannot carry.
  XmlNode AppendElement(const String& name, const String& text = String());

  bool operator==(const XmlNode& other) const { return node_ == other.node_; }

 private:
  friend class XmlDocument;
  explicit XmlNode(_xmlNode* node) : node_(node) {}
  _xmlNode* node_ = nullptr;
};

struct XmlLimits {
  // Longest accepted text, in UTF-16 units.
  size_t maxTextUnits = 8u * 1024u * 1024u;
  // Deepest accepted element nesting (the root element is depth 1).
  int maxDepth = 64;
};

// The XML declaration written by SaveXml; an empty encoding or standalone text is left out.
struct XmlDeclaration {
  String version = u"1.0";
  String encoding;
  String standalone;
};

class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Parses the text, replacing the present document. False with a message (when error is given)
  // when the text is refused; the document is then empty.
  bool LoadXml(const String& text, String* error = nullptr, const XmlLimits& limits = XmlLimits());

  XmlNode DocumentElement() const;
  // The document element when it has this name; null otherwise.
  XmlNode SelectSingleNode(std::u16string_view name) const;

  // Starts a new empty document with a root element of that name and returns the root.
  XmlNode CreateRoot(const String& name);
  // The declaration followed by the root element; nested elements are indented when indent is set.
  // Raises platform::Exception when there is no document.
  String SaveXml(const XmlDeclaration& declaration, bool indent) const;

 private:
  void Free();
  _xmlDoc* doc_ = nullptr;
};

}  // namespace platform

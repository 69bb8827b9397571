/*
 * Exercises the document model in both directions: reading names, texts and child nodes, refusing
 * texts that are malformed, oversized, too deeply nested or carry a document type declaration, and
 * writing documents that load again. Refusals are judged by the returned flag and, in several
 * tests, by the message or the emptied document. The inputs are built in the tests themselves, and
 * the one file needed is created in the temporary folder and removed again.
 */
#include "platform/XmlDocument.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Exceptions.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace platform {
namespace {

TEST(XmlDocumentTest, ReadsElementsTextsAndChildNodes) {
  XmlDocument doc;
  String error;
  ASSERT_TRUE(doc.LoadXml(S("<?xml version=\"1.0\" encoding=\"UCS-2\" standalone=\"yes\"?>\n"
                            "<CVQRE>\n  <Default>\n    <A>one</A>\n    <!-- note -->\n    <B>  two &amp; "
                            "&lt;three&gt; &#x263A;</B>\n    <A>second</A>\n    <x:C xmlns:x=\"urn:x\">c</x:C>\n"
                            "    <Empty/>\n  </Default>\n</CVQRE>\n"),
                          &error))
      << Utf16ToUtf8(error);
  EXPECT_TRUE(error.empty());
  XmlNode root = doc.SelectSingleNode(u"CVQRE");
  ASSERT_TRUE(root);
  EXPECT_FALSE(doc.SelectSingleNode(u"cvqre"));
  EXPECT_EQ(doc.DocumentElement(), root);
  XmlNode def = root.SelectSingleNode(u"Default");
  ASSERT_TRUE(def);
  EXPECT_EQ(def.SelectSingleNode(u"A").Text(), u"one");  // the first of two counts
  // Leading blanks are kept, while the predefined entities and the character reference arrive
  // decoded.
  EXPECT_EQ(def.SelectSingleNode(u"B").Text(), u"  two & <three> \u263A");
  EXPECT_EQ(def.SelectSingleNode(u"x:C").Text(), u"c");
  // A prefixed element answers only to its full name, x:C.
  EXPECT_FALSE(def.SelectSingleNode(u"C"));
  EXPECT_FALSE(def.SelectSingleNode(u"a"));
  EXPECT_TRUE(def.SelectSingleNode(u"Empty").Text().empty());
  EXPECT_FALSE(def.SelectSingleNode(u"Empty").HasChildNodes());

  // Blank text between elements is formatting; the comment is a node.
  std::vector<XmlNode> kids = def.ChildNodes();
  // A, the comment, B, the second A, x:C and Empty make six; the seven blank runs around and
  // between them are left out.
  ASSERT_EQ(kids.size(), 6u);
  EXPECT_TRUE(kids[1].IsComment());
  EXPECT_EQ(kids[0].Name(), u"A");
  EXPECT_TRUE(kids[1].Name().empty());
}

TEST(XmlDocumentTest, NonAsciiTextSurvivesTheUtf16Handover) {
  // The last character takes a surrogate pair in UTF-16 and four bytes in UTF-8, so the conversion
  // is tested beyond the two- and three-byte forms.
  const String text = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600";
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"UCS-2\"?><r><t>" + text + u"</t></r>"));
  EXPECT_EQ(doc.DocumentElement().SelectSingleNode(u"t").Text(), text);
  // Other declared encodings are ignored as well: the text is already decoded.
  ASSERT_TRUE(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><t>" + text + u"</t></r>"));
  EXPECT_EQ(doc.DocumentElement().SelectSingleNode(u"t").Text(), text);
}

TEST(XmlDocumentTest, MalformedTextsAreRefusedWithAMessage) {
  // Covers nothing to parse, a missing or second root, unclosed and crossed tags, a repeated
  // attribute, forbidden characters both raw and as a reference, and an entity nobody declared.
  const char16_t* cases[] = {
      u"",
      u"   ",
      u"not xml",
      u"<r>",
      u"<r><a></r>",
      u"<r/><s/>",
      u"<?xml version=\"1.0\"?>",
      u"<r>\x01</r>",
      u"<r a='1' a='2'/>",
      u"<r>&undefined;</r>",
      u"<r>&#0;</r>",
  };
  for (const char16_t* c : cases) {
    XmlDocument doc;
    String error;
    EXPECT_FALSE(doc.LoadXml(c, &error)) << Utf16ToUtf8(c);
    EXPECT_FALSE(error.empty()) << Utf16ToUtf8(c);
    EXPECT_FALSE(doc.DocumentElement());
  }
  XmlDocument doc;
  String withNul = u"<r>a";
  // Pushed on its own, because a string built from a literal would end at the zero.
  withNul.push_back(u'\0');
  withNul += u"</r>";
  EXPECT_FALSE(doc.LoadXml(withNul));
  // A good load after a bad one works, and a bad one clears the previous document.
  ASSERT_TRUE(doc.LoadXml(u"<r/>"));
  EXPECT_FALSE(doc.LoadXml(u"<r>"));
  EXPECT_FALSE(doc.DocumentElement());
}

TEST(XmlDocumentTest, DocumentTypeDeclarationsAreRefusedSoNoEntityIsExpandedOrFetched) {
  // A file an external entity would read.
  const std::string path = TempDirectory() + "/brv_xml_entity_" + std::to_string(getpid()) + ".txt";
  {
    // The enclosing block closes the stream, so the content is on disk before the first parse.
    std::ofstream f(path);
    f << "SECRET-FILE-CONTENT";
  }
  // External entities by URL and by plain path, an external subset, a parameter entity and a bare
  // declaration. The last case puts the declaration inside the root, where XML's grammar has no
  // place for it, so only failure is expected and no particular message.
  const String cases[] = {
      S("<!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + path + "\">]><r>&e;</r>"),
      S("<!DOCTYPE r [<!ENTITY e SYSTEM \"" + path + "\">]><r>&e;</r>"),
      S("<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>"),
      S("<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p\"> %p;]><r/>"),
      S("<!DOCTYPE r><r/>"),
      S("<r><!DOCTYPE r><a/></r>"),
  };
  for (const String& c : cases) {
    XmlDocument doc;
    String error;
    EXPECT_FALSE(doc.LoadXml(c, &error)) << Utf16ToUtf8(c);
    // The file's content must not surface through the error message either.
    EXPECT_EQ(error.find(u"SECRET"), String::npos);
  }
  std::remove(path.c_str());
}

// Each level names the one below ten times, so lol9 would unfold to 10^9 copies of a three-letter
// word, about three billion characters. The load has to end at the declaration, long before that.
TEST(XmlDocumentTest, EntityExpansionBombEndsQuicklyWithAnError) {
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  bomb += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">";
  for (int i = 2; i <= 9; ++i) {
    std::string prev = "&lol" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"" + body + "\">";
  }
  bomb += "]><lolz>&lol9;</lolz>";
  auto start = std::chrono::steady_clock::now();
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadXml(S(bomb)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(XmlDocumentTest, NestingDepthAndSizeAreLimited) {
  auto nested = [](int depth) {
    String s;
    for (int i = 0; i < depth; ++i) s += u"<a>";
    for (int i = 0; i < depth; ++i) s += u"</a>";
    return s;
  };
  XmlDocument doc;
  XmlLimits limits;
  EXPECT_TRUE(doc.LoadXml(nested(limits.maxDepth)));
  String error;
  // The root counts as depth 1, so 64 nested elements pass with the default limit and 65 do not.
  EXPECT_FALSE(doc.LoadXml(nested(limits.maxDepth + 1), &error));
  EXPECT_EQ(error, u"XML elements are nested too deeply");
  EXPECT_FALSE(doc.LoadXml(nested(200000)));  // far past any stack the parser could bear
  // No tag is ever formed here, so the depth limit does not come into play and the syntax alone
  // must fail the load.
  String unclosed(300000, u'<');
  EXPECT_FALSE(doc.LoadXml(unclosed));

  XmlLimits small;
  small.maxTextUnits = 100;
  const String fits = u"<r>" + String(93, u'x') + u"</r>";  // exactly 100 units
  EXPECT_TRUE(doc.LoadXml(fits, nullptr, small));
  // The added blank makes 101 units; the message shows that the size, not the syntax, was the
  // reason.
  EXPECT_FALSE(doc.LoadXml(u" " + fits, &error, small));
  EXPECT_EQ(error, u"XML text is too large");
}

TEST(XmlDocumentTest, WritesDeclarationAndIndentedElementsThatReadBack) {
  XmlDocument doc;
  XmlNode root = doc.CreateRoot(u"CVQRE");
  XmlNode def = root.AppendElement(u"Default");
  // The carriage return has to be written as a character reference, since an XML parser turns a
  // raw one into a line feed and the comparison below would fail.
  const String special = u"a & b < c > d \"q\" 'p' \u00FC \U0001F600 line\nbreak\r\ttab";
  def.AppendElement(u"Text", special);
  def.AppendElement(u"Empty", u"");
  String xml = doc.SaveXml({u"1.0", u"UCS-2", u"yes"}, true);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(xml.rfind(u"<?xml version=\"1.0\" encoding=\"UCS-2\" standalone=\"yes\"?>\n<CVQRE>\n", 0), 0u)
      << Utf16ToUtf8(xml);
  EXPECT_NE(xml.find(u"\n  <Default>\n    <Text>"), String::npos) << Utf16ToUtf8(xml);

  XmlDocument back;
  String error;
  ASSERT_TRUE(back.LoadXml(xml, &error)) << Utf16ToUtf8(error);
  XmlNode d = back.SelectSingleNode(u"CVQRE").SelectSingleNode(u"Default");
  EXPECT_EQ(d.SelectSingleNode(u"Text").Text(), special);
  ASSERT_TRUE(d.SelectSingleNode(u"Empty"));
  EXPECT_TRUE(d.SelectSingleNode(u"Empty").Text().empty());

  // Without indenting, the child follows the root's start tag directly, and the empty encoding and
  // standalone texts leave no attribute behind.
  EXPECT_EQ(doc.SaveXml({u"1.0", u"", u""}, false).rfind(u"<?xml version=\"1.0\"?>\n<CVQRE><Default>", 0), 0u);
}

TEST(XmlDocumentTest, TextsXmlCannotCarryAreRefusedWhenWriting) {
  XmlDocument doc;
  XmlNode root = doc.CreateRoot(u"r");
  String nul(1, u'\0');
  // A control character, a zero, each half of a surrogate pair on its own, and a noncharacter.
  const String bad[] = {u"a\x01", nul, String(1, char16_t(0xD800)), String(1, char16_t(0xDC00)), u"\uFFFE"};
  for (const String& b : bad) EXPECT_THROW(root.AppendElement(u"t", b), Exception);
  EXPECT_THROW(root.AppendElement(u"", u"x"), Exception);
  EXPECT_THROW(XmlNode().AppendElement(u"t"), Exception);
  XmlDocument empty;
  EXPECT_THROW(empty.SaveXml({}, true), Exception);
}

}  // namespace
}  // namespace platform

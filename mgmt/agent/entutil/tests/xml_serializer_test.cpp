// The XML object's serializer: the bytes written for each kind of node, its escapes, the
// declaration in front of the document, and nodes it does not write.
#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>

#include <fstream>
#include <sstream>
#include <string>

#include "mgmt/agent/entutil/xml/xml_object.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// Keep-going only for no text, whose empty document is a diagnostic of its own.
std::unique_ptr<CXMLAPI> parse(const char* text, const char* encoding = "UTF-8") {
  return std::make_unique<CXMLAPI>(text, kXmlSourceMemory, text ? 0 : 1, 1, encoding, 1, 1, 0);
}

TEST(XmlSerializerTest, ParsedDocumentsAreWrittenBack) {
  struct Case {
    const char* text;
    std::string written;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" standalone=\"yes\"?><Document Version=\"2.0\"/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Document Version=\"2.0\"/>"},
      // No standalone value; the declaration names the object's encoding, not the text's.
      {"<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>\xE9</a>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>"},
      // Attributes in ascending order of their names, blanks between elements kept as text.
      {"<a z='1' b='2' m='3'>\n <b/>\n</a>", "<a b=\"2\" m=\"3\" z=\"1\">\n <b/>\n</a>"},
      // Attribute escapes: & < " only; text escapes: & < > only; apostrophes never.
      {"<a v='&amp;&lt;&gt;&quot;&apos;'>&amp;&lt;&gt;\"'</a>",
       "<a v=\"&amp;&lt;>&quot;'\">&amp;&lt;&gt;\"'</a>"},
      {"<a><![CDATA[<x&y>]]><!-- note --><?target some data?><?empty?></a>",
       "<a><![CDATA[<x&y>]]><!-- note --><?target some data?><?empty?></a>"},
      {"<!DOCTYPE a><a/>", "<!DOCTYPE a><a/>"},
      {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"},
      {"<!DOCTYPE a PUBLIC \"-//p\" \"a.dtd\"><a/>", "<!DOCTYPE a PUBLIC \"-//p\" \"a.dtd\"><a/>"},
      {"<!DOCTYPE a [<!ENTITY e \"xy\">]><a>&e;</a>",
       "<!DOCTYPE a[<!ENTITY e \"xy\">]><a>&e;</a>"},
      // A value's line breaks and tabs come back as references, which readers keep.
      {"<a v='x&#10;y&#9;z'/>", "<a v=\"x&#xA;y&#x9;z\"/>"},
  };
  for (const Case& c : cases) {
    const auto object = parse(c.text);
    EXPECT_EQ(object->SerializeToString(object->GetXMLDocument()), c.written) << c.text;
  }
}

TEST(XmlSerializerTest, BuiltNodes) {
  const auto object = parse(nullptr);
  xercesc::DOMDocument* document = object->GetXMLDocument();
  xercesc::DOMElement* root = document->createElement(u"Document");
  document->appendChild(root);
  xercesc::DOMElement* empty = document->createElement(u"E");
  empty->appendChild(document->createTextNode(u""));
  root->appendChild(empty);
  xercesc::DOMElement* value = document->createElement(u"P");
  value->setAttribute(u"Value", u"\u00e9\u4e2d\U0001F600");
  root->appendChild(value);
  object->SetXmlDeclaration(u"1.0", u"UTF-8", std::nullopt);
  EXPECT_EQ(object->SerializeToString(document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<Document><E></E><P Value=\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"/></Document>");
  // A node alone: no declaration.
  EXPECT_EQ(object->SerializeToString(value), "<P Value=\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\"/>");

  // An encoding that cannot hold a character writes a character reference.
  const auto ascii = parse("<a v='\xC3\xA9'>\xE4\xB8\xAD</a>", "US-ASCII");
  EXPECT_EQ(ascii->SerializeToString(ascii->GetXMLDocument()), "<a v=\"&#xE9;\">&#x4E2D;</a>");
}

TEST(XmlSerializerTest, NodesWithoutTextAndFailures) {
  const auto object = parse("<a b='1'/>");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(object->SerializeToString(object->GetRootElement()->getAttributeNode(u"b")), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unrecognized node type = 2\n");

  const auto unknown = parse("<a/>", "NO-SUCH-ENCODING");
  try {
    unknown->SerializeToString(unknown->GetXMLDocument());
    ADD_FAILURE() << "unknown encoding accepted";
  } catch (const CXMLObjectException& exception) {
    EXPECT_EQ(exception.GetCode(), 1000);
    EXPECT_NE(exception.GetMessage().find("File name is"), std::string::npos);
  }
  // The root element was taken out of the document.
  EXPECT_EQ(unknown->GetXMLDocument()->getDocumentElement(), nullptr);
}

TEST(XmlSerializerTest, DeeplyNestedDocumentsAreWrittenWithoutRecursion) {
  constexpr int kDepth = 60000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  const auto object = parse(text.c_str());
  // The innermost element is written empty: "<a/>" for "<a></a>".
  EXPECT_EQ(object->SerializeToString(object->GetXMLDocument()).size(), text.size() - 3);
}

TEST(XmlSerializerTest, StreamsAndFiles) {
  testing::TempHostRoot root;
  const auto object = parse("<?xml version='1.0'?><a>x</a>");
  std::ostringstream out;
  EXPECT_EQ(object->WriteToStream(nullptr, &out), 0);
  EXPECT_EQ(object->WriteToStream(object->GetRootElement(), &out), 1);
  EXPECT_EQ(out.str(), "<a>x</a>");

  const auto file = root.path() / "saved.xml";
  std::ofstream(file) << "old content that is longer than the document";
  EXPECT_EQ(object->SaveToFile(file.c_str()), 1);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>x</a>");
  EXPECT_EQ(object->SaveToFile((root.path() / "no/such/folder").c_str()), 0);
  try {
    object->SaveToFile(nullptr);
    ADD_FAILURE() << "no name accepted";
  } catch (const CXMLObjectException& exception) {
    EXPECT_EQ(exception.GetErrorText(), "E.NullFileNameOrPath");
  }
}

}  // namespace
}  // namespace vg::agent

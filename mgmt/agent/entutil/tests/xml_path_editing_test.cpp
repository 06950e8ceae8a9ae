// The XML object's editing by path: paths made and found, attributes read at a path within a
// capacity, elements removed with the node after them, cleaned attributes and subtree copies.
#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>

#include <memory>
#include <string>

#include "mgmt/agent/entutil/xml/xml_object.h"

namespace vg::agent {
namespace {

using xercesc::DOMElement;
using xercesc::DOMNode;

std::unique_ptr<CXMLAPI> parse(const char* text, int newlineTexts = 1) {
  return std::make_unique<CXMLAPI>(text, kXmlSourceMemory, 0, newlineTexts, "UTF-8", 1, 1, 0);
}

std::string textOf(CXMLAPI& object, const DOMNode* node) {
  return object.SerializeToString(node);
}

TEST(XmlPathEditingTest, EnsurePathCreatesFindsAndAddsElements) {
  const auto object = parse("<r/>");
  DOMElement* root = object->GetRootElement();
  DOMElement* b = object->EnsurePath(root, nullptr, nullptr, "/a/b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(textOf(*object, root), "<r><a>\n<b>\n</b></a></r>");

  // Without attribute arguments a second b is added, with the parent's first text around it.
  DOMElement* second = object->EnsurePath(root, nullptr, nullptr, "/a/b");
  EXPECT_NE(second, b);
  EXPECT_EQ(textOf(*object, root), "<r><a>\n<b>\n</b><b>\n</b>\n</a></r>");

  // Attribute arguments: the first b (no such attribute) is reused and takes it; the same value
  // finds it again; another value adds a sibling.
  EXPECT_EQ(object->EnsurePath(root, "id", u"x", "/a/b"), b);
  EXPECT_EQ(object->EnsurePath(root, "id", u"x", "/a/b"), b);
  EXPECT_EQ(std::u16string(b->getAttribute(u"id")), u"x");
  DOMElement* other = object->EnsurePath(root, "id", u"y", "/a/b");
  EXPECT_NE(other, b);
  EXPECT_EQ(std::u16string(other->getAttribute(u"id")), u"y");

  // An empty path: the attribute on the start element with both arguments, else null.
  EXPECT_EQ(object->EnsurePath(root, "k", u"v", ""), root);
  EXPECT_EQ(std::u16string(root->getAttribute(u"k")), u"v");
  EXPECT_EQ(object->EnsurePath(root, "k", nullptr, ""), nullptr);
  EXPECT_THROW(object->EnsurePath(nullptr, nullptr, nullptr, "/a"), CXMLObjectException);

  // Newline texts off: the separators are empty.
  const auto flat = parse("<r/>", 0);
  flat->EnsurePath(flat->GetRootElement(), "n", u"1", "/a/b");
  // An empty separator is still a text child: the elements are written with end tags.
  EXPECT_EQ(textOf(*flat, flat->GetRootElement()), "<r><a><b n=\"1\"></b></a></r>");
}

TEST(XmlPathEditingTest, GetAttributeByPathHonoursTheCapacityAndTheFilter) {
  const auto object =
      parse("<r v='top'><a><b Name='x' Value='first'/><b Name='y' Value='second'/></a></r>");
  DOMNode* root = object->GetRootElement();
  struct Case {
    const char* path;
    const char* attribute;
    std::size_t capacity;
    const char* filterName;
    const char16_t* filterValue;
    int result;
    std::u16string value;
  };
  const Case cases[] = {
      {"/a/b", "Value", 5, nullptr, nullptr, 1, u"first"},    // capacity = length
      {"/a/b", "Value", 4, nullptr, nullptr, 0, u"(kept)"},   // one short: untouched
      {"/a/b", "Value", 10, "Name", u"y", 1, u"second"},      // filter on the last step
      {"/a/b", "Value", 10, "Name", u"z", 0, u"(kept)"},      // no element matches the filter
      {"/a/c", "Value", 10, nullptr, nullptr, 0, u"(kept)"},  // missing element
      {"/a/b", "Other", 10, nullptr, nullptr, 0, u"(kept)"},  // missing attribute
      {"", "v", 3, nullptr, nullptr, 1, u"top"},              // the start node itself
  };
  for (const Case& c : cases) {
    char16_t out[16] = u"(kept)";
    EXPECT_EQ(object->GetAttributeByPath(root, c.path, c.attribute, out, c.capacity, c.filterName,
                                         c.filterValue),
              c.result)
        << c.path << " " << c.attribute << " " << c.capacity;
    EXPECT_EQ(std::u16string(out), c.value) << c.path << " " << c.attribute;
  }
  char16_t out[4];
  EXPECT_THROW(object->GetAttributeByPath(nullptr, "/a", "v", out, 3), CXMLObjectException);
}

TEST(XmlPathEditingTest, RemoveByPathDetachesTheElementAndTheNodeAfterIt) {
  const auto object = parse("<r><a><b id='1'/>t1<b id='2'/>t2<b id='3'/></a></r>");
  DOMNode* node = object->GetRootElement();
  EXPECT_EQ(object->RemoveByPath(&node, "/a/b", "id", u"2"), 1);
  EXPECT_EQ(textOf(*object, object->GetRootElement()),
            "<r><a><b id=\"1\"/>t1<b id=\"3\"/></a></r>");

  // One argument: the element found must carry the attribute with that value.
  node = object->GetRootElement();
  EXPECT_EQ(object->RemoveByPath(&node, "/a/b", nullptr, u"1"), 0);
  node = object->GetRootElement();
  EXPECT_EQ(object->RemoveByPath(&node, "/a/missing", "id", u"1"), 0);
  EXPECT_EQ(node, nullptr);
  node = object->GetRootElement();
  EXPECT_EQ(object->RemoveByPath(&node, "/a/b", nullptr, nullptr), 0);  // neither: nothing
  node = object->GetRootElement();
  EXPECT_EQ(object->RemoveByPath(&node, "", "id", u"1"), 0);
  EXPECT_EQ(textOf(*object, object->GetRootElement()),
            "<r><a><b id=\"1\"/>t1<b id=\"3\"/></a></r>");
  DOMNode* none = nullptr;
  EXPECT_THROW(object->RemoveByPath(&none, "/a", "id", u"1"), CXMLObjectException);
}

TEST(XmlPathEditingTest, CleanAttributesTextsAndCounts) {
  const auto object = parse("<r/>");
  DOMElement* root = object->GetRootElement();
  object->SetCleanAttribute(root, u"a", u"x\x01y\tz\n\r\xFFFE");
  EXPECT_EQ(std::u16string(root->getAttribute(u"a")), u"x y\tz\n\r ");
  EXPECT_EQ(object->SetCleanAttribute(nullptr, nullptr, nullptr), nullptr);

  object->AppendText(root, "one ");
  object->AppendText(root, u"two");
  object->AppendChildElement(root, u"c", u"inside");
  object->AppendChildElement(root, u"d", nullptr);
  object->AppendChildElement(root, nullptr, u"ignored");
  EXPECT_EQ(CXMLAPI::GetElementText(root), u"one ");
  EXPECT_EQ(CXMLAPI::GetElementText(root->getLastChild()), u"");
  EXPECT_EQ(textOf(*object, root), "<r a=\"x y&#x9;z&#xA;&#xD; \">one two<c>inside</c><d/></r>");
  EXPECT_EQ(object->CountElements(), 3);

  // An empty document counts no element.
  const auto empty = parse("<r/>");
  EXPECT_EQ(empty->RemoveDocumentChild(empty->GetRootElement()), 1);
  EXPECT_EQ(empty->CountElements(), 0);
  EXPECT_EQ(empty->RemoveDocumentChild(nullptr), 0);
}

TEST(XmlPathEditingTest, CopySubtreeCopiesTheKindsItKnows) {
  const auto source =
      parse("<s a='1'><x b='2'>text<![CDATA[<raw>]]><!-- note --><?pi skipped?><y/></x></s>");
  const auto target = parse("<t/>");
  target->CopySubtree(target->GetXMLDocument(), target->GetRootElement(), source->GetRootElement(),
                      true);
  EXPECT_EQ(textOf(*target, target->GetRootElement()),
            "<t><s a=\"1\"><x b=\"2\">text<![CDATA[<raw>]]><!-- note --><y/></x></s></t>");

  const auto children = parse("<t/>");
  children->CopySubtree(children->GetXMLDocument(), children->GetRootElement(),
                        source->GetRootElement(), false);
  EXPECT_EQ(textOf(*children, children->GetRootElement()),
            "<t><x b=\"2\">text<![CDATA[<raw>]]><!-- note --><y/></x></t>");
  EXPECT_EQ(children->CountElements(), 3);
}

}  // namespace
}  // namespace vg::agent

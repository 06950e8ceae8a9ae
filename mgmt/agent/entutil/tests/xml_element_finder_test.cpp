// The element finder: its order of visits, the null after a failed step, attribute matches, path
// searches and the path splitter.
#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>

#include <string>
#include <vector>

#include "mgmt/agent/entutil/xml/xml_element_finder.h"
#include "mgmt/agent/entutil/xml/xml_object.h"

namespace vg::agent {
namespace {

using xercesc::DOMNode;

std::unique_ptr<CXMLAPI> parse(const char* text) {
  return std::make_unique<CXMLAPI>(text, kXmlSourceMemory, 0, 1, "UTF-8", 1, 1, 0);
}

std::u16string idOf(const DOMNode* node) {
  if (!node) return u"(null)";
  return static_cast<const xercesc::DOMElement*>(node)->getAttribute(u"id");
}

TEST(XmlElementFinderTest, FindFromCurrentWalksInDocumentOrderThroughOtherNodes) {
  const auto object = parse(
      "<Document id='d'><!-- c --><?pi x?>text<MSG id='m1'><P id='p1'/></MSG>"
      "<MSG id='m2'/></Document>");
  CXMLElementFinder finder(object->GetXMLDocument());
  EXPECT_EQ(idOf(finder.FindFromCurrent(u"MSG")), u"m1");
  EXPECT_EQ(finder.GetCurrentNode(), finder.FindFromCurrent(u"MSG"));  // stays on a match
  EXPECT_EQ(idOf(finder.FindInOrder(u"MSG")), u"m2");
  EXPECT_EQ(finder.FindInOrder(u"MSG"), nullptr);
  EXPECT_EQ(finder.GetCurrentNode(), nullptr);
  // The walker stayed on m2; FindFromCurrent takes it up again.
  EXPECT_EQ(idOf(finder.FindFromCurrent(u"MSG")), u"m2");

  // A finder over an element starts on the element itself.
  CXMLElementFinder fromRoot(object->GetRootElement());
  EXPECT_EQ(idOf(fromRoot.FindFromCurrent(u"Document")), u"d");
  EXPECT_THROW(CXMLElementFinder(nullptr), CXMLObjectException);
}

TEST(XmlElementFinderTest, FindChildAndTheNullAfterAFailedStep) {
  const auto object = parse(
      "<Document><MSG><P id='1'/><Group><P id='g' Name='x'/></Group>"
      "<P id='2' Name='X'/><P id='3'/><P id='4' Name='x'/></MSG></Document>");
  CXMLElementFinder finder(object->GetXMLDocument());
  ASSERT_NE(finder.FindFromCurrent(u"MSG"), nullptr);
  // Child elements only (not the P inside Group); case matters; a missing attribute never
  // matches.
  EXPECT_EQ(idOf(finder.FindChildWithAttribute(u"P", u"Name", u"x")), u"4");

  CXMLElementFinder again(object->GetXMLDocument());
  again.FindFromCurrent(u"MSG");
  EXPECT_EQ(again.FindChild(u"Nothing"), nullptr);
  EXPECT_EQ(again.FindChild(u"P"), nullptr);  // null at once after the failed step
  EXPECT_EQ(again.FindSibling(u"P"), nullptr);
  EXPECT_EQ(again.FindInOrder(u"P"), nullptr);

  CXMLElementFinder siblings(object->GetXMLDocument());
  siblings.FindFromCurrent(u"MSG");
  EXPECT_EQ(idOf(siblings.FindChild(u"P")), u"1");
  EXPECT_EQ(idOf(siblings.FindSiblingWithAttribute(u"P", u"Name", u"X")), u"2");
  EXPECT_EQ(idOf(siblings.FindSibling(u"P")), u"3");
}

TEST(XmlElementFinderTest, ElementsInsideSkippedNodesAreVisited) {
  // An entity reference is skipped, its elements are not; long runs of skipped nodes are walked
  // without recursion.
  std::string text = "<!DOCTYPE a [<!ENTITY e '<b id=\"in\"/>'>]><a>";
  for (int i = 0; i < 200000; ++i) text += "<?p?>";
  text += "&e;<c id='after'/></a>";
  const auto object = parse(text.c_str());
  CXMLElementFinder finder(object->GetXMLDocument());
  EXPECT_EQ(idOf(finder.FindFromCurrent(u"b")), u"in");
  EXPECT_EQ(idOf(finder.FindSibling(u"c")), u"after");
}

TEST(XmlElementFinderTest, FindByPath) {
  const auto object = parse(
      "<Document><MSG><a id='a1'/><a id='a2'><b id='b1' k='1'/><b id='b2' k='2'/></a></MSG>"
      "</Document>");
  xercesc::DOMElement* root = object->GetRootElement();
  CXMLElementFinder finder(root);
  EXPECT_EQ(idOf(finder.FindByPath(root, "/MSG/a")), u"a1");
  EXPECT_EQ(finder.GetCurrentNode(), finder.FindByPath(root, "/MSG/a"));
  // The first a has no b: the path ends there.
  EXPECT_EQ(finder.FindByPath(root, "/MSG/a/b"), nullptr);
  EXPECT_EQ(finder.FindByPath(root, "MSG/a"), nullptr);
  EXPECT_EQ(finder.FindByPath(root, "/"), nullptr);
  EXPECT_EQ(finder.FindByPath(root, "/MSG//a"), nullptr);
  EXPECT_EQ(finder.FindByPathWithAttribute(root, "/MSG/a", u"id", u"a3"), nullptr);
  const DOMNode* a2 = finder.FindByPathWithAttribute(root, "/MSG/a", u"id", u"a2");
  EXPECT_EQ(idOf(a2), u"a2");
  // The walker is left on the element found.
  EXPECT_EQ(idOf(finder.FindChild(u"b")), u"b1");
  EXPECT_EQ(idOf(finder.FindByPathWithAttribute(const_cast<DOMNode*>(a2), "/b", u"k", u"2")),
            u"b2");
  EXPECT_THROW(finder.FindByPath(nullptr, "/MSG"), CXMLObjectException);
}

TEST(XmlElementFinderTest, SplitPathAndCountSlashes) {
  struct Case {
    const char* path;
    std::vector<std::string> components;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"/", {}},
      {"a/b", {}},
      {"/a", {"a"}},
      {"/a/b/", {"a", "b"}},
      {"/a//b", {"a", "", "b"}},
      {"//", {""}},
      {"/Document/MSG/P", {"Document", "MSG", "P"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> components{"kept"};
    EXPECT_EQ(CXMLElementFinder::SplitPath(c.path, components),
              static_cast<int>(c.components.size()))
        << (c.path ? c.path : "(null)");
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.components.begin(), c.components.end());
    EXPECT_EQ(components, expected) << (c.path ? c.path : "(null)");
  }
  EXPECT_EQ(CXMLElementFinder::CountSlashes(nullptr), 0);
  EXPECT_EQ(CXMLElementFinder::CountSlashes("/a//b/"), 4);
}

}  // namespace
}  // namespace vg::agent

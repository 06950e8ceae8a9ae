// The document queries: what each finds in command documents (checked against xmllint's XPath
// and Python's xml.etree), their sizing, their codes, and documents that end early.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "mgmt/agent/entutil/entutil.h"
#include "mgmt/agent/entutil/tests/xml_peers.h"
#include "platform/core/text.h"
#include "testing/host_root.h"

namespace vg::agent {
namespace {

// A wide query's value as UTF-8; absent when it fails (the code in `code`).
template <typename Query>
std::optional<std::string> wideValue(Query&& query, int* code = nullptr) {
  // The query gets room for 300 UTF-16 units and is told so through length. The value is read back
  // up to its NUL, not by the length returned.
  std::u16string buffer(300, u'\0');
  std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
  const int result = query(buffer.data(), &length);
  // The code is stored before a failure becomes nullopt, so a caller can check both the absence
  // and its reason.
  if (code) *code = result;
  if (result != 0) return std::nullopt;
  return platform::toUtf8(buffer.c_str());
}

// Several values here are traps. "ID" stands in a group, as an attribute of the MSG and as a
// parameter of its own; "Path" stands in two groups, and the first of them has the wrong type. The
// accented and the Chinese character make the UTF-8 text longer in bytes than in characters.
const char* const kCommand =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<Document SrcType='SLF_PRODUCT_KZDQ' SrcID='AAAAAAAAAAAA-BBBBBBBB-CCCC-DDDD-EEEE'"
    " DstType='SLF_PRODUCT_VIGILOR_NETAPP' DstID='0123456789AB-CDEF0123-4567-89AB-CDEF'"
    " Version='2.0'>\n"
    "  <MSG Type='EN_CMD_GENERIC_COMMAND_REQUEST' ID='attribute-id'>\n"
    "    <Group Type='SLF_PRODUCT_OTHER'><P Name='ID' Value='in-group'/>"
    "<P Name='Path' Value='other'/></Group>\n"
    "    <P Name='ELF_TrackingID' Value='T-1 &amp; &lt;2&gt; &quot;q&quot; &apos;a&apos; \xC3\xA9'/>\n"
    "    <!-- a note --><P Name='ID' Value='42' Extra='x'/>\n"
    "    <Group Type='SLF_PRODUCT_VIGILOR_NETAPP'><P Name='Path' Value='/vol/\xE4\xB8\xAD'/>"
    "<P Name='Empty' Value=''/></Group>\n"
    "  </MSG>\n"
    "  <MSG Type='SECOND'><P Name='OnlySecond' Value='2'/></MSG>\n"
    "</Document>\n";

// One document read by the exports, by xmllint's XPath and by xml.etree: every answer agrees.
TEST(DocumentQueriesTest, ExportsAgreeWithXmllintAndEtree) {
  testing::TempHostRoot root;
  // Between them the documents cover a group chosen by DstType, a group with no DstType to match,
  // and no group at all.
  const std::string commands[] = {
      kCommand,
      // One group of another type is read whatever its type; no DstType.
      "<Document SrcID='s'><MSG Type='X'><P Name='ID' Value='7'/>"
      "<Group Type='ANY'><P Name='Path' Value='p&amp;q'/></Group></MSG></Document>",
      // The DOM form, no group at all.
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Document DstID=\"d\" "
      "DstType=\"T\"><MSG Type=\"X\"><P Name=\"ELF_TrackingID\" Value=\"&quot;&gt;\"/></MSG>"
      "</Document>",
  };
  // "Missing" compares the failing path too: all readers must say absent. "Empty" keeps an empty
  // value apart from an absent one.
  const char* const names[] = {"ID", "ELF_TrackingID", "Path", "Empty", "OnlySecond", "Missing"};
  const char* const attributes[] = {"DstID", "SrcID", "DstType", "Version", "Missing"};
  for (const std::string& command : commands) {
    // Parsed once and used for every name and attribute below, so a query on the object must not
    // disturb the ones after it.
    CXMLAPI* object = EN_CreateXMLObject(command.c_str());
    ASSERT_NE(object, nullptr);
    for (const char* name : names) {
      const std::u16string wide = platform::toUtf16(name);
      const std::string xpathName = std::string("[@Name='") + name + "']";
      const auto parameter = wideValue([&](char16_t* buffer, std::uint32_t* length) {
        return EN_LookUpParameter(command.c_str(), wide.c_str(), buffer, length);
      });
      // The query on the parsed object must give the same as the one on the text, including
      // absence, since both sides are optionals.
      EXPECT_EQ(parameter, wideValue([&](char16_t* buffer, std::uint32_t* length) {
                  return EN_LookUpParameterEx(object, wide.c_str(), buffer, length);
                }));
      // Takes the first MSG in document order and its direct P children only. For "ID" in kCommand
      // that passes over the group's "in-group" and gives "42".
      EXPECT_EQ(parameter, testpeers::xpathAttribute(
                               root.path(), command, "(//MSG)[1]/P" + xpathName + "[1]/@Value"))
          << command << " " << name;
      // The Python text is a function body, hence its indent and its return statements.
      // findall('P') looks at direct children only, like the single slash in the XPath.
      EXPECT_EQ(parameter,
                testpeers::etreeValue(
                    root.path(), command,
                    std::string("    message = root.find('.//MSG')\n"
                                "    for p in ([] if message is None else message.findall('P')):\n"
                                "        if p.get('Name') == '") +
                        name + "':\n            return p.get('Value')\n    return None"))
          << command << " " << name;

      const auto grouped = wideValue([&](char16_t* buffer, std::uint32_t* length) {
        return EN_LookUpGroupParameter(command.c_str(), wide.c_str(), buffer, length);
      });
      EXPECT_EQ(grouped, wideValue([&](char16_t* buffer, std::uint32_t* length) {
                  return EN_LookUpGroupParameterEx(object, wide.c_str(), buffer, length);
                }));
      // The first group whose Type equals the document element's DstType. Without a DstType the
      // comparison is with an empty node set, which is false, so this selects nothing.
      const std::string own = "(//Group[@Type=/*/@DstType])[1]";
      // The union yields one group: the matching one or, only if there is none, the first in the
      // document. The double slash then takes a P at any depth below it. For "Path" in kCommand
      // this picks the second group's value and not "other".
      EXPECT_EQ(grouped, testpeers::xpathAttribute(
                             root.path(), command,
                             "((" + own + " | (//Group)[1][not(" + own + ")])//P" + xpathName +
                                 ")[1]/@Value"))
          << command << " " << name;
      // The same choice in Python. The test for 'DstType' in root.attrib is needed because get
      // returns None for a missing attribute: without it a Group with no Type would match a
      // document with no DstType.
      EXPECT_EQ(grouped,
                testpeers::etreeValue(
                    root.path(), command,
                    std::string("    groups = list(root.iter('Group'))\n"
                                "    own = [g for g in groups if 'DstType' in root.attrib and\n"
                                "           g.get('Type') == root.get('DstType')]\n"
                                "    chosen = own or groups[:1]\n"
                                "    for p in (chosen[0].iter('P') if chosen else []):\n"
                                "        if p.get('Name') == '") +
                        name + "':\n            return p.get('Value')\n    return None"))
          << command << " " << name;
    }
    for (const char* attribute : attributes) {
      const std::u16string wide = platform::toUtf16(attribute);
      const auto value = wideValue([&](char16_t* buffer, std::uint32_t* length) {
        return EN_Get_Msg_AttW(command.c_str(), wide.c_str(), buffer, length);
      });
      EXPECT_EQ(value, wideValue([&](char16_t* buffer, std::uint32_t* length) {
                  return EN_Get_Msg_AttWEx(object, wide.c_str(), buffer, length);
                }));
      // Only the document element's own attributes count, so an attribute of that name on a MSG or
      // a Group is not looked at.
      EXPECT_EQ(value, testpeers::xpathAttribute(root.path(), command,
                                                 std::string("/*/@") + attribute));
      EXPECT_EQ(value, testpeers::etreeValue(root.path(), command,
                                             std::string("    return root.get('") + attribute +
                                                 "')"));
    }
    EN_FreeXMLObject(object);
  }
}

TEST(DocumentQueriesTest, WhatIsFoundWhere) {
  int code = 0;
  // "ID" in a group of the first MSG is not the command's ID; the MSG's ID attribute neither.
  EXPECT_EQ(wideValue([](char16_t* b, std::uint32_t* l) { return EN_Get_CommandIDW(kCommand, b, l); }),
            "42");
  // Holds an ID as the MSG's attribute and another inside a group, and neither may be taken: the
  // query must end with -1010.
  const char* const inGroupOnly =
      "<Document><MSG ID='attribute'><Group><P Name='ID' Value='g'/></Group></MSG></Document>";
  EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) { return EN_Get_CommandIDW(inGroupOnly, b, l); },
                      &code),
            std::nullopt);
  EXPECT_EQ(code, -1010);
  // Only the first MSG's own parameters count.
  EXPECT_EQ(wideValue([](char16_t* b, std::uint32_t* l) {
              return EN_LookUpParameter(kCommand, u"OnlySecond", b, l);
            }, &code),
            std::nullopt);
  EXPECT_EQ(code, -1010);
  // An empty first MSG: a P standing after it is not its parameter.
  EXPECT_EQ(wideValue([](char16_t* b, std::uint32_t* l) {
              return EN_Get_CommandIDW("<Document><MSG/><P Name='ID' Value='x'/></Document>", b,
                                       l);
            }, &code),
            std::nullopt);
  EXPECT_EQ(code, -1010);
  // Other attributes of the P.
  EXPECT_EQ(wideValue([](char16_t* b, std::uint32_t* l) {
              // Finds the P whose Value is "42", then reads its Extra. The arguments are the
              // attribute to match, its value and the attribute to read.
              return EN_LookUpParameterWithAtt(kCommand, u"Value", u"42", u"Extra", b, l);
            }),
            "x");
  EXPECT_EQ(wideValue([](char16_t* b, std::uint32_t* l) {
              // The group does have a P named "Path"; the code is the same -1010 when only the
              // wanted attribute is missing from it.
              return EN_LookUpGroupParameterWithAtt(kCommand, u"Name", u"Path", u"Nothing", b, l);
            }, &code),
            std::nullopt);
  EXPECT_EQ(code, -1010);
  // Blanks, line breaks and comments between elements change nothing.
  std::string compact = kCommand;
  // Longest gap first: erasing the bare line feeds earlier would leave the indents behind, as the
  // longer gaps could no longer be found.
  for (const char* gap : {"\n    ", "\n  ", "\n", "<!-- a note -->"}) {
    // Searches from the start after each erase. Every pass shortens the text, so the loop ends.
    for (std::size_t at; (at = compact.find(gap)) != std::string::npos;) {
      compact.erase(at, std::strlen(gap));
    }
  }
  for (const char* text : {kCommand, compact.c_str()}) {
    EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) {
                return EN_LookUpGroupParameter(text, u"Path", b, l);
              }),
              "/vol/\xE4\xB8\xAD");
  }
}

TEST(DocumentQueriesTest, BuffersAndCodes) {
  const char* const text = "<Document DstID='12345'><MSG><P Name='ID' Value='12345'/></MSG></Document>";
  char16_t wide[8];
  // One unit short: "12345" needs six with its NUL. The failed call puts that 6 into length, and
  // the next call passes it on unchanged and succeeds.
  std::uint32_t length = 5;
  EXPECT_EQ(EN_Get_CommandIDW(text, wide, &length), -1009);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(EN_Get_CommandIDW(text, wide, &length), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(std::u16string(wide), u"12345");
  length = 5;
  EXPECT_EQ(EN_Get_Msg_AttW(text, u"DstID", wide, &length), -1009);
  EXPECT_EQ(length, 6u);

  // The codes differ by what is missing: -1000 for an attribute of the document element, -1010 for
  // a parameter. Below, a null text, buffer or length gives -1016 and a null object -1013.
  EXPECT_EQ(EN_Get_Msg_AttW(text, u"SrcID", wide, &length), -1000);
  EXPECT_EQ(EN_LookUpParameter(text, u"Nothing", wide, &length), -1010);
  EXPECT_EQ(EN_LookUpParameter(nullptr, u"ID", wide, &length), -1016);
  EXPECT_EQ(EN_LookUpParameter(text, u"ID", nullptr, &length), -1016);
  EXPECT_EQ(EN_LookUpParameterEx(nullptr, u"ID", wide, &length), -1013);
  EXPECT_EQ(EN_LookUpGroupParameterEx(nullptr, u"ID", wide, &length), -1013);
  EXPECT_EQ(EN_Get_Msg_AttWEx(nullptr, u"DstID", wide, &length), -1013);
  EXPECT_EQ(EN_Get_Msg_AttW(nullptr, u"DstID", wide, &length), -1016);
  EXPECT_EQ(EN_Get_Msg_AttW(text, u"DstID", wide, nullptr), -1016);
  EXPECT_EQ(EN_LookUpGroupParameter(text, u"ID", wide, &length), -1010);  // no group
  EXPECT_EQ(EN_CreateXMLObject(nullptr), nullptr);
  EN_FreeXMLObject(nullptr);
  // Nothing parsed at all: no document element.
  EXPECT_EQ(EN_Get_Msg_AttW("not xml", u"DstID", wide, &length), -1000);
  EXPECT_EQ(EN_LookUpGroupParameter("not xml", u"ID", wide, &length), -1000);
  // With no document element the attribute and group queries give -1000, but this one gives the
  // -1010 of an ordinary missing parameter. Callers can't tell the two cases apart by its code.
  EXPECT_EQ(EN_LookUpParameter("not xml", u"ID", wide, &length), -1010);
}

TEST(DocumentQueriesTest, NarrowForms) {
  CXMLAPI* object = EN_CreateXMLObject(kCommand);
  char buffer[64];
  std::uint32_t length = sizeof buffer;
  // With every byte set to '#', a zero in the last byte can only have been written by the call.
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(EN_Get_ELF_TrackingIDEx(object, buffer, &length), 0);
  EXPECT_STREQ(buffer, "T-1 & <2> \"q\" 'a' \xC3\xA9");
  EXPECT_EQ(buffer[sizeof buffer - 1], 0);  // the rest of the buffer zero-filled
  // On success length keeps the buffer's size; it is not set to the length of the value.
  EXPECT_EQ(length, sizeof buffer);
  length = sizeof buffer;
  ASSERT_EQ(EN_Get_Msg_AttEx(object, u"DstID", buffer, &length), 0);
  EXPECT_STREQ(buffer, "0123456789AB-CDEF0123-4567-89AB-CDEF");
  length = sizeof buffer;
  ASSERT_EQ(EN_Get_CommandID(kCommand, buffer, &length), 0);
  EXPECT_STREQ(buffer, "42");

  // A zero length writes nothing and succeeds.
  length = 0;
  // Filled again so that a single byte written would show.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(EN_Get_Msg_Att(kCommand, u"DstID", buffer, &length), 0);
  EXPECT_EQ(buffer[0], '#');
  // A missing length counts like a zero length. A null buffer is refused only when the length is
  // not zero, as the call after this one shows.
  EXPECT_EQ(EN_Get_Msg_Att(kCommand, u"DstID", buffer, nullptr), 0);
  length = 10;
  EXPECT_EQ(EN_Get_Msg_Att(kCommand, u"DstID", nullptr, &length), -1016);

  // The value is 19 characters but 20 bytes: a buffer of 20 would leave it without its NUL.
  length = 20;
  EXPECT_EQ(EN_Get_ELF_TrackingID(kCommand, buffer, &length), -1009);
  // Here the size needed is in bytes, 20 and the NUL, and the retry with exactly that size
  // succeeds.
  EXPECT_EQ(length, 21u);
  EXPECT_EQ(EN_Get_ELF_TrackingID(kCommand, buffer, &length), 0);
  EXPECT_STREQ(buffer, "T-1 & <2> \"q\" 'a' \xC3\xA9");
  // Too short in characters: the characters needed.
  length = 3;
  // "42" and its NUL fit three bytes exactly; with two the call fails and asks for three.
  EXPECT_EQ(EN_Get_CommandIDEx(object, buffer, &length), 0);
  length = 2;
  EXPECT_EQ(EN_Get_CommandIDEx(object, buffer, &length), -1009);
  EXPECT_EQ(length, 3u);
  // Freed only here because the calls just above still use it.
  EN_FreeXMLObject(object);

  // 128 characters or more never fit.
  const std::string longValue(130, 'v');
  // The value has 130 characters, so the size reported is 131. The call fails although the buffer
  // has 1000 bytes: this limit doesn't depend on the buffer, and a larger one wouldn't help.
  const std::string text = "<Document><MSG><P Name='ID' Value='" + longValue + "'/></MSG></Document>";
  std::vector<char> large(1000);
  length = 1000;
  EXPECT_EQ(EN_Get_CommandID(text.c_str(), large.data(), &length), -1009);
  EXPECT_EQ(length, 131u);
}

TEST(DocumentQueriesTest, ADocumentThatEndsEarlyStillAnswers) {
  const std::string whole = kCommand;
  // The comment stands between the ELF_TrackingID parameter and the command's own ID. The cut text
  // therefore keeps the first, loses the second and closes neither its MSG nor its Document.
  const std::string cut = whole.substr(0, whole.find("<!-- a note -->"));
  int code = 0;
  EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) {
              return EN_Get_ELF_TrackingIDW(cut.c_str(), b, l);
            }),
            "T-1 & <2> \"q\" 'a' \xC3\xA9");
  // The group's "ID" comes before the cut and is still in the text, yet it must not stand in for
  // the lost one.
  EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) {
              return EN_Get_CommandIDW(cut.c_str(), b, l);
            }, &code),
            std::nullopt);
  EXPECT_EQ(code, -1010);
  // The document element's start tag is complete, so its attributes can be read although the
  // element never ends.
  EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) {
              return EN_Get_Msg_AttW(cut.c_str(), u"DstType", b, l);
            }),
            "SLF_PRODUCT_VIGILOR_NETAPP");
  // A broken tag further on: what came before is still read.
  const std::string broken = whole.substr(0, whole.find("<MSG Type='SECOND'>")) + "<MSG <<";
  // Choosing the group needs DstType from the document element and the Type of each group, all of
  // which come before the damage.
  EXPECT_EQ(wideValue([&](char16_t* b, std::uint32_t* l) {
              return EN_LookUpGroupParameter(broken.c_str(), u"Path", b, l);
            }),
            "/vol/\xE4\xB8\xAD");
}

}  // namespace
}  // namespace vg::agent

// The query exports on any document text: the text and object forms agree, a -1009 answer names
// a length that then succeeds, and the narrow forms give what the wide ones give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mgmt/agent/entutil/entutil.h"
#include "platform/core/text.h"

namespace {

using vg::agent::CXMLAPI;

struct Answer {
  int code;
  std::u16string value;
  bool operator==(const Answer&) const = default;
};

// A wide query with a buffer of `start` characters, retried once with the length it asks for.
template <typename Query>
Answer ask(Query&& query, std::uint32_t start) {
  std::u16string buffer(start, u'\0');
  std::uint32_t length = start;
  int code = query(buffer.data(), &length);
  if (code == vg::agent::GLED_ERR_BUFFER_SIZE_TOO_SMALL) {
    if (length <= start) std::abort();
    buffer.assign(length, u'\0');
    const std::uint32_t asked = length;
    code = query(buffer.data(), &length);
    if (code != 0 || length != asked) std::abort();
  }
  return {code, code == 0 ? std::u16string(buffer.c_str()) : std::u16string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CXMLAPI* object = vg::agent::EN_CreateXMLObject(text.c_str());
  if (!object) return 0;
  const char16_t* const names[] = {u"ID", u"ELF_TrackingID", u"Name", u""};
  // Each text form parses the text again: one name per input is asked both ways.
  const char16_t* const compared = names[size % 4];
  for (const char16_t* name : names) {
    const Answer onObject = ask(
        [&](char16_t* b, std::uint32_t* l) {
          return vg::agent::EN_LookUpParameterEx(object, name, b, l);
        },
        2);
    const Answer grouped = ask(
        [&](char16_t* b, std::uint32_t* l) {
          return vg::agent::EN_LookUpGroupParameterEx(object, name, b, l);
        },
        1);
    if (name == compared) {
      const Answer onText = ask(
          [&](char16_t* b, std::uint32_t* l) {
            return vg::agent::EN_LookUpParameter(text.c_str(), name, b, l);
          },
          64);
      if (!(onObject == onText)) std::abort();
      const Answer groupedText = ask(
          [&](char16_t* b, std::uint32_t* l) {
            return vg::agent::EN_LookUpGroupParameterWithAtt(text.c_str(), u"Name", name,
                                                             u"Value", b, l);
          },
          300);
      if (!(grouped == groupedText)) std::abort();
    }
    const Answer root = ask(
        [&](char16_t* b, std::uint32_t* l) {
          return vg::agent::EN_Get_Msg_AttWEx(object, name, b, l);
        },
        3);
    // The narrow form: the same value in UTF-8, or -1009 for one that does not fit.
    char narrow[200];
    std::uint32_t length = sizeof narrow;
    const int code = vg::agent::EN_Get_Msg_AttEx(object, name, narrow, &length);
    if (root.code != 0) {
      if (code != root.code) std::abort();
    } else if (code == 0) {
      if (vg::platform::toUtf8(root.value) != narrow) std::abort();
    } else if (code != vg::agent::GLED_ERR_BUFFER_SIZE_TOO_SMALL || root.value.size() < 60) {
      std::abort();
    }
  }
  char tracking[16];
  std::uint32_t trackingLength = sizeof tracking;
  vg::agent::EN_Get_ELF_TrackingIDEx(object, tracking, &trackingLength);
  vg::agent::EN_FreeXMLObject(object);
  return 0;
}

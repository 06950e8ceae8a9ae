// Fuzz target: any bytes as a message-definition file and as a message text never crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/text.h"
#include "platform/eventlog/message_catalogue.h"
#include "platform/eventlog/message_format.h"

// Feeds one input to both the definition parser and the text formatter, then formats a few
// identifiers from whatever catalogue parsed. Formatting errors are ignored: besides a crash, the
// run fails when a refused parse leaves no diagnostic.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string diagnostic;
  auto catalogue = vg::platform::MessageCatalogue::parse(input, &diagnostic);
  if (!catalogue && diagnostic.empty()) std::abort();
  const std::u16string text = vg::platform::toUtf16(input);
  // Wide text, narrow text, a positive and a negative number, so that %1 to %4 reach the different
  // argument paths.
  const std::vector<vg::platform::MessageArgument> arguments = {u"wide", "narrow", 42, -1};
  (void)vg::platform::formatMessageText(text, arguments);
  (void)vg::platform::formatMessageText(text, {}, {.ignoreInserts = true});
  if (catalogue) {
    for (const vg::DWORD id : {0u, 1u, 0x4007004Au}) {
      for (const vg::WORD language : {vg::platform::kLangNeutral, vg::platform::kLangEnglishUs}) {
        (void)vg::platform::formatMessage(*catalogue, id, language, arguments);
      }
    }
  }
  return 0;
}

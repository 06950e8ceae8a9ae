// Printer names as the settings give them.
#include "platform/nvnotify/printer_name.h"

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/nvnotify/print_status.h"
#include "platform/nvnotify/trap_receiver.h"

namespace vg::nvnotify {
namespace {

bool isQueueName(std::string_view name) {
  if (name.empty() || name.size() > 127) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // The unsigned byte matters: as a negative char, a UTF-8 byte above 0x7F could pass for a
    // control character.
    if (byte <= 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == '#') return false;
  }
  return true;
}

}  // namespace

Expected<PrinterName> parsePrinterName(std::string_view text, std::string_view thisHost) {
  PrinterName name;
  // A bare queue name leaves server empty and port 0, which means the local CUPS.
  if (!text.starts_with("\\\\")) {
    if (!isQueueName(text)) return fail(kInvalidPrinterName);
    name.queue = std::string(text);
    return name;
  }
  text.remove_prefix(2);
  // The first backslash after the prefix ends the server; a further one lands in the queue name
  // and is refused there.
  const auto slash = text.find('\\');
  if (slash == std::string_view::npos) return fail(kInvalidPrinterName);
  const std::string_view queue = text.substr(slash + 1);
  if (!isQueueName(queue)) return fail(kInvalidPrinterName);
  auto server = parseTrapReceiver(text.substr(0, slash), kDefaultIppPort);
  if (!server) return fail(err::kInvalidParameter);
  name.queue = std::string(queue);
  const std::string& host = server->host;
  const bool local = platform::equalsNoCase(host, thisHost) ||
                     platform::equalsNoCase(host, "localhost") || host == "127.0.0.1" ||
                     host == ".";
  // This host on another port is kept as a server: "\\localhost:8631\q" keeps localhost and 8631,
  // while "\\localhost\q" leaves server empty and port 0.
  if (!local || server->port != kDefaultIppPort) {
    name.server = host;
    name.port = server->port;
  }
  return name;
}

}  // namespace vg::nvnotify

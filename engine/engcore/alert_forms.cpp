// Conversions between the engine's alert records and the alert library's.
#include "engine/engcore/detail/alert_forms.h"

#include <cstring>
#include <span>

#include "engine/engcore/detail/settings_store.h"
#include "platform/core/error.h"
#include "platform/core/text.h"

namespace vg::engine {
namespace {

// Converts alert records between the engine's layout and the alert library's, and turns library
// result codes into the engine's BOOL plus last error. The pager record differs by the
// address-book path: it is built from the home folder on the way to the library and dropped on the
// way back. Text is cut to a set number of characters before it is stored.
constexpr std::size_t kPagerTextChars = 32;

// Copies at most `chars` characters of a field into another.
template <std::size_t N, std::size_t M>
void copyCut(const WCHAR (&from)[N], WCHAR (&to)[M], std::size_t chars) {
  const auto text = platform::fieldText(std::span<const char16_t>(from));
  platform::copyToField(std::span(to), text.substr(0, std::min(text.size(), chars)));
}

template <typename From, typename To>
void copyNumbers(const From& from, To& to) {
  // Clearing all slots first keeps old numbers from surviving behind a shorter list.
  std::memset(to.szPagerNumber, 0, sizeof to.szPagerNumber);
  // An empty slot ends the copy: with slots 0 and 1 filled and 2 empty, a number in slot 3 is not
  // carried over.
  for (std::size_t i = 0; i < 8 && from.szPagerNumber[i][0] != 0; ++i) {
    copyCut(from.szPagerNumber[i], to.szPagerNumber[i], kPagerTextChars);
  }
}

}  // namespace

bool engPagerToNotifyPager(const EngPagerConfig& engine, notify::NotifyPagerConfig& library) {
  library = {};
  copyNumbers(engine, library);
  library.wPagerPort = engine.wPagerPort;
  copyCut(engine.szModemInitString, library.szModemInitString, kPagerTextChars);
  copyCut(engine.szPagerString, library.szPagerString, kPagerTextChars);
  library.dwReserved = engine.dwReserved;
  const auto home = homeFolder();
  // By now the other fields are already filled in, so on false the caller must discard the record.
  if (!home) return false;
  std::u16string path = *home;
  path += u'/';
  path += kPagerAddressBookName;
  // Each part goes in only as far as the field allows.
  platform::copyToField(std::span(library.szAddressBookPath), path);
  return true;
}

void notifyPagerToEngPager(const notify::NotifyPagerConfig& library, EngPagerConfig& engine) {
  copyNumbers(library, engine);
  engine.wPagerPort = library.wPagerPort;
  std::memcpy(engine.szModemInitString, library.szModemInitString, sizeof engine.szModemInitString);
  std::memcpy(engine.szPagerString, library.szPagerString, sizeof engine.szPagerString);
  engine.dwReserved = library.dwReserved;
}

notify::MailRequest libraryMailRequest(const EngMailRequest& request) {
  notify::MailRequest mail{};
  copyCut(request.Mail.szServer, mail.szServer, 48);
  // The port is fixed at 25, the standard SMTP port, and not taken from the request.
  mail.wPort = 25;
  copyCut(request.Mail.szSubject, mail.szSubject, 32);
  copyCut(request.Mail.szFrom, mail.szFrom, 48);
  copyCut(request.Mail.szTo, mail.szTo, 48);  // the first recipient of the list
  copyCut(request.szBody, mail.szBody, 512);
  if (request.bAttachment) copyCut(request.szAttachmentPath, mail.szAttachment, 260);
  return mail;
}

// The library reports 0 for success, the engine 1: code 0 gives 1, while code 5 gives 0 with 5 as
// the last error.
BOOL succeeded(DWORD code) {
  if (code == 0) return 1;
  setLastError(code);
  return 0;
}

}  // namespace vg::engine

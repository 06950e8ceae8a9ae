// The old interface's emulation of the alert settings: channel switches, the channels'
// sub-records and the message texts, kept in the old server's "Notification\Common" values.
#include <algorithm>
#include <cstring>

#include "common/crypt_text.h"
#include "platform/core/error.h"
#include "rpc/client/old_emulation.h"

namespace vg::rpc::old_emulation {
namespace {

using old::OldKey;

// Returned by the message-text requests when bit 0 of the leading word is clear.
constexpr DWORD kBadCommand = 120;
constexpr char16_t kNotification[] = u"Notification\\Common";
// The room between the message-box and printer offsets (8198 - 4), and also what the SNMP
// sub-record has left after its 202-byte community.
constexpr DWORD kMultiStringBytes = 8194;
constexpr DWORD kMessageTextBytes = 1024;
constexpr DWORD kMailToBytes = 2048;

// Offsets of the sub-records in the all-notification record (19436 bytes).
constexpr DWORD kAllNotifyBytes = 19436;
constexpr DWORD kMessageBoxAt = 4;
constexpr DWORD kPrinterAt = 8198;
constexpr DWORD kPagerAt = 9588;
constexpr DWORD kMailAt = 10256;
constexpr DWORD kSnmpAt = 11040;

// Sub-record sizes: each runs to the next one's offset.
constexpr DWORD kPrinterBytes = kPagerAt - kPrinterAt;
constexpr DWORD kPagerBytes = kMailAt - kPagerAt;
constexpr DWORD kMailBytes = kSnmpAt - kMailAt;
constexpr DWORD kSnmpBytes = kAllNotifyBytes - kSnmpAt;

// Value name of each channel's switch and its bit in the channel mask.
constexpr std::pair<const char16_t*, DWORD> kChannels[] = {
    {u"MessageBox", 1}, {u"Printer", 2}, {u"Pager", 4}, {u"ItMail", 8}, {u"SNMP", 16}};

// A text field of `bytes` bytes (wide, cut to leave its terminator).
void putText(BYTE* record, DWORD offset, DWORD bytes, std::u16string_view text) {
  // Clears the whole field, so nothing of its former content stays behind a shorter text. A
  // 98-byte field holds 48 characters and the terminator.
  std::memset(record + offset, 0, bytes);
  putWide(record + offset, text, bytes / 2);
}
std::u16string textAt(const BYTE* record, DWORD offset, DWORD bytes) {
  return wideAt(record + offset, bytes / 2);
}

// A multi-string of at most `bytes` bytes, up to and with its closing double terminator (put in
// place of its last two characters when it has none).
std::vector<BYTE> multiStringAt(const BYTE* record, DWORD bytes) {
  const std::size_t units = bytes / 2;
  // Puts each character together from two bytes, low byte first, so the record needs no alignment.
  auto unit = [&](std::size_t i) { return record[2 * i] | record[2 * i + 1] << 8; };
  for (std::size_t i = 0; i + 1 < units; ++i) {
    // Both zeros are included: "a", 0, "b", 0, 0 matches at i = 3 and gives (3 + 2) * 2 = 10
    // bytes. An empty list matches at 0 and gives 4.
    if (unit(i) == 0 && unit(i + 1) == 0) return {record, record + (i + 2) * 2};
  }
  std::vector<BYTE> out(record, record + units * 2);
  if (out.size() >= 4) std::fill(out.end() - 4, out.end(), BYTE{0});
  return out;
}

// Starts from 0x20, which is therefore set in each mask returned, and adds the bit of each switch
// that is not zero. MessageBox and ItMail on give 0x29. A missing switch counts as off.
Expected<DWORD> channelBits(old::OldServer& server) {
  auto key = OldKey::open(server, kNotification, old::kKeyRead);
  if (!key) return fail(key.code());
  DWORD bits = 0x20;
  for (const auto& [name, bit] : kChannels) {
    if (key->dword(name).valueOr(0) != 0) bits |= bit;
  }
  return bits;
}

// Writes a value for all five switches, so a bit left out of the mask turns its channel off: mask
// 9 leaves only MessageBox and ItMail on. Other bits, such as 0x20, are ignored. A failure stops
// the loop and leaves the earlier switches already written.
DWORD setChannels(old::OldServer& server, DWORD mask) {
  auto key = OldKey::open(server, kNotification, old::kKeyWrite);
  if (!key) return key.code();
  for (const auto& [name, bit] : kChannels) {
    if (auto done = key->setDword(name, (mask & bit) != 0 ? 1 : 0); !done) return done.code();
  }
  return 0;
}

// Reads (get) or writes (set) the sub-record of one channel bit.
DWORD subRecord(old::OldServer& server, DWORD bit, bool set, BYTE* record) {
  auto key = OldKey::open(server, kNotification, set ? old::kKeyWrite : old::kKeyRead);
  if (!key) return key.code();
  switch (bit) {
    case 1: {  // message-box servers
      // 7 is the registry type REG_MULTI_SZ.
      if (set) return codeOf(key->setBytes(u"Server", 7, multiStringAt(record, kMultiStringBytes)));
      std::memset(record, 0, kMultiStringBytes);
      if (auto servers = key->bytes(u"Server", kMultiStringBytes))
        std::memcpy(record, servers->data(), servers->size());
      return 0;
    }
    case 2: {  // printer
      if (set) {
        // The record carries the password as plain text, the stored value is enciphered. An empty
        // password is stored empty, and a failed encipherment returns before anything is written.
        const std::u16string password = textAt(record, 98, 258);
        WCHAR enciphered[common::kWideCryptTextSize] = {};
        if (!password.empty() && common::EncryptStringW(password.c_str(), enciphered) == 0)
          return err::kInvalidParameter;
        // All three writes run while the list is being built; the loop only looks for the first
        // error. A failed user name thus does not keep the device name from being written. The
        // pager and mail branches work the same way.
        for (const auto& step : {key->setText(u"PrinterUserName", textAt(record, 0, 98)),
                                 key->setText(u"PrinterPassword", enciphered),
                                 key->setText(u"PrinterDeviceName", textAt(record, 356, 1034))}) {
          if (!step) return step.code();
        }
        return 0;
      }
      std::memset(record, 0, kPrinterBytes);
      putText(record, 0, 98, key->text(u"PrinterUserName", 98).valueOr(u""));
      const std::u16string stored = key->text(u"PrinterPassword", 2 * common::kWideCryptTextSize)
                                        .valueOr(u"");
      // Stays empty when no password is stored, and the field is then empty too.
      WCHAR plain[common::kWidePlainSize] = {};
      if (!stored.empty()) common::DecryptStringW(stored.c_str(), plain);
      putText(record, 98, 258, plain);
      putText(record, 356, 1034, key->text(u"PrinterDeviceName", 1034).valueOr(u""));
      return 0;
    }
    case 4: {  // pager
      if (set) {
        // The port takes two bytes between the number (0 to 527) and the modem string (from 530).
        // On reading, only the low 16 bits of the stored value fit.
        WORD port;
        std::memcpy(&port, record + 528, 2);
        for (const auto& step :
             {key->setText(u"PagerNumber", textAt(record, 0, 528)), key->setDword(u"PagerPort", port),
              key->setText(u"PagerModemInitString", textAt(record, 530, 66)),
              key->setText(u"PagerString", textAt(record, 596, 66))}) {
          if (!step) return step.code();
        }
        return 0;
      }
      std::memset(record, 0, kPagerBytes);
      putText(record, 0, 528, key->text(u"PagerNumber", 528).valueOr(u""));
      const WORD port = static_cast<WORD>(key->dword(u"PagerPort").valueOr(0));
      std::memcpy(record + 528, &port, 2);
      putText(record, 530, 66, key->text(u"PagerModemInitString", 66).valueOr(u""));
      putText(record, 596, 66, key->text(u"PagerString", 66).valueOr(u""));
      return 0;
    }
    case 8: {  // mail
      // The recipients lie one after another, each with its terminator, from the end of the sender
      // field (164 + 98) to the end of the mail sub-record. An empty one closes the list.
      constexpr DWORD kToAt = 262;
      constexpr DWORD kToEnd = 784;
      if (set) {
        std::u16string to;
        // Joins the recipients with line breaks for the single SMTPTo value. "a@x" at 262 takes 8
        // bytes, "b@y" follows at 270, and the empty text at 278 ends the loop with "a@x\r\nb@y".
        for (DWORD at = kToAt; at + 1 < kToEnd;) {
          const std::u16string recipient = wideAt(record + at, (kToEnd - at) / 2);
          if (recipient.empty()) break;
          const std::u16string next = (to.empty() ? u"" : u"\r\n") + recipient;
          if ((to.size() + next.size() + 1) * 2 > kMailToBytes) break;
          to += next;
          at += static_cast<DWORD>(recipient.size() + 1) * 2;
        }
        for (const auto& step : {key->setText(u"SMTPMailServer", textAt(record, 0, 98)),
                                 key->setText(u"SMTPSubject", textAt(record, 98, 66)),
                                 key->setText(u"SMTPFrom", textAt(record, 164, 98)),
                                 key->setText(u"SMTPTo", to)}) {
          if (!step) return step.code();
        }
        return 0;
      }
      std::memset(record, 0, kMailBytes);
      putText(record, 0, 98, key->text(u"SMTPMailServer", 98).valueOr(u""));
      putText(record, 98, 66, key->text(u"SMTPSubject", 66).valueOr(u""));
      putText(record, 164, 98, key->text(u"SMTPFrom", 98).valueOr(u""));
      const std::u16string to = key->text(u"SMTPTo", kMailToBytes).valueOr(u"");
      DWORD at = kToAt;
      // The reverse of the loop above: splits the value at line breaks and lays out the parts with
      // their terminators, which the memset has already provided.
      for (std::size_t start = 0; start < to.size();) {
        std::size_t end = to.find(u"\r\n", start);
        if (end == std::u16string::npos) end = to.size();
        const std::u16string recipient = to.substr(start, end - start);
        start = end + 2;
        // An empty part, as from a doubled line break, would read as the end of the list, so it is
        // skipped.
        if (recipient.empty()) continue;
        // A recipient that does not fit (with the list's closing terminator) ends the list.
        if (at + (recipient.size() + 2) * 2 > kToEnd) break;
        std::memcpy(record + at, recipient.data(), recipient.size() * 2);
        at += static_cast<DWORD>(recipient.size() + 1) * 2;
      }
      return 0;
    }
    case 16: {  // SNMP
      if (set) {
        // Unlike the printer, pager and mail branches, this one stops at a failed first write and
        // leaves the URL list alone.
        if (auto done = key->setText(u"SNMPCommunit", textAt(record, 0, 202)); !done)
          return done.code();
        return codeOf(
            key->setBytes(u"SNMPURLList", 7, multiStringAt(record + 202, kMultiStringBytes)));
      }
      std::memset(record, 0, kSnmpBytes);
      std::u16string community = key->text(u"SNMPCommunit", 202).valueOr(u"");
      // A missing or empty community is reported as "public".
      putText(record, 0, 202, community.empty() ? u"public" : community);
      if (auto urls = key->bytes(u"SNMPURLList", kMultiStringBytes))
        std::memcpy(record + 202, urls->data(), urls->size());
      return 0;
    }
    default:
      return err::kInvalidParameter;
  }
}

// One channel's read and write request codes, its bit for subRecord and the smallest buffer
// accepted. The codes follow no common pattern, so a new one has to be entered here by hand.
struct SubRecordCode {
  DWORD get, set, bit, bytes;
};
constexpr SubRecordCode kSubRecords[] = {
    {0x30503, 0x30504, 1, kMultiStringBytes}, {0x30509, 0x30500, 2, kPrinterBytes},
    {0x30507, 0x30508, 4, kPagerBytes},       {0x30505, 0x30506, 8, kMailBytes},
    {0x3050A, 0x3050B, 16, kSnmpBytes},
};
// The order of the all-notification record's channels: message box, printer, mail, pager, SNMP.
constexpr std::pair<DWORD, DWORD> kAllOrder[] = {
    {1, kMessageBoxAt}, {2, kPrinterAt}, {8, kMailAt}, {4, kPagerAt}, {16, kSnmpAt}};

}  // namespace

// Codes for a single channel are found in the table; the rest are handled by the switch, and an
// unknown code gives kRpcCannotSupport. Each request that touches the buffer checks its size
// first.
DWORD alertRequest(old::OldServer& server, DWORD code, BYTE* buffer, DWORD size) {
  for (const auto& sub : kSubRecords) {
    if (code != sub.get && code != sub.set) continue;
    if (size < sub.bytes) return err::kInvalidParameter;
    return subRecord(server, sub.bit, code == sub.set, buffer);
  }
  switch (code) {
    case 0x30501:
    case 0x30502: {
      if (size < kAllNotifyBytes) return err::kInvalidParameter;
      // Reading replaces this mask with the stored switches; writing takes it from the caller and
      // stores it before the sub-records.
      DWORD bits = word(buffer, 0);
      if (code == 0x30501) {
        auto read = channelBits(server);
        if (!read) return read.code();
        bits = *read;
        putWord(buffer, 0, bits);
      } else if (DWORD error = setChannels(server, bits); error != 0) {
        return error;
      }
      // Only channels that are on are transferred. On reading, the buffer areas of the others stay
      // as the caller left them; on writing, their stored settings stay. The first error ends the
      // loop with the earlier channels already done.
      for (const auto& [bit, offset] : kAllOrder) {
        if ((bits & bit) == 0) continue;
        if (DWORD error = subRecord(server, bit, code == 0x30502, buffer + offset); error != 0)
          return error;
      }
      return 0;
    }
    case 0x30510:
      if (size < 4) return err::kInvalidParameter;
      return setChannels(server, word(buffer, 0));
    case 0x30511: {
      if (size < 4) return err::kInvalidParameter;
      auto bits = channelBits(server);
      if (!bits) return bits.code();
      putWord(buffer, 0, *bits);
      return 0;
    }
    case 0x3050C:
    case 0x3050D: {
      if (size < 4 + kMessageTextBytes) return err::kInvalidParameter;
      if ((word(buffer, 0) & 1) == 0) return kBadCommand;
      // The pager has no text of its own. A write puts the same text into all four values; a read
      // returns just one of them.
      constexpr const char16_t* kTexts[] = {u"MessageText", u"PrinterText", u"ItMailText",
                                            u"SNMPText"};
      if (code == 0x3050C) {
        auto key = OldKey::open(server, kNotification, old::kKeyWrite);
        if (!key) return key.code();
        const std::u16string text = wideAt(buffer + 4, kMessageTextBytes / 2);
        for (const char16_t* name : kTexts) {
          if (auto done = key->setText(name, text); !done) return done.code();
        }
        return 0;
      }
      auto bits = channelBits(server);
      if (!bits) return bits.code();
      auto key = OldKey::open(server, kNotification, old::kKeyRead);
      if (!key) return key.code();
      std::u16string text;
      // Runs parallel to kTexts, so both must keep the same order. The first channel that is on
      // supplies the text: mask 0x28 gives ItMailText, while a mask with only the pager on gives
      // an empty text.
      constexpr DWORD kOrder[] = {1, 2, 8, 16};
      for (std::size_t i = 0; i < 4; ++i) {
        if ((*bits & kOrder[i]) == 0) continue;
        text = key->text(kTexts[i], kMessageTextBytes).valueOr(u"");
        break;
      }
      putText(buffer, 4, kMessageTextBytes, text);
      return 0;
    }
    // Reports success without touching the buffer or the server.
    case 0x3050E:
      return 0;
    case 0x3050F:
    case 0x30514:
      if (size < 4) return err::kInvalidParameter;
      // A fixed answer, given without asking the old server.
      putWord(buffer, 0, code == 0x3050F ? 1 : 0);
      return 0;
    default:
      return err::kRpcCannotSupport;
  }
}

}  // namespace vg::rpc::old_emulation

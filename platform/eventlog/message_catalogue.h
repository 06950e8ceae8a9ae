// Message catalogues: message identifier → text per language, read from message-definition files.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/core/types.h"

namespace vg::platform {

// Language identifiers (primary language in the low 10 bits, sub-language above).
inline constexpr WORD kLangNeutral = 0;
inline constexpr WORD kLangEnglishUs = 1033;

// The messages of one catalogue. A definition file is UTF-8 text, one message after another:
//
//   ; a comment line
//   LanguageNames=(Japanese=0x411:MSG00411)
//   MessageId=0x4A
//   Severity=Informational
//   Facility=0x7
//   Language=English
//   Text of the message, %1 inserted.
//   .
//
// MessageId is the code (low 16 bits; empty = the previous one + 1) and the identifier is
// severity << 30 | facility << 16 | code; a MessageId above 0xFFFF is the whole identifier.
// Severity (Success, Informational, Warning, Error, or SeverityNames=(…)) and Facility (a number
// or a FacilityNames=(…) name) carry over to the next message. English=0x409 is always known.
// Every text line is stored with CR LF after it (end a line with %0 to drop it). Immutable once
// built; thread-safe.
class MessageCatalogue {
 public:
  MessageCatalogue() = default;

  // Parses definition text. Bad text gives kInvalidData; `diagnostic` (optional) then receives
  // "line N: reason".
  static Expected<MessageCatalogue> parse(std::string_view source,
                                          std::string* diagnostic = nullptr);
  // Reads and parses a definition file (kFileNotFound, kAccessDenied, … or kInvalidData).
  static Expected<MessageCatalogue> load(const std::filesystem::path& file,
                                         std::string* diagnostic = nullptr);

  // The text of a message. For a language other than kLangNeutral only that language is taken:
  // kResourceLangNotFound (1815) when the message exists in other languages only. kLangNeutral
  // takes the neutral text, then systemDefaultLanguage(), then 1033, then the lowest language
  // present. kMrMidNotFound (317) when no language has the identifier.
  Expected<std::u16string_view> find(DWORD messageId, WORD languageId) const;

  // Adds the messages of `other`; its texts replace those with the same identifier and language.
  void merge(const MessageCatalogue& other);

  std::size_t size() const;
  bool empty() const { return m_texts.empty(); }

 private:
  std::map<DWORD, std::map<WORD, std::u16string>> m_texts;
};

// The language this host runs in (from LC_ALL, LC_MESSAGES or LANG: ja → 1041, ko → 1042,
// zh_TW/zh_HK → 1028, other zh → 2052, everything else 1033).
WORD systemDefaultLanguage();

// Named catalogues stand in for message libraries loaded as data files: the name "EvtText2" (or
// "EvtText2.dll") is the file "EvtText2.mc" found in the module search folders (module.h); a
// name with a "/" is the path of a definition file. The first open reads the file; later opens
// share it. kModNotFound (126) when no folder has it,
// kBadFormat (11) when it does not parse. Thread-safe.
Expected<std::shared_ptr<const MessageCatalogue>> openMessageCatalogue(std::string_view name);

// Adds an extra definition file to the named catalogue (opening the catalogue first when it is
// found; a name not found starts empty). Holders of the catalogue keep what they had; later opens
// see the merged one. Thread-safe.
Status addMessageCatalogueFile(std::string_view name, const std::filesystem::path& file);

// Forgets every named catalogue, so the next open reads the files again (tests, reloads).
void resetMessageCatalogues();

}  // namespace vg::platform

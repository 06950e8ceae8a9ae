// The cleanup tool's settings: one typed setting object per property of a context, and the
// defaults that the tool's own settings file "RSX.INI" gives.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/types.h"

namespace vg::rsx::detail {

class CRSXLibSetting {
 public:
  explicit CRSXLibSetting(DWORD id) : m_id(id) {}
  virtual ~CRSXLibSetting() = default;
  DWORD id() const { return m_id; }
  // The value's bytes (the first 32 bits of a text are its first two characters).
  virtual std::vector<std::uint8_t> valueBytes() const = 0;

 private:
  DWORD m_id;
};

class CRSXLibFlgSetting final : public CRSXLibSetting {
 public:
  CRSXLibFlgSetting(DWORD id, bool value) : CRSXLibSetting(id), m_value(value ? 1 : 0) {}
  DWORD value() const { return m_value; }
  void set(bool value) { m_value = value ? 1 : 0; }
  std::vector<std::uint8_t> valueBytes() const override;

 private:
  DWORD m_value;
};

class CRSXLibIntSetting final : public CRSXLibSetting {
 public:
  CRSXLibIntSetting(DWORD id, DWORD value) : CRSXLibSetting(id), m_value(value) {}
  DWORD value() const { return m_value; }
  void set(DWORD value) { m_value = value; }
  std::vector<std::uint8_t> valueBytes() const override;

 private:
  DWORD m_value;
};

class CRSXLibStrSetting final : public CRSXLibSetting {
 public:
  CRSXLibStrSetting(DWORD id, std::u16string value) : CRSXLibSetting(id), m_value(std::move(value)) {}
  const std::u16string& value() const { return m_value; }
  void set(std::u16string value) { m_value = std::move(value); }
  std::vector<std::uint8_t> valueBytes() const override;

 private:
  std::u16string m_value;
};

class CRSXLibNetInfoSetting final : public CRSXLibSetting {
 public:
  static constexpr std::size_t kSize = 820;
  CRSXLibNetInfoSetting(DWORD id, const std::array<std::uint8_t, kSize>& value)
      : CRSXLibSetting(id), m_value(value) {}
  const std::array<std::uint8_t, kSize>& value() const { return m_value; }
  std::vector<std::uint8_t> valueBytes() const override;

 private:
  std::array<std::uint8_t, kSize> m_value;
};

using SettingList = std::vector<std::unique_ptr<CRSXLibSetting>>;

// What "RSX.INI" gives a new context, in the order the settings are created: the texts, flags
// and numbers of its [advanced] and [options] sections with their defaults and ranges, the
// pattern folder (default: the tool folder) and the pattern names.
struct SettingsFileDefaults {
  SettingList settings;  // templates, copied into each context
};
SettingsFileDefaults readSettingsFile(const std::filesystem::path& file,
                                      const std::u16string& toolFolder);
// A copy of a setting.
std::unique_ptr<CRSXLibSetting> copySetting(const CRSXLibSetting& setting);

// The first setting of `id` in a list; null when there is none.
CRSXLibSetting* findSetting(const SettingList& settings, DWORD id);

}  // namespace vg::rsx::detail

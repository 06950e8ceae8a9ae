// LibEntConf: the settings table and the safe rewrite of Entity.cfg.
#include "mgmt/sdk/ent_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mgmt/sdk/ent_conf_lines.h"

namespace vg::mgmt {
namespace {

constexpr const char* kTempName = "Entity.tmp";

struct Setting {
  std::string key;
  char value[kEntConfMaxValue + 1];
};

struct Settings {
  std::mutex lock;  // guards the table during get and set
  std::FILE* file = nullptr;
  std::string path;
  std::vector<std::unique_ptr<Setting>> table;
};

Settings& settings() {
  static Settings* state = new Settings();
  return *state;
}

Setting* find(Settings& state, std::string_view key) {
  for (auto& setting : state.table) {
    if (setting->key == key) return setting.get();
  }
  return nullptr;
}

void forget(Settings& state) {
  if (state.file) std::fclose(state.file);
  state.file = nullptr;
  state.path.clear();
  state.table.clear();
}

bool readAll(std::FILE* file, std::string& content) {
  content.clear();
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  char chunk[5121];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  return !std::ferror(file);
}

// Splits text into lines that keep their line feed.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Replaces the settings file with `content`: a temporary file beside it is written, synced and
// renamed over it, so a crash leaves either the old or the new file, never a cut one.
bool replaceFile(const std::string& path, std::string_view content) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const std::filesystem::path temp = folder / kTempName;
  struct stat original {};
  const mode_t mode = ::stat(path.c_str(), &original) == 0 ? (original.st_mode & 07777) : 0600;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool written = writeAll(fd, content) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd >= 0) {
    ::fsync(folderFd);
    ::close(folderFd);
  }
  return true;
}

// Rewrites the line that carries `key` with the new value. Lines before it lose their own line
// end for a line feed; the rest is kept byte for byte. `found` tells whether a line had the key.
bool rewriteWithValue(Settings& state, const std::string& key, const char* value, bool& found) {
  std::string content;
  if (!readAll(state.file, content)) return false;
  std::string updated;
  updated.reserve(content.size() + std::strlen(value) + 2);
  const auto lines = splitLines(content);
  found = false;
  std::size_t index = 0;
  for (; index < lines.size(); ++index) {
    const std::string_view line = cutLineEnd(lines[index]);
    const auto setting = parseEntityLine(line);
    if (setting && setting->key.size() > static_cast<std::size_t>(kEntConfMaxKey)) return false;
    if (setting && setting->key == key) {
      found = true;
      updated.append(key).append("=").append(value);
      const bool lastWithoutEnd = index + 1 == lines.size() && line.size() == lines[index].size();
      if (!lastWithoutEnd) updated.push_back('\n');
      ++index;
      break;
    }
    updated.append(line).push_back('\n');
  }
  if (!found) return true;
  for (; index < lines.size(); ++index) updated.append(lines[index]);
  if (!replaceFile(state.path, updated)) return false;
  std::FILE* reopened = std::fopen(state.path.c_str(), "r+");
  if (!reopened) return false;
  std::fclose(state.file);
  state.file = reopened;
  return true;
}

bool appendSetting(Settings& state, const char* key, const char* value) {
  if (std::fseek(state.file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(state.file);
  if (size < 0) return false;
  bool needsLineFeed = false;
  if (size > 0) {
    if (std::fseek(state.file, -1, SEEK_END) != 0) return false;
    const int last = std::fgetc(state.file);
    needsLineFeed = last != '\n' && last != '\r';
    if (std::fseek(state.file, 0, SEEK_END) != 0) return false;
  }
  if (needsLineFeed && std::fputc('\n', state.file) == EOF) return false;
  return std::fprintf(state.file, "%s=%s", key, value) >= 0 && std::fflush(state.file) == 0;
}

std::unique_ptr<Setting> makeSetting(std::string_view key, std::string_view value) {
  auto setting = std::make_unique<Setting>();
  setting->key = key;
  std::memcpy(setting->value, value.data(), value.size());
  setting->value[value.size()] = 0;
  return setting;
}

// A key or value that the file could not give back as it was set: a key with '=' or a line end,
// or one that starts with a blank or '#'; a value with a line end (it would add a line).
bool readsBack(const char* key, const char* value) {
  return std::strpbrk(key, "=\r\n") == nullptr && key[0] != ' ' && key[0] != '#' &&
         std::strpbrk(value, "\r\n") == nullptr;
}

}  // namespace

extern "C" {

VG_EXPORT int EN_openConfigFile(const char* path) {
  Settings& state = settings();
  if (state.file || !path) return -1;
  state.file = std::fopen(path, "r+");
  if (!state.file) return -1;
  state.path = path;
  std::string content;
  if (!readAll(state.file, content)) {
    forget(state);
    return -1;
  }
  for (const std::string_view rawLine : splitLines(content)) {
    const auto setting = parseEntityLine(cutLineEnd(rawLine));
    if (!setting) continue;
    // Overlong keys and values are refused rather than cut: a cut value would be handed out wrong.
    if (setting->key.size() > static_cast<std::size_t>(kEntConfMaxKey) ||
        setting->value.size() > static_cast<std::size_t>(kEntConfMaxValue) ||
        find(state, setting->key)) {
      forget(state);
      return -1;
    }
    state.table.push_back(makeSetting(setting->key, setting->value));
  }
  return 0;
}

VG_EXPORT int EN_closeConfigFile() {
  forget(settings());
  return 0;
}

VG_EXPORT int EN_getConfigData(const char* key, char** value) {
  Settings& state = settings();
  if (!key || !value) return -1;
  std::lock_guard guard(state.lock);
  if (!state.file) return -1;
  Setting* setting = find(state, key);
  if (!setting) return -1;
  *value = setting->value;
  return 0;
}

VG_EXPORT int EN_copyConfigData(const char* key, char* buffer, int* size) {
  Settings& state = settings();
  if (!key || !buffer || !size) return -1;
  std::lock_guard guard(state.lock);
  if (!state.file) return -1;
  Setting* setting = find(state, key);
  if (!setting) return -1;
  const int needed = static_cast<int>(std::strlen(setting->value)) + 1;
  if (*size < needed) {
    *size = needed;
    return kEntConfBufferTooSmall;
  }
  std::memcpy(buffer, setting->value, static_cast<std::size_t>(needed));
  return 0;
}

VG_EXPORT int EN_setConfigData(const char* key, const char* value) {
  Settings& state = settings();
  if (!key || !value || std::strlen(key) > static_cast<std::size_t>(kEntConfMaxKey) ||
      std::strlen(value) > static_cast<std::size_t>(kEntConfMaxValue) || !readsBack(key, value)) {
    return -1;
  }
  std::lock_guard guard(state.lock);
  if (!state.file) return -1;
  if (Setting* setting = find(state, key)) {
    if (std::strcmp(setting->value, value) == 0) return 0;
    bool found = false;
    if (!rewriteWithValue(state, setting->key, value, found)) return -1;
    std::strcpy(setting->value, value);
    return 0;
  }
  if (!appendSetting(state, key, value)) return -1;
  state.table.push_back(makeSetting(key, value));
  return 0;
}

}  // extern "C"

}  // namespace vg::mgmt

// Moving the single filer's settings of earlier versions.
#include "vglrsvc/service/filer_settings.h"

#include "platform/core/trace.h"
#include "vglrsvc/logging/log_channel.h"

namespace vg::vglrsvc {
namespace {

// Moves one filer's values from the engine key into a subkey named after that filer. Once the
// subkey exists the old name is dropped, and the data values then move one by one: a value that
// cannot be moved is traced, without stopping the others or changing the result.
template <typename... Args>
void trace(DWORD level, std::string_view format, const Args&... args) {
  platform::tracePrintf(kServiceTraceComponent, level, format, args...);
}

}  // namespace

Status moveSingleFilerSettings(const platform::RegistryKey& engine) {
  auto filer = engine.stringValue(u"Filer");
  if (!filer || *filer == u"Filer") return {};
  trace(platform::kTraceLevelInfo, "> MoveFilerRegistry");
  auto filers = engine.createSubkey(u"Filers");
  if (!filers) {
    trace(platform::kTraceLevelError, "Create [Filers] key failed");
    return fail(filers.code());
  }
  auto target = filers->key.createSubkey(*filer);
  if (!target) {
    trace(platform::kTraceLevelError, "Create filer key[%S] failed", *filer);
    return fail(target.code());
  }
  (void)engine.deleteValue(u"Filer");
  for (const char16_t* name : {u"Data1", u"Data2", u"Data3"}) {
    BYTE data[2048];
    // Set anew for each value: it goes in as the buffer's capacity and comes back as the length to
    // write.
    DWORD size = sizeof data;
    DWORD type = 0;
    const Status read = engine.queryValue(name, &type, data, &size);
    // After a failed read nothing is written, and the read's code stands for both results in the
    // trace.
    const Status written = read ? target->key.setValue(name, type, data, size) : fail(read.code());
    if (read && written) {
      (void)engine.deleteValue(name);
    } else {
      trace(platform::kTraceLevelInfo, "%S: dwRet1 [%d], dwRet2 [%d]", name, read.code(),
            written.code());
    }
  }
  trace(platform::kTraceLevelInfo, "< MoveFilerRegistry");
  return {};
}

}  // namespace vg::vglrsvc

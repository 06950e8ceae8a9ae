// The shipped libKHV_DataMarshal exports every ordinal-bound entry point and nothing internal.
#include "mgmt/sdk/ordinals.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "mgmt/sdk/msgbuf.h"
#include "testing/host_root.h"

namespace vg::mgmt {
namespace {

// Loads the built data-marshal library at run time and checks its ordinal table at both ends: 1 to
// 105 must each give an address, 106 must give null. Four of those addresses are then called in
// turn on one buffer. The wrapper object lives for the whole test, because addresses taken from
// the library are usable only until dlclose.
class SharedLibrary {
 public:
  explicit SharedLibrary(const std::filesystem::path& path)
      : m_handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~SharedLibrary() {
    if (m_handle) ::dlclose(m_handle);
  }
  void* handle() const { return m_handle; }

 private:
  void* m_handle;
};

TEST(OrdinalsTest, EveryDataMarshalOrdinalResolvesAndCallsThrough) {
  SharedLibrary library(vg::testing::buildBinDir() / "libKHV_DataMarshal.so");
  ASSERT_NE(library.handle(), nullptr) << ::dlerror();
  // Fatal on a mismatch, because the literal bounds below, 105 and 106, hold only for a table of
  // this size.
  ASSERT_EQ(std::size(kDataMarshalOrdinals), 105u);
  for (int ordinal = 1; ordinal <= 105; ++ordinal) {
    EXPECT_NE(resolveOrdinal(library.handle(), kDataMarshalOrdinals, ordinal), nullptr) << ordinal;
  }
  EXPECT_EQ(resolveOrdinal(library.handle(), kDataMarshalOrdinals, 106), nullptr);
  // Internals stay hidden.
  EXPECT_EQ(::dlsym(library.handle(), "_ZN2vg4mgmt12khvErrorNameEi"), nullptr);

  using Alloc = int (*)(KHV_MsgbufDesc**, std::uint32_t);
  using PutUint4 = int (*)(std::uint32_t, KHV_MsgbufDesc*);
  using GetLen = int (*)(KHV_MsgbufDesc*, std::uint32_t*);
  using Free = int (*)(KHV_MsgbufDesc*);
  // The cast is unchecked: each alias must match the signature of the export behind its ordinal.
  auto alloc = reinterpret_cast<Alloc>(resolveOrdinal(library.handle(), kDataMarshalOrdinals, 40));
  auto put = reinterpret_cast<PutUint4>(resolveOrdinal(library.handle(), kDataMarshalOrdinals, 80));
  auto length =
      reinterpret_cast<GetLen>(resolveOrdinal(library.handle(), kDataMarshalOrdinals, 57));
  auto release = reinterpret_cast<Free>(resolveOrdinal(library.handle(), kDataMarshalOrdinals, 49));
  KHV_MsgbufDesc* buffer = nullptr;
  ASSERT_EQ(alloc(&buffer, 16), 0);
  ASSERT_EQ(put(7, buffer), 0);
  std::uint32_t written = 0;
  ASSERT_EQ(length(buffer, &written), 0);
  // One 32-bit value was put, so the length is the 4 bytes written, not the 16 allocated.
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(release(buffer), 0);
}

}  // namespace
}  // namespace vg::mgmt

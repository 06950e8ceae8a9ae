// Fuzz target: the pattern walk and the name search take any file without reading outside it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/rsx/detail/pattern_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int found = vg::rsx::detail::findNameInPattern(std::span(data, size), u"WORM_ONE");
  if (found < -3 || found > 1) std::abort();
  return 0;
}

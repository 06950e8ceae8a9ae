// A plain program without Qt that loads SplashPane by name, as the installer does, and calls it:
//   splash_host <seconds> <calls> [text]
// Prints "SplashPane=<result>" for each call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/module.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: splash_host <seconds> <calls> [text]\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const int calls = std::atoi(argv[2]);
  const char* text = argc > 3 ? argv[3] : "Setup is starting.";
  auto module = vg::platform::loadModule("SplashPane");
  if (!module) {
    std::printf("load failed=%u\n", static_cast<unsigned>(module.code()));
    return 3;
  }
  auto symbol = vg::platform::moduleSymbol(*module, "SplashPane");
  if (!symbol) {
    std::printf("no export=%u\n", static_cast<unsigned>(symbol.code()));
    return 3;
  }
  const auto splash = reinterpret_cast<int (*)(const char*, int)>(*symbol);
  for (int call = 0; call < calls; ++call) {
    const int result = splash(text, seconds);
    std::printf("SplashPane=%d\n", result);
    std::fflush(stdout);
  }
  // The library stays loaded until the process ends, as the installer keeps it.
  return 0;
}

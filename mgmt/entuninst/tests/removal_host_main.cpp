// A host program of the removal library as an uninstaller uses it: the library loaded by name,
// its two exports called in turn. Its boxes are answered from VG_PROMPT_ANSWERS (numbers
// separated by ","), every prompter call is appended to VG_PROMPT_RECORD, and VG_FAST_CLOCK=1
// runs the library's waits 1000 times faster; VG_SKIP_UNINITIALIZE=1 calls the first export only. Prints "initialize=<result>" and
// "uninitialize=<result>".
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <string>

#include "platform/core/clock.h"
#include "platform/os/module.h"
#include "testing/scripted_prompter.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  const char* record = std::getenv("VG_PROMPT_RECORD");
  vg::testing::ScriptedPrompter prompter(record ? record : "");
  std::deque<int> answers;
  if (const char* script = std::getenv("VG_PROMPT_ANSWERS")) {
    std::stringstream list(script);
    for (std::string answer; std::getline(list, answer, ',');) answers.push_back(std::stoi(answer));
  }
  prompter.answerBoxes(answers);
  vg::platform::setUserPrompter(&prompter);
  vg::platform::ScaledClock fast(1000);
  if (const char* clock = std::getenv("VG_FAST_CLOCK"); clock && std::string(clock) == "1")
    vg::platform::setClock(&fast);

  auto library = vg::platform::loadModule("EntUninst");
  if (!library) {
    std::fprintf(stderr, "EntUninst: error %u\n", static_cast<unsigned>(library.code()));
    return 2;
  }
  using Initialize = int (*)(const void*);
  using Uninitialize = int (*)();
  auto initialize = vg::platform::moduleSymbol(*library, "UninstInitialize");
  auto uninitialize = vg::platform::moduleSymbol(*library, "UninstUnInitialize");
  if (!initialize || !uninitialize) return 2;
  static int parentWindow = 0;
  std::printf("initialize=%d\n",
              reinterpret_cast<Initialize>(*initialize)(&parentWindow));
  if (const char* skip = std::getenv("VG_SKIP_UNINITIALIZE"); !skip || std::string(skip) != "1")
    std::printf("uninitialize=%d\n", reinterpret_cast<Uninitialize>(*uninitialize)());
  vg::platform::setUserPrompter(nullptr);
  vg::platform::setClock(nullptr);
  return 0;
}

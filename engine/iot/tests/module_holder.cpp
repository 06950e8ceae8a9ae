// Loads the library named by its argument and sleeps until it is ended (the process-scan tests
// run several of these to have a module mapped in many processes).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || !::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL)) {
    std::fprintf(stderr, "module_holder: cannot load %s\n", argc < 2 ? "(none)" : argv[1]);
    return 2;
  }
  for (;;) ::pause();
}

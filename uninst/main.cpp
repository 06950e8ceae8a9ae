// vguninst: removes the information server, the scan server, the console or all of them.
#include "uninst/gui_session.h"

int main(int argc, char** argv) {
  vg::uninst::GuiSession gui(argc, argv);
  return vg::uninst::runProgram(argc, argv, vg::uninst::programServices(gui));
}

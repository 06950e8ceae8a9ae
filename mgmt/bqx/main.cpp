// bqx: the message router daemon.
#include "mgmt/bqx/bqx_daemon.h"

int main(int argc, char** argv) { return vg::mgmt::bqx::runBqx(argc, argv); }

// bqxctl: control of a running message router ("stop").
#include "mgmt/bqx/bqx_daemon.h"

int main(int argc, char** argv) { return vg::mgmt::bqx::runBqxctl(argc, argv); }

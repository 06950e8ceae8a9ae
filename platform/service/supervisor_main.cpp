// vgsvcd: this host's service supervisor, started on demand by the service manager API.
#include "platform/service/supervisor.h"

int main() {
  return vg::platform::runServiceSupervisor();
}

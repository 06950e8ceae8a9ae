// EntMain with time running 1000 times faster: the login retry delay passes in milliseconds.
#include <string>
#include <vector>

#include "mgmt/agent/entmain/agent_links.h"
#include "mgmt/agent/entmain/ent_main.h"
#include "mgmt/agent/entmain/entity_session.h"
#include "mgmt/agent/entmain/entutil_link.h"
#include "mgmt/agent/entmain/real_main.h"
#include "platform/core/clock.h"

int main(int argc, char** argv) {
  vg::platform::ScaledClock fast(1000);
  vg::platform::ScopedClock installed(fast);
  vg::agent::EntUtilLink utility;
  vg::agent::EntitySession session;
  return vg::agent::entMain(std::vector<std::string>(argv + 1, argv + argc), utility, session);
}

// EntMain: the central-management agent program.
#include <string>
#include <vector>

#include "mgmt/agent/entmain/agent_links.h"
#include "mgmt/agent/entmain/ent_main.h"
#include "mgmt/agent/entmain/entity_session.h"
#include "mgmt/agent/entmain/entutil_link.h"
#include "mgmt/agent/entmain/real_main.h"

// Hands the arguments after the program name to entMain, with a utility link and a session that
// outlive the call, and exits with its result.
int main(int argc, char** argv) {
  vg::agent::EntUtilLink utility;
  vg::agent::EntitySession session;
  return vg::agent::entMain(std::vector<std::string>(argv + 1, argv + argc), utility, session);
}

// The agent program's calls into the utility library EntUtil.
#pragma once

#include "mgmt/agent/entmain/agent_links.h"

namespace vg::agent {

class EntUtilLink final : public UtilityLibrary {
 public:
  int internalInitial() override;
  int internalDeinitial() override;
  int setDMhost(const char* host) override;
  int setMaxSecurity(int level) override;
};

}  // namespace vg::agent

// The updater's connection to the information server that sends it the update and hears how it
// went.
#pragma once

#include "platform/core/types.h"

namespace vg::updater {

class InformationServerLink {
 public:
  virtual ~InformationServerLink() = default;
  // Binds to the information server by its name; 0 when bound.
  virtual DWORD createBinding() = 0;
  // Binds to it by its address instead; 0 when bound.
  virtual DWORD createBindingByAddress() = 0;
  // 0 when the information server answers.
  virtual DWORD ping() = 0;
  virtual void bindingFree() = 0;
  // Sends one request (the buffer receives the reply); 0 or the error.
  virtual DWORD io(DWORD code, BYTE* buffer, DWORD size) = 0;
};

}  // namespace vg::updater

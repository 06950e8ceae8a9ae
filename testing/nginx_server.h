// nginx run by a test as a child program under a prefix folder of its own (no daemon, no master
// process, every temporary and log file under the prefix).
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_program.h"

namespace vg::testing {

// Writes <prefix>/nginx.conf with `servers` (one or more "server { ... }" blocks) inside its http
// block and starts nginx on it; the caller waits for its port.
inline std::unique_ptr<ChildProgram> startNginx(const std::filesystem::path& prefix,
                                                const std::string& servers) {
  const std::string temp = (prefix / "temp").string();
  std::filesystem::create_directories(temp);
  std::ofstream(prefix / "nginx.conf")
      << "daemon off; master_process off; pid " << (prefix / "nginx.pid").string() << ";\n"
      << "error_log " << (prefix / "error.log").string() << ";\n"
      << "events { worker_connections 64; }\n"
      << "http { access_log off;\n"
      << "  client_body_temp_path " << temp << ";\n"
      << "  proxy_temp_path " << temp << ";\n"
      << "  fastcgi_temp_path " << temp << ";\n"
      << "  uwsgi_temp_path " << temp << ";\n"
      << "  scgi_temp_path " << temp << ";\n"
      << "  " << servers << " }\n";
  return std::make_unique<ChildProgram>(
      "/usr/sbin/nginx", std::vector<std::string>{"-p", prefix.string(), "-c", (prefix / "nginx.conf").string(),
                                                  "-e", (prefix / "error.log").string()});
}

}  // namespace vg::testing

// A process that keeps rewriting the router's data files: each round changes one entity and one
// server and records both, then prints the round's number (the rounds it printed are committed).
// Arguments: the data directory, the first round's number and "sync" or "nosync" (fsync or not:
// a killed process loses nothing the kernel holds, so a kill test runs without it).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mgmt/router/sl_data_files.h"
#include "mgmt/router/sl_tables.h"

int main(int argc, char** argv) {
  using namespace vg::mgmt::router;
  if (argc != 4) return 2;
  std::atomic<std::int32_t> timeout{90};
  ServerTable servers(timeout);
  EntityTable entities;
  DataFiles files(argv[1], servers, entities, std::string(argv[3]) == "sync");
  if (files.open() != 0) return 1;
  for (long round = std::atol(argv[2]);; ++round) {
    const std::size_t entity = static_cast<std::size_t>(round % 25);
    entities.growTo(25);
    {
      BQX_EntityEntry& entry = entities.at(entity);
      std::lock_guard guard(entry.lock);
      entry.guid.fill(static_cast<unsigned char>(entity + 1));
      entry.slots[0].host = "mgr" + std::to_string(round) + ":4343";
      entry.heartbeatInterval = static_cast<std::uint32_t>(round);
    }
    files.BQX_recordData(kEntityDataKind, static_cast<int>(entity));
    const std::size_t server = static_cast<std::size_t>(round % 6);
    servers.growTo(8);
    servers.lock();
    servers.at(server).host = "mgr" + std::to_string(round) + ":4343";
    servers.at(server).agentIndex = static_cast<std::int32_t>(round);
    servers.unlock();
    files.BQX_recordData(kServerDataKind, static_cast<int>(server));
    std::printf("%ld\n", round);
    std::fflush(stdout);
  }
}

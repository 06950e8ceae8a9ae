// The uninstaller's two processes: the launcher, started with a mode word, copies the program
// into a private work folder and starts that copy (the working copy), which checks, confirms and
// runs the removal. Both run the same start-up; a named mutex tells them apart.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "uninst/exit_codes.h"

namespace vg::uninst {

class Prompts;
class RemovalSequence;
class RemovalSteps;
class ResourceTexts;

inline constexpr char kFirstMutexName[] = "QxUninstFirstMutex";
inline constexpr char kSecondEventName[] = "QxUninstSecondEvent";

// The program's files the launcher copies into the work folder, in this order. A library that is
// not installed is skipped when optional; every other copy must succeed and pass its check.
struct CopiedFile {
  const char* name;
  bool required;
};
inline constexpr CopiedFile kCopiedFiles[] = {
    {"vguninst", true},
    {"libvguninstrc.so", true},
    {"libNodeLink.so", true},
    {"libVerProbe.so", false},
};

// What the processes use of the world outside their logic.
struct UninstallServices {
  // The boxes (the GUI starts on first use).
  std::function<Prompts&()> prompts;
  // The removal steps.
  std::function<std::unique_ptr<RemovalSteps>()> steps;
  // Interactive removal: shows the progress dialog over the sequence, runs the sequence on a
  // worker thread and returns when the user closed the dialog.
  std::function<void(RemovalSequence&)> runDialog;
  // True when a top-level window with exactly this title is open on this host.
  std::function<bool(std::string_view title)> windowTitled;
  // True when this process may manage services (effective user root).
  std::function<bool()> isAdministrator;
};

// The start-up of both processes (`CQxuninstApp`): `arguments` is argv[1..]. Returns how the
// process ended; the caller exits with finishProcess() of it.
UninstallEnd runUninstaller(std::span<const std::string> arguments,
                            const UninstallServices& services);

// The launcher (`CopyFilesAndRun`), once the start-up found no mutex of another process.
UninstallEnd CopyFilesAndRun(std::span<const std::string> arguments,
                             const UninstallServices& services);

// The working copy (`RunRemoval`), once the start-up found the mutex already there.
UninstallEnd RunRemoval(std::span<const std::string> arguments, const ResourceTexts& texts,
                        const UninstallServices& services);

// The default services of the program (real boxes through `prompts`, the window registry, the
// product's steps).
bool isEffectiveRoot();
bool topLevelWindowTitled(std::string_view title);

}  // namespace vg::uninst

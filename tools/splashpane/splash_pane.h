// SplashPane: the installer's message window, shown for a fixed number of seconds. A shared
// library with one export, loaded by name.
#pragma once

#include "platform/core/export.h"

// Shows `text` (cut to 1023 characters) in a window without caption, centred on the screen, for
// `seconds` seconds (0: closed at the first timer tick), and returns when it closes: 1 when the
// time ran out, -1 when the window cannot be shown. The user cannot close it early. Without a
// Qt application in the process, one is made for the call.
VG_EXTERN_C_EXPORT int SplashPane(const char* text, int seconds);

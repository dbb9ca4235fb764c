#pragma once

#include <memory>

#include "app_context.h"
#include "platform/platform_registry.h"

namespace kelvora::app {

// The app's entry point, called by the runner once the QApplication exists and the platform
// facilities are registered: runs start-up, the event loop, and on quit (window close, SIGTERM,
// SIGINT, SIGHUP) the server's whole stop sequence before it returns. Gives the exit status:
// 0 after an orderly quit, 1 when start-up failed (the failure is logged; no window is shown).
int runApp(platform::PlatformRegistry platform, StartupOptions options = {});

// Start-up only, for tests and for hosts that run their own event loop: the returned context
// lives for the run. Throws what AppContext's constructor throws.
std::unique_ptr<AppContext> startApp(platform::PlatformRegistry platform, StartupOptions options = {});

}  // namespace kelvora::app

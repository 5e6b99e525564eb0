#pragma once

#include <functional>

// Crossing between the Qt main thread and the background threads of the model layer.
namespace MainThread {

// Runs `work` on the main thread's event loop, after what is already queued there. Callable from
// any thread. Work that finds no application (it has gone) is dropped, so `work` must release
// whatever waits on it from its destructor or be harmless to drop.
void post(std::function<void()> work);

// Runs blocking `work` (a keyring read, a route being resolved) on a thread of its own, so the main
// thread never waits for it. The thread is detached: `work` must own everything it uses.
void runInBackground(std::function<void()> work);

// Background threads still running; programs wait for them to finish before they exit.
int activeBackgroundThreads();

bool isCurrent();

}  // namespace MainThread

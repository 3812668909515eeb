#pragma once

// The requests to end the app that come as signals (SIGTERM when the session
// ends or someone runs kill, SIGINT, SIGHUP) quit it the way its Quit command
// does, so that the quit path still ends every child that runs. By default
// they would end the app at once, and its engine children, each in a process
// group of its own, would run on without it.
namespace QuitSignals {

// How long the app may take to end once it has been asked to: past this, a
// thread of its own ends every child that still runs and then the app,
// whatever its other threads are stuck on (a FIFO that Qt opens where it
// expects a file, a lock that such a thread holds).
constexpr int endWithinMs = 15000;

// Sets the bound in place of endWithinMs, in whole seconds (tests, so that a
// stuck helper ends quickly). Call before install().
void setDeadlineForTesting(int seconds);

// Installs the handlers (not for a signal the app was started to ignore, as
// under nohup); a signal then calls QCoreApplication::quit() on the GUI
// thread, and the app ends within endWithinMs even when that thread never
// gets to it. Call once, on the GUI thread, once the application exists.
void install();

// The app has begun to quit (its Quit command, or a signal): it ends within
// endWithinMs from the first call. Does nothing before install().
void quitting();

// A write to a pipe whose reader has gone (`VARNO | head -1`, a log reader
// that quit) fails with EPIPE like any other failed write, rather than ending
// the app with SIGPIPE in the middle of whatever it was doing and skipping its
// quit path. Call first thing in main(), before any thread starts. The
// children the app starts still get the default action (QProcess gives it
// back between fork and exec), as a tool expects.
void ignoreBrokenPipes();

} // namespace QuitSignals

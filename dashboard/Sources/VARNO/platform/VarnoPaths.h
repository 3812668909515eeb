#pragma once

#include <QString>

#include <optional>

// Every home-relative location the app and the engine share. They keep their
// macOS names on every platform so that the engine, the support report and the
// user's Terminal commands agree on where things are.
//
// The home folder is $HOME as the process sees it, unless a test has pointed it
// elsewhere with setHomeOverride().
namespace VarnoPaths {

QString home();

// Every folder the app takes from its environment (HOME, XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR) follows one rule:
// - a value that is not valid UTF-8 (HOME=$'/home/j\xffrn') has no name as
//   text: every path made from it would name another folder, one with U+FFFD
//   in its name, which nothing else reads (the desktop and systemd read the
//   folder the bytes name). The app refuses to start and says why.
// - an empty or relative value counts as unset, as the desktops count it: the
//   default is used in its place. HOME has no default and is refused.
//
// Why the folders the environment names can't be used, or nothing when they
// can: the first variable that breaks the rule.
std::optional<QString> environmentProblem();

// Unsets each folder variable whose empty or relative value the rule
// ignores, so that
// Qt (QDir::tempPath(), QStandardPaths) and the processes the app starts use
// the same defaults as the app, and says, one sentence a variable, what was
// ignored. Called once at start, before any thread.
QStringList settleEnvironment();

// ~/.varno: the installed engine, its version stamp and its logs.
QString engineDir();
// ~/.varno/varno.py
QString engineScript();
// ~/Library/Application Support/VARNO: the engine's database and state files.
QString appSupportDir();
// ~/Library/Application Support/VARNO/bytecode: the engine's compiled modules.
QString engineBytecodeDir();
// ~/Library/Logs/VARNO: bootstrap.err, update.err, support bundles.
QString logsDir();
// ~/.local/bin: where the `varno` launcher goes.
QString localBinDir();

// Where the desktop keeps the user's configuration: $XDG_CONFIG_HOME, else
// ~/.config. The settings file, the systemd user units and the autostart entry
// live below it.
QString configHome();
// Where the desktop keeps the user's data (desktop entries, icons):
// $XDG_DATA_HOME, else ~/.local/share.
QString dataHome();
// The folder for files of this run only: $TMPDIR, else /tmp.
QString tempDir();
// The user's runtime folder: $XDG_RUNTIME_DIR; nothing when it is not set.
std::optional<QString> runtimeDir();

// Joins a path below the home folder ("Library/Logs/VARNO" -> "<home>/Library/Logs/VARNO").
QString inHome(const QString &relative);

// Points the home folder elsewhere (tests); nothing restores $HOME.
void setHomeOverride(std::optional<QString> home);

} // namespace VarnoPaths

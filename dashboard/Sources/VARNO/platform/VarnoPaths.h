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

// Why the home folder can't be used, or nothing when it can. A home whose
// path is not valid UTF-8 (HOME=$'/home/j\xffrn') has no name as text: every
// path made from it would name another folder, one with U+FFFD in its name.
std::optional<QString> homeProblem();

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

// Where the desktop keeps the user's configuration: $XDG_CONFIG_HOME when it
// is an absolute path (a relative one counts as unset), else ~/.config. The
// settings file, the systemd user units and the autostart entry live below it.
QString configHome();

// Joins a path below the home folder ("Library/Logs/VARNO" -> "<home>/Library/Logs/VARNO").
QString inHome(const QString &relative);

// Points the home folder elsewhere (tests); nothing restores $HOME.
void setHomeOverride(std::optional<QString> home);

} // namespace VarnoPaths

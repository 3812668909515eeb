#pragma once

// What changes one application outside an update: its restore, re-install or
// uninstall, or its own updater being opened; none for no such action.
enum class AppAction { none, restore, reinstall, uninstall, ownUpdater };

#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// The app's user defaults (`varno_has_ever_scanned`, `varno_onboarding_done`, …):
// an INI file of the app's own, so that tests and a second build never share
// or touch another's settings.
//
// The file is $VARNO_SETTINGS_FILE when set, else
// <config home>/VARNO/org.varno.workshop.ini.
namespace UserDefaults {

QString filePath();

// A settings object on the defaults file. Objects on the same file share
// Qt's cache, so opening one per use is cheap. A defaults file that can't be
// used (not a regular file, over 1 MiB, or with something other than a file
// at its lock) is set aside for the rest of the run, with a line in the log:
// the object is then on a private file of this run's own.
std::unique_ptr<QSettings> open();

} // namespace UserDefaults

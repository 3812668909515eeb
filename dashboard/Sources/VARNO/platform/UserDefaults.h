#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

// The app's user defaults (`varno_has_ever_scanned`, `varno_onboarding_done`, …):
// an INI file of the app's own (its keys under `[General]`), so that tests and
// a second build never share or touch another's settings.
//
// The file is $VARNO_SETTINGS_FILE when set, else
// <config home>/VARNO/org.varno.workshop.ini.
//
// The store owns every open of the file and of its lock: nothing at either
// path can block the caller or make it read without bound. The file is read
// through a descriptor that follows no link and never blocks, and only when it
// is a regular file of at most 1 MiB. A write takes an advisory lock on
// <file>.lock (opened the same way; what the lock holds is never read), waits
// briefly when another process of the app holds it, and replaces the file
// whole: a new file beside it, renamed over it.
namespace UserDefaults {

QString filePath();

// The defaults, on the store shared by the whole process (any thread). Every
// change is written to the file at once.
//
// Settings that can't be kept (the file not a regular file or over 1 MiB, or
// the lock or the file unusable for a write) are set aside for the rest of the
// run, with a line in the log and notKeptText() for the screen: the app goes
// on with its defaults kept in memory (what the file held, where it could be
// read), and writes nothing to either path.
class Defaults {
public:
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;

    // Each answers whether the settings file now holds the change; false when
    // the settings are set aside (the change holds for this run only).
    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    bool clear();
};

std::unique_ptr<Defaults> open();

// Why this run's settings are not kept, for the person to read (names the
// path and what is wrong with it); nothing while they are kept.
std::optional<QString> notKeptText();

// Tells, on the thread it lives on, when the settings are set aside.
class Notices : public QObject {
    Q_OBJECT

public:
    static Notices *shared();

Q_SIGNALS:
    void setAside();
};

// Earlier builds kept set-aside settings in a private folder of the temp
// folder (`VARNO Workshop-XXXXXX`, holding `org.varno.workshop-N.ini`), which
// a run ended by a kill left behind. Removes each such folder that is this
// user's and holds nothing but those files; never follows a link. For the
// app's start: the app runs once per user, and no run makes one any more.
void removeLeftoverStandIns();

namespace testing {
// Called with the path (the settings file or its lock) right before each open
// of it, for tests that put something else there at that moment. Empty to
// stop.
void setBeforeOpen(std::function<void(const QString &path)> hook);
} // namespace testing

} // namespace UserDefaults

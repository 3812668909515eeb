#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <chrono>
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
// The store owns every open of the file and of its lock (through
// base/RegularFile): nothing at either path can block the caller or make it
// read without bound. The file is read through a descriptor that never
// blocks, and only when it is a regular file of at most 1 MiB, or a link to
// one (a file the person keeps elsewhere and links in); the lock is never
// followed through a link. The file is read as the previous store (QSettings'
// INI format) read it. A write runs on a thread of the store's own: it takes
// an advisory lock on <file>.lock (what the lock holds is never read), waits
// there as long as another process of the app holds it, and replaces the file
// (or the file its link names) whole, keeping its mode: a new file beside it,
// renamed over it. A file the person made read-only is not replaced.
namespace UserDefaults {

QString filePath();

// The defaults, on the store shared by the whole process (any thread). Every
// change is written to the file at once; the caller waits a moment for the
// write at most, and one that waits longer (for another process of the app,
// or for a slow disk) lands on its own.
//
// Settings that can't be kept (the file not a regular file or over 1 MiB, or
// the lock or the file unusable for a write) are set aside for the rest of the
// run, with a line in the log and notKeptText() for the screen: the app goes
// on with its defaults kept in memory (what the file held, where it could be
// read), and writes nothing to either path.
class Defaults {
public:
    QVariant value(const QString &key, const QVariant &fallback = QVariant()) const;

    // Each answers whether the settings file holds the change or will once
    // its write is done; false when the settings are set aside (the change
    // holds for this run only).
    bool setValue(const QString &key, const QVariant &value);
    bool remove(const QString &key);
    bool clear();
};

std::unique_ptr<Defaults> open();

// Whether this run's settings are what the settings file holds: false when
// the file could not be read (nothing the app changes on the system may rest
// on what it holds then).
bool readFromFile();

// Waits up to `wait` for the changes not yet written; false, with a line in
// the log, when some are still not. For the app's quit.
bool finishWrites(std::chrono::milliseconds wait);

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

// What a run ended during a write left beside the settings file (or beside
// the file its link names): its new files not yet renamed
// (`org.varno.workshop.ini.XXXXXX`) and an empty lock. Only when no other
// process of the app holds the lock, and only those names.
void removeLeftoverWrites();

// Called with the path (the settings file or its lock) right before each open
// of it, for tests that put something else there at that moment. Empty to
// stop.
void setBeforeOpenForTesting(std::function<void(const QString &path)> hook);

// How long a change waits for its write before the caller goes on (a moment
// by default); nothing to wait until the write is done or has failed, for
// tests that look at the file right after a change.
void setWriteWaitForTesting(std::optional<std::chrono::milliseconds> wait);

} // namespace UserDefaults

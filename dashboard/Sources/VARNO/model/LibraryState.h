#pragma once

#include <QtGlobal>

// What happened to the library, as the model recorded it: whether a list has
// been read, how the last read failed while none has been, whether the engine
// has a scan on record, and how many apps the list holds. Every view's words
// about the library come from the one state worked out of it.
struct LibraryRecord {
    // Why reading the library failed while no list has been read.
    enum class ReadFailure {
        none,
        // The engine could not be prepared or could not start (its
        // interpreter or script missing or not starting, its bootstrap
        // failed): reading it again cannot help.
        engineUnavailable,
        // The engine ran, but its list failed (exited non-zero, or printed
        // what does not decode).
        listFailed,
    };

    // A list has been read (AppModel::hasLibrary()).
    bool read = false;
    ReadFailure readFailure = ReadFailure::none;
    // The engine has a scan on record (its last-scan time), or one ran here.
    bool scanOnRecord = false;
    qsizetype appCount = 0;

    friend bool operator==(const LibraryRecord &, const LibraryRecord &) = default;
};

enum class LibraryState {
    unread,            // no list read yet, and no read failed (the launch's load is still out)
    engineUnavailable, // no list read: the engine could not be prepared or started
    listFailed,        // no list read: the engine's list failed, and no scan ran
    scanNotShown,      // no list read: a scan ran, but the list after it failed
    notScanned,        // a list read, it holds no app, and no scan is on record
    empty,             // a list read after a scan, and it holds no app
    listed,            // a list read that holds apps
};

// Pure functions of their arguments.
namespace LibraryStates {

// A list that holds apps is listed, whatever failed since; a list read
// without apps is empty only with a scan on record; with no list read, the
// last failure says why.
LibraryState of(const LibraryRecord &record);

// No list could be read: the engine could not start, or its list failed.
bool failed(LibraryState state);
// The counts of the list may be shown ("0 apps" included): a list was read,
// so an empty list is neither one still to come nor one that could not be
// read.
bool countsKnown(LibraryState state);

} // namespace LibraryStates

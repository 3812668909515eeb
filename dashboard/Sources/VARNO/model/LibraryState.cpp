#include "model/LibraryState.h"

namespace LibraryStates {

LibraryState of(const LibraryRecord &record)
{
    if (record.appCount > 0)
        return LibraryState::listed;
    if (record.read)
        return record.scanOnRecord ? LibraryState::empty : LibraryState::notScanned;
    switch (record.readFailure) {
    case LibraryRecord::ReadFailure::engineUnavailable:
        return LibraryState::engineUnavailable;
    case LibraryRecord::ReadFailure::listFailed:
        // The only scan on record with no list read is one that ran here
        // (the engine's own record is read after a list).
        return record.scanOnRecord ? LibraryState::scanNotShown : LibraryState::listFailed;
    case LibraryRecord::ReadFailure::none:
        break;
    }
    return LibraryState::unread;
}

bool failed(LibraryState state)
{
    return state == LibraryState::engineUnavailable || state == LibraryState::listFailed
        || state == LibraryState::scanNotShown;
}

bool countsKnown(LibraryState state)
{
    // Before the launch's list is read the library holds no app yet: its
    // count would call a library of many empty.
    return state != LibraryState::unread && !failed(state);
}

} // namespace LibraryStates

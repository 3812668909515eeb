#pragma once

#include "kit/BrandArtwork.h"
#include "model/AppFilter.h"
#include "model/LibraryState.h"

#include <QString>

#include <optional>

// What the shelf shows, as pure rules over the model's state: which one state
// it shows, the texts of each state, and how many columns its card grid has.
namespace ShelfRules {

enum class ShelfState {
    placeholders,      // a scan runs over an empty library, or no list is read yet: six placeholder cards
    error,             // empty library with an error
    tidy,              // "All Apps" keeps none of the listed apps
    noApps,            // a list read after a scan holds no app: the scan found none
    loadFailed,        // no list read: the engine's list failed
    scanNotShown,      // no list read: a scan ran, but the list after it failed
    engineUnavailable, // no list read: the engine could not start
    firstRun,          // a list read holds no app, and no scan is on record
    filterEmpty,       // the filter keeps nothing (no search text)
    searchEmpty,       // a search text is set and nothing matches it
    detailsList,       // the detailed rows
    cardGrid,          // the simple cards
};

struct Inputs {
    bool isScanning = false;
    bool appsEmpty = true;
    bool hasError = false;
    // What happened to the library (AppModel::libraryState()).
    LibraryState library = LibraryState::listed;
    bool filteredEmpty = true;
    // A search text narrows the list (it holds more than blanks).
    bool searching = false;
    bool detailsMode = false;
    AppFilter filter = AppFilter::all;
};

// First match: a scan over an empty library shows placeholders (even with an
// error); an empty library shows the error, or what happened to the library:
// placeholders while no list is read yet, the engine that could not start,
// the list that failed (after a scan or not), first run when no scan is on
// record, tidy when a scan found nothing; an empty filtered list, except
// while a scan runs, says that nothing
// matches the search while a search text is set, else shows the filter's
// empty state (the tidy state for "All Apps"); then the details list or the
// card grid, by the layout.
ShelfState state(const Inputs &inputs);

// The texts of a state block. `button` is empty where the state has none.
struct StateBlock {
    BruskVariant variant = BruskVariant::main;
    int artworkSize = 120;
    QString title;
    QString subtitle;
    QString button;
    // Whether the subtitle is set as centred lines (with padding or a width
    // limit) rather than one plain line.
    bool centredSubtitle = false;
    friend bool operator==(const StateBlock &, const StateBlock &) = default;
};

// The block of one of the text states (not placeholders or the layouts).
// `error` is the model's error text; `filter` chooses the empty texts.
StateBlock stateBlock(ShelfState state, AppFilter filter, const std::optional<QString> &error);

// The empty state's title and subtitle of a filter ("All Apps" has none: it
// shows the tidy state).
QString emptyTitle(AppFilter filter);
QString emptySubtitle(AppFilter filter);

// The card grid: as many columns of at least 240 as fit between 16 of
// padding on each side with 10 between columns, never fewer than one; the
// columns share the width equally.
constexpr int kMinimumCardWidth = 240;
constexpr int kSpacing = 10;
constexpr int kPadding = 16;
constexpr int kPlaceholderCount = 6;
int gridColumns(int width);
// The width of each column at that width.
int columnWidth(int width, int columns);

} // namespace ShelfRules

/*
 * Chooses the one state the shelf shows from a snapshot of the model and view, gives each text
 * state its title, subtitle and button, and works out the card grid's columns. state() decides by
 * first match, so the order of its checks is the rule: scanning before error, error before what
 * happened to the library, search before filter. stateBlock() is then asked for the texts of the
 * chosen state, with emptyTitle() and emptySubtitle() filling in the filter-empty case.
 * gridColumns() and columnWidth() are meant to be used as a pair at the same width.
 */
#include "workshop/ShelfRules.h"

#include "model/LibraryState.h"

#include <algorithm>

namespace ShelfRules {

ShelfState state(const Inputs &in)
{
    // A running scan outranks an error here, so an empty library being scanned shows placeholders
    // even while an error is set.
    if (in.isScanning && in.appsEmpty)
        return ShelfState::placeholders;
    if (in.appsEmpty) {
        // An error is checked before the library's state, so it hides every library state below
        // it.
        if (in.hasError)
            return ShelfState::error;
        // A library that could not be read is not known to be empty, and
        // one without a scan on record was not checked.
        switch (in.library) {
        case LibraryState::unread:
            return ShelfState::placeholders;
        case LibraryState::engineUnavailable:
            return ShelfState::engineUnavailable;
        case LibraryState::listFailed:
            return ShelfState::loadFailed;
        case LibraryState::scanNotShown:
            return ShelfState::scanNotShown;
        case LibraryState::notScanned:
            return ShelfState::firstRun;
        case LibraryState::empty:
            // Nothing found is nothing checked: no library is called tidy.
            return ShelfState::noApps;
        case LibraryState::listed:
            // Only a listed library leaves the switch, and with no apps it falls through to the
            // tidy state.
            break;
        }
        return ShelfState::tidy;
    }
    // While a scan runs, an empty filtered list skips this and reaches the layouts below, which
    // then hold no cards.
    if (in.filteredEmpty && !in.isScanning) {
        // What the filter's texts say of the library is not what a search
        // that matches nothing tells.
        if (in.searching)
            return ShelfState::searchEmpty;
        // With "All Apps" and no search text, nothing kept means nothing to fix, so the tidy state
        // shows; emptyTitle() has no text for it.
        return in.filter == AppFilter::all ? ShelfState::tidy : ShelfState::filterEmpty;
    }
    // Reached with records to show, or while a scan runs over a non-empty library; only the
    // model's layout choice decides grid or list here.
    return in.detailsMode ? ShelfState::detailsList : ShelfState::cardGrid;
}

QString emptyTitle(AppFilter filter)
{
    switch (filter) {
    case AppFilter::all:
        break;
    case AppFilter::outdated:
        return QStringLiteral("Nothing pending here.");
    case AppFilter::atRisk:
        return QStringLiteral("No urgent app security updates right now.");
    case AppFilter::verified:
        return QStringLiteral("No verified apps yet.");
    case AppFilter::unmeasured:
        return QStringLiteral("Everything Brusk can sense has a version check.");
    case AppFilter::brew:
        return QStringLiteral("No Homebrew apps found.");
    case AppFilter::mas:
        return QStringLiteral("No App Store apps found.");
    case AppFilter::sparkle:
        return QStringLiteral("No Sparkle apps found.");
    case AppFilter::selfManaged:
        return QStringLiteral("No self-managed apps found.");
    }
    // Reached for "All Apps", whose case breaks, and for any value outside the listed cases.
    return QString();
}

QString emptySubtitle(AppFilter filter)
{
    switch (filter) {
    case AppFilter::all:
        break;
    case AppFilter::outdated:
        return QStringLiteral("Brusk does not currently see any app updates waiting in this view.");
    case AppFilter::atRisk:
        return QStringLiteral(
            "This view will surface urgent app security updates when VARNO has enough evidence to flag them.");
    case AppFilter::verified:
        return QStringLiteral("Verified means VARNO has local provenance evidence for the app's update path (checksum "
                              "and Team ID) and an independent version check completed.");
    case AppFilter::unmeasured:
        return QStringLiteral("Not checked means VARNO classified the app but has not independently confirmed its "
                              "latest version (common for App Store without the mas CLI, or vendor self-updaters "
                              "without a version probe). This is honest ignorance — not a green bill of health.");
    case AppFilter::brew:
        return QStringLiteral("VARNO will show Homebrew-managed apps here when it sees them in the library.");
    case AppFilter::mas:
        return QStringLiteral("VARNO will show App Store-managed apps here when it sees them in the library.");
    case AppFilter::sparkle:
        return QStringLiteral("VARNO will show Sparkle-managed apps here when it sees them in the library.");
    case AppFilter::selfManaged:
        return QStringLiteral("Apps like Chrome, Microsoft Office, or Slack that update through their own vendor "
                              "mechanism will show up here once Brusk spots them.");
    }
    return QString();
}

StateBlock stateBlock(ShelfState state, AppFilter filter, const std::optional<QString> &error)
{
    StateBlock block;
    // The placeholder and layout states break at once, so they return the default block: the main
    // artwork at 120 and empty texts, with no button.
    switch (state) {
    case ShelfState::tidy:
        block.title = QStringLiteral("Nothing to fix.");
        block.subtitle = QStringLiteral("Brusk has checked the whole library.");
        break;
    case ShelfState::noApps:
        block.title = QStringLiteral("No apps found.");
        block.subtitle = QStringLiteral("The last scan found no apps to look after. Scan again once you've installed "
                                        "some.");
        break;
    case ShelfState::loadFailed:
        block.title = LibraryStates::notLoadedHeadline();
        block.subtitle = QStringLiteral("The engine couldn't list the apps. Retry reload — open Diagnostics if it "
                                        "keeps happening.");
        block.button = QStringLiteral("Reload library");
        block.centredSubtitle = true;
        break;
    case ShelfState::scanNotShown:
        block.title = LibraryStates::notLoadedHeadline();
        block.subtitle = QStringLiteral("A scan ran, but Brusk couldn't show the apps. Retry reload — open "
                                        "Diagnostics if it keeps happening.");
        block.button = QStringLiteral("Reload library");
        block.centredSubtitle = true;
        break;
    case ShelfState::engineUnavailable:
        block.title = LibraryStates::notLoadedHeadline();
        block.subtitle = QStringLiteral("The engine couldn't start, so reloading won't help. Open Diagnostics to "
                                        "see why and repair the engine.");
        block.button = QStringLiteral("Open Diagnostics");
        block.centredSubtitle = true;
        break;
    case ShelfState::firstRun:
        block.title = QStringLiteral("Let's take a look.");
        block.subtitle = QStringLiteral("Brusk hasn't scanned your library yet.");
        block.button = QStringLiteral("Scan now");
        break;
    case ShelfState::error:
        block.title = QStringLiteral("Something's not right.");
        // The model's own error text is preferred; the fixed sentence shows only when none is
        // given.
        block.subtitle = error.value_or(QStringLiteral("Brusk couldn't read the library."));
        block.button = QStringLiteral("Try again");
        block.centredSubtitle = true;
        break;
    case ShelfState::filterEmpty:
        block.variant = BruskVariant::sentry;
        // The two empty states use the smaller sentry artwork, 112 rather than the default 120.
        block.artworkSize = 112;
        block.title = emptyTitle(filter);
        block.subtitle = emptySubtitle(filter);
        block.centredSubtitle = true;
        break;
    case ShelfState::searchEmpty:
        block.variant = BruskVariant::sentry;
        block.artworkSize = 112;
        block.title = QStringLiteral("No apps match the search.");
        break;
    case ShelfState::placeholders:
    case ShelfState::detailsList:
    case ShelfState::cardGrid:
        break;
    }
    return block;
}

int gridColumns(int width)
{
    // Adding one spacing to the width counts n columns as n widths plus n gaps, so n-1 gaps fit
    // exactly. At 1000 wide: (1000 - 32 + 10) / 250 = 3, since 3 columns need 772 and 4 would need
    // 1022. Below 272 the quotient is 0, and the max gives 1.
    return std::max(1, (width - 2 * kPadding + kSpacing) / (kMinimumCardWidth + kSpacing));
}

int columnWidth(int width, int columns)
{
    // Takes away both paddings and the gaps between columns. At 1001 wide with 3 columns: 1001 -
    // 32 - 20 = 949, and each column is 316, leaving 1 pixel unused.
    const int inner = width - 2 * kPadding - (columns - 1) * kSpacing;
    // The inner max guards against a column count of zero, and the outer one keeps the width at
    // least 1 when the shelf is narrower than its padding.
    return std::max(1, inner / std::max(1, columns));
}

} // namespace ShelfRules

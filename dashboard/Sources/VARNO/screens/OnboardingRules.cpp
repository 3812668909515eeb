/*
 * Pure rules behind the first-run screens, with no state of their own. They count the managed apps
 * by update mechanism and build the summary's sentences, choosing singular or plural where the
 * noun follows a count. They map the model's library state to a summary kind, decide when the
 * flow's wait for the library is over, and give each checklist row its title and mark. The two
 * spoken texts are built from the same functions that fill the visible labels, so a screen reader
 * hears the words on screen.
 */
#include "screens/OnboardingRules.h"

#include "records/UpdateMechanism.h"

namespace OnboardingRules {

int managedAppsCount(const QList<AppRecord> &apps)
{
    int count = 0;
    for (const AppRecord &app : apps) {
        const std::optional<QString> &mechanism = app.update_mechanism;
        // The conditions are joined with ||, so a record adds at most one to the count, whichever
        // mechanism matches first.
        if (UpdateMechanism::is(mechanism, QLatin1StringView("cask"))
            || UpdateMechanism::is(mechanism, QLatin1StringView("mas"))
            || UpdateMechanism::is(mechanism, QLatin1StringView("sparkle")))
            ++count;
    }
    return count;
}

QString summaryHeadline(int managed, int outdated)
{
    // A zero managed count wins over any outdated count: managed 0 and outdated 3 still give the
    // first-pass sentence.
    if (managed == 0)
        return QStringLiteral("This first pass found your software. The next step is establishing trusted update paths.");
    // Only the outdated count takes a plural. For example, outdated 1 and managed 5 give "…help
    // with 1 app and is tracking 5 through known update paths."
    if (outdated > 0)
        return QStringLiteral("Brusk can already help with ") + QString::number(outdated) + QStringLiteral(" app")
            + (outdated == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" and is tracking ")
            + QString::number(managed) + QStringLiteral(" through known update paths.");
    // Reached when outdated is zero or negative. With managed 1 it says "1 app", and with managed
    // 2 it says "2 apps".
    return QStringLiteral("Your workshop is set up. Brusk can already keep ") + QString::number(managed)
        + QStringLiteral(" app") + (managed == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" in view.");
}

QString mappedTitle(int count)
{
    // The noun stays plural for every count, so 1 reads "mapped 1 apps".
    return QStringLiteral("Brusk mapped ") + QString::number(count) + QStringLiteral(" apps on your Mac");
}

QString pathLine(int unmanaged)
{
    // Zero and negative counts both give the every-app sentence, so managed above total never
    // prints a negative figure.
    if (unmanaged <= 0)
        return QStringLiteral("Every app in this first pass has a known update path.");
    if (unmanaged == 1)
        return QStringLiteral("1 app still needs a trusted update path.");
    return QString::number(unmanaged) + QStringLiteral(" apps still need a trusted update path.");
}

QString discoveryHeading()
{
    return QStringLiteral("Getting to know your apps...");
}

QString summarySpoken(int total, int managed, int outdated)
{
    // The unmanaged figure is total minus managed. For example, total 10, managed 7 and outdated 2
    // give "… 2 need attention, 7 in workshop. 3 apps still need a trusted update path."
    return mappedTitle(total) + QStringLiteral(". ") + summaryHeadline(managed, outdated) + QLatin1Char(' ')
        + QString::number(outdated) + QStringLiteral(" need attention, ") + QString::number(managed)
        + QStringLiteral(" in workshop. ") + pathLine(total - managed);
}

SummaryKind summaryKind(LibraryState state, bool hasError)
{
    // scanNotShown is reported as a list failure. notScanned divides on whether the model holds an
    // error. unread, and any value outside the cases, reaches the final return as noAnswer.
    switch (state) {
    case LibraryState::listed:
        return SummaryKind::found;
    case LibraryState::empty:
        return SummaryKind::empty;
    case LibraryState::engineUnavailable:
        return SummaryKind::engineFailed;
    case LibraryState::listFailed:
    case LibraryState::scanNotShown:
        return SummaryKind::listFailed;
    case LibraryState::notScanned:
        return hasError ? SummaryKind::scanFailed : SummaryKind::noAnswer;
    case LibraryState::unread:
        break;
    }
    return SummaryKind::noAnswer;
}

bool summaryFailed(SummaryKind kind)
{
    // Every kind except found and empty counts as failed: engineFailed, listFailed, scanFailed and
    // noAnswer.
    return kind != SummaryKind::found && kind != SummaryKind::empty;
}

QString unfoundTitle(SummaryKind kind)
{
    if (kind == SummaryKind::empty)
        return QStringLiteral("Brusk found no apps on your Mac");
    return QStringLiteral("Brusk couldn't look at your apps");
}

QString unfoundHeadline(SummaryKind kind)
{
    // found and empty both break out to the closing text, the one for a scan that found nothing.
    switch (kind) {
    case SummaryKind::found:
    case SummaryKind::empty:
        break;
    case SummaryKind::engineFailed:
        return QStringLiteral("The engine couldn't start, so nothing was scanned. Open Diagnostics to see why, then "
                              "try again.");
    case SummaryKind::listFailed:
        return QStringLiteral("The engine couldn't list your apps. Try again, and open Diagnostics if it keeps "
                              "happening.");
    case SummaryKind::scanFailed:
        return QStringLiteral("The first scan didn't finish. Try again, and open Diagnostics if it keeps happening.");
    case SummaryKind::noAnswer:
        return QStringLiteral("The engine hasn't answered yet, so Brusk can't say what's on your Mac. Try again, and "
                              "open Diagnostics if it keeps happening.");
    }
    return QStringLiteral("The first scan found no apps to look after. Scan again from the Workshop once you've "
                          "installed some.");
}

QString unfoundSpoken(SummaryKind kind, const QString &detail)
{
    QString spoken = unfoundTitle(kind) + QStringLiteral(". ") + unfoundHeadline(kind);
    // The detail follows after a single space, and only when it has text, so an empty detail
    // leaves no trailing space.
    if (!detail.isEmpty())
        spoken += QLatin1Char(' ') + detail;
    return spoken;
}

bool libraryAnswered(LibraryState state, bool isScanning, bool hasError)
{
    // A scan in progress overrides every state, so the wait goes on even when a list is already
    // present.
    if (isScanning)
        return false;
    switch (state) {
    case LibraryState::listed:
    case LibraryState::empty:
    case LibraryState::engineUnavailable:
    case LibraryState::listFailed:
    case LibraryState::scanNotShown:
        return true;
    case LibraryState::notScanned:
        // The first scan failed before any list came after it.
        return hasError;
    // unread, and any value outside the cases, keeps the flow waiting.
    case LibraryState::unread:
        break;
    }
    return false;
}

QString setupRowTitle(int row, bool brewFound, bool masFound)
{
    // Row 3, and any other number including a negative one, takes the registering title.
    switch (row) {
    case 0:
        return QStringLiteral("Setting up Brusk's tools");
    case 1:
        return brewFound ? QStringLiteral("Homebrew found") : QStringLiteral("Checking Homebrew");
    case 2:
        return masFound ? QStringLiteral("App Store CLI found") : QStringLiteral("Checking App Store CLI");
    default:
        return QStringLiteral("Registering background checks");
    }
}

SetupMark setupRowMark(int row, int setupStep)
{
    // For example, with setupStep 2 rows 0 and 1 are done, row 2 is active and row 3 is pending. A
    // setupStep of 4 marks all four rows done.
    if (setupStep > row)
        return SetupMark::done;
    if (setupStep == row)
        return SetupMark::active;
    return SetupMark::pending;
}

bool toolFound(const QString &primary, const QString &secondary, const std::function<bool(const QString &)> &exists)
{
    // The || short-circuits, so the second path is probed only when the first is missing, and
    // `exists` is called once or twice.
    if (exists(primary))
        return true;
    return exists(secondary);
}

} // namespace OnboardingRules

#pragma once

#include "model/LibraryState.h"
#include "records/AppRecord.h"

#include <QList>
#include <QString>

#include <functional>

// What the first-run screens say, as pure functions of the library and of the
// flow's state. Counts print as plain decimal integers.
namespace OnboardingRules {

// The records whose update mechanism, lower-cased (not trimmed), is "cask",
// "mas" or "sparkle"; a record without one is not managed.
int managedAppsCount(const QList<AppRecord> &apps);

// The summary's headline for m managed and o outdated apps.
QString summaryHeadline(int managed, int outdated);
// "Brusk mapped <n> apps on your Mac" ("apps" for every n).
QString mappedTitle(int count);
// The discovery screen's heading, "Getting to know your apps...".
QString discoveryHeading();
// The path line for u apps without a known update path.
QString pathLine(int unmanaged);
// The summary's figures as one sentence for a screen reader, said with the
// summary's first control: the title, the headline, the two tiles and the
// path line, for `total` apps of which `managed` are managed and `outdated`
// outdated.
QString summarySpoken(int total, int managed, int outdated);

// What the first pass ended on, as the model recorded it: apps found, a
// scan that found none, or no answer that says what the Mac holds.
enum class SummaryKind {
    found,        // a list that holds apps
    empty,        // a scan ran and the list holds no app
    engineFailed, // the engine could not be prepared or started
    listFailed,   // the engine ran, but its list failed
    scanFailed,   // a list was read, but the first scan failed
    noAnswer,     // nothing the engine said yet tells what the library holds
};
// `scanFailed`: the model holds the failure of an engine call (its error).
SummaryKind summaryKind(LibraryState state, bool hasError);
// Whether the pass failed: the summary says so and offers "Try again" and
// "Open Diagnostics".
bool summaryFailed(SummaryKind kind);
// The summary's title and headline when nothing was found (any kind but
// `found`, whose texts are mappedTitle() and summaryHeadline()).
QString unfoundTitle(SummaryKind kind);
QString unfoundHeadline(SummaryKind kind);
// What a screen reader hears of such a summary with its first control.
QString unfoundSpoken(SummaryKind kind, const QString &detail);
// Whether the flow's wait for the library is over: the engine has answered
// with apps, with a scan that found none, or with a failure. An empty list
// with no scan on record is not an answer: the first scan is still to come.
bool libraryAnswered(LibraryState state, bool isScanning, bool hasError);

// One checklist row of the setup screen: its title and its mark.
enum class SetupMark { done, active, pending };
QString setupRowTitle(int row, bool brewFound, bool masFound);
SetupMark setupRowMark(int row, int setupStep);

// A tool looked for at its two usual places: the first path, and only when
// nothing is there, the second.
bool toolFound(const QString &primary, const QString &secondary, const std::function<bool(const QString &)> &exists);
inline const QString brewPrimary = QStringLiteral("/opt/homebrew/bin/brew");
inline const QString brewSecondary = QStringLiteral("/usr/local/bin/brew");
inline const QString masPrimary = QStringLiteral("/opt/homebrew/bin/mas");
inline const QString masSecondary = QStringLiteral("/usr/local/bin/mas");

} // namespace OnboardingRules

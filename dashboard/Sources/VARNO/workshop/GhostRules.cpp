/*
 * The pure rules behind the ghost-app review: the texts of the banner and its rows, the choice of
 * each row's trailing mark from a status table, and the Homebrew check. The status table maps a
 * bundle id to one of the three status texts. runBrewListChecks builds that table and statusFor
 * supplies its texts; mark and badgeColor read it afterwards, so badgeColor's string tests must
 * match what statusFor returns. A check needs a brew binary found by brewExecutable, and it runs
 * each of checkCandidates' ghosts as one blocking child process.
 */
#include "workshop/GhostRules.h"

#include "base/Logging.h"
#include "platform/PlainText.h"

#include <QFileInfo>

#include <algorithm>

namespace GhostRules {

QString countText(qsizetype count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" app") : QStringLiteral(" apps"));
}

QString sheetSubtitle(qsizetype count)
{
    return countText(count) + QStringLiteral(" in your library no longer appear on disk.");
}

QString rowDetail(const GhostAppRecord &ghost, const QString &home)
{
    // A cask token wins over the path, even when the install path also lies in the home folder.
    if (!ghost.cask_token.isEmpty())
        return QStringLiteral("brew cask: ") + PlainText::forField(ghost.cask_token);
    // A path in the home folder starts "~/", whoever's home it is.
    const QString homeFolder = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    // The slash is appended before the prefix test, so a home of "/Users/a" turns
    // "/Users/a/Apps/X.app" into "~/Apps/X.app" but leaves "/Users/ab/X.app" whole; a home of "/"
    // is refused so that every absolute path does not become "~/…".
    if (!home.isEmpty() && ghost.install_path.startsWith(homeFolder) && homeFolder != QStringLiteral("/"))
        return PlainText::forField(QStringLiteral("~/") + ghost.install_path.mid(homeFolder.size()));
    return PlainText::forField(ghost.install_path);
}

QString initial(const QString &appName)
{
    // The name is bounded by forField before its prefix is taken, so the tile starts the same text
    // the row's name label shows.
    return PlainText::prefixCharacters(PlainText::forField(appName), 1);
}

QString stillInstalledText()
{
    return QStringLiteral("still installed in brew");
}

QString notInBrewText()
{
    return QStringLiteral("not in brew");
}

QString checkFailedText()
{
    return QStringLiteral("check failed");
}

Mark mark(const GhostAppRecord &ghost, const QHash<QString, QString> &brewStatus)
{
    // Any entry in the table earns a badge, whatever its text; only without one does the token
    // decide: no token means nothing could be checked (removed), a token means no check has run
    // yet (unchecked).
    if (brewStatus.contains(ghost.bundle_id))
        return Mark::badge;
    return ghost.cask_token.isEmpty() ? Mark::removed : Mark::unchecked;
}

Tone badgeColor(const QString &status)
{
    // A substring test, so "still installed in brew" is caution, while "not in brew" falls through
    // to the cases below.
    if (status.contains(QLatin1String("installed")))
        return Tone::caution;
    // A check that could not be made proves nothing: never the good tone.
    if (status == checkFailedText())
        return Tone::neutral;
    return Tone::good;
}

QString uncheckedHelp()
{
    return QStringLiteral("Tap 'Check Homebrew status' to investigate");
}

QString removedHelp()
{
    return QStringLiteral("Removed from library — no Homebrew record to check");
}

QString checkHelp()
{
    return QStringLiteral("Run brew list --cask for each Homebrew-managed app to see if brew still thinks it's installed");
}

bool offersCheck(const QList<GhostAppRecord> &ghosts)
{
    return std::any_of(ghosts.cbegin(), ghosts.cend(), [](const GhostAppRecord &g) { return !g.cask_token.isEmpty(); });
}

QList<GhostAppRecord> checkCandidates(const QList<GhostAppRecord> &ghosts)
{
    QList<GhostAppRecord> candidates;
    for (const GhostAppRecord &ghost : ghosts) {
        if (!ghost.cask_token.isEmpty())
            candidates.append(ghost);
    }
    return candidates;
}

QStringList brewCandidatePaths()
{
    return {QStringLiteral("/opt/homebrew/bin/brew"), QStringLiteral("/usr/local/bin/brew")};
}

std::optional<QString> brewExecutable(const std::function<bool(const QString &path)> &exists)
{
    for (const QString &path : brewCandidatePaths()) {
        // A null `exists` function matches no candidate, so the result is nullopt rather than a
        // call through an empty function.
        if (exists && exists(path))
            return path;
    }
    return std::nullopt;
}

bool brewFileExists(const QString &path)
{
    return QFileInfo(ToolPaths::resolve(path)).isFile();
}

bool isCheckableToken(const QString &token)
{
    return !token.isEmpty() && !token.startsWith(QLatin1Char('-'));
}

QStringList brewArguments(const QString &token)
{
    return {QStringLiteral("list"), QStringLiteral("--cask"), token};
}

QString statusFor(const ToolResult &result)
{
    if (result.status != ToolResult::Status::Exited)
        return checkFailedText();
    return result.exitCode == 0 ? stillInstalledText() : notInBrewText();
}

QHash<QString, QString> runBrewListChecks(const QList<GhostAppRecord> &candidates, const QString &brewPath)
{
    QHash<QString, QString> statuses;
    for (const GhostAppRecord &ghost : candidates) {
        // The entry is still written, as "check failed", so the row gets a neutral badge instead
        // of falling back to the unchecked mark.
        if (!isCheckableToken(ghost.cask_token)) {
            // A token that reads as an option is never handed to brew.
            qCInfo(lcVarno).noquote() << "Ghost check skipped for" << ghost.bundle_id << "- the cask token"
                                      << ghost.cask_token << "reads as an option";
            statuses.insert(ghost.bundle_id, checkFailedText());
            continue;
        }
        ToolRequest request;
        request.program = brewPath;
        request.arguments = brewArguments(ghost.cask_token);
        // Only the exit status is read, so standard output is not kept.
        request.captureStandardOutput = false;
        request.outputCap = 64 * 1024;
        request.timeout = std::chrono::seconds(kCheckTimeoutSeconds);
        const ToolResult result = ToolRunner::runBlocking(request);
        if (result.status != ToolResult::Status::Exited) {
            qCInfo(lcVarno).noquote() << "Ghost check of" << ghost.bundle_id << "(brew list --cask" << ghost.cask_token
                                      << ") did not finish:"
                                      << (result.errorString.isEmpty() ? QStringLiteral("ended") : result.errorString);
        }
        // A run that did not exit normally was logged above and still gets its entry here, as
        // "check failed".
        statuses.insert(ghost.bundle_id, statusFor(result));
    }
    return statuses;
}

} // namespace GhostRules

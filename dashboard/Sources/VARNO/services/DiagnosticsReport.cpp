/*
 * Builds a plain-text support report by reading files and running outside tools (sqlite3, the
 * engine through python3, launchctl or systemctl), each bounded by its own time-out, and joins one
 * list of lines into a single text. gather() walks the sections in a fixed order. Every tool run
 * goes through shellRequest() and ToolRunner, and describeShellResult() turns each outcome into
 * one string, so no single failure stops the report. The engine's JSON listing is counted two ways
 * by countListing(): by its raw status strings through countStatus(), and by AppRecord's own
 * outdated rule. When the text does not parse whole, a byte scan of the array recovers its
 * complete elements. gatherAsync() moves the whole blocking gather onto the tool pool.
 */
#include "services/DiagnosticsReport.h"

#include "base/Async.h"
#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/PlainText.h"
#include "platform/ToolRunner.h"
#include "records/AppRecord.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// Absolute tool paths, so finding these tools does not depend on the process's PATH.
const QString kSqlite3 = QStringLiteral("/usr/bin/sqlite3");
const QString kLaunchctlPath = QStringLiteral("/bin/launchctl");
const QString kSystemctlPath = QStringLiteral("/usr/bin/systemctl");
// A 16 MiB bound on captured output, applied to every request shellRequest() builds.
constexpr qsizetype kShellOutputCap = 16 * 1024 * 1024;

// A labelled SQL statement; the label starts its result line in the DATABASE section.
struct Query {
    QString label;
    QString sql;
};

// Built once on first call as a function-local static. gather() runs each query as its own sqlite3
// process. The mismatch query compares the stored version strings directly; the window's own
// outdated count is reported separately, from AppRecord::isOutdated().
const QList<Query> &databaseQueries()
{
    static const QList<Query> queries = {
        {QStringLiteral("apps total"), QStringLiteral("SELECT COUNT(*) FROM apps")},
        {QStringLiteral("apps with latest_version"),
         QStringLiteral("SELECT COUNT(*) FROM apps WHERE latest_version IS NOT NULL AND latest_version != ''")},
        {QStringLiteral("apps version string mismatch (raw SQL)"),
         QStringLiteral("SELECT COUNT(*) FROM apps WHERE latest_version IS NOT NULL AND latest_version != '' "
                        "AND latest_version != current_version")},
        {QStringLiteral("scan_metadata last_scan"),
         QStringLiteral("SELECT value FROM scan_metadata WHERE key='last_scan'")},
        {QStringLiteral("migrations applied"), QStringLiteral("SELECT GROUP_CONCAT(name, ', ') FROM schema_version")},
        {QStringLiteral("provenance events"), QStringLiteral("SELECT COUNT(*) FROM provenance_events")},
    };
    return queries;
}

// Any newline character splits, each on its own ("\r\n" leaves an empty piece).
QStringList splitAtNewlines(const QString &text)
{
    static const QRegularExpression newline(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    return text.split(newline);
}

// Says in the log why a file the report reads could not be used, when
// something other than a regular file stands there (nothing there is no news).
void logUnusableReportFile(const QString &path, const QString &error)
{
    if (!RegularFile::describeNonRegular(path).isEmpty())
        qCWarning(lcVarno, "support report: %s can't be used: %s", qUtf8Printable(path), qUtf8Printable(error));
}

// The last `lines` lines of a log, read from at most its last `maxBytes`
// bytes (a log that nobody trimmed is never read whole; a line cut at the
// start of that window is dropped). Nothing when the file can't be read, is
// not a regular file (a FIFO there would block the report for good) or is
// not UTF-8.
std::optional<QString> logTail(const QString &path, int lines, qint64 maxBytes = 256 * 1024)
{
    QString error;
    // Asks for one byte more than the window so that a file longer than maxBytes can be told apart
    // from one exactly that long. Only in the longer case is the first, possibly partial, line
    // dropped.
    auto read = RegularFile::readTail(path, maxBytes + 1, &error);
    if (!read) {
        logUnusableReportFile(path, error);
        return std::nullopt;
    }
    QByteArray bytes = std::move(*read);
    if (bytes.size() > maxBytes) {
        bytes = bytes.right(maxBytes);
        const qsizetype newline = bytes.indexOf('\n');
        // Example: maxBytes 9 and 10 bytes read "ab\ncd\nefgh": right(9) gives "b\ncd\nefgh", the
        // newline at 1 is cut, and "cd\nefgh" remains. A window with no newline at all leaves
        // empty text. Cutting at a newline also keeps the kept bytes from starting inside a
        // multi-byte character.
        bytes = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    }
    // Strict decoding rejects the whole tail over any bad byte; gather() then prints it the same
    // as a missing file.
    const auto text = decodeUtf8Strict(bytes);
    if (!text)
        return std::nullopt;
    const QStringList pieces = splitAtNewlines(*text);
    return pieces.mid(std::max<qsizetype>(0, pieces.size() - lines)).join(QLatin1Char('\n'));
}

// A version stamp's text as it stands; nothing when it can't be read or is
// not a regular file.
std::optional<QString> readUtf8File(const QString &path)
{
    // A 64 KiB cap: only the head of a longer stamp file is read.
    constexpr qint64 limit = 64 * 1024;
    QString error;
    const auto bytes = RegularFile::readHead(path, limit, &error);
    if (!bytes) {
        logUnusableReportFile(path, error);
        return std::nullopt;
    }
    // The text is returned untrimmed. A stamp that does not decode yields nothing, which gather()
    // prints as "(missing)".
    return decodeUtf8Strict(*bytes);
}

QString trueOrFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Every tool run in this file is built here, so all of them share the same output cap. cwd is
// passed through as given; only the engine listing sets one.
ToolRequest shellRequest(const QString &path, const QStringList &args, const std::optional<QString> &cwd,
                         std::chrono::milliseconds timeout)
{
    ToolRequest request;
    request.program = path;
    request.arguments = args;
    request.workingDirectory = cwd;
    request.timeout = timeout;
    request.outputCap = kShellOutputCap;
    return request;
}

// Folds any ToolResult into one text, so callers can print it without checking its status. Crashed
// falls through to the same "[exit N]" form as a non-zero exit and shows whatever exitCode the
// result holds.
QString describeShellResult(const QString &path, const ToolResult &result, std::chrono::milliseconds timeout)
{
    const QString output = result.standardOutputText();
    const QString errors = result.standardErrorText();
    switch (result.status) {
    case ToolResult::Status::FailedToStart:
        return QStringLiteral("ERROR launching %1: %2").arg(path, result.errorString);
    case ToolResult::Status::TimedOut: {
        // Fractional seconds, printed with up to 6 significant digits: 15 s prints "15" and 1500
        // ms prints "1.5".
        const auto seconds = std::chrono::duration<double>(timeout).count();
        return QStringLiteral("[timed out after %1 s]\nstdout: %2\nstderr: %3")
            .arg(QString::number(seconds, 'g', 6), output, errors);
    }
    case ToolResult::Status::Exited:
        if (result.exitCode == 0)
            return output.isEmpty() ? errors : output;
        break;
    case ToolResult::Status::Crashed:
        break;
    }
    return QStringLiteral("[exit %1]\nstdout: %2\nstderr: %3").arg(QString::number(result.exitCode), output, errors);
}

// Counts one record's "version_check_status": its text lower-cased, and
// "unknown" for anything that is no text.
void countStatus(const QJsonObject &record, VersionStatusCounts &counts)
{
    const QJsonValue status = record.value(QStringLiteral("version_check_status"));
    // Lower-casing makes the match case-insensitive, so "Outdated" counts as outdated. A string
    // outside the five known words lands in unknown too.
    const QString text = status.isString() ? status.toString().toLower() : QStringLiteral("unknown");
    if (text == QLatin1String("current"))
        ++counts.current;
    else if (text == QLatin1String("outdated"))
        ++counts.outdated;
    else if (text == QLatin1String("unmeasured"))
        ++counts.unmeasured;
    else if (text == QLatin1String("catalog_stale"))
        ++counts.catalogStale;
    else if (text == QLatin1String("excluded"))
        ++counts.excluded;
    else
        ++counts.unknown;
}

} // namespace

// ---------------------------------------------------------------------------
// Tools

QString DiagnosticsReport::systemdAgentStatus()
{
    QStringList lines;
    // The unit and property lists are paired by index: the timer is asked about its schedule, the
    // service about its last result.
    const QStringList units = {QStringLiteral("org.varno.scan.timer"), QStringLiteral("org.varno.scan.service")};
    const QStringList properties =
        {QStringLiteral("--property=LoadState,UnitFileState,ActiveState,SubState,LastTriggerUSec,NextElapseUSecRealtime"),
         QStringLiteral("--property=LoadState,ActiveState,Result,ExecMainStatus")};
    for (qsizetype i = 0; i < units.size(); ++i) {
        const ToolRequest request = shellRequest(kSystemctlPath,
                                                 {QStringLiteral("--user"), QStringLiteral("show"), properties.at(i),
                                                  units.at(i)},
                                                 std::nullopt, quickToolTimeout);
        // systemctl --user show runs once per unit, timer first, each call under quickToolTimeout.
        const ToolResult result = ToolRunner::runBlocking(request);
        if (!result.succeeded()) {
            // The failure text is flattened by simplified() and cut to 300 characters so it stays
            // on one report line.
            const QString why = describeShellResult(kSystemctlPath, result, quickToolTimeout).trimmed();
            lines << QStringLiteral("no varno agent registered with launchctl; the systemd user manager did not "
                                    "answer: ")
                    + PlainText::prefixCharacters(why.simplified(), 300);
            // The first failing call ends the loop, so the service is not asked about once the
            // timer query has failed.
            break;
        }
        QStringList values;
        // systemctl show prints one Property=Value per line. Blank lines are dropped and the rest
        // joined with spaces, e.g. "LoadState=loaded ActiveState=active".
        const QStringList answer = splitAtNewlines(result.standardOutputText().trimmed());
        for (const QString &line : answer) {
            if (!line.trimmed().isEmpty())
                values << line.trimmed();
        }
        lines << QStringLiteral("systemd user unit %1: %2").arg(units.at(i), values.join(QLatin1Char(' ')));
    }
    return lines.join(QLatin1Char('\n'));
}

QString DiagnosticsReport::runShell(const QString &path, const QStringList &args, const std::optional<QString> &cwd,
                                    std::chrono::milliseconds timeout)
{
    // Blocking: ToolRunner::runBlocking holds the calling thread until the tool ends or its
    // time-out passes.
    return describeShellResult(path, ToolRunner::runBlocking(shellRequest(path, args, cwd, timeout)), timeout);
}

QCoro::Task<QString> DiagnosticsReport::runShellAsync(QString path, QStringList args, std::optional<QString> cwd,
                                                      std::chrono::milliseconds timeout)
{
    // The parameters are taken by value so that they outlive the caller's arguments across the
    // co_await suspension.
    ToolRequest request = shellRequest(path, args, cwd, timeout);
    const ToolResult result = co_await ToolRunner::run(std::move(request));
    co_return describeShellResult(path, result, timeout);
}

// Returns nothing on a parse error, on a top level that is not an array, or when any single
// element is not an object; one bad element discards every count. An empty array gives all-zero
// counts.
std::optional<VersionStatusCounts> DiagnosticsReport::summarizeVersionCheckStatuses(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    VersionStatusCounts counts;
    for (const QJsonValue &value : array) {
        if (!value.isObject())
            return std::nullopt;
        countStatus(value.toObject(), counts);
    }
    return counts;
}

std::optional<WindowOutdatedCount> DiagnosticsReport::outdatedAsTheWindowCounts(const QString &json)
{
    const auto isOutdated = [](const AppRecord &record) { return record.isOutdated(); };
    const QByteArray bytes = json.toUtf8();
    // The whole list decodes: the count is exact and unreadable stays 0.
    if (const std::optional<QList<AppRecord>> records = AppRecord::decodeList(bytes))
        return WindowOutdatedCount{std::count_if(records->cbegin(), records->cend(), isOutdated), 0};
    // Not all of it reads: judge each record that does, and count the rest.
    QJsonParseError error;
    // Fallback: a parse error or a non-array top level gives nothing. Elements that are not
    // objects, or that AppRecord::fromJson rejects, count as unreadable.
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    WindowOutdatedCount count;
    for (const QJsonValue &value : document.array()) {
        const std::optional<AppRecord> record = value.isObject() ? AppRecord::fromJson(value.toObject()) : std::nullopt;
        if (!record)
            ++count.unreadable;
        else if (isOutdated(*record))
            ++count.outdated;
    }
    // The listing as a whole did not read, whatever its records say.
    count.unreadable = std::max<qsizetype>(count.unreadable, 1);
    return count;
}

namespace {

// The complete elements of a JSON array's text before `end`, and the byte
// after the last of them (or after the opening bracket, or after the
// closing one). The text before `end` is taken to be JSON so far: a parser
// read it without complaint up to there.
struct ArrayPrefix {
    // Raw, untrimmed byte slices of each top-level element, in order.
    QList<QByteArray> elements;
    // Offset just past the last element or delimiter consumed; countListing() prints it in its
    // "unread" messages.
    qsizetype readUpTo = 0;
};

// One pass that tracks nesting depth and whether it is inside a string (honouring backslash
// escapes), so brackets and commas inside strings or nested values are ignored. Example:
// `[1,{"x":"]"},2` with end 14 yields "1", `{"x":"]"}` and "2", with readUpTo 14. The ']' inside
// the string is skipped, and the trailing "2" is taken by the check after the loop.
ArrayPrefix completeElements(const QByteArray &bytes, qsizetype end)
{
    ArrayPrefix prefix;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = 0;
    const auto take = [&](qsizetype stop) {
        const QByteArray element = bytes.mid(start, stop - start);
        if (!element.trimmed().isEmpty())
            prefix.elements.append(element);
    };
    for (qsizetype i = 0; i < end; ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Depth 1 is the array's own bracket: elements start after it. Nested openings leave
            // start where it is.
            if (++depth == 1)
                start = prefix.readUpTo = i + 1;
            break;
        case ']':
        case '}':
            // Depth back at 0 is the array's closing bracket, and the text before it is the last
            // element. Whitespace-only slices are skipped, so "[]" yields no elements.
            if (--depth == 0) {
                take(i);
                prefix.readUpTo = i + 1;
            }
            break;
        case ',':
            // Only commas at the array's own level separate elements.
            if (depth == 1) {
                take(i);
                start = prefix.readUpTo = i + 1;
            }
            break;
        default:
            break;
        }
    }
    // A listing cut short right after an element that is whole (no comma or
    // bracket followed it yet) still has that element.
    if (depth == 1 && !inString) {
        const QByteArray last = bytes.mid(start, end - start);
        // Wrapping the trailing text in brackets checks that it is a whole value: "2" passes,
        // while "tr", from a cut "true", does not and is left out.
        if (!last.trimmed().isEmpty() && QJsonDocument::fromJson('[' + last + ']').isArray()) {
            prefix.elements.append(last);
            prefix.readUpTo = end;
        }
    }
    return prefix;
}

// Each element feeds both tallies: the status strings through countStatus(), and the window's rule
// through AppRecord::fromJson. A non-object counts as unreadable and in notObjects, and in no
// status bucket.
void countElement(const QJsonValue &value, ListingCounts &counts, qsizetype &notObjects)
{
    if (!value.isObject()) {
        ++notObjects;
        ++counts.window.unreadable;
        return;
    }
    const QJsonObject object = value.toObject();
    countStatus(object, counts.statuses);
    const std::optional<AppRecord> record = AppRecord::fromJson(object);
    if (!record)
        ++counts.window.unreadable;
    else if (record->isOutdated())
        ++counts.window.outdated;
}

} // namespace

// Two paths. Text that parses is counted element by element. Broken text is first cut to the
// complete elements that precede the parse error, and each of those is re-parsed alone. Either
// way, a note for every part left unread goes into counts.unread.
ListingCounts DiagnosticsReport::countListing(const QString &json)
{
    ListingCounts counts;
    qsizetype notObjects = 0;
    const QByteArray bytes = json.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        if (!document.isArray()) {
            counts.unread << QStringLiteral("the listing is not a JSON array");
            return counts;
        }
        for (const QJsonValue &value : document.array())
            countElement(value, counts, notObjects);
        // A listing that reads whole is judged as the window reads it.
        if (notObjects == 0)
            counts.window = outdatedAsTheWindowCounts(json).value_or(counts.window);
    } else {
        // The elements before the text stops being JSON are read one by one.
        // (The parser may name an offset past the end of a text cut short.)
        const qsizetype broken = std::min<qsizetype>(error.offset, bytes.size());
        const ArrayPrefix prefix = completeElements(bytes, broken);
        for (const QByteArray &element : prefix.elements) {
            const QJsonDocument one = QJsonDocument::fromJson('[' + element + ']');
            // A slice that does not re-parse becomes a null QJsonValue and is counted as not an
            // object.
            countElement(one.isArray() ? one.array().at(0) : QJsonValue(), counts, notObjects);
        }
        // The text ran out before the array closed, or holds what is no JSON.
        const bool cutShort = broken == bytes.size() || error.error == QJsonParseError::UnterminatedArray
            || error.error == QJsonParseError::UnterminatedObject || error.error == QJsonParseError::UnterminatedString;
        if (!cutShort)
            counts.unread << QStringLiteral("the text after its first %1 bytes (not JSON)").arg(prefix.readUpTo);
        else if (prefix.readUpTo < bytes.size())
            counts.unread << QStringLiteral("the text after its first %1 bytes (cut short)").arg(prefix.readUpTo);
        else
            counts.unread << QStringLiteral("the end of the listing (cut short after %1 bytes)").arg(bytes.size());
    }
    if (notObjects > 0)
        counts.unread.prepend(QStringLiteral("%1 element(s) that are not objects").arg(notObjects));
    return counts;
}

QString DiagnosticsReport::prefixCharacters(const QString &text, qsizetype count)
{
    return PlainText::prefixCharacters(text, count);
}

QString DiagnosticsReport::dateDescription(const QDateTime &date)
{
    // Converting to UTC first is what makes the fixed " +0000" suffix true for any input zone.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// ---------------------------------------------------------------------------
// The report

QCoro::Task<QString> DiagnosticsReport::gatherAsync(Inputs inputs)
{
    // gatherFrom runs on the tool pool. inputs is moved into the lambda, so the worker owns its
    // copy while this coroutine is suspended.
    Async::Work<QString> future = Async::offThread(nullptr, Async::toolPool(), [inputs = std::move(inputs)]() mutable {
        return DiagnosticsReport::gatherFrom(std::move(inputs));
    });
    const QString report = co_await future;
    co_return report;
}

// Takes Inputs by value, so the copy moved in by gatherAsync() is the one gather() reads on the
// worker.
QString DiagnosticsReport::gatherFrom(Inputs inputs)
{
    return gather(inputs);
}

QString DiagnosticsReport::gather(const Inputs &inputs)
{
    // Every path is built from inputs.home and inputs.bundlePath alone, so a test's Inputs can
    // point the whole report at a fake home.
    const QString home = inputs.home;
    const QString cliRoot = home + QStringLiteral("/.varno");
    const QString engineScript = cliRoot + QStringLiteral("/varno.py");
    const QString dataRoot = home + QStringLiteral("/Library/Application Support/VARNO");
    const QString database = dataRoot + QStringLiteral("/varno.db");
    const QString logsRoot = home + QStringLiteral("/Library/Logs/VARNO");
    const QString scanLog = logsRoot + QStringLiteral("/scan.err");
    const QString engineScanLog = cliRoot + QStringLiteral("/logs/scan.err");
    const QString engineResources = inputs.bundlePath + QStringLiteral("/Contents/Resources/cli");
    const QString legacyAgent = home + QStringLiteral("/Library/LaunchAgents/org.varno.scan.plist");
    const QString legacyModule = cliRoot + QStringLiteral("/db.py");
    // Only a path ending in ".app" is searched for bundled engine files under Contents/Resources;
    // any other path prints a fixed note instead.
    const bool isAppBundle = inputs.bundlePath.endsWith(QLatin1String(".app"));

    QStringList lines;

    // APP
    lines << QStringLiteral("=== APP ===");
    lines << QStringLiteral("Version: %1 (build %2)").arg(inputs.version, inputs.build);
    lines << QStringLiteral("Bundle path: ") + inputs.bundlePath;
    if (inputs.bundleIdentifier && !inputs.bundleIdentifier->isEmpty())
        lines << QStringLiteral("Bundle identifier: ") + *inputs.bundleIdentifier;
    else
        lines << QStringLiteral("Bundle identifier: (development executable)");
    if (!isAppBundle)
        lines << QStringLiteral("Bundle kind: not an .app bundle (expected when running via SwiftPM)");

    // CLI VERSIONS
    lines << QString() << QStringLiteral("=== CLI VERSIONS ===");
    lines << QStringLiteral("~/.varno/.cli_version: ")
            + readUtf8File(cliRoot + QStringLiteral("/.cli_version")).value_or(QStringLiteral("(missing)"));
    if (isAppBundle)
        lines << QStringLiteral("Bundled .cli_version: ")
                + readUtf8File(engineResources + QStringLiteral("/.cli_version")).value_or(QStringLiteral("(missing)"));
    else
        lines << QStringLiteral("Bundled .cli_version: (not present in SwiftPM dev run)");
    lines << QStringLiteral("~/.varno/varno.py exists: ") + trueOrFalse(QFileInfo::exists(engineScript));
    if (isAppBundle)
        lines << QStringLiteral("Bundled varno.py exists: ")
                + trueOrFalse(QFileInfo::exists(engineResources + QStringLiteral("/varno.py")));
    else
        lines << QStringLiteral("Bundled varno.py exists: (not present in SwiftPM dev run)");

    // DATABASE
    lines << QString() << QStringLiteral("=== DATABASE ===");
    lines << QStringLiteral("Path: ") + database;
    const QFileInfo databaseInfo(database);
    const bool databaseExists = databaseInfo.exists();
    lines << QStringLiteral("Exists: ") + trueOrFalse(databaseExists);
    if (databaseExists) {
        // The database's details and queries appear only when the file exists.
        lines << QStringLiteral("Size: %1 bytes").arg(databaseInfo.size());
        const QDateTime modified = databaseInfo.lastModified();
        lines << QStringLiteral("Modified: ") + (modified.isValid() ? dateDescription(modified) : QStringLiteral("?"));
        for (const Query &query : databaseQueries()) {
            // Each query is a separate sqlite3 process, so a failing or hung query shows its own
            // marker without stopping the rest. An empty answer, such as NULL from GROUP_CONCAT
            // over no rows, prints "(empty)".
            const QString result = runShell(kSqlite3, {database, query.sql}, std::nullopt, databaseTimeout).trimmed();
            lines << QStringLiteral("  %1: %2").arg(query.label, result.isEmpty() ? QStringLiteral("(empty)") : result);
        }
        lines << QStringLiteral("  tables: ")
                + runShell(kSqlite3, {database, QStringLiteral(".tables")}, std::nullopt, databaseTimeout).trimmed();
    }

    // Engine listing
    lines << QString() << QStringLiteral("=== varno list --json --all (canonical UI source) ===");
    // Only an engine that exited with status 0 returned a listing: a failure
    // ("[exit 1]\nstdout: …") also begins with "[", and must show as what it is.
    const auto listingRequest = shellRequest(inputs.python3,
                                             {engineScript, QStringLiteral("list"), QStringLiteral("--json"),
                                              QStringLiteral("--all")},
                                             cliRoot, listingTimeout);
    // The listing runs with cliRoot as its working directory, the only tool run here that is given
    // one.
    const ToolResult listingResult = ToolRunner::runBlocking(listingRequest);
    const QString listing = describeShellResult(inputs.python3, listingResult, listingTimeout).trimmed();
    if (listingResult.succeeded() && listing.startsWith(QLatin1Char('['))) {
        // A count by text alone: it finds only records whose first key is bundle_id, written
        // without spaces, so it can differ from countListing()'s totals.
        const qsizetype records = listing.count(QStringLiteral("{\"bundle_id\""));
        lines << QStringLiteral("Returned: %1 record(s)").arg(records);
        // The window's own count: a record without a status may be outdated
        // by its versions, one set to be ignored is not. What could not be
        // read is said, never silently left out.
        const ListingCounts counts = countListing(listing);
        QString line = QStringLiteral("  apps outdated (UI semantics): %1").arg(counts.window.outdated);
        if (counts.window.unreadable > 0)
            line += QStringLiteral(" (%1 record(s) could not be read)").arg(counts.window.unreadable);
        lines << line;
        lines << QStringLiteral("  version_check_status: current=%1 outdated=%2 unmeasured=%3 unknown=%4 "
                                "catalog_stale=%5 excluded=%6")
                     .arg(counts.statuses.current)
                     .arg(counts.statuses.outdated)
                     .arg(counts.statuses.unmeasured)
                     .arg(counts.statuses.unknown)
                     .arg(counts.statuses.catalogStale)
                     .arg(counts.statuses.excluded);
        if (!counts.unread.isEmpty())
            lines << QStringLiteral("  could not read: ") + counts.unread.join(QStringLiteral("; "));
        if (records >= 1)
            lines << QStringLiteral("First 400 chars: ") + prefixCharacters(listing, 400) + QStringLiteral("\u2026");
    } else {
        lines << QStringLiteral("UNEXPECTED OUTPUT (first 800 chars):");
        // Any failure, or output that does not begin with '[', is shown raw, up to 800 characters.
        lines << (listing.isEmpty() ? QStringLiteral("(empty)") : prefixCharacters(listing, 800));
    }

    // SCAN LOG
    lines << QString() << QStringLiteral("=== SCAN LOG (last 40 lines of ~/Library/Logs/VARNO/scan.err) ===");
    // What the background scans print on standard error, then what the
    // engine's scan itself records of its work.
    if (const auto tail = logTail(scanLog, 40))
        lines << (tail->isEmpty() ? QStringLiteral("(empty)") : *tail);
    else
        lines << QStringLiteral("(file does not exist)");
    lines << QStringLiteral("--- engine scan diagnostics (last 40 lines of ~/.varno/logs/scan.err) ---");
    if (const auto tail = logTail(engineScanLog, 40))
        lines << (tail->isEmpty() ? QStringLiteral("(empty)") : *tail);
    else
        lines << QStringLiteral("(file does not exist)");

    // LAUNCHCTL
    lines << QString() << QStringLiteral("=== LAUNCHCTL ===");
    const ToolRequest launchctlRequest = shellRequest(kLaunchctlPath, {QStringLiteral("list")}, std::nullopt,
                                                      quickToolTimeout);
    const ToolResult launchctl = ToolRunner::runBlocking(launchctlRequest);
    // Any run that started is searched, even one with a non-zero exit; only a launch failure falls
    // back to systemd.
    if (launchctl.started()) {
        QStringList agents;
        const QStringList launchctlLines = splitAtNewlines(
            describeShellResult(kLaunchctlPath, launchctl, quickToolTimeout));
        for (const QString &line : launchctlLines) {
            // Matching is case-insensitive, by lower-casing each line before the search.
            if (line.toLower().contains(QLatin1String("varno")))
                agents << line;
        }
        lines << (agents.isEmpty() ? QStringLiteral("no varno agent registered with launchctl")
                                   : agents.join(QLatin1Char('\n')));
    } else {
        // No launchctl: the agent is the systemd user timer, as its manager sees it.
        lines << systemdAgentStatus();
    }

    // ENVIRONMENT
    lines << QString() << QStringLiteral("=== ENVIRONMENT ===");
    lines << QStringLiteral("HOME: ") + home;
    lines << QStringLiteral("PATH: ") + inputs.path.value_or(QStringLiteral("(unset)"));
    lines << QStringLiteral("CLI root: ") + cliRoot;
    lines << QStringLiteral("Data root: ") + dataRoot;
    lines << QStringLiteral("Logs root: ") + logsRoot;
    lines << QStringLiteral("python3 resolved: ") + inputs.python3;
    lines << QStringLiteral("python3 version: ")
            + runShell(inputs.python3, {QStringLiteral("--version")}, std::nullopt, quickToolTimeout).trimmed();

    // LEGACY ARTIFACTS
    lines << QString() << QStringLiteral("=== LEGACY ARTIFACTS ===");
    // Each legacy path is only checked for existence; nothing here removes it.
    lines << QStringLiteral("Legacy plist (%1): %2")
                 .arg(legacyAgent,
                      QFileInfo::exists(legacyAgent) ? QStringLiteral("PRESENT (should be removed by v0.8 migration)")
                                                     : QStringLiteral("absent \u2713"));
    lines << QStringLiteral("Legacy top-level db.py (%1): %2")
                 .arg(legacyModule,
                      QFileInfo::exists(legacyModule) ? QStringLiteral("PRESENT (remove with rm ~/.varno/db.py)")
                                                      : QStringLiteral("absent \u2713"));

    return lines.join(QLatin1Char('\n'));
}

// Same run as runShellAsync(), but it also returns succeeded(), so callers can tell a zero exit
// from an error text without parsing it.
QCoro::Task<DiagnosticsReport::ShellOutcome> DiagnosticsReport::runShellOutcomeAsync(QString path, QStringList args,
                                                                                     std::optional<QString> cwd,
                                                                                     std::chrono::milliseconds timeout)
{
    const ToolRequest request = shellRequest(path, args, cwd, timeout);
    QCoro::Task<ToolResult> running = ToolRunner::run(request);
    const ToolResult result = co_await std::move(running);
    // The text is built from the same result the flag comes from, so the two always describe one
    // run.
    co_return ShellOutcome{describeShellResult(path, result, timeout), result.succeeded()};
}

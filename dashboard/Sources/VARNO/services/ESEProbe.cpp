/*
 * Lists the installed system extensions by running `systemextensionsctl list` through ToolRunner
 * and parsing its tab-separated rows into ESE records. Each record is classified from the section
 * header above its row and from substrings of its bundle id. The latest list and the time of the
 * run are kept in one process-wide, mutex-guarded store that `lastResult()` and `lastRun()` read.
 * ESE records also convert to and from JSON objects and hash on every field. TCCStatus decides
 * Full Disk Access by trying to list a receipts folder, whose path tests can replace under a
 * separate mutex.
 */
#include "services/ESEProbe.h"

#include "platform/Clock.h"
#include "platform/PlainText.h"
#include "platform/ToolRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <atomic>

namespace {

// The tool answers at once; one that hangs must not hang the Environment screen.
std::atomic<qint64> toolTimeoutMs{30000};

// Strips every leading and trailing '[' or ']', not just one pair: "[[activated enabled]]" gives
// "activated enabled". A text made only of brackets gives empty text, because begin walks up to
// end.
QString trimBrackets(const QString &text)
{
    auto isBracket = [](QChar c) { return c == QLatin1Char('[') || c == QLatin1Char(']'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBracket(text[begin]))
        ++begin;
    while (end > begin && isBracket(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Counts code points rather than UTF-16 units, so a character outside the BMP counts once. Any
// Unicode letter or digit passes: "ABCDE12345" is accepted, while "ABCDE-1234" fails on the '-'.
bool isTeamId(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    if (codePoints.size() != 10)
        return false;
    for (const uint codePoint : codePoints) {
        if (!QChar::isLetterOrNumber(static_cast<char32_t>(codePoint)))
            return false;
    }
    return true;
}

// Matched as substrings against the lowercased bundle id in classify(), so every entry here must
// be lowercase to ever match.
const QStringList kNetworkFilterIds = {
    QStringLiteral("littlesnitch"), QStringLiteral("little-snitch"), QStringLiteral("micro-snitch"),
    QStringLiteral("microsnitch"),  QStringLiteral("lulu"),          QStringLiteral("radiosilence"),
};
const QStringList kEndpointSecurityIds = {
    QStringLiteral("wdav"),   QStringLiteral("microsoft.defender"), QStringLiteral("crowdstrike"),
    QStringLiteral("falcon"), QStringLiteral("sentinelone"),        QStringLiteral("sophos"),
    QStringLiteral("eset"),   QStringLiteral("sentinel"),
};

// Case-sensitive containment test; classify() lowercases the haystack before calling it.
bool containsAny(const QString &text, const QStringList &needles)
{
    for (const QString &needle : needles) {
        if (text.contains(needle))
            return true;
    }
    return false;
}

// One instance is shared by every probe. lastRun stays empty until a probe has finished at least
// once.
struct ProbeMemory {
    QMutex mutex;
    QList<ESE> lastResult;
    std::optional<QDateTime> lastRun;
};

ProbeMemory &memory()
{
    // A function-local static is initialised once, on first use, and C++ makes that initialisation
    // thread-safe.
    static ProbeMemory m;
    return m;
}

// Guards receiptsOverride. While the override is empty, receiptsPath() falls back to the system
// receipts folder.
QMutex receiptsMutex;
std::optional<QString> receiptsOverride;

} // namespace

// ---------------------------------------------------------------------------
// ESE

QString ESE::categoryName(Category category)
{
    switch (category) {
    case Category::networkFilter:
        return QStringLiteral("networkFilter");
    case Category::endpointSecurity:
        return QStringLiteral("endpointSecurity");
    case Category::driverExtension:
        return QStringLiteral("driverExtension");
    // unknown shares the final return, and so does any value outside the enum.
    case Category::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Tries each category against categoryName(), so the two stay in step. Matching is exact and
// case-sensitive, and "unknown" maps to Category::unknown rather than to nullopt.
std::optional<ESE::Category> ESE::categoryFromName(const QString &name)
{
    for (const Category category :
         {Category::networkFilter, Category::endpointSecurity, Category::driverExtension, Category::unknown}) {
        if (categoryName(category) == name)
            return category;
    }
    return std::nullopt;
}

QJsonObject ESE::toJson() const
{
    return QJsonObject{
        {QStringLiteral("bundleId"), bundleId}, {QStringLiteral("teamId"), teamId},
        {QStringLiteral("name"), name},         {QStringLiteral("version"), version},
        {QStringLiteral("state"), state},       {QStringLiteral("category"), categoryName(category)},
    };
}

std::optional<ESE> ESE::fromJson(const QJsonObject &object)
{
    const QStringList keys = {QStringLiteral("bundleId"), QStringLiteral("teamId"), QStringLiteral("name"),
                              QStringLiteral("version"),  QStringLiteral("state"),  QStringLiteral("category")};
    // All six keys must hold strings before any is read. An empty string such as "version": "" is
    // still accepted.
    for (const QString &key : keys) {
        if (!object.value(key).isString())
            return std::nullopt;
    }
    const auto category = categoryFromName(object.value(QStringLiteral("category")).toString());
    if (!category)
        return std::nullopt;
    return ESE{object.value(QStringLiteral("bundleId")).toString(), object.value(QStringLiteral("teamId")).toString(),
               object.value(QStringLiteral("name")).toString(),     object.value(QStringLiteral("version")).toString(),
               object.value(QStringLiteral("state")).toString(),    *category};
}

size_t qHash(const ESE &ese, size_t seed)
{
    // Hashes every field that the defaulted operator== compares, so equal records always hash
    // equally.
    return qHashMulti(seed, ese.bundleId, ese.teamId, ese.name, ese.version, ese.state, static_cast<int>(ese.category));
}

// ---------------------------------------------------------------------------
// ESEProbe

const QString ESEProbe::toolPath = QStringLiteral("/usr/bin/systemextensionsctl");

QCoro::Task<QString> ESEProbe::runTool(QString path, QStringList args)
{
    ToolRequest request;
    request.program = path;
    request.arguments = args;
    // The timeout is read on each run, so setToolTimeout() takes effect from the next probe.
    request.timeout = toolTimeout();
    // Caps captured output at 4 MiB.
    request.outputCap = 4 * 1024 * 1024;
    const ToolResult result = co_await ToolRunner::run(request);
    // A tool that never started or overran its timeout gives empty text, which parse() turns into
    // an empty list. A non-zero exit still returns whatever it printed.
    if (!result.started() || result.timedOut())
        co_return QString();
    co_return result.standardOutputText();
}

QCoro::Task<QList<ESE>> ESEProbe::probe()
{
    QStringList args;
    args << QStringLiteral("list");
    const QString output = co_await runTool(toolPath, args);
    const QList<ESE> result = parse(output);
    ProbeMemory &m = memory();
    QMutexLocker lock(&m.mutex);
    m.lastResult = result;
    // Stamped even when the list is empty, as it is after a failed run.
    m.lastRun = Clock::now();
    co_return result;
}

QList<ESE> ESEProbe::lastResult()
{
    ProbeMemory &m = memory();
    QMutexLocker lock(&m.mutex);
    return m.lastResult;
}

std::chrono::milliseconds ESEProbe::toolTimeout()
{
    return std::chrono::milliseconds(toolTimeoutMs.load());
}

void ESEProbe::setToolTimeout(std::chrono::milliseconds timeout)
{
    toolTimeoutMs.store(timeout.count());
}

std::optional<QDateTime> ESEProbe::lastRun()
{
    ProbeMemory &m = memory();
    QMutexLocker lock(&m.mutex);
    return m.lastRun;
}

QList<ESE> ESEProbe::parse(const QString &output)
{
    // Splits on every Unicode line break, CR included. With CRLF output the piece between CR and
    // LF is empty and is skipped by the check below.
    static const QRegularExpression newlines(QStringLiteral("[\\n\\x{000B}\\x{000C}\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QList<ESE> result;
    QString section;
    const QStringList lines = output.split(newlines);
    for (const QString &rawLine : lines) {
        const QString line = PlainText::trimBlanks(rawLine);
        if (line.isEmpty())
            continue;
        // A "---" line is a section header. It stays in effect for the rows that follow until the
        // next header and feeds classify().
        if (line.startsWith(QLatin1String("---"))) {
            section = line;
            continue;
        }
        const QString lower = line.toLower();
        // Skips column-header rows. Such a row contains "teamid" in any case and either starts
        // with "enabled" or, when it doesn't start with '*', contains "teamID" exactly.
        if (lower.contains(QLatin1String("teamid"))
            && (line.startsWith(QLatin1String("enabled"))
                || (!line.startsWith(QLatin1Char('*')) && line.contains(QLatin1String("teamID")))))
            continue;

        QStringList cells;
        // Columns are split on tabs and blank cells are dropped, so doubled tabs do not shift the
        // columns.
        const QStringList rawCells = line.split(QLatin1Char('\t'));
        for (const QString &cell : rawCells) {
            const QString trimmed = PlainText::trimBlanks(cell);
            if (!trimmed.isEmpty())
                cells.append(trimmed);
        }
        // A row needs four non-empty cells before leading "*" marker cells are removed, and three
        // after.
        if (cells.size() < 4)
            continue;
        while (!cells.isEmpty() && (cells.first() == QLatin1String("*") || cells.first().isEmpty()))
            cells.removeFirst();
        if (cells.size() < 3)
            continue;
        // A row whose first remaining cell is not a 10-character team id is dropped.
        if (!isTeamId(cells[0]))
            continue;

        ESE ese;
        ese.teamId = cells[0];
        // For example, "com.example.filter (1.2/3)" gives bundle "com.example.filter" and version
        // "1.2/3".
        std::tie(ese.bundleId, ese.version) = splitBundleAndVersion(cells[1]);
        ese.name = cells[2];
        // The state is filled only when a fourth cell remains.
        ese.state = cells.size() > 3 ? trimBrackets(cells[3]) : QString();
        ese.category = classify(ese.bundleId, section);
        result.append(ese);
    }
    return result;
}

std::pair<QString, QString> ESEProbe::splitBundleAndVersion(const QString &text)
{
    // Uses the last '(' and the last ')'. "a (b) (2.0)" gives bundle "a (b)" and version "2.0",
    // while "x (1.0" has no ')' and comes back whole with an empty version.
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < 0 || close <= open)
        return {text, QString()};
    return {PlainText::trimBlanks(text.left(open)), text.mid(open + 1, close - open - 1)};
}

// Order decides ties: the network section header, then the network-filter substrings, then the
// endpoint-security header and substrings, then the driver header. A bundle matching a
// network-filter substring therefore counts as networkFilter even under an endpoint_security
// header.
ESE::Category ESEProbe::classify(const QString &bundleId, const QString &categoryLine)
{
    const QString lower = bundleId.toLower();
    if (categoryLine.contains(QLatin1String("network_extension")))
        return ESE::Category::networkFilter;
    if (containsAny(lower, kNetworkFilterIds))
        return ESE::Category::networkFilter;
    if (categoryLine.contains(QLatin1String("endpoint_security")))
        return ESE::Category::endpointSecurity;
    if (containsAny(lower, kEndpointSecurityIds))
        return ESE::Category::endpointSecurity;
    if (categoryLine.contains(QLatin1String("driver_extension")))
        return ESE::Category::driverExtension;
    return ESE::Category::unknown;
}

// ---------------------------------------------------------------------------
// TCCStatus

QString TCCStatus::receiptsPath()
{
    QMutexLocker lock(&receiptsMutex);
    return receiptsOverride.value_or(QStringLiteral("/private/var/db/receipts"));
}

void TCCStatus::setReceiptsPathOverrideForTesting(std::optional<QString> path)
{
    QMutexLocker lock(&receiptsMutex);
    // The override stays in force until it is set back to nullopt.
    receiptsOverride = std::move(path);
}

bool TCCStatus::receiptsFolderExists()
{
    const QFileInfo info(receiptsPath());
    // A dangling symlink counts as present, because isSymLink() is checked separately from
    // exists().
    return info.exists() || info.isSymLink();
}

bool TCCStatus::hasFullDiskAccess()
{
    const QString path = receiptsPath();
    const QFileInfo info(path);
    // A missing path gives true. A dangling symlink passes this test and then fails isDir() below.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isDir() || !info.isReadable())
        return false;
    const QDir folder(path);
    // A readable folder gives true only if the listing returns at least one entry, hidden and
    // system entries included.
    return !folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty();
}

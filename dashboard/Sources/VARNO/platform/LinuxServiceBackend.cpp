/*
 * Backs the app's login item and its background-scan agent with freedesktop and systemd files in
 * the user's config folder. The main app becomes a login item through an autostart desktop entry
 * whose Exec= names the running executable, and status() parses that entry back and compares
 * canonical paths. An agent is read from a property list in the app's resources and turned into a
 * oneshot service plus a timer, linked into timers.target.wants by hand. Then daemon-reload and
 * start are asked of the user's systemd through systemctl --user. Where no user manager answers,
 * the files are still written and status reports unconfirmed.
 */
#include "platform/LinuxServiceBackend.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/DebugLog.h"
#include "platform/MainBundle.h"
#include "platform/PropertyList.h"
#include "platform/ToolRunner.h"
#include "platform/VarnoPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace {

// An absolute path, so the lookup does not depend on PATH; the time-out bounds every systemctl
// call made here.
const QString kSystemctl = QStringLiteral("/usr/bin/systemctl");
constexpr auto kSystemctlTimeout = std::chrono::seconds(5);

// The link that enabling the timer would make, e.g. label org.x.scan gives
// <config>/systemd/user/timers.target.wants/org.x.scan.timer.
QString wantsLinkPath(const QString &label)
{
    return LinuxServiceBackend::systemdUserDir() + QStringLiteral("/timers.target.wants/") + label
        + QStringLiteral(".timer");
}

QString unitPath(const QString &label, const QString &suffix)
{
    return LinuxServiceBackend::systemdUserDir() + QLatin1Char('/') + label + suffix;
}

// Creates the parent folder, then writes through QSaveFile so that a reader never sees a
// half-written file; a failure to open, write or commit throws with the path and Qt's error text.
void writeFileOrThrow(const QString &path, const QString &text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw ServiceManagementError(QStringLiteral("Couldn't write %1: %2").arg(path, file.errorString()));
}

// Prepends --user so that every call goes to the user's manager, never the system's.
ToolResult runSystemctl(const QStringList &arguments)
{
    ToolRequest request;
    request.program = kSystemctl;
    request.arguments = QStringList{QStringLiteral("--user")} + arguments;
    request.timeout = kSystemctlTimeout;
    request.outputCap = 64 * 1024;
    return ToolRunner::runBlocking(request);
}

// Whether the user's manager answers at all: systemctl may run and fail for
// want of one (no user bus, or a bus without systemd on it).
bool userManagerAnswers()
{
    // Exit success alone is not enough: the output must also begin with Version=.
    const ToolResult result = runSystemctl({QStringLiteral("show"), QStringLiteral("--property=Version")});
    return result.succeeded() && result.standardOutputText().startsWith(QLatin1String("Version="));
}

// Asks the user's systemd to act on the unit files, one command after the
// other. A manager that refuses is logged. Where no manager answers (none
// runs, systemctl is missing or hangs) the files take effect in a session
// that has one: that is said once, calmly, the rest is not asked, and what
// systemctl said goes to the debug log. Returns whether a manager answered.
bool tellUserManager(const QList<QStringList> &commands)
{
    // Stops at the first command that fails for want of a manager; a command the manager merely
    // refuses is logged, and the next one still runs.
    for (const QStringList &arguments : commands) {
        const ToolResult result = runSystemctl(arguments);
        if (result.succeeded())
            continue;
        const QString command = QStringLiteral("systemctl --user ") + arguments.join(QLatin1Char(' '));
        // The reason to log: the start error when systemctl never ran, the time-out, or its
        // trimmed standard error.
        const QString why = !result.started() ? result.errorString
            : result.timedOut()               ? QStringLiteral("no answer in time")
                                              : result.standardErrorText().trimmed();
        // Only a normal exit, with a manager that still answers, counts as a refusal; any other
        // status takes the no-manager path.
        if (result.status == ToolResult::Status::Exited && userManagerAnswers()) {
            qCInfo(lcVarno).noquote() << command << "did not succeed:" << why;
            continue;
        }
        DebugLog::breadcrumb(QStringLiteral("no_user_manager"), command + QStringLiteral(" did not succeed: ") + why);
        qCInfo(lcVarno).noquote() << LinuxServiceBackend::noUserManagerText;
        return false;
    }
    return true;
}

// What the user's manager says of a timer, or nothing when no manager
// answers (none runs, systemctl is missing, or it overran its time-out).
struct TimerState {
    QString loadState;
    QString unitFileState;
    QString activeState;
};

// Parses the key=value lines of systemctl show, e.g. "ActiveState=active" sets activeState to
// "active"; a line with nothing before its = is skipped.
std::optional<TimerState> askTimerState(const QString &label)
{
    const ToolResult result = runSystemctl({QStringLiteral("show"),
                                            QStringLiteral("--property=LoadState,UnitFileState,ActiveState"),
                                            label + QStringLiteral(".timer")});
    if (!result.succeeded())
        return std::nullopt;
    TimerState state;
    const QStringList lines = result.standardOutputText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("LoadState"))
            state.loadState = value;
        else if (key == QLatin1String("UnitFileState"))
            state.unitFileState = value;
        else if (key == QLatin1String("ActiveState"))
            state.activeState = value;
    }
    // A reply lacking LoadState or ActiveState is treated like no answer, so status() reports
    // unconfirmed rather than guessing.
    if (state.loadState.isEmpty() || state.activeState.isEmpty())
        return std::nullopt;
    return state;
}

// Defaults to one hour between scans when the property list gives no positive StartInterval.
struct AgentDefinition {
    QStringList programArguments;
    qint64 interval = 3600;
};

// Strips the .plist suffix because urlForResource takes the name and the extension apart; nothing
// when the bundle holds no such resource.
std::optional<QString> agentPlistPath(const QString &plistName)
{
    QString name = plistName;
    if (name.endsWith(QLatin1String(".plist")))
        name.chop(6);
    return MainBundle::urlForResource(name, QStringLiteral("plist"));
}

// Throws ServiceManagementError for a missing or unparsable list, a root that is not a dictionary,
// an argument that is not text, or an empty ProgramArguments.
AgentDefinition readAgent(const QString &plistName)
{
    const auto path = agentPlistPath(plistName);
    if (!path)
        throw ServiceManagementError(
            QStringLiteral("The app's resources hold no agent property list named %1.").arg(plistName));
    const auto parsed = PropertyList::parseFile(*path);
    if (!parsed.ok() || parsed.value.typeId() != QMetaType::QVariantMap)
        throw ServiceManagementError(
            QStringLiteral("The agent property list %1 can't be read: %2").arg(plistName, parsed.error));
    const QVariantMap dict = parsed.value.toMap();
    AgentDefinition agent;
    const QVariantList arguments = dict.value(QStringLiteral("ProgramArguments")).toList();
    for (const QVariant &argument : arguments) {
        if (argument.typeId() != QMetaType::QString)
            throw ServiceManagementError(
                QStringLiteral("The agent property list %1 has a ProgramArguments entry that is not text.").arg(plistName));
        agent.programArguments.append(argument.toString());
    }
    if (agent.programArguments.isEmpty())
        throw ServiceManagementError(QStringLiteral("The agent property list %1 names no program to run.").arg(plistName));
    const QVariant interval = dict.value(QStringLiteral("StartInterval"));
    // A StartInterval that is zero, negative or not a number keeps the default of 3600 seconds.
    if (interval.isValid() && interval.toLongLong() > 0)
        agent.interval = interval.toLongLong();
    return agent;
}

} // namespace

const QString LinuxServiceBackend::noUserManagerText = QStringLiteral(
    "Checks while VARNO is closed need a systemd user manager, and none answers here.");

QString LinuxServiceBackend::quoteForDesktopEntry(const QString &path)
{
    // Quoted as the desktop entry format wants: inside the quotes `"`, `` ` ``,
    // `$` and `\` get a backslash, and then every backslash is doubled once
    // more because the value itself is an escaped string.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Traced: /x$y becomes /x\$y, then /x\\$y, and the entry holds "/x\\$y".
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // A percent sign starts a field code; a literal one is doubled.
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString LinuxServiceBackend::systemdUserDir()
{
    return VarnoPaths::configHome() + QStringLiteral("/systemd/user");
}

QString LinuxServiceBackend::autostartDir()
{
    return VarnoPaths::configHome() + QStringLiteral("/autostart");
}

// A plain suffix strip, so org.x.scan.plist and org.x.scan give the same label; the label names
// both unit files and the wants link.
QString LinuxServiceBackend::labelFor(const QString &plistName)
{
    QString label = plistName;
    if (label.endsWith(QLatin1String(".plist")))
        label.chop(6);
    return label;
}

// Named after the bundle identifier, falling back to a fixed id when that is absent or empty, so
// registration and status agree on one file.
QString LinuxServiceBackend::autostartFilePath()
{
    QString id = MainBundle::infoString(QStringLiteral("CFBundleIdentifier")).value_or(QString());
    if (id.isEmpty())
        id = QStringLiteral("org.varno.workshop");
    return autostartDir() + QLatin1Char('/') + id + QStringLiteral(".desktop");
}

QString LinuxServiceBackend::quoteForSystemd(const QString &argument)
{
    QString quoted;
    quoted.reserve(argument.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('%'))
            quoted += QStringLiteral("%%");
        else if (c == QLatin1Char('$'))
            quoted += QStringLiteral("$$");
        else if (c == QLatin1Char('\n'))
            quoted += QStringLiteral("\\n");
        else
            quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// Three quarters of the interval, clamped to 60 s through 45 min: an hourly scan gets 2700 s, and
// a daily one is clamped from 64800 s down to 2700 s.
qint64 LinuxServiceBackend::scanTimeoutFor(qint64 intervalSeconds)
{
    // A hung scan is ended before the next one is due, so it never blocks
    // the ones after it.
    return std::clamp<qint64>(intervalSeconds * 3 / 4, 60, 45 * 60);
}

// Placeholders: %1 is the label, %2 the joined ExecStart and %3 the time-out; the timer fires
// intervalSeconds after it is started, and again that long after each activation of the service.
LinuxServiceBackend::AgentUnits LinuxServiceBackend::unitsFor(const QString &label, const QStringList &programArguments,
                                                              qint64 intervalSeconds)
{
    QStringList quoted;
    for (const QString &argument : programArguments)
        quoted.append(quoteForSystemd(argument));
    AgentUnits units;
    units.service = QStringLiteral("[Unit]\n"
                                   "Description=VARNO background scan (%1)\n"
                                   "\n"
                                   "[Service]\n"
                                   "Type=oneshot\n"
                                   "TimeoutStartSec=%3\n"
                                   "Nice=10\n"
                                   "IOSchedulingClass=idle\n"
                                   "ExecStart=%2\n")
                        .arg(label, quoted.join(QLatin1Char(' ')), QString::number(scanTimeoutFor(intervalSeconds)));
    units.timer = QStringLiteral("[Unit]\n"
                                 "Description=VARNO background scan every %1 s (%2)\n"
                                 "\n"
                                 "[Timer]\n"
                                 "OnActiveSec=%1s\n"
                                 "OnUnitActiveSec=%1s\n"
                                 "Unit=%2.service\n"
                                 "\n"
                                 "[Install]\n"
                                 "WantedBy=timers.target\n")
                      .arg(QString::number(intervalSeconds), label);
    return units;
}

// Only the first Exec= inside [Desktop Entry] counts; each header line switches the group, so an
// Exec= under an action group is ignored.
std::optional<QString> LinuxServiceBackend::programOfDesktopEntry(const QString &text)
{
    bool inMainGroup = false;
    QString value;
    bool found = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inMainGroup && line.startsWith(QLatin1String("Exec="))) {
            value = line.mid(5);
            found = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;

    // The value is an escaped string first ...
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A trailing lone backslash is kept as it is, and an unknown escape keeps both characters,
        // so a backslash before q stays backslash-q.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            unescaped += c;
            continue;
        }
        const QChar next = value.at(++i);
        if (next == QLatin1Char('s'))
            unescaped += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            unescaped += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            unescaped += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            unescaped += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            unescaped += QLatin1Char('\\');
        else
            unescaped += QLatin1Char('\\') + QString(next);
    }
    // ... then a command line whose first argument is the program, either
    // quoted (with `"`, `` ` ``, `$` and `\` escaped by a backslash) or bare.
    const QString command = unescaped.trimmed();
    QString program;
    // Round trip with quoteForDesktopEntry: the stored "/x\\$y" unescapes to "/x\$y" and parses
    // here to /x$y; a bare program ends at the first space.
    if (command.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < command.size(); ++i) {
            const QChar c = command.at(i);
            if (c == QLatin1Char('\\') && i + 1 < command.size()) {
                program += command.at(++i);
                continue;
            }
            if (c == QLatin1Char('"'))
                break;
            program += c;
        }
        if (i >= command.size())
            return std::nullopt; // no closing quote
    } else {
        program = command.section(QLatin1Char(' '), 0, 0);
    }
    // Undoes the %% doubling of field codes; an empty program, e.g. a bare pair of quotes, yields
    // nothing.
    program.replace(QLatin1String("%%"), QLatin1String("%"));
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

SMAppService::Status LinuxServiceBackend::status(const ServiceIdentity &service)
{
    if (service.kind == ServiceIdentity::Kind::MainApp) {
        // On only while the entry starts this very executable: an entry left
        // behind by a binary that has moved starts nothing.
        // An entry is small; one that is not a regular file (a FIFO would
        // block here for good) starts nothing, and the log says so.
        const QString path = autostartFilePath();
        // Reads a symlinked entry through its target when it resolves; an entry that can't be read
        // counts as off, with a warning only when something exists at the path.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        QString error;
        const auto entry = RegularFile::readHead(resolved.isEmpty() ? path : resolved, 256 * 1024, &error);
        if (!entry) {
            if (QFileInfo::exists(path))
                qCWarning(lcVarno, "the login item's entry %s can't be used: %s", qUtf8Printable(path),
                          qUtf8Printable(error));
            return SMAppService::Status::notRegistered;
        }
        const auto program = programOfDesktopEntry(QString::fromUtf8(*entry));
        // Both sides are canonicalized, so a symlink to the executable still matches; an empty
        // canonical path for the running binary never matches.
        const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        if (program && !running.isEmpty() && QFileInfo(*program).canonicalFilePath() == running)
            return SMAppService::Status::enabled;
        return SMAppService::Status::notRegistered;
    }
    const QString label = labelFor(service.plistName);
    // The manager is asked only when all three pieces exist, the wants entry as a symlink;
    // otherwise no systemctl call is made.
    const bool filesInPlace = QFileInfo::exists(unitPath(label, QStringLiteral(".timer")))
        && QFileInfo::exists(unitPath(label, QStringLiteral(".service"))) && QFileInfo(wantsLinkPath(label)).isSymLink();
    if (filesInPlace) {
        // The user's manager decides. Where none answers the files are in
        // place, but nothing says they will ever be run.
        const std::optional<TimerState> state = askTimerState(label);
        if (!state)
            return SMAppService::Status::unconfirmed;
        // Enabled needs loaded, enabled and active together; a timer the manager knows but has
        // stopped falls through to the later checks.
        if (state->loadState == QLatin1String("loaded") && state->unitFileState == QLatin1String("enabled")
            && state->activeState == QLatin1String("active"))
            return SMAppService::Status::enabled;
    }
    // notFound when the app ships no such agent, which tells a missing resource apart from an
    // agent that is simply off.
    if (!agentPlistPath(service.plistName))
        return SMAppService::Status::notFound;
    return SMAppService::Status::notRegistered;
}

void LinuxServiceBackend::registerService(const ServiceIdentity &service)
{
    if (service.kind == ServiceIdentity::Kind::MainApp) {
        const QString executable = QCoreApplication::applicationFilePath();
        if (executable.isEmpty())
            throw ServiceManagementError(QStringLiteral("The app's executable can't be located."));
        // The Exec= value is the quoted executable path, which status() later parses back and
        // compares with the running binary.
        writeFileOrThrow(autostartFilePath(),
                         QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=VARNO Workshop\n"
                                        "Exec=%1\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(quoteForDesktopEntry(executable)));
        return;
    }

    const QString label = labelFor(service.plistName);
    // The property list is read before any file is written, so a bad list throws and leaves the
    // existing units untouched.
    const AgentDefinition agent = readAgent(service.plistName);
    const AgentUnits units = unitsFor(label, agent.programArguments, agent.interval);
    writeFileOrThrow(unitPath(label, QStringLiteral(".service")), units.service);
    writeFileOrThrow(unitPath(label, QStringLiteral(".timer")), units.timer);
    const QString link = wantsLinkPath(label);
    QDir().mkpath(QFileInfo(link).absolutePath());
    // Any old link is removed first because QFile::link does not replace an existing file; the
    // relative target ../label.timer resolves inside systemd/user.
    QFile::remove(link);
    if (!QFile::link(QStringLiteral("../") + label + QStringLiteral(".timer"), link))
        throw ServiceManagementError(QStringLiteral("Couldn't enable the timer at %1.").arg(link));
    // The result is ignored: the files are already in place, and without a manager they take
    // effect in a session that has one.
    tellUserManager({{QStringLiteral("daemon-reload")}, {QStringLiteral("start"), label + QStringLiteral(".timer")}});
}

void LinuxServiceBackend::unregisterService(const ServiceIdentity &service)
{
    if (service.kind == ServiceIdentity::Kind::MainApp) {
        const QString path = autostartFilePath();
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw ServiceManagementError(QStringLiteral("Couldn't remove %1.").arg(path));
        return;
    }
    const QString label = labelFor(service.plistName);
    // The stop is asked only when a timer file existed, and the reload only when the manager
    // answered it, so a missing manager is reported at most once.
    const bool wasRegistered = QFileInfo::exists(unitPath(label, QStringLiteral(".timer")));
    const bool managerAnswered = !wasRegistered
        || tellUserManager({{QStringLiteral("stop"), label + QStringLiteral(".timer")}});
    QFile::remove(wantsLinkPath(label));
    const bool removedTimer = QFile::remove(unitPath(label, QStringLiteral(".timer")));
    const bool removedService = QFile::remove(unitPath(label, QStringLiteral(".service")));
    const bool removed = removedTimer || removedService;
    if (wasRegistered && managerAnswered)
        tellUserManager({{QStringLiteral("daemon-reload")}});
    // Throws only when there was no timer and nothing was removed; removing a half-installed agent
    // that has only its service file still succeeds.
    if (!removed && !wasRegistered)
        throw ServiceManagementError(QStringLiteral("The background-scan agent is not registered."));
}

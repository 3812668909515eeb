/*
 * Installs a "varno" launcher script in the local bin folder and makes sure the shell start-up
 * files put ~/.local/bin on PATH. install writes the launcher only when nothing is at its path or
 * the file there carries launcherMarker. It then picks start-up files from $SHELL through
 * startupFiles and appends pathBlock to each one that lacks a PATH line naming .local/bin. New
 * files are written through QSaveFile, while existing start-up files are appended to in place. A
 * failure is logged and the remaining steps still run.
 */
#include "engine/ShellLauncher.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

namespace ShellLauncher {

QString launcherMarker()
{
    // mayReplaceLauncher finds this exact line to recognise its own launcher; if the text changes,
    // launchers written earlier look foreign and are kept.
    return QStringLiteral("# VARNO launcher \u2014 installed by VARNO.app");
}

QByteArray launcherContent()
{
    // The script tries interpreters from the newest down to plain python3, keeps the first whose
    // version is at least 3.11, and execs varno.py under ~/.varno with all the arguments.
    const QStringList lines = {
        QStringLiteral("#!/bin/sh"),
        launcherMarker(),
        QStringLiteral("PY=\"\""),
        QStringLiteral("for c in python3.14 python3.13 python3.12 python3.11 python3; do"),
        QStringLiteral("    cand=\"$(command -v \"$c\" 2>/dev/null)\" || continue"),
        QStringLiteral("    if \"$cand\" -c 'import sys; raise SystemExit(0 if sys.version_info >= (3, 11) else 1)' "
                       "2>/dev/null; then"),
        QStringLiteral("        PY=\"$cand\""),
        QStringLiteral("        break"),
        QStringLiteral("    fi"),
        QStringLiteral("done"),
        QStringLiteral("if [ -z \"$PY\" ]; then"),
        QStringLiteral("    echo \"varno: no Python 3.11+ found.\" >&2"),
        QStringLiteral("    exit 1"),
        QStringLiteral("fi"),
        QStringLiteral("exec \"$PY\" \"$HOME/.varno/varno.py\" \"$@\""),
    };
    // The lines are joined with line feeds and no trailing newline.
    return lines.join(QLatin1Char('\n')).toUtf8();
}

QByteArray pathBlock()
{
    // The leading line feed keeps the block off the last line of a file that does not end in a
    // newline.
    return QStringLiteral("\n# VARNO \u2014 your software, tended.\nexport PATH=\"$HOME/.local/bin:$PATH\"\n").toUtf8();
}

namespace {

// The files a login bash reads before .profile; the first that exists wins.
QStringList bashLoginFiles()
{
    return {QStringLiteral(".bash_profile"), QStringLiteral(".bash_login")};
}

} // namespace

QStringList startupFiles(const std::optional<QString> &shell, const QStringList &existing)
{
    const QString name = shell.value_or(QStringLiteral("/bin/zsh"));
    if (name.endsWith(QLatin1String("bash"))) {
        for (const QString &login : bashLoginFiles()) {
            if (existing.contains(login))
                return {QStringLiteral(".bashrc"), login};
        }
        return {QStringLiteral(".bashrc"), QStringLiteral(".profile")};
    }
    if (name.endsWith(QLatin1String("zsh")))
        return {QStringLiteral(".zshrc")};
    return {QStringLiteral(".profile")};
}

// A line counts only when, with spaces and tabs trimmed, it is no comment and holds both "PATH="
// and ".local/bin": "  export PATH=$HOME/.local/bin:$PATH" matches, "# PATH=~/.local/bin" does
// not.
bool hasPathLine(const QString &content)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    const QStringList lines = content.split(lineBreak, Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        qsizetype begin = 0;
        qsizetype end = line.size();
        while (begin < end && (line.at(begin) == QLatin1Char(' ') || line.at(begin) == QLatin1Char('\t')))
            ++begin;
        while (end > begin && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t')))
            --end;
        const QStringView trimmed = QStringView(line).mid(begin, end - begin);
        if (trimmed.startsWith(QLatin1Char('#')))
            continue;
        if (trimmed.contains(QLatin1String("PATH=")) && trimmed.contains(QLatin1String(".local/bin")))
            return true;
    }
    return false;
}

namespace {

// QSaveFile writes beside the target and renames on commit, so a short or failed write leaves
// whatever was at path unchanged.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Whether whatever sits at the launcher's path may be replaced: nothing there,
// or a launcher that we wrote ourselves.
bool mayReplaceLauncher(const QString &path)
{
    const QFileInfo info(path);
    // A dangling link does not exist by QFileInfo's test yet still occupies the name, so isSymLink
    // keeps it from counting as empty.
    if (!info.exists() && !info.isSymLink())
        return true;
    // Only a regular file can be ours: a link, a FIFO or anything else there
    // is the person's and stays (reading a FIFO would block for good).
    QString error;
    const auto existing = RegularFile::readHead(path, 1024 * 1024, &error);
    if (!existing) {
        qCWarning(lcVarno, "left %s alone: %s", qPrintable(path), qPrintable(error));
        return false;
    }
    // One MiB from the start is read, which is enough to find the marker on the launcher's second
    // line.
    return QString::fromUtf8(*existing).contains(launcherMarker());
}

void addPathBlock(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!writeAtomically(path, pathBlock()))
            qCWarning(lcVarno, "couldn't create %s for the varno command's search path", qPrintable(path));
        return;
    }
    // A start-up file is often a link into a folder of dotfiles: the link is
    // followed, but something other than a regular file at its end (a FIFO
    // would block the read for good) is left alone.
    const QString resolved = info.canonicalFilePath();
    QString error;
    constexpr qint64 limit = 16 * 1024 * 1024;
    // One byte past the limit is asked for, so a file over 16 MiB shows up as too large instead of
    // as cut short; an empty canonical path falls back to the path itself.
    const auto bytes = RegularFile::readHead(resolved.isEmpty() ? path : resolved, limit + 1, &error);
    if (!bytes || bytes->size() > limit) {
        qCWarning(lcVarno, "left %s alone: it can't be read (%s)", qPrintable(path),
                  qPrintable(bytes ? QStringLiteral("it is larger than 16 MiB") : error));
        return;
    }
    const QString content = QString::fromUtf8(*bytes);
    if (hasPathLine(content))
        return;
    // Opening through the original path follows a link to the same file that was just read.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qCWarning(lcVarno, "left %s alone: it can't be written", qPrintable(path));
        return;
    }
    const QByteArray block = pathBlock();
    if (file.write(block) != block.size())
        qCWarning(lcVarno, "couldn't add the varno command's search path to %s", qPrintable(path));
    file.close();
}

} // namespace

void install()
{
    const QString binDir = VarnoPaths::localBinDir();
    QDir().mkpath(binDir);
    const QString launcherPath = binDir + QStringLiteral("/varno");

    if (mayReplaceLauncher(launcherPath)) {
        if (!writeAtomically(launcherPath, launcherContent())) {
            qCWarning(lcVarno, "couldn't write the varno launcher at %s", qPrintable(launcherPath));
            return;
        }
        // This sets mode 0755: the owner reads, writes and runs the file, and everyone else reads
        // and runs it.
        QFile::setPermissions(launcherPath,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                  | QFileDevice::ExeOther);
    } else {
        qCInfo(lcVarno, "kept the existing %s: it was not installed by VARNO", qPrintable(launcherPath));
    }

    // An unset SHELL becomes nullopt, so zsh is assumed, whereas an empty SHELL matches neither
    // ending and gives .profile.
    const std::optional<QString> shell = qEnvironmentVariableIsSet("SHELL")
        ? std::optional<QString>(qEnvironmentVariable("SHELL"))
        : std::nullopt;
    QStringList existing;
    // Only the bash login files are probed, since only the bash branch of startupFiles looks at
    // existing.
    for (const QString &login : bashLoginFiles()) {
        if (QFileInfo::exists(VarnoPaths::inHome(login)))
            existing.append(login);
    }
    for (const QString &name : startupFiles(shell, existing))
        addPathBlock(VarnoPaths::inHome(name));
}

} // namespace ShellLauncher

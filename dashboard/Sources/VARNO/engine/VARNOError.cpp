/*
 * Builds the text the user sees for each engine failure. VARNOError's constructor words its
 * description once through describe() and keeps a UTF-8 copy for what(). Each named factory picks
 * a kind and whether the code or the text carries its payload. Process failures are worded by exit
 * status: 9 and 15 get fixed sentences, other statuses the trimmed standard error followed by the
 * status. localizedDescription picks errorDescription() by dynamic type and falls back to what()
 * for any other exception.
 */
#include "engine/VARNOError.h"

#include <QProcess>

VARNOError::VARNOError(Kind kind, qint32 code, QString text)
    : m_kind(kind)
    , m_code(code)
    , m_text(std::move(text))
{
    // m_what copies m_description, so this order matters; both are made here once, so later reads
    // only share them.
    m_description = describe();
    m_what = m_description.toUtf8();
}

VARNOError VARNOError::scriptNotFound(const QString &path)
{
    return VARNOError(Kind::scriptNotFound, 0, path);
}

VARNOError VARNOError::processFailure(qint32 code, const QString &stderrText)
{
    return VARNOError(Kind::processFailure, code, stderrText);
}

VARNOError VARNOError::invalidJSON(const QString &text)
{
    return VARNOError(Kind::invalidJSON, 0, text);
}

VARNOError VARNOError::python3NotFound()
{
    return VARNOError(Kind::python3NotFound, 0, QString());
}

QString VARNOError::describe() const
{
    switch (m_kind) {
    case Kind::scriptNotFound:
        return QStringLiteral("varno.py not found at ") + m_text + QStringLiteral(". Run install.sh to set up VARNO.");
    case Kind::processFailure:
        return describeProcessFailure(m_code, m_text);
    case Kind::invalidJSON:
        return QStringLiteral("Unexpected output from varno.py: ") + m_text;
    case Kind::python3NotFound:
        return QStringLiteral("python3 not found in expected system or Homebrew locations. Install Python 3 to continue.");
    }
    // Reached only if m_kind holds a value outside the enum; the description is then empty.
    return QString();
}

QString VARNOError::describeProcessFailure(qint32 code, const QString &stderrText)
{
    const QString trimmed = stderrText.trimmed();
    // Status 15 is also what VARNOProcess::run reports for a run it timed out or had to kill, even
    // one that exited 0.
    if (code == 9)
        return QStringLiteral("The VARNO helper was force-stopped. Try again; if this repeats, open Workshop "
                              "\u2192 Diagnostics.");
    if (code == 15) {
        if (trimmed.isEmpty())
            return QStringLiteral("A VARNO helper timed out or was cancelled (library load, scan, or update). "
                                  "Try again; if the Workshop stays empty, open Diagnostics.");
        return QStringLiteral("A VARNO helper timed out or was cancelled. ") + trimmed;
    }
    // Example: code 2 with only whitespace in stderrText gives "…running VARNO (exit 2). Open
    // Workshop…"; with "boom\n" it gives "Something went wrong running VARNO. boom (exit 2)".
    if (trimmed.isEmpty())
        return QStringLiteral("Something went wrong running VARNO (%1). Open Workshop and run Diagnostics for details.")
            .arg(exitStatus(code));
    return QStringLiteral("Something went wrong running VARNO. ") + trimmed + QStringLiteral(" (") + exitStatus(code)
        + QLatin1Char(')');
}

QString VARNOError::exitStatus(qint32 code)
{
    return QStringLiteral("exit\u00A0") + QString::number(code);
}

ProcessLaunchError::ProcessLaunchError(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}

ProcessLaunchError ProcessLaunchError::failedToStart(const QProcess &process)
{
    // The system's reason alone ("execve: No such file or directory") does
    // not say which file it means.
    const QString reason = process.errorString();
    // Only a failure to enter the working directory also names that folder.
    if (reason.startsWith(QLatin1String("chdir:")))
        return ProcessLaunchError(QStringLiteral("Couldn't start \u201C%1\u201D in \u201C%2\u201D: %3")
                                      .arg(process.program(), process.workingDirectory(), reason));
    return ProcessLaunchError(QStringLiteral("Couldn't start \u201C%1\u201D: %2").arg(process.program(), reason));
}

// The message is formatted once; m_message is read back from what(), so both give the same text.
EngineArgumentError::EngineArgumentError(const QString &what, const QString &value)
    : std::invalid_argument(
        QStringLiteral("The %1 \u201C%2\u201D begins with \u201C-\u201D, so VARNO won\u2019t pass it to the engine.")
            .arg(what, value)
            .toStdString())
    , m_value(value)
    , m_message(QString::fromStdString(std::invalid_argument::what()))
{
}

QString localizedDescription(const std::exception &error)
{
    // Checked in this order; any other std::exception falls through to its own what(), decoded as
    // UTF-8.
    if (const auto *varno = dynamic_cast<const VARNOError *>(&error))
        return varno->errorDescription();
    if (const auto *launch = dynamic_cast<const ProcessLaunchError *>(&error))
        return launch->errorDescription();
    if (const auto *argument = dynamic_cast<const EngineArgumentError *>(&error))
        return argument->errorDescription();
    return QString::fromUtf8(error.what());
}

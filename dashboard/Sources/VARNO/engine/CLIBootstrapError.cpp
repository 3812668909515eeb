/*
 * Builds the bootstrap's error values. Each named constructor sets the kind, fills only the fields
 * that kind uses, and calls finish() last, so m_what holds the UTF-8 form of errorDescription()
 * built from those fields. errorDescription() gives the sentence shown to the user. detail() gives
 * the diagnostic text, or nothing. Equality compares the kind and every stored field.
 */
#include "engine/CLIBootstrapError.h"

#include "engine/VARNOError.h"

namespace {

const char *const bundledCLIMissingText = "No bundled CLI in app Resources. This is a packaging bug.";

} // namespace

CLIBootstrapError::CLIBootstrapError(Kind kind)
    : m_kind(kind)
{
}

// m_what is built from the fields as they stand at this call, so every factory sets its fields
// first and calls this last.
void CLIBootstrapError::finish()
{
    m_what = errorDescription().toUtf8();
}

CLIBootstrapError CLIBootstrapError::copyFailed(const QString &underlying, const QString &rendering)
{
    CLIBootstrapError error(Kind::copyFailed);
    error.m_underlying = underlying;
    error.m_rendering = rendering;
    error.finish();
    return error;
}

// Unlike bundledCLIMissing(), this is a copyFailed error whose detail is the word
// "bundledCLIMissing", so the two compare unequal even though their sentences match.
CLIBootstrapError CLIBootstrapError::copyFailedBundledCLIMissing()
{
    return copyFailed(QString::fromUtf8(bundledCLIMissingText), QStringLiteral("bundledCLIMissing"));
}

CLIBootstrapError CLIBootstrapError::migrationFailed(int exitCode, const QString &stderrText)
{
    CLIBootstrapError error(Kind::migrationFailed);
    error.m_exitCode = exitCode;
    error.m_stderr = stderrText;
    error.finish();
    return error;
}

CLIBootstrapError CLIBootstrapError::selftestFailed(int exitCode, const QString &stderrText)
{
    CLIBootstrapError error(Kind::selftestFailed);
    error.m_exitCode = exitCode;
    error.m_stderr = stderrText;
    error.finish();
    return error;
}

CLIBootstrapError CLIBootstrapError::hashMismatch(const QString &file, const QString &expected, const QString &actual)
{
    CLIBootstrapError error(Kind::hashMismatch);
    error.m_file = file;
    error.m_expected = expected;
    error.m_actual = actual;
    error.finish();
    return error;
}

CLIBootstrapError CLIBootstrapError::bundledCLIMissing()
{
    CLIBootstrapError error(Kind::bundledCLIMissing);
    error.finish();
    return error;
}

QString CLIBootstrapError::errorDescription() const
{
    switch (m_kind) {
    case Kind::copyFailed:
        // The underlying text is appended as given, with no closing punctuation added.
        return QStringLiteral("VARNO couldn't finish setting up its helper tools: ") + m_underlying;
    case Kind::migrationFailed:
        // The exit code is put into the sentence through VARNOError::exitStatus, not as a bare
        // number.
        return QStringLiteral("VARNO couldn't prepare its database (setup %1). Open Diagnostics for "
                              "details, or reinstall VARNO.")
            .arg(VARNOError::exitStatus(m_exitCode));
    case Kind::selftestFailed:
        return QStringLiteral("VARNO's helper tools didn't pass their startup check (%1). Open "
                              "Diagnostics for details, or reinstall VARNO.")
            .arg(VARNOError::exitStatus(m_exitCode));
    case Kind::hashMismatch:
        // "(manifest)" brings its own parentheses.
        if (m_file.startsWith(QLatin1Char('(')) && m_file.endsWith(QLatin1Char(')')))
            return QStringLiteral("VARNO's helper tools failed an integrity check ") + m_file
                + QStringLiteral(". Reinstall VARNO.");
        // For example, file "bin/varno" gives "…integrity check (bin/varno). Reinstall VARNO.",
        // while "(manifest)" takes the branch above and ends "…check (manifest). Reinstall
        // VARNO.".
        return QStringLiteral("VARNO's helper tools failed an integrity check (") + m_file
            + QStringLiteral("). Reinstall VARNO.");
    case Kind::bundledCLIMissing:
        return QString::fromUtf8(bundledCLIMissingText);
    }
    // Reached only for a kind value outside the listed cases.
    return QString();
}

std::optional<QString> CLIBootstrapError::detail() const
{
    switch (m_kind) {
    case Kind::copyFailed:
        // Returned even when the rendering is empty.
        return m_rendering;
    case Kind::migrationFailed:
    case Kind::selftestFailed:
        // An empty stderr yields no detail, so the failure log gets no detail line.
        if (m_stderr.isEmpty())
            return std::nullopt;
        return m_stderr;
    case Kind::hashMismatch:
        // For example, an unparseable manifest gives "file=(manifest) expected=(parseable
        // manifest) actual=", with nothing after the last equals sign.
        return QStringLiteral("file=") + m_file + QStringLiteral(" expected=") + m_expected + QStringLiteral(" actual=")
            + m_actual;
    case Kind::bundledCLIMissing:
        return std::nullopt;
    }
    return std::nullopt;
}

bool CLIBootstrapError::operator==(const CLIBootstrapError &other) const
{
    // m_what is left out because finish() derives it from the compared fields.
    return m_kind == other.m_kind && m_underlying == other.m_underlying && m_rendering == other.m_rendering
        && m_exitCode == other.m_exitCode && m_stderr == other.m_stderr && m_file == other.m_file
        && m_expected == other.m_expected && m_actual == other.m_actual;
}

/*
 * Turns an AppRecord's fields into the English texts the views show: mechanism names, a status
 * word, a details block of several lines and update-mode labels. appDetailsSummary builds on
 * mechanismDisplayName and statusSummary, and updateModeLabel falls back to capitalized for modes
 * it has no label for.
 */
#include "model/ModelText.h"

#include "records/AppRecord.h"
#include "records/UpdateMechanism.h"

#include <QStringList>

namespace {

// An app counts as ignored either by a non-zero user_ignored flag or by the update mode "ignore";
// an absent mode is read as "auto", so it alone does not ignore the app.
bool isIgnored(const AppRecord &app)
{
    if (app.user_ignored && *app.user_ignored != 0)
        return true;
    return app.update_mode.value_or(QStringLiteral("auto")) == QStringLiteral("ignore");
}

} // namespace

namespace ModelText {

QString mechanismDisplayName(const std::optional<QString> &mechanism)
{
    // Known mechanism keys are matched through UpdateMechanism::is; any other non-empty key is
    // shown as it stands, and an absent or empty one as "Unknown".
    static const std::pair<QLatin1StringView, const char16_t *> names[] = {
        {QLatin1StringView("cask"), u"Homebrew Cask"},
        {QLatin1StringView("mas"), u"Mac App Store"},
        {QLatin1StringView("sparkle"), u"Sparkle"},
        {QLatin1StringView("sparkle_internal"), u"Sparkle (built-in)"},
        {QLatin1StringView("vendor_self_update"), u"Vendor self-updater"},
    };
    for (const auto &[name, text] : names) {
        if (UpdateMechanism::is(mechanism, name))
            return QString::fromUtf16(text);
    }
    const QString value = mechanism.value_or(QString());
    if (value.isEmpty())
        return QStringLiteral("Unknown");
    return value;
}

QString statusSummary(const AppRecord &app)
{
    // Ignored is tested first, so an ignored app with a newer version still reads "Ignored" rather
    // than "Update available".
    if (isIgnored(app))
        return QStringLiteral("Ignored");
    if (app.isOutdated())
        return QStringLiteral("Update available");
    const QString status = app.versionCheckStatus();
    if (status == QStringLiteral("current"))
        return QStringLiteral("Up to date");
    if (status == QStringLiteral("unmeasured"))
        return QStringLiteral("Not checked");
    if (status == QStringLiteral("catalog_stale"))
        return QStringLiteral("Catalog older than installed");
    if (status == QStringLiteral("excluded"))
        return QStringLiteral("Excluded");
    return QStringLiteral("Status unknown");
}

QString appDetailsSummary(const AppRecord &app)
{
    QStringList lines;
    lines << app.app_name;
    lines << QStringLiteral("Bundle ID: ") + app.bundle_id;
    lines << QStringLiteral("Installed: ") + app.current_version.value_or(QStringLiteral("unknown"));
    // The Latest line is left out when no latest version, or an empty one, is known; Installed
    // always shows, with "unknown" as its fallback.
    if (app.latest_version && !app.latest_version->isEmpty())
        lines << QStringLiteral("Latest: ") + *app.latest_version;
    lines << QStringLiteral("Mechanism: ") + mechanismDisplayName(app.update_mechanism);
    lines << QStringLiteral("Status: ") + statusSummary(app);
    if (app.install_path && !app.install_path->isEmpty())
        lines << QStringLiteral("Path: ") + *app.install_path;
    return lines.join(QLatin1Char('\n'));
}

QString updateModeLabel(const QString &mode)
{
    if (mode == QStringLiteral("auto"))
        return QStringLiteral("Automatic");
    if (mode == QStringLiteral("ask"))
        return QStringLiteral("Ask first");
    if (mode == QStringLiteral("notify"))
        return QStringLiteral("Notify only");
    if (mode == QStringLiteral("ignore"))
        return QStringLiteral("Ignore");
    if (mode == QStringLiteral("self"))
        return QStringLiteral("Use app’s updater");
    // Modes with no label of their own are shown capitalized, e.g. "later today" becomes "Later
    // Today".
    return capitalized(mode);
}

QString capitalized(const QString &text)
{
    QString result;
    result.reserve(text.size());
    // Each run of non-blank characters starts upper-case and the rest is lowered: "hELLO wORLD"
    // gives "Hello World".
    bool wordStart = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            result.append(c);
            wordStart = true;
            continue;
        }
        // A character outside the basic plane is a surrogate pair; case it as one.
        QString character(c);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            character.append(text.at(++i));
        result.append(wordStart ? character.toUpper() : character.toLower());
        wordStart = false;
    }
    return result;
}

} // namespace ModelText

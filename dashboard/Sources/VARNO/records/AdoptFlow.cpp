/*
 * Decodes the dry run's JSON into a Preview and turns a preview, the unsigned-adoption setting or
 * the reloaded library into the adopt sheet's choices and texts. readText and readOptionalFlag
 * share one rule: a missing or null key leaves the field unset, and a value of the wrong type
 * returns false. fromJson chains them so that the first wrong-typed key rejects the whole preview.
 * decode also turns a parse failure into nothing, so callers get the same empty result for bad
 * bytes and bad fields. AdoptOutcome is built only through its three named factories, because its
 * constructor is private.
 */
#include "records/AdoptFlow.h"

#include "platform/PlainText.h"
#include "records/AppRecord.h"
#include "records/RecordCodingError.h"
#include "records/ShellQuoting.h"
#include "records/UpdateMechanism.h"

#include <QJsonValue>

namespace {

// Missing or null leaves the field absent; false means the value had the wrong type.
bool readText(const QJsonObject &object, const char *key, std::optional<QString> &field)
{
    // value() gives an Undefined value for a key that is not there, so a missing key and an
    // explicit null both end here with the field left unset.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    // The field is written only when the type matches; when the function returns false it is left
    // as it was.
    field = value.toString();
    return true;
}

bool readOptionalFlag(const QJsonObject &object, const char *key, std::optional<bool> &field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isBool())
        return false;
    field = value.toBool();
    return true;
}

// A present but empty text counts as absent, so an empty reason or token falls through to the next
// choice.
bool isNonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

AdoptOutcome::AdoptOutcome(Kind kind, QString text)
    : m_kind(kind)
    , m_text(std::move(text))
{
}

AdoptOutcome AdoptOutcome::failed(const QString &text)
{
    return AdoptOutcome(Kind::failed, text);
}

AdoptOutcome AdoptOutcome::refused(const QString &text)
{
    return AdoptOutcome(Kind::refused, text);
}

AdoptOutcome AdoptOutcome::success()
{
    // Success carries an empty QString, which is why text() is empty for it.
    return AdoptOutcome(Kind::success, QString());
}

namespace AdoptFlow {

std::optional<Preview> Preview::fromJson(const QJsonObject &object)
{
    Preview preview;
    // Unlike every other key, match_found must be present and boolean; missing, null or a number
    // rejects the preview.
    const QJsonValue match = object.value(QStringLiteral("match_found"));
    if (!match.isBool())
        return std::nullopt;
    preview.match_found = match.toBool();
    // The && chain stops at the first failure: with "reason": 3, readText returns false, the later
    // keys are never read and the decode gives nothing.
    const bool ok = readText(object, "reason", preview.reason) && readText(object, "cask_token", preview.cask_token)
        && readText(object, "app_name", preview.app_name) && readText(object, "bundle_id", preview.bundle_id)
        && readText(object, "confidence", preview.confidence)
        && readText(object, "current_version", preview.current_version)
        && readText(object, "cask_version", preview.cask_version)
        && readText(object, "install_path", preview.install_path)
        && readText(object, "code_signature", preview.code_signature)
        && readOptionalFlag(object, "signature_ok", preview.signature_ok)
        && readOptionalFlag(object, "already_managed", preview.already_managed)
        && readOptionalFlag(object, "version_downgrade", preview.version_downgrade);
    if (!ok)
        return std::nullopt;
    return preview;
}

std::optional<Preview> Preview::decode(const QByteArray &json)
{
    try {
        // Any RecordDecodingError raised while parsing becomes nothing, the same result as a field
        // failing in fromJson.
        return fromJson(RecordJson::parseObject(json));
    } catch (const RecordDecodingError &) {
        return std::nullopt;
    }
}

ConfirmAvailability confirmAvailability(const Preview &preview, bool allowUnsignedSetting)
{
    // This is checked before the signature, so an app that is already managed gets none even when
    // its signature is verified.
    if (!preview.match_found || preview.already_managed.value_or(false))
        return ConfirmAvailability::none;
    if (preview.signature_ok.value_or(false))
        return ConfirmAvailability::allowed;
    // The setting is consulted only when signature_ok is absent or false.
    if (allowUnsignedSetting)
        return ConfirmAvailability::unsignedOverride;
    return ConfirmAvailability::refused;
}

AdoptOutcome outcomeAfterReload(const QString &appName, const QString &bundleId, const QList<AppRecord> &reloadedApps)
{
    for (const AppRecord &record : reloadedApps) {
        // The bundle id comparison is an exact, case-sensitive QString equality.
        if (record.bundle_id != bundleId)
            continue;
        // Only the first record with this bundle id is judged.
        if (UpdateMechanism::is(record.update_mechanism, QLatin1StringView("cask")) && isNonEmpty(record.cask_token))
            return AdoptOutcome::success();
        break;
    }
    // Reached when no record has this bundle id, or when the first one is not cask-managed with a
    // non-empty token.
    return AdoptOutcome::failed(failedText(appName));
}

QString failedText(const QString &appName)
{
    // The sentence shows the name as given, while the command inside the curly quotes uses the
    // shell-quoted form.
    return QStringLiteral("Adopt ran, but ") + appName
        + QStringLiteral(" still isn't showing as Homebrew-managed. Run \u201cvarno adopt ")
        + ShellQuoting::singleQuoted(appName) + QStringLiteral("\u201d in Terminal for details.");
}

QString consentBody(const QString &appName)
{
    // The name goes through PlainText::forField before it is placed in the sentence.
    return QStringLiteral("Homebrew will take ownership of your existing ") + PlainText::forField(appName)
        + QStringLiteral(" so Brusk can keep it updated. Your app and its data aren't replaced, and this is "
                         "reversible with \u201cvarno adopt --undo\u201d.");
}

std::optional<QString> downgradeWarning(const Preview &preview)
{
    // An absent flag counts as false, so no warning is given.
    if (!preview.version_downgrade.value_or(false))
        return std::nullopt;
    // A missing version becomes a placeholder phrase: cask_version "1.2" with no current_version
    // gives "The Homebrew Cask version (1.2) is older than what's installed (the installed
    // version)."
    return QStringLiteral("The Homebrew Cask version (")
        + preview.cask_version.value_or(QStringLiteral("the cask version"))
        + QStringLiteral(") is older than what's installed (")
        + preview.current_version.value_or(QStringLiteral("the installed version")) + QStringLiteral(").");
}

QString noMatchMessage(const QString &appName, const std::optional<QString> &reason)
{
    // An empty reason is not shown; the built sentence is used instead.
    if (isNonEmpty(reason))
        return *reason;
    return QStringLiteral("Brusk couldn't find a matching Homebrew Cask for ") + PlainText::forField(appName)
        + QLatin1Char('.');
}

std::optional<QString> terminalCommandToken(const std::optional<QString> &appCaskToken,
                                            const std::optional<QString> &previewToken)
{
    // The record's token wins even when the preview names a different one; with "" and "firefox"
    // the result is "firefox".
    if (isNonEmpty(appCaskToken))
        return appCaskToken;
    if (isNonEmpty(previewToken))
        return previewToken;
    return std::nullopt;
}

} // namespace AdoptFlow

/*
 * Reads and writes the Developer Workbench settings as JSON, and decodes the engine's developer
 * report envelope. Settings decoding is lenient: a missing or mistyped member keeps its default,
 * and load() turns any unreadable, oversized or undecodable file into default settings. Report
 * decoding is strict: each missing, null or mistyped required member throws a RecordDecodingError
 * that names the member's path. The DeveloperWorkbench helpers map the update policy and source
 * enums to and from their raw texts, and fromJson, toJson and the enabled flags all use those
 * texts as keys. normalized() is the step that turns a decoded state into its canonical form.
 */
#include "records/DeveloperWorkbenchState.h"

#include "base/Logging.h"
#include "base/RegularFile.h"
#include "platform/VarnoPaths.h"
#include "records/RecordCodingError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace {

using Kind = RecordDecodingError::Kind;

// A settings file larger than this is not the engine's.
constexpr qint64 kMaxSettingsFileSize = 16 * 1024 * 1024;

// Orders two texts by Unicode code point. QString's own comparison works on
// UTF-16 units, which puts characters outside the Basic Multilingual Plane
// (surrogate pairs, 0xD800-0xDFFF) before U+E000-U+FFFF; shifting the units
// of both ranges restores code-point order.
bool codePointLess(const QString &a, const QString &b)
{
    // Only the shared prefix is compared unit by unit; if one text is a prefix of the other, the
    // shorter sorts first.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        // When both units are at or above 0xD800, surrogates map to 0xF800-0xFFFF and
        // U+E000-U+FFFF map to 0xD800-0xF7FF. For example, the lead unit 0xD83D of U+1F600 becomes
        // 0xF83D and U+FFFD becomes 0xF7FD, so the emoji sorts after it. If either unit is below
        // 0xD800, the plain comparison already gives code-point order.
        if (x >= 0xD800 && y >= 0xD800) {
            auto fix = [](char16_t unit) -> int {
                if (unit < 0xE000)
                    return unit + 0x2000;
                return unit - 0x800;
            };
            return fix(x) < fix(y);
        }
        return x < y;
    }
    return a.size() < b.size();
}

// Only a real JSON Boolean counts; a missing key, null, number or string gives the fallback.
bool flagOr(const QJsonObject &object, const QString &key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

void checkText(const QString &text, const QString &path)
{
    // An unpaired surrogate fails this check, and the thrown error carries the member path given
    // by the caller.
    if (!text.isValidUtf16())
        throw RecordEncodingError(path, QStringLiteral("The text is not valid Unicode."));
}

} // namespace

namespace DeveloperWorkbench {

QString rawValue(DeveloperUpdatePolicy policy)
{
    switch (policy) {
    case DeveloperUpdatePolicy::trackOnly:
        return QStringLiteral("track_only");
    case DeveloperUpdatePolicy::askBeforeUpdating:
        return QStringLiteral("ask_before_updating");
    }
    // Reached only for a value outside the enum, which then reads as track_only.
    return QStringLiteral("track_only");
}

// The match is exact and case-sensitive; any other text gives no policy.
std::optional<DeveloperUpdatePolicy> updatePolicyFromRawValue(const QString &raw)
{
    for (DeveloperUpdatePolicy policy : allUpdatePolicies()) {
        if (rawValue(policy) == raw)
            return policy;
    }
    return std::nullopt;
}

QList<DeveloperUpdatePolicy> allUpdatePolicies()
{
    return {DeveloperUpdatePolicy::trackOnly, DeveloperUpdatePolicy::askBeforeUpdating};
}

QString rawValue(DeveloperSource source)
{
    switch (source) {
    case DeveloperSource::homebrewFormulae:
        return QStringLiteral("homebrewFormulae");
    case DeveloperSource::homebrewCasks:
        return QStringLiteral("homebrewCasks");
    case DeveloperSource::npm:
        return QStringLiteral("npm");
    case DeveloperSource::python:
        return QStringLiteral("python");
    case DeveloperSource::vendorInstallers:
        return QStringLiteral("vendorInstallers");
    }
    return QString();
}

// As with the policies, only an exact raw text matches.
std::optional<DeveloperSource> sourceFromRawValue(const QString &raw)
{
    for (DeveloperSource source : allSources()) {
        if (rawValue(source) == raw)
            return source;
    }
    return std::nullopt;
}

QList<DeveloperSource> allSources()
{
    return {DeveloperSource::homebrewFormulae, DeveloperSource::homebrewCasks, DeveloperSource::npm,
            DeveloperSource::python, DeveloperSource::vendorInstallers};
}

// For example, npm gives the key "npmEnabled"; fromJson and toJson both use it.
QString flagKey(DeveloperSource source)
{
    return rawValue(source) + QStringLiteral("Enabled");
}

} // namespace DeveloperWorkbench

bool DeveloperWorkbenchState::isEnabled(DeveloperSource source) const
{
    switch (source) {
    case DeveloperSource::homebrewFormulae:
        return homebrewFormulaeEnabled;
    case DeveloperSource::homebrewCasks:
        return homebrewCasksEnabled;
    case DeveloperSource::npm:
        return npmEnabled;
    case DeveloperSource::python:
        return pythonEnabled;
    case DeveloperSource::vendorInstallers:
        return vendorInstallersEnabled;
    }
    return false;
}

// A value outside the enum changes nothing.
void DeveloperWorkbenchState::setEnabled(DeveloperSource source, bool enabled)
{
    switch (source) {
    case DeveloperSource::homebrewFormulae:
        homebrewFormulaeEnabled = enabled;
        break;
    case DeveloperSource::homebrewCasks:
        homebrewCasksEnabled = enabled;
        break;
    case DeveloperSource::npm:
        npmEnabled = enabled;
        break;
    case DeveloperSource::python:
        pythonEnabled = enabled;
        break;
    case DeveloperSource::vendorInstallers:
        vendorInstallersEnabled = enabled;
        break;
    }
}

DeveloperWorkbenchState DeveloperWorkbenchState::normalized() const
{
    DeveloperWorkbenchState result = *this;
    const QString ask = DeveloperWorkbench::rawValue(DeveloperUpdatePolicy::askBeforeUpdating);
    // Any policy text other than exactly "ask_before_updating" becomes "track_only", including
    // differently cased spellings.
    result.updatePolicy = updatePolicy == ask ? ask : DeveloperWorkbench::rawValue(DeveloperUpdatePolicy::trackOnly);

    QStringList folders;
    QSet<QString> seen;
    // Empty folders and exact duplicates are dropped, keeping the first occurrence. For example,
    // ["b", "", "a", "b"] becomes ["b", "a"] before sorting and ["a", "b"] after.
    for (const QString &folder : projectFolders) {
        if (folder.isEmpty() || seen.contains(folder))
            continue;
        seen.insert(folder);
        folders.append(folder);
    }
    // Sorting by code point makes the order the same whatever order the folders were added in. The
    // flags are copied unchanged.
    std::sort(folders.begin(), folders.end(), codePointLess);
    result.projectFolders = folders;
    return result;
}

DeveloperWorkbenchState DeveloperWorkbenchState::fromJson(const QJsonObject &object)
{
    DeveloperWorkbenchState state;
    // The policy text is taken as it stands; normalized() is what maps an unknown policy to
    // track_only.
    const QJsonValue policy = object.value(QStringLiteral("updatePolicy"));
    if (policy.isString())
        state.updatePolicy = policy.toString();

    const QJsonValue folders = object.value(QStringLiteral("projectFolders"));
    if (folders.isArray()) {
        QStringList list;
        bool allText = true;
        const QJsonArray array = folders.toArray();
        for (const QJsonValue &item : array) {
            // A single non-string item discards the whole list, so the folders stay at their
            // default rather than being partially read.
            if (!item.isString()) {
                allText = false;
                break;
            }
            list.append(item.toString());
        }
        if (allText)
            state.projectFolders = list;
    }

    // Every flag defaults to false when missing or not a Boolean.
    state.workbenchEnabled = flagOr(object, QStringLiteral("workbenchEnabled"), false);
    for (DeveloperSource source : DeveloperWorkbench::allSources())
        state.setEnabled(source, flagOr(object, DeveloperWorkbench::flagKey(source), false));
    return state;
}

DeveloperWorkbenchState DeveloperWorkbenchState::decode(const QByteArray &json)
{
    // load() treats a RecordDecodingError from here as "no settings".
    return fromJson(RecordJson::parseObject(json));
}

QJsonObject DeveloperWorkbenchState::toJson() const
{
    QJsonObject object;
    // Every key is written, so a file written here always has all five source flags.
    object.insert(QStringLiteral("workbenchEnabled"), workbenchEnabled);
    object.insert(QStringLiteral("updatePolicy"), updatePolicy);
    for (DeveloperSource source : DeveloperWorkbench::allSources())
        object.insert(DeveloperWorkbench::flagKey(source), isEnabled(source));
    object.insert(QStringLiteral("projectFolders"), QJsonArray::fromStringList(projectFolders));
    return object;
}

QByteArray DeveloperWorkbenchState::encode() const
{
    // The texts are checked before anything is serialized, so invalid text throws instead of being
    // written out altered. The error path for a folder looks like "projectFolders.2".
    checkText(updatePolicy, QStringLiteral("updatePolicy"));
    for (qsizetype i = 0; i < projectFolders.size(); ++i)
        checkText(projectFolders.at(i), QStringLiteral("projectFolders.%1").arg(i));
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

namespace DeveloperWorkbenchStateStore {

QString filePath()
{
    return VarnoPaths::appSupportDir() + QStringLiteral("/developer_workbench.json");
}

DeveloperWorkbenchState load()
{
    // Something other than a regular file there (a FIFO would block the
    // read for good) counts as no settings, and the log says so.
    const QString path = filePath();
    QString error;
    // Reading one byte more than the limit is what shows a file is too large: a result longer than
    // kMaxSettingsFileSize means there was more.
    const auto read = RegularFile::readHead(path, kMaxSettingsFileSize + 1, &error);
    if (!read) {
        // A warning is logged only when describeNonRegular has something to report, so a file that
        // simply is not there gives defaults without a warning.
        if (!RegularFile::describeNonRegular(path).isEmpty())
            qCWarning(lcVarno, "the Developer Workbench settings %s can't be used: %s", qUtf8Printable(path),
                      qUtf8Printable(error));
        return DeveloperWorkbenchState();
    }
    const QByteArray &bytes = *read;
    // An oversized file gives defaults without a warning.
    if (bytes.size() > kMaxSettingsFileSize)
        return DeveloperWorkbenchState();
    try {
        return DeveloperWorkbenchState::decode(bytes);
    } catch (const RecordDecodingError &) {
        return DeveloperWorkbenchState();
    }
}

} // namespace DeveloperWorkbenchStateStore

namespace {

std::optional<bool> optionalFlag(const QJsonObject &object, const QString &path, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Both a missing key and null mean "not given".
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool())
        throw RecordDecodingError(Kind::typeMismatch, RecordJson::joinPath(path, key),
                                  QStringLiteral("Expected a Boolean."));
    return value.toBool();
}

QJsonValue requiredValue(const QJsonObject &object, const QString &path, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key and a null value are reported as different error kinds.
    if (value.isUndefined())
        throw RecordDecodingError(Kind::keyNotFound, RecordJson::joinPath(path, key),
                                  QStringLiteral("No value associated with key \"") + key + QStringLiteral("\"."));
    if (value.isNull())
        throw RecordDecodingError(Kind::valueNotFound, RecordJson::joinPath(path, key),
                                  QStringLiteral("Expected a value but found null instead."));
    return value;
}

QString requiredTextMember(const QJsonObject &object, const QString &path, const QString &key)
{
    const QJsonValue value = requiredValue(object, path, key);
    if (!value.isString())
        throw RecordDecodingError(Kind::typeMismatch, RecordJson::joinPath(path, key),
                                  QStringLiteral("Expected a string."));
    return value.toString();
}

} // namespace

DeveloperReport DeveloperReport::fromJson(const QJsonObject &object, const QString &path)
{
    DeveloperReport report;
    // Only the summary is required; the two flags stay empty when absent.
    report.summary = requiredTextMember(object, path, QStringLiteral("summary"));
    report.stateCorrupted = optionalFlag(object, path, QStringLiteral("state_corrupted"));
    report.truncated = optionalFlag(object, path, QStringLiteral("truncated"));
    return report;
}

DeveloperReportEnvelope DeveloperReportEnvelope::fromJson(const QJsonObject &object)
{
    DeveloperReportEnvelope envelope;
    // Root members use an empty path. The payload's members are reported under "payload", so a
    // missing summary is reported at the path joined from "payload" and "summary".
    envelope.kind = requiredTextMember(object, QString(), QStringLiteral("kind"));
    const QJsonValue payload = requiredValue(object, QString(), QStringLiteral("payload"));
    if (!payload.isObject())
        throw RecordDecodingError(Kind::typeMismatch, QStringLiteral("payload"), QStringLiteral("Expected an object."));
    envelope.payload = DeveloperReport::fromJson(payload.toObject(), QStringLiteral("payload"));
    return envelope;
}

DeveloperReportEnvelope DeveloperReportEnvelope::decode(const QByteArray &json)
{
    return fromJson(RecordJson::parseObject(json));
}

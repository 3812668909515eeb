// The backup-storage state (`retention status|set|consent --json`): every key
// may be missing or null and then takes its default, a value of the wrong
// JSON type refuses the whole state. The decoder throws nothing but its own
// error; an accepted state holds exactly the values the document gave (the
// defaults elsewhere) and reads back the same once written out; a refusal
// names a value that is there and of the wrong type; the byte counts the
// Storage pane shows are formatted the one way, whatever the number.
#include "FuzzSupport.h"

#include "records/RecordCodingError.h"
#include "records/RetentionStatus.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

struct Field {
    const char *section;
    const char *key;
    bool flag; // a Boolean, else an integer
};

// Every key of the state, with where its value lands.
constexpr Field kFields[] = {
    {"policy", "keep_per_app", false},
    {"policy", "retention_days", false},
    {"policy", "support_bundle_keep", false},
    {"policy", "log_max_mb", false},
    {"policy", "os_snapshot_max_age_days", false},
    {"consent", "granted", true},
    {"consent", "asked", true},
    {"consent", "auto_prune_allowed", true},
    {"usage", "bytes", false},
    {"usage", "snapshot_count", false},
    {"usage", "bundle_count", false},
    {"usage", "reclaimable_bytes", false},
    {"usage", "reclaimable_count", false},
    {"pending_plan", "count", false},
    {"pending_plan", "bytes", false},
};

qint64 integerOf(const RetentionStatus &s, const QString &section, const QString &key)
{
    if (section == QLatin1String("policy")) {
        if (key == QLatin1String("keep_per_app"))
            return s.policy.keepPerApp;
        if (key == QLatin1String("retention_days"))
            return s.policy.retentionDays;
        if (key == QLatin1String("support_bundle_keep"))
            return s.policy.supportBundleKeep;
        if (key == QLatin1String("log_max_mb"))
            return s.policy.logMaxMb;
        return s.policy.osSnapshotMaxAgeDays;
    }
    if (section == QLatin1String("usage")) {
        if (key == QLatin1String("bytes"))
            return s.usage.bytes;
        if (key == QLatin1String("snapshot_count"))
            return s.usage.snapshotCount;
        if (key == QLatin1String("bundle_count"))
            return s.usage.bundleCount;
        if (key == QLatin1String("reclaimable_bytes"))
            return s.usage.reclaimableBytes;
        return s.usage.reclaimableCount;
    }
    return key == QLatin1String("count") ? s.pendingPlan.count : s.pendingPlan.bytes;
}

bool flagOf(const RetentionStatus &s, const QString &key)
{
    if (key == QLatin1String("granted"))
        return s.consent.granted;
    if (key == QLatin1String("asked"))
        return s.consent.asked;
    return s.consent.autoPruneAllowed;
}

// The state as the engine writes it: every key, with its value.
QByteArray written(const RetentionStatus &s)
{
    QJsonObject root;
    for (const Field &field : kFields) {
        const QString section = QString::fromLatin1(field.section);
        const QString key = QString::fromLatin1(field.key);
        QJsonObject part = root.value(section).toObject();
        if (field.flag)
            part.insert(key, flagOf(s, key));
        else
            part.insert(key, integerOf(s, section, key));
        root.insert(section, part);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void checkBytes(qint64 count)
{
    static const QRegularExpression shape(QStringLiteral("^-?[0-9]+ bytes$|^-?[0-9]+\\.[0-9] (KB|MB|GB|TB)$"));
    const QString text = RetentionStatus::formatBytes(count);
    FUZZ_CHECK(shape.match(text).hasMatch(), QStringLiteral("%1 as \"%2\"").arg(count).arg(text));
    if (count > -1024 && count < 1024)
        FUZZ_CHECK(text == QString::number(count) + QStringLiteral(" bytes"), text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::quietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray json = Fuzz::bytesOf(data, size);
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonObject root = document.object();

    std::optional<RetentionStatus> status;
    std::optional<RecordDecodingError> refusal;
    try {
        status = RetentionStatus::decode(json);
    } catch (const RecordDecodingError &error) {
        refusal = error;
    } catch (...) {
        FUZZ_CHECK(false, QStringLiteral("an exception other than RecordDecodingError"));
    }

    if (refusal) {
        const QString path = refusal->codingPath();
        if (path.isEmpty()) {
            FUZZ_CHECK(!document.isObject(), QStringLiteral("an object refused at the top level"));
            return 0;
        }
        // The path names a value that is there, not null, of the wrong type.
        FUZZ_CHECK(refusal->kind() == RecordDecodingError::Kind::typeMismatch, path);
        const QStringList parts = path.split(QLatin1Char('.'));
        FUZZ_CHECK(parts.size() <= 2, path);
        const QJsonValue section = root.value(parts.first());
        FUZZ_CHECK(!section.isUndefined() && !section.isNull(), path);
        if (parts.size() == 1) {
            FUZZ_CHECK(!section.isObject(), path);
        } else {
            const QJsonValue value = section.toObject().value(parts.at(1));
            FUZZ_CHECK(!value.isUndefined() && !value.isNull(), path);
            FUZZ_CHECK(!value.isBool() || parts.first() != QLatin1String("consent"), path);
        }
        return 0;
    }

    FUZZ_CHECK(document.isObject(), QStringLiteral("a state from something other than an object"));
    const RetentionStatus defaults;
    for (const Field &field : kFields) {
        const QString section = QString::fromLatin1(field.section);
        const QString key = QString::fromLatin1(field.key);
        const QJsonValue value = root.value(section).toObject().value(key);
        const QString where = section + QLatin1Char('.') + key;
        if (field.flag) {
            FUZZ_CHECK(flagOf(*status, key) == (value.isBool() ? value.toBool() : flagOf(defaults, key)), where);
        } else {
            const qint64 decoded = integerOf(*status, section, key);
            if (value.isUndefined() || value.isNull())
                FUZZ_CHECK(decoded == integerOf(defaults, section, key), where);
            else
                FUZZ_CHECK(value.isDouble() && double(decoded) == value.toDouble(), where);
            checkBytes(decoded);
        }
    }

    // What the app would read from the same state written out.
    FUZZ_CHECK(RetentionStatus::decode(written(*status)) == *status, QString::fromUtf8(written(*status)));
    return 0;
}

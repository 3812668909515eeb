// The envelope of the Developer pane's reports (`dev inspect --json`,
// `dev plan-updates --json`): "kind" and "payload" are required, the payload's
// "summary" too, its two flags optional. The decoder throws nothing but its
// own error; what it accepts holds the document's values and reads back the
// same once written out; a refusal says which key, and why, truly.
#include "FuzzSupport.h"

#include "records/DeveloperWorkbenchState.h"
#include "records/RecordCodingError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

using Kind = RecordDecodingError::Kind;

std::optional<bool> optionalFlag(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

QByteArray written(const DeveloperReportEnvelope &envelope)
{
    QJsonObject payload{{QStringLiteral("summary"), envelope.payload.summary}};
    if (envelope.payload.stateCorrupted)
        payload.insert(QStringLiteral("state_corrupted"), *envelope.payload.stateCorrupted);
    if (envelope.payload.truncated)
        payload.insert(QStringLiteral("truncated"), *envelope.payload.truncated);
    const QJsonObject root{{QStringLiteral("kind"), envelope.kind}, {QStringLiteral("payload"), payload}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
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

    std::optional<DeveloperReportEnvelope> envelope;
    std::optional<RecordDecodingError> refusal;
    try {
        envelope = DeveloperReportEnvelope::decode(json);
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
        // The key the refusal names is missing, null or of the wrong type, as it says.
        const QStringList parts = path.split(QLatin1Char('.'));
        FUZZ_CHECK(parts.size() <= 2 && (parts.size() == 1 || parts.first() == QLatin1String("payload")), path);
        const QJsonValue value = parts.size() == 1 ? root.value(parts.first())
                                                   : root.value(parts.first()).toObject().value(parts.at(1));
        switch (refusal->kind()) {
        case Kind::keyNotFound:
            FUZZ_CHECK(value.isUndefined(), path);
            break;
        case Kind::valueNotFound:
            FUZZ_CHECK(value.isNull(), path);
            break;
        case Kind::typeMismatch:
            FUZZ_CHECK(!value.isUndefined() && !value.isNull(), path);
            FUZZ_CHECK(parts.last() == QLatin1String("payload") ? !value.isObject()
                           : parts.last() == QLatin1String("kind") || parts.last() == QLatin1String("summary")
                           ? !value.isString()
                           : !value.isBool(),
                       path);
            break;
        case Kind::dataCorrupted:
            FUZZ_CHECK(false, QStringLiteral("not JSON, at ") + path);
        }
        return 0;
    }

    FUZZ_CHECK(document.isObject(), QStringLiteral("an envelope from something other than an object"));
    const QJsonObject payload = root.value(QStringLiteral("payload")).toObject();
    FUZZ_CHECK(envelope->kind == root.value(QStringLiteral("kind")).toString(), QStringLiteral("kind"));
    FUZZ_CHECK(envelope->payload.summary == payload.value(QStringLiteral("summary")).toString(),
               QStringLiteral("summary"));
    FUZZ_CHECK(envelope->payload.stateCorrupted == optionalFlag(payload, "state_corrupted"),
               QStringLiteral("state_corrupted"));
    FUZZ_CHECK(envelope->payload.truncated == optionalFlag(payload, "truncated"), QStringLiteral("truncated"));

    // Written out and read back (JSON carries only valid Unicode; Qt 6.4's
    // reader drops a U+FEFF that opens a string written as raw UTF-8).
    const auto carried = [](const QString &text) { return text.isValidUtf16() && !text.startsWith(QChar(0xFEFF)); };
    if (carried(envelope->kind) && carried(envelope->payload.summary))
        FUZZ_CHECK(DeveloperReportEnvelope::decode(written(*envelope)) == *envelope,
                   QString::fromUtf8(written(*envelope)));
    return 0;
}

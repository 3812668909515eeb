// The Developer Workbench settings the engine stores
// (developer_workbench.json): lenient key by key, so only bytes that are not
// one JSON object are refused, and a key of the wrong type gives its default.
// The normal form is what it says (one of the two policies; folders without
// empty texts or repeats, in code-point order) and stays as it is when taken
// again; the state goes back to the engine (`dev set`) and reads back the
// same, or is refused for a text JSON cannot carry.
#include "FuzzSupport.h"

#include "records/DeveloperWorkbenchState.h"
#include "records/RecordCodingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace {

// Code-point order, from the code points themselves.
bool before(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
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

    std::optional<DeveloperWorkbenchState> decoded;
    try {
        decoded = DeveloperWorkbenchState::decode(json);
    } catch (const RecordDecodingError &) {
    } catch (...) {
        FUZZ_CHECK(false, QStringLiteral("an exception other than RecordDecodingError"));
    }
    FUZZ_CHECK(decoded.has_value() == document.isObject(), QStringLiteral("refused an object, or took something else"));
    if (!decoded)
        return 0;
    const DeveloperWorkbenchState &state = *decoded;
    const QJsonObject object = document.object();

    // Key by key: the value when it has the key's type, else the default.
    const QJsonValue enabled = object.value(QStringLiteral("workbenchEnabled"));
    FUZZ_CHECK(state.workbenchEnabled == (enabled.isBool() && enabled.toBool()), QStringLiteral("workbenchEnabled"));
    for (const DeveloperSource source : DeveloperWorkbench::allSources()) {
        const QJsonValue flag = object.value(DeveloperWorkbench::flagKey(source));
        FUZZ_CHECK(state.isEnabled(source) == (flag.isBool() && flag.toBool()), DeveloperWorkbench::flagKey(source));
    }
    const QJsonValue policy = object.value(QStringLiteral("updatePolicy"));
    FUZZ_CHECK(state.updatePolicy == (policy.isString() ? policy.toString() : QStringLiteral("track_only")),
               QStringLiteral("updatePolicy"));
    const QJsonValue folders = object.value(QStringLiteral("projectFolders"));
    bool allText = folders.isArray();
    for (const QJsonValue &folder : folders.toArray())
        allText = allText && folder.isString();
    FUZZ_CHECK(state.projectFolders == (allText ? folders.toVariant().toStringList() : QStringList()),
               QStringLiteral("projectFolders"));

    // The normal form.
    const DeveloperWorkbenchState normal = state.normalized();
    FUZZ_CHECK(normal.updatePolicy == QLatin1String("track_only")
                   || (normal.updatePolicy == QLatin1String("ask_before_updating")
                       && state.updatePolicy == normal.updatePolicy),
               normal.updatePolicy);
    for (qsizetype i = 0; i < normal.projectFolders.size(); ++i) {
        FUZZ_CHECK(!normal.projectFolders.at(i).isEmpty(), QStringLiteral("an empty folder kept"));
        if (i == 0)
            continue;
        const QString &previous = normal.projectFolders.at(i - 1);
        const QString &folder = normal.projectFolders.at(i);
        // Code points are those of valid Unicode; a lone surrogate has a
        // place of its own, and no repeat either.
        FUZZ_CHECK(previous.isValidUtf16() && folder.isValidUtf16() ? before(previous, folder) : previous != folder,
                   QStringLiteral("folders %1 and %2 out of order or repeated").arg(i - 1).arg(i));
    }
    QSet<QString> given(state.projectFolders.cbegin(), state.projectFolders.cend());
    given.remove(QString());
    FUZZ_CHECK(QSet<QString>(normal.projectFolders.cbegin(), normal.projectFolders.cend()) == given,
               QStringLiteral("folders lost or made up"));
    FUZZ_CHECK(normal.normalized() == normal, QStringLiteral("the normal form changes when taken again"));
    for (const DeveloperSource source : DeveloperWorkbench::allSources())
        FUZZ_CHECK(normal.isEnabled(source) == state.isEnabled(source), DeveloperWorkbench::flagKey(source));

    // Back to the engine, and read back. (Qt 6.4's JSON reader drops a
    // U+FEFF that opens a string written as raw UTF-8, so a text that starts
    // with one is not read back.)
    bool carried = state.updatePolicy.isValidUtf16();
    bool readBack = !state.updatePolicy.startsWith(QChar(0xFEFF));
    for (const QString &folder : state.projectFolders) {
        carried = carried && folder.isValidUtf16();
        readBack = readBack && !folder.startsWith(QChar(0xFEFF));
    }
    try {
        const QByteArray bytes = state.encode();
        FUZZ_CHECK(carried, QStringLiteral("a text that is not valid Unicode was written"));
        if (readBack)
            FUZZ_CHECK(DeveloperWorkbenchState::decode(bytes) == state, QString::fromUtf8(bytes));
    } catch (const RecordEncodingError &error) {
        FUZZ_CHECK(!carried, QStringLiteral("refused to write: ") + error.codingPath());
    }
    return 0;
}

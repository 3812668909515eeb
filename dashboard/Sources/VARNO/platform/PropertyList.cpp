/*
 * Parses XML property lists into QVariant values: dict becomes a QVariantMap, array a
 * QVariantList, integer a qint64, true and false a bool, date a UTC QDateTime, data a QByteArray,
 * and string and real their plain types. PropertyListParser walks a QXmlStreamReader recursively,
 * with readValue dispatching on the element name. The first failure is stored in m_error, every
 * caller returns at once when it sees it, and run() turns it into a result with a null value.
 * parseFile() reads at most 16 MiB and passes the bytes to parse().
 */
#include "platform/PropertyList.h"

#include "base/Logging.h"
#include "base/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Deeply nested input must not exhaust the stack.
constexpr int maxDepth = 64;

// A single-use parser; run() is meant to be called once on each instance.
class PropertyListParser {
public:
    explicit PropertyListParser(const QByteArray &xml)
        : m_reader(xml)
    {
    }

    PropertyList::ParseResult run()
    {
        // nextElement() is false for a document with no elements or one that opens with an end
        // element.
        if (!nextElement())
            return failure(QStringLiteral("The property list is empty."));
        if (m_reader.name() != QLatin1String("plist"))
            return failure(QStringLiteral("The document is not a property list."));
        if (!nextElement())
            return failure(QStringLiteral("The property list holds no value."));
        QVariant value = readValue(0);
        // m_error already holds any XML error that fail() found, so it is checked before the
        // reader's own error state.
        if (!m_error.isEmpty())
            return failure(m_error);
        // Nothing but the closing </plist> may follow.
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement())
                return failure(QStringLiteral("The property list holds more than one top-level value."));
        }
        // The loop can also stop early on malformed input after the value, such as an unclosed
        // </plist>.
        if (m_reader.hasError())
            return failure(xmlError());
        return {value, {}};
    }

private:
    PropertyList::ParseResult failure(const QString &message) const { return {QVariant(), message}; }

    QString xmlError() const
    {
        return QStringLiteral("The property list is not well-formed XML (line %1: %2).")
            .arg(m_reader.lineNumber())
            .arg(m_reader.errorString());
    }

    // Advances to the next start element; false at an end element or the end.
    bool nextElement()
    {
        // Text, whitespace, comments and processing instructions between elements are skipped.
        while (!m_reader.atEnd()) {
            m_reader.readNext();
            if (m_reader.isStartElement())
                return true;
            // Reaching an end element is how readDict and readArray learn that their container has
            // closed.
            if (m_reader.isEndElement())
                return false;
        }
        return false;
    }

    QVariant fail(const QString &message)
    {
        // Only the first message is kept. A reader error wins over the message, which is why
        // callers may pass an empty message when the reader has already failed.
        if (m_error.isEmpty())
            m_error = m_reader.hasError() ? xmlError() : message;
        return {};
    }

    QString readText()
    {
        // A child element inside a text element makes the reader fail; afterwards the reader sits
        // on the element's end tag.
        const QString text = m_reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_reader.hasError())
            fail(QString());
        return text;
    }

    QVariant readValue(int depth)
    {
        // The top-level value has depth 0 and each container adds one, so a value with 65
        // containers around it fails here.
        if (depth > maxDepth)
            return fail(QStringLiteral("The property list is nested too deeply."));
        const QString tag = m_reader.name().toString();
        if (tag == QLatin1String("dict"))
            return readDict(depth);
        if (tag == QLatin1String("array"))
            return readArray(depth);
        if (tag == QLatin1String("string"))
            return readText();
        if (tag == QLatin1String("integer")) {
            bool ok = false;
            // Surrounding whitespace is allowed, so " 12 " gives 12; anything that is not a
            // base-10 number fails.
            const qint64 n = readText().trimmed().toLongLong(&ok);
            return ok ? QVariant(n) : fail(QStringLiteral("An <integer> holds no whole number."));
        }
        if (tag == QLatin1String("real")) {
            bool ok = false;
            const double d = readText().trimmed().toDouble(&ok);
            return ok ? QVariant(d) : fail(QStringLiteral("A <real> holds no number."));
        }
        // The element's content is read and thrown away, only so that the reader moves past its
        // end tag.
        if (tag == QLatin1String("true") || tag == QLatin1String("false")) {
            readText();
            return tag == QLatin1String("true");
        }
        if (tag == QLatin1String("date")) {
            QDateTime when = QDateTime::fromString(readText().trimmed(), Qt::ISODate);
            if (!when.isValid())
                return fail(QStringLiteral("A <date> holds no ISO 8601 time."));
            return when.toUTC();
        }
        if (tag == QLatin1String("data")) {
            const QByteArray raw = readText().toLatin1();
            const auto decoded =
                QByteArray::fromBase64Encoding(QByteArray(raw).replace('\n', "").replace('\t', "").replace(' ', ""),
                                               QByteArray::AbortOnBase64DecodingErrors);
            return decoded ? QVariant(*decoded) : fail(QStringLiteral("A <data> holds no Base64."));
        }
        return fail(QStringLiteral("Unknown property list element <%1>.").arg(tag));
    }

    QVariant readDict(int depth)
    {
        QVariantMap map;
        // After readText() the reader is on </key>, so the next start element is the key's value;
        // an end element there means the key has none.
        while (nextElement()) {
            if (m_reader.name() != QLatin1String("key"))
                return fail(QStringLiteral("A <dict> entry has no <key>."));
            const QString key = readText();
            if (!m_error.isEmpty())
                return {};
            if (!nextElement())
                return fail(QStringLiteral("The key \"%1\" has no value.").arg(key));
            QVariant value = readValue(depth + 1);
            if (!m_error.isEmpty())
                return {};
            // For a duplicate key, the later value replaces the earlier one.
            map.insert(key, value);
        }
        // nextElement() also returns false when the input breaks off mid-container, and this
        // reports that case.
        if (m_reader.hasError())
            return fail(QString());
        return map;
    }

    QVariant readArray(int depth)
    {
        QVariantList list;
        while (nextElement()) {
            QVariant value = readValue(depth + 1);
            if (!m_error.isEmpty())
                return {};
            list.append(value);
        }
        if (m_reader.hasError())
            return fail(QString());
        return list;
    }

    QXmlStreamReader m_reader;
    QString m_error;
};

} // namespace

namespace PropertyList {

ParseResult parse(const QByteArray &xml)
{
    return PropertyListParser(xml).run();
}

ParseResult parseFile(const QString &path)
{
    // An app's property list is small; one that is not a regular file (a
    // FIFO would block the read for good) is refused. A link is followed.
    constexpr qint64 limit = 16 * 1024 * 1024;
    // canonicalFilePath() is empty for a file that does not exist; the original path is then read,
    // so that the read itself reports the error.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    QString error;
    const QString readable = resolved.isEmpty() ? path : resolved;
    // Reading one byte past the limit lets a file of exactly 16 MiB pass while a larger one is
    // refused.
    const auto bytes = RegularFile::readHead(readable, limit + 1, &error);
    // The warning is logged only when describeNonRegular() gives a description; the failure is
    // returned in either case.
    if (!bytes && !RegularFile::describeNonRegular(readable).isEmpty())
        qCWarning(lcVarno, "the property list %s can't be used: %s", qUtf8Printable(path), qUtf8Printable(error));
    if (!bytes)
        return {QVariant(), QStringLiteral("Couldn't read %1: %2").arg(path, error)};
    if (bytes->size() > limit)
        return {QVariant(), QStringLiteral("Couldn't read %1: it is larger than 16 MiB").arg(path)};
    return parse(*bytes);
}

} // namespace PropertyList

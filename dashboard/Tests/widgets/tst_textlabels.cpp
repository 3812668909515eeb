#include "TestRegistry.h"

#include "kit/TextLines.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/PlainText.h"
#include "widgets/TextLabels.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QTest>

#include <cmath>

// The shared plain-text labels and the one rule that breaks their lines.

namespace {

const QString twelveWords = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");

QFont labelFont()
{
    return VarnoFont::ui(12);
}

// The advance of `text` in the labels' font: widths in the tables are given
// as the room some text takes, so that they hold in any font.
int advanceOf(const QString &text)
{
    return QFontMetrics(labelFont()).horizontalAdvance(text);
}

// The first row of `widget`, rendered on a transparent ground, that holds
// any ink; -1 for none.
int firstInkedRow(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0)
                return y;
        }
    }
    return -1;
}

} // namespace

class TestTextLabels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Lines at widths: word boundaries, hard breaks, the limit, elision.
    void linesAtWidths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QString>("room"); // the width is this text's advance
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("lastElided");

        QTest::newRow("fits") << QStringLiteral("one two") << 2 << twelveWords << QStringList{"one two"} << false;
        QTest::newRow("wraps at blanks, no limit") << QStringLiteral("one two three") << 0 << QStringLiteral("one two")
                                                   << QStringList{"one two", "three"} << false;
        QTest::newRow("limit cuts the last line")
            << twelveWords << 2 << QStringLiteral("one two three four fi")
            << QStringList{"one two three four", "five six seven eight nine…"} << true;
        QTest::newRow("hard breaks kept")
            << QStringLiteral("first\nsecond") << 0 << twelveWords << QStringList{"first", "second"} << false;
        QTest::newRow("carriage return breaks")
            << QStringLiteral("first\rsecond") << 0 << twelveWords << QStringList{"first", "second"} << false;
        QTest::newRow("paragraphs past the limit")
            << QStringLiteral("first\nsecond\nthird") << 2 << twelveWords << QStringList{"first", "second…"} << true;
        QTest::newRow("one line allowed")
            << twelveWords << 1 << QStringLiteral("one two three") << QStringList{"one two thr…"} << true;
        QTest::newRow("empty") << QString() << 2 << twelveWords << QStringList{QString()} << false;
        // Blanks are the only breaks: never after a hyphen or a slash.
        QTest::newRow("a hyphenated word stays whole")
            << QStringLiteral("one Self-updating") << 0 << QStringLiteral("one Self-updat")
            << QStringList{"one", "Self-updating"} << false;
        QTest::newRow("a path stays whole")
            << QStringLiteral("in ~/Library/Logs") << 0 << QStringLiteral("in ~/Library/Log")
            << QStringList{"in", "~/Library/Logs"} << false;
        QTest::newRow("blanks around lines dropped, inside kept")
            << QStringLiteral("  one  two   three ") << 0 << QStringLiteral("one  two t")
            << QStringList{"one  two", "three"} << false;
        QTest::newRow("an empty line between paragraphs")
            << QStringLiteral("first\n\nthird") << 0 << twelveWords << QStringList{"first", "", "third"} << false;
    }

    void linesAtWidths()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(QString, room);
        QFETCH(QStringList, expected);
        QFETCH(bool, lastElided);
        const int width = advanceOf(room);
        const QStringList lines = TextLines::wrapped(text, labelFont(), maxLines, width);
        for (const QString &line : lines)
            QVERIFY2(advanceOf(line) <= width, qPrintable(line));
        QCOMPARE(lines.size(), expected.size());
        // The lines before the last are exact; an elided last line is
        // compared up to where its font cuts it.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QCOMPARE(lines.at(i), expected.at(i));
        QCOMPARE(lines.last().endsWith(QStringLiteral("…")), lastElided);
        if (!lastElided)
            QCOMPARE(lines.last(), expected.last());
        else
            QVERIFY2(expected.last().startsWith(lines.last().chopped(1)), qPrintable(lines.last()));
    }

    // With no room at all each word takes a line of its own, whole.
    void noRoomGivesAWordALine()
    {
        const QStringList words{QStringLiteral("one"), QStringLiteral("Self-updating"), QStringLiteral("three")};
        for (const int width : {0, -5})
            QCOMPARE(TextLines::wrapped(words.join(QLatin1Char(' ')), labelFont(), 0, width), words);
    }

    // A word longer than the line breaks inside itself; nothing is lost.
    void longWordBreaksAnywhere()
    {
        const QString word = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
        const int width = advanceOf(QStringLiteral("abcdefgh"));
        const QStringList lines = TextLines::wrapped(word, labelFont(), 0, width);
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.join(QString()), word);
        for (const QString &line : lines)
            QVERIFY(advanceOf(line) <= width);
    }

    // The line-limited label: its lines, its height at a width, and what it
    // keeps of its text, under each option a caller sets.
    void lineLimitedOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("boundsText");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<qreal>("lineHeight");
        QTest::addColumn<qreal>("lineSpacing");
        QTest::addColumn<int>("expectedLines");

        const QString tenLines = QStringLiteral("l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10");
        QTest::newRow("defaults") << twelveWords << true << 0 << qreal(0) << qreal(0) << 4;
        QTest::newRow("limit") << twelveWords << true << 2 << qreal(0) << qreal(0) << 2;
        QTest::newRow("line spacing") << twelveWords << true << 0 << qreal(0) << qreal(3) << 4;
        QTest::newRow("line height") << twelveWords << true << 0 << qreal(20) << qreal(0) << 4;
        QTest::newRow("both") << twelveWords << true << 2 << qreal(20) << qreal(3) << 2;
        // An engine's text is bounded to what a field shows (six lines, the
        // last marked); the app's own text keeps every line.
        QTest::newRow("engine text bounded") << tenLines << true << 0 << qreal(0) << qreal(0) << 6;
        QTest::newRow("own text whole") << tenLines << false << 0 << qreal(0) << qreal(0) << 10;
    }

    void lineLimitedOptions()
    {
        QFETCH(QString, text);
        QFETCH(bool, boundsText);
        QFETCH(int, maxLines);
        QFETCH(qreal, lineHeight);
        QFETCH(qreal, lineSpacing);
        QFETCH(int, expectedLines);

        LineLimitedLabel label(labelFont(), VarnoColor::textPrimary(), maxLines);
        label.setBoundsText(boundsText);
        label.setLineHeight(lineHeight);
        label.setLineSpacing(lineSpacing);
        label.setText(text);
        QCOMPARE(label.text(), boundsText ? PlainText::forField(text) : text);
        QCOMPARE(label.accessibleName(), label.text());

        const int width = advanceOf(QStringLiteral("one two three four fi"));
        const QStringList lines = label.linesFor(width);
        QCOMPARE(lines, TextLines::wrapped(label.text(), labelFont(), maxLines, width));
        QCOMPARE(lines.size(), expectedLines);
        const qreal pitch = lineHeight > 0 ? lineHeight : QFontMetricsF(labelFont()).height();
        const int height = int(std::ceil(expectedLines * pitch + (expectedLines - 1) * lineSpacing));
        QCOMPARE(label.heightForWidth(width), height);
        QCOMPARE(label.sizeHint().height(), label.heightForWidth(label.sizeHint().width()));
    }

    // The size hint asks for the whole text's width up to its limit.
    void lineLimitedHintWidth_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("the default limit") << 0;
        QTest::newRow("below the text") << 120;
        QTest::newRow("above the text") << 2000;
    }

    void lineLimitedHintWidth()
    {
        QFETCH(int, limit);
        LineLimitedLabel label(labelFont(), VarnoColor::textPrimary());
        label.setText(twelveWords + QLatin1Char(' ') + twelveWords);
        if (limit > 0)
            label.setHintWidthLimit(limit);
        const int natural = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(label.text()))) + 1;
        QCOMPARE(label.sizeHint().width(), std::min(natural, limit > 0 ? limit : 380));
        QCOMPARE(label.minimumSizeHint().width(), 40);
    }

    // Lines start at the top, or centred in a taller room.
    void lineLimitedPlacement()
    {
        LineLimitedLabel label(labelFont(), ColorPair(QStringLiteral("#000000"), QStringLiteral("#000000")), 2);
        label.setText(QStringLiteral("one"));
        label.resize(200, label.heightForWidth(200) + 40);
        const int top = firstInkedRow(&label);
        QVERIFY(top >= 0 && top < 20);
        label.setVerticalAlignment(Qt::AlignVCenter);
        QCOMPARE(firstInkedRow(&label), top + 20);
    }

    // The elided label: what it keeps, what it shows at a width, what it asks
    // for, under each option a caller sets.
    void elidedOptions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("boundsText");
        QTest::addColumn<int>("hintWidthLimit");

        const QString path = QStringLiteral("/Users/someone/Projects/") + QString(300, QLatin1Char('x'))
            + QStringLiteral("/end");
        QTest::newRow("short, at the end") << QStringLiteral("Pebblenote") << int(Qt::ElideRight) << true << 0;
        QTest::newRow("long, at the end") << twelveWords << int(Qt::ElideRight) << true << 0;
        QTest::newRow("long, in the middle") << twelveWords << int(Qt::ElideMiddle) << true << 0;
        QTest::newRow("engine text bounded") << path << int(Qt::ElideMiddle) << true << 0;
        QTest::newRow("own text whole") << path << int(Qt::ElideMiddle) << false << 0;
        QTest::newRow("hint limited") << twelveWords << int(Qt::ElideRight) << true << 100;
    }

    void elidedOptions()
    {
        QFETCH(QString, text);
        QFETCH(int, mode);
        QFETCH(bool, boundsText);
        QFETCH(int, hintWidthLimit);

        ElidedLabel label(labelFont(), VarnoColor::textPrimary(), Qt::TextElideMode(mode));
        label.setBoundsText(boundsText);
        label.setHintWidthLimit(hintWidthLimit);
        label.setText(text);
        const QString kept = boundsText ? PlainText::forField(text) : text;
        QCOMPARE(label.text(), kept);
        QCOMPARE(label.accessibleName(), kept);

        const QFontMetrics metrics(labelFont());
        const int whole = int(std::lround(QFontMetricsF(labelFont()).horizontalAdvance(kept))) + 1;
        QCOMPARE(label.sizeHint(), QSize(hintWidthLimit > 0 ? std::min(whole, hintWidthLimit) : whole, metrics.height()));
        QCOMPARE(label.minimumSizeHint().width(), 0);

        // At its whole width the text shows whole; at less, cut as the mode says.
        label.resize(whole, metrics.height());
        QCOMPARE(label.shownText(), kept);
        const int narrow = advanceOf(QStringLiteral("one two three"));
        label.resize(narrow, metrics.height());
        const QString shown = label.shownText();
        QCOMPARE(shown, metrics.elidedText(kept, Qt::TextElideMode(mode), narrow));
        QVERIFY(advanceOf(shown) <= narrow);
        if (kept.size() > 13)
            QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
        if (mode == Qt::ElideMiddle && !boundsText)
            QVERIFY2(shown.endsWith(QStringLiteral("/end")), qPrintable(shown));
    }

    // Both read as static text, named after their text.
    void readAsStaticText()
    {
        ElidedLabel elided(labelFont(), VarnoColor::textPrimary());
        elided.setText(QStringLiteral("Pebblenote"));
        LineLimitedLabel limited(labelFont(), VarnoColor::textPrimary());
        limited.setText(QStringLiteral("Checking backups…"));
        for (QWidget *widget : {static_cast<QWidget *>(&elided), static_cast<QWidget *>(&limited)}) {
            QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(face);
            QCOMPARE(face->role(), QAccessible::StaticText);
            QCOMPARE(face->text(QAccessible::Name), widget->accessibleName());
            QVERIFY(!widget->accessibleName().isEmpty());
        }
    }
};

VARNO_TEST_CLASS(TestTextLabels)
#include "tst_textlabels.moc"

/*
 * Checks the kit's colour and type tokens and guards how the app's sources use them.
 * TestColorTokens resolves each ColorPair against fixed dark and light hex values, both directly
 * through resolve(bool) and through the shared appearance service, which AppearanceScope sets for
 * one block. It also checks that widgets bound to a token are re-coloured in place when the scheme
 * changes, and that a binding ends with its widget. TestTypeFaces registers the bundled font files
 * once, then checks the size thresholds of the text styles, the bundled families, and the fallback
 * taken when a face probe, swapped in per test and cleared after each, reports no face.
 * TestColourSource tries colourLiteralsIn on sample lines, then on every source file, where only
 * an allow-list may spell colour values.
 */
#include "AppearanceTestSupport.h"
#include "TestRegistry.h"

#include "kit/FontRegistry.h"
#include "kit/Labels.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

using AppearanceTest::AppearanceScope;

namespace {

// The lines of a source that spell a colour value instead of naming a token:
// a hex colour of six or eight digits (in code or in a comment), a QColor or
// qRgb built from numbers or from a colour name, or one of Qt's named colours.
QStringList colourLiteralsIn(const QString &source)
{
    // The pattern has three alternatives. The first is a '#' with six hex digits and an optional
    // two more, not followed by a letter, digit or underscore, so a run of seven digits or an
    // '#include' never matches. The second is a QColor, QColor::fromRgb, fromRgbF, qRgb or qRgba
    // call whose first argument begins with 0x, a digit, a point or a quote, so a call on a
    // computed expression such as 'int(' passes. The third is a Qt:: fixed colour name;
    // Qt::transparent is not among them. Being static, it is compiled once for all calls.
    static const QRegularExpression literal(QStringLiteral(
        "#[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?(?![0-9A-Za-z_])"
        "|\\b(?:QColor(?:::fromRgbF?)?|qRgba?)\\(\\s*(?:0x|[0-9.]|\")"
        "|\\bQt::(?:white|black|(?:dark|light)?[Gg]ray|(?:dark)?(?:Red|Green|Blue|Cyan|Magenta|Yellow)|red|green|blue|cyan"
        "|magenta|yellow)\\b"));
    QStringList found;
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // contains() finds a match anywhere in the line, so a line holding several literals gives
        // one entry. i + 1 numbers lines from one, as an editor does.
        if (lines.at(i).contains(literal))
            found << QString::number(i + 1) + QStringLiteral(": ") + lines.at(i).trimmed();
    }
    return found;
}

} // namespace

// Registers Tone as a metatype so it can sit in a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Tone)

class TestColorTokens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin down how ColorPair::parseHex reads its text. Leading blanks, punctuation, a '#'
    // or a '0x' are passed over, and the hex digits up to the first other character make one
    // number. The low three bytes of that number give red, green and blue, and the result is black
    // when no digit leads.
    void parseHex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("expected");
        const QColor gold(212, 168, 83);
        QTest::newRow("hash") << QStringLiteral("#D4A853") << gold;
        QTest::newRow("bare digits") << QStringLiteral("D4A853") << gold;
        QTest::newRow("lower case") << QStringLiteral("#d4a853") << gold;
        QTest::newRow("blanks and line breaks around") << QStringLiteral("  #D4A853 \n") << gold;
        QTest::newRow("0x prefix") << QStringLiteral("0xD4A853") << gold;
        QTest::newRow("punctuation at both ends") << QStringLiteral("(#D4A853);") << gold;
        QTest::newRow("empty") << QString() << QColor(0, 0, 0);
        QTest::newRow("only punctuation") << QStringLiteral("#!") << QColor(0, 0, 0);
        QTest::newRow("not hex at the start") << QStringLiteral("#GG0000") << QColor(0, 0, 0);
        // Reading stops at the first non-hex character: '#12Z456' leaves 0x12 and '#D4 A853'
        // leaves 0xD4, and each value lands in blue.
        QTest::newRow("read up to a non-hex character") << QStringLiteral("#12Z456") << QColor(0, 0, 0x12);
        // '#FFF' is read as the number 0xFFF, giving green 0x0F and blue 0xFF; short forms are not
        // widened to six digits.
        QTest::newRow("three digits are not expanded") << QStringLiteral("#FFF") << QColor(0, 0x0F, 0xFF);
        // Of 0x11223344 only the low bytes 0x223344 stay; the leading pair is dropped rather than
        // read as alpha.
        QTest::newRow("eight digits keep the last six") << QStringLiteral("#11223344") << QColor(0x22, 0x33, 0x44);
        QTest::newRow("blank inside stops the reading") << QStringLiteral("#D4 A853") << QColor(0, 0, 0xD4);
        QTest::newRow("0x without digits") << QStringLiteral("0x") << QColor(0, 0, 0);
        // A run too long for the number must give white, not the trailing bytes 0xFFFF12, so the
        // reading has to saturate rather than wrap.
        QTest::newRow("overflowing number saturates")
            << QStringLiteral("#FFFFFFFFFFFFFFFFFFFF12") << QColor(255, 255, 255);
    }

    void parseHex()
    {
        QFETCH(QString, text);
        QFETCH(QColor, expected);
        const QColor color = ColorPair::parseHex(text);
        QCOMPARE(color, expected);
        // Every result must be opaque, the eight-digit row included, and use the RGB spec, since
        // QColor equality also weighs the spec.
        QCOMPARE(color.alpha(), 255);
        QCOMPARE(color.spec(), QColor::Rgb);
    }

    void paletteTokens_data()
    {
        QTest::addColumn<ColorPair>("token");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        // Each row binds the token by const reference to what its accessor returns, then gives its
        // expected dark and light hex; the name becomes the data tag. The white row checks a token
        // outside the palette that is the same in both schemes.
        const std::tuple<const char *, const ColorPair &, const char *, const char *> rows[] = {
            {"background", VarnoColor::background(), "#1A1611", "#FAFAF8"},
            {"backgroundRaised", VarnoColor::backgroundRaised(), "#242018", "#F2EFE8"},
            {"surface", VarnoColor::surface(), "#2E2A22", "#EAE5DC"},
            {"surfaceHover", VarnoColor::surfaceHover(), "#3A3428", "#D4CEC4"},
            {"border", VarnoColor::border(), "#3E3830", "#D4CEC4"},
            {"textPrimary", VarnoColor::textPrimary(), "#F0EAD6", "#1A1611"},
            {"textSecondary", VarnoColor::textSecondary(), "#A89D8A", "#6A6258"},
            {"textTertiary", VarnoColor::textTertiary(), "#9E9381", "#807769"},
            {"accent", VarnoColor::accent(), "#D4A853", "#B8893A"},
            {"success", VarnoColor::success(), "#4CAF7D", "#2E8A59"},
            {"warning", VarnoColor::warning(), "#E07B39", "#C45E1A"},
            {"attention", VarnoColor::attention(), "#FFB74D", "#A05000"},
            {"danger", VarnoColor::danger(), "#CF4747", "#B03030"},
            {"dangerText", VarnoColor::dangerText(), "#E57373", "#B03030"},
            {"info", VarnoColor::info(), "#5B9EF5", "#2563C4"},
            {"white, outside the palette", VarnoColor::white(), "#FFFFFF", "#FFFFFF"},
        };
        for (const auto &[name, token, dark, light] : rows)
            QTest::newRow(name) << token << QString::fromLatin1(dark) << QString::fromLatin1(light);
    }

    // Each token resolves to its dark value in the dark appearance and to its
    // light value otherwise, through the appearance service.
    void paletteTokens()
    {
        QFETCH(ColorPair, token);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        // QColor::name(HexRgb) yields lower-case '#rrggbb' without alpha, hence toLower() on the
        // expected text.
        QCOMPARE(token.resolve(true).name(QColor::HexRgb), dark.toLower());
        QCOMPARE(token.resolve(false).name(QColor::HexRgb), light.toLower());
        {
            // resolved() takes no scheme, so these two scopes show that it reads whichever scheme
            // is current when called, not one fixed when the token was made.
            AppearanceScope scope(Appearance::Scheme::Dark);
            QCOMPARE(token.resolved().name(QColor::HexRgb), dark.toLower());
        }
        {
            AppearanceScope scope(Appearance::Scheme::Light);
            QCOMPARE(token.resolved().name(QColor::HexRgb), light.toLower());
        }
    }

    // Each tone of the core is coloured by one token, in both appearances.
    void toneTokens_data()
    {
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<ColorPair>("token");
        QTest::addColumn<QString>("dark");
        QTest::addColumn<QString>("light");
        QTest::newRow("good is success") << Tone::good << VarnoColor::success() << QStringLiteral("#4CAF7D")
                                         << QStringLiteral("#2E8A59");
        QTest::newRow("caution is warning")
            << Tone::caution << VarnoColor::warning() << QStringLiteral("#E07B39") << QStringLiteral("#C45E1A");
        QTest::newRow("risk is danger") << Tone::risk << VarnoColor::danger() << QStringLiteral("#CF4747")
                                        << QStringLiteral("#B03030");
        QTest::newRow("neutral is textTertiary")
            << Tone::neutral << VarnoColor::textTertiary() << QStringLiteral("#9E9381") << QStringLiteral("#807769");
    }

    void toneTokens()
    {
        QFETCH(Tone, tone);
        QFETCH(ColorPair, token);
        QFETCH(QString, dark);
        QFETCH(QString, light);
        // The tone must map to that very token, compared as a ColorPair, not just to a pair with
        // equal hex values.
        QCOMPARE(VarnoColor::tone(tone), token);
        QCOMPARE(VarnoColor::tone(tone).resolve(true).name(QColor::HexRgb), dark.toLower());
        QCOMPARE(VarnoColor::tone(tone).resolve(false).name(QColor::HexRgb), light.toLower());
    }

    void dynamicPairAndOpacity()
    {
        // dark() must return the text as given, in upper case here, so dynamic() keeps its strings
        // unnormalised.
        const ColorPair pair = VarnoColor::dynamic(QStringLiteral("#4CAF7D"), QStringLiteral("#2E8A59"));
        QCOMPARE(pair.dark(), QStringLiteral("#4CAF7D"));
        AppearanceScope scope(Appearance::Scheme::Light);
        // resolved(0.5) keeps the light RGB and scales the opacity: 0.5 × 255 = 127.5, which
        // rounds to 128.
        const QColor half = pair.resolved(0.5);
        QCOMPARE(half.rgb(), QColor(0x2E, 0x8A, 0x59).rgb());
        QCOMPARE(half.alpha(), 128);
        QCOMPARE(pair.resolved(1.7).alpha(), 255); // clamped
    }

    // Switching the appearance re-resolves bound widgets in place: the same
    // label object changes its palette, nothing is rebuilt.
    void boundWidgetsFollowAppearanceChanges()
    {
        AppearanceScope scope(Appearance::Scheme::Dark);
        QLabel label(QStringLiteral("Nothing scanned yet."));
        QWidget background;
        VarnoColor::bindForeground(&label, VarnoColor::textPrimary());
        VarnoColor::bindBackground(&background, VarnoColor::background());
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0xF0, 0xEA, 0xD6));
        QCOMPARE(background.palette().color(QPalette::Window), QColor(0x1A, 0x16, 0x11));
        // Without autoFillBackground a plain QWidget does not paint its palette's Window role, so
        // the background binding has to switch it on.
        QVERIFY(background.autoFillBackground());

        // The scheme is switched on the shared instance with no call on the widgets; the bound
        // palettes must follow by themselves.
        Appearance::instance().setOverride(Appearance::Scheme::Light);
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0x1A, 0x16, 0x11));
        // The foreground binding sets Text as well as WindowText, so widgets that draw with either
        // role follow it.
        QCOMPARE(label.palette().color(QPalette::Text), QColor(0x1A, 0x16, 0x11));
        QCOMPARE(background.palette().color(QPalette::Window), QColor(0xFA, 0xFA, 0xF8));

        Appearance::instance().setOverride(Appearance::Scheme::Dark);
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(0xF0, 0xEA, 0xD6));
    }

    // A binding ends with its widget: a later appearance change must not
    // touch a deleted widget.
    // A wrapped label, whatever screen it is on, is as tall as its lines at
    // the width its layout gives it.
    void aWrappedLabelTakesItsLinesHeight()
    {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        QLabel *label = Labels::label(QStringLiteral("A sentence long enough to take two lines or more in a narrow column of "
                                                     "a screen, and then some more words."),
                                      VarnoFont::ui(12), VarnoColor::textSecondary(), true, &column);
        layout->addWidget(label);
        layout->addStretch(1);
        QVERIFY(label->hasHeightForWidth());
        // 160 px of width forces the sentence onto several lines, while 600 px of height leaves
        // room so the stretch, not the label, takes what is spare.
        column.resize(160, 600);
        column.show();
        // activate() applies the layout now instead of on a later event, so the label's geometry
        // is settled before it is measured.
        layout->activate();
        // A height above one line spacing proves the text wrapped; the next comparison shows the
        // layout then gave the label exactly that height.
        QVERIFY(label->heightForWidth(label->width()) > QFontMetrics(label->font()).lineSpacing());
        QCOMPARE(label->height(), label->heightForWidth(label->width()));
    }

    void bindingEndsWithTheWidget()
    {
        AppearanceScope scope(Appearance::Scheme::Dark);
        int applied = 0;
        {
            QWidget widget;
            // The callback runs once on binding, bringing the count to 1, and again on each change
            // of scheme.
            VarnoColor::onAppearanceChange(&widget, [&applied] { ++applied; });
            QCOMPARE(applied, 1);
            Appearance::instance().setOverride(Appearance::Scheme::Light);
            QCOMPARE(applied, 2);
        }
        // The widget was destroyed at the end of the block, so this change must not call the
        // callback, and the count stays at 2.
        Appearance::instance().setOverride(Appearance::Scheme::Dark);
        QCOMPARE(applied, 2);
    }
};

class TestTypeFaces : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Registers the staged bundle's font files once for the whole class, so every test can
        // find the bundled families.
        FontRegistry::registerFontsIn(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/fonts"));
    }

    // Runs after each test, including one that fails midway, so a probe that denies every face
    // does not leak into the next test.
    void cleanup() { VarnoFont::setFaceProbeForTesting({}); }

    // Each threshold is checked from both sides: a size at the threshold takes the larger style
    // and one just under it the smaller, so 11.49 is caption and 11.5 footnote; 200 shows there is
    // no style above largeTitle.
    void textStyleThresholds_data()
    {
        QTest::addColumn<qreal>("size");
        QTest::addColumn<TextStyle>("style");
        QTest::newRow("9.99") << 9.99 << TextStyle::caption2;
        QTest::newRow("10") << 10.0 << TextStyle::caption;
        QTest::newRow("11.49") << 11.49 << TextStyle::caption;
        QTest::newRow("11.5") << 11.5 << TextStyle::footnote;
        QTest::newRow("12.49") << 12.49 << TextStyle::footnote;
        QTest::newRow("12.5") << 12.5 << TextStyle::body;
        QTest::newRow("14.49") << 14.49 << TextStyle::body;
        QTest::newRow("14.5") << 14.5 << TextStyle::title3;
        QTest::newRow("17.49") << 17.49 << TextStyle::title3;
        QTest::newRow("17.5") << 17.5 << TextStyle::title2;
        QTest::newRow("24.99") << 24.99 << TextStyle::title2;
        QTest::newRow("25") << 25.0 << TextStyle::title;
        QTest::newRow("33.99") << 33.99 << TextStyle::title;
        QTest::newRow("34") << 34.0 << TextStyle::largeTitle;
        QTest::newRow("200") << 200.0 << TextStyle::largeTitle;
    }

    void textStyleThresholds()
    {
        QFETCH(qreal, size);
        QFETCH(TextStyle, style);
        QCOMPARE(VarnoFont::textStyle(size), style);
    }

    // The bundled faces resolve under their family names at the requested
    // pixel size and weight.
    void bundledFaces_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::newRow("brusk 13 light") << VarnoFont::brusk(13, QFont::Light) << "Fraunces" << 13 << int(QFont::Light);
        QTest::newRow("ui 12") << VarnoFont::ui(12) << "Geist" << 12 << int(QFont::Normal);
        QTest::newRow("ui 22 semibold") << VarnoFont::ui(22, QFont::DemiBold) << "Geist" << 22 << int(QFont::DemiBold);
        QTest::newRow("mono 10") << VarnoFont::mono(10) << "Geist Mono" << 10 << int(QFont::Normal);
        // A size of 10.6 is stored as the integer pixel size 11, so sizes are rounded rather than
        // truncated.
        QTest::newRow("mono 10.6 rounds") << VarnoFont::mono(10.6) << "Geist Mono" << 11 << int(QFont::Normal);
        QTest::newRow("wordmark falls back to ui bold") << VarnoFont::wordmark(16) << "Geist" << 16 << int(QFont::Bold);
    }

    void bundledFaces()
    {
        QFETCH(QFont, font);
        QFETCH(QString, family);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        // QFontInfo reports the family actually matched, so this fails if the registered file is
        // absent and the system substitutes another family.
        QCOMPARE(QFontInfo(font).family(), family);
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
    }

    // Without the bundled faces each face takes the system font of its text
    // style at the style's own size (not the requested one), with the weight.
    void fallbackUsesTheTextStyleSize_data()
    {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QFont::StyleHint>("hint");
        // The probe is set here because the fonts are made while the rows are built, and it is
        // cleared at the end of the function. Each row expects its style's size, not the requested
        // one. ui 12 is a footnote (11.5 ≤ 12 < 12.5) and comes out at 10. brusk 28 is a title (25
        // ≤ 28 < 34) at 22. wordmark 16 is title3 (14.5 ≤ 16 < 17.5) at 15.
        VarnoFont::setFaceProbeForTesting([](const QString &, const QString &) { return false; });
        QTest::newRow("ui 12 is a footnote") << VarnoFont::ui(12) << 10 << int(QFont::Normal) << QFont::AnyStyle;
        QTest::newRow("ui 13 semibold is body")
            << VarnoFont::ui(13, QFont::DemiBold) << 13 << int(QFont::DemiBold) << QFont::AnyStyle;
        QTest::newRow("brusk 28 light is a title")
            << VarnoFont::brusk(28, QFont::Light) << 22 << int(QFont::Light) << QFont::Serif;
        QTest::newRow("mono 9 is caption2") << VarnoFont::mono(9) << 10 << int(QFont::Normal) << QFont::Monospace;
        QTest::newRow("explicit text style wins")
            << VarnoFont::ui(12, QFont::Normal, TextStyle::title3) << 15 << int(QFont::Normal) << QFont::AnyStyle;
        QTest::newRow("wordmark without any face")
            << VarnoFont::wordmark(16) << 15 << int(QFont::Bold) << QFont::AnyStyle;
        VarnoFont::setFaceProbeForTesting({});
    }

    void fallbackUsesTheTextStyleSize()
    {
        QFETCH(QFont, font);
        QFETCH(int, pixelSize);
        QFETCH(int, weight);
        QFETCH(QFont::StyleHint, hint);
        QCOMPARE(font.pixelSize(), pixelSize);
        QCOMPARE(int(font.weight()), weight);
        // None of the bundled family names may appear, so the font is a system one and not a
        // bundled face matched anyway.
        QVERIFY(!QStringList({QStringLiteral("Geist"), QStringLiteral("Geist Mono"), QStringLiteral("Fraunces")})
                     .contains(font.family()));
        // Only the serif and monospace rows set a style hint; rows with AnyStyle skip this check.
        if (hint != QFont::AnyStyle)
            QCOMPARE(font.styleHint(), hint);
    }

    // Without the mono face the system's monospace family stands in, and its
    // digits and letters share one advance. Qt's fixed-pitch flag is not what
    // is asked: some monospaced families (Noto Sans Mono) are reported as
    // proportional by fontconfig.
    void monoFallbackIsMonospaced()
    {
        // With every face denied, mono(12) has to use the system fixed font; both sides go through
        // QFontInfo, so they compare the families really matched.
        VarnoFont::setFaceProbeForTesting([](const QString &, const QString &) { return false; });
        const QFont font = VarnoFont::mono(12);
        QCOMPARE(QFontInfo(font).family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family());
        const QFontMetricsF metrics(font);
        const qreal advance = metrics.horizontalAdvance(QLatin1Char('0'));
        QVERIFY(advance > 0);
        const QString glyphs = QStringLiteral("0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ .:-");
        for (const QChar glyph : glyphs)
            QCOMPARE(metrics.horizontalAdvance(glyph), advance);
    }

    // The wordmark face, when installed, is used as it is: bold by its own
    // style, with no weight applied on top.
    void wordmarkFaceWhenInstalled()
    {
        // This probe admits one family and style pair, so every other face the font code asks
        // about counts as missing.
        VarnoFont::setFaceProbeForTesting([](const QString &family, const QString &style) {
            return family == QLatin1String("Cabinet Grotesk") && style == QLatin1String("Bold");
        });
        const QFont font = VarnoFont::wordmark(16);
        QCOMPARE(font.family(), QStringLiteral("Cabinet Grotesk"));
        QCOMPARE(font.styleName(), QStringLiteral("Bold"));
        QCOMPARE(font.pixelSize(), 16);
        // No WeightResolved bit means no weight was set on the QFont, leaving the style name alone
        // to pick the bold face.
        QVERIFY(!(font.resolveMask() & QFont::WeightResolved));
    }
};

// Colour values are spelled in the palette alone; every other source names a
// token (or a tone the palette colours).
class TestColourSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a line of source with whether it must be flagged. The false rows are near
    // misses: an include starting with '#', Qt::transparent, a colour built from computed parts, a
    // hex constant without '#', an empty QColor and a colour's number printed in base 16.
    void checker_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("literal");
        QTest::newRow("hex text") << "pair(QStringLiteral(\"#4CAF7D\"), light)" << true;
        QTest::newRow("hex in a comment") << "return VarnoColor::textSecondary(); // #A89D8A / #6A6258" << true;
        QTest::newRow("lower-case hex") << "QStringLiteral(\"#d4a853\")" << true;
        QTest::newRow("hex with alpha") << "QStringLiteral(\"#804CAF7D\")" << true;
        QTest::newRow("QColor of numbers") << "QColor(212, 168, 83)" << true;
        QTest::newRow("QColor of hex numbers") << "dark ? QColor(0x2b, 0x2b, 0x2b) : other" << true;
        QTest::newRow("fromRgb of numbers") << "QColor::fromRgb(76, 175, 125)" << true;
        QTest::newRow("fromRgbF of numbers") << "QColor::fromRgbF(0.3, 0.6, 0.5)" << true;
        QTest::newRow("qRgb") << "qRgb(1, 2, 3)" << true;
        QTest::newRow("QColor of a name") << "QColor(\"white\")" << true;
        QTest::newRow("Qt white") << "painter.setBrush(QColor(Qt::white));" << true;
        QTest::newRow("Qt dark grey") << "painter.setPen(Qt::darkGray);" << true;
        QTest::newRow("a token") << "const QColor ink = VarnoColor::textSecondary().resolved();" << false;
        QTest::newRow("include") << "#include \"kit/VarnoColor.h\"" << false;
        QTest::newRow("transparent") << "image.fill(Qt::transparent);" << false;
        QTest::newRow("colour from computed parts") << "QColor::fromRgb(int((value >> 16) & 0xFF), g, b)" << false;
        QTest::newRow("a size in hex") << "static constexpr qsizetype outputCap = 0xA00000;" << false;
        QTest::newRow("empty colour") << "return QColor();" << false;
        QTest::newRow("a colour's number in a key") << ".arg(color.rgba(), 8, 16)" << false;
    }

    void checker()
    {
        QFETCH(QString, line);
        QFETCH(bool, literal);
        QCOMPARE(!colourLiteralsIn(line).isEmpty(), literal);
    }

    void coloursAreSpelledInThePaletteOnly()
    {
        // The palette, and the screenshot scenes' stand-in for the desktop
        // panel the tray label sits on: the system's colours, not the app's.
        const QStringList allowed{QStringLiteral("kit/VarnoColor.cpp"),
                                  QStringLiteral("screenshots/ScreenshotScenes.cpp")};
        // Walks every .cpp and .h under the app's source root, recursively; paths are made
        // relative to that root so they can match the allow-list entries.
        const QDir root(VarnoTest::sourcePath(QStringLiteral("dashboard/Sources/VARNO")));
        QStringList faults;
        int files = 0;
        QDirIterator it(root.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString relative = root.relativeFilePath(path);
            // Each file is read as UTF-8 and checked whole; the entries found carry line numbers,
            // and the relative path is prefixed below.
            const QStringList found = colourLiteralsIn(QString::fromUtf8(VarnoTest::readFile(path)));
            ++files;
            if (allowed.contains(relative)) {
                // An allowance that no longer holds a colour is stale.
                QVERIFY2(!found.isEmpty(), qPrintable(relative));
                continue;
            }
            for (const QString &line : found)
                faults << relative + QLatin1Char(':') + line;
        }
        // Zero files would mean the root was not found, and the check below would pass without
        // having looked at anything.
        QVERIFY(files > 0);
        // Every offending line goes into one failure message, so a single run lists all places to
        // change.
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

VARNO_TEST_CLASS(TestColorTokens)
VARNO_TEST_CLASS(TestColourSource)
VARNO_TEST_CLASS(TestTypeFaces)

#include "tst_tokens.moc"

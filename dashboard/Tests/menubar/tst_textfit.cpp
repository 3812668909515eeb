/*
 * Checks that the menu bar panel, shown at its fixed width over a throwaway home and a model fed
 * with fixture records, gives every visible text label the room it needs. textsThatDoNotFit walks
 * the panel's visible labels and measures each one by its kind. Line-limited labels are measured
 * by their computed lines, elided labels by their shortened text, word-wrapped labels by a wrapped
 * bounding box, and plain labels by their one-line advance. Each slot sets a model state, shows
 * the panel through show(), checks its own text, then runs the whole-panel check. init and cleanup
 * rebuild the home, model and panel for every slot and reset them in reverse order of creation.
 */
#include "TestRegistry.h"

#include "PanelFixture.h"

#include "menubar/MenuBarPanel.h"
#include "menubar/MenuBarPanelParts.h"
#include "platform/MainBundle.h"
#include "widgets/TextLabels.h"

#include <QFontMetrics>
#include <QTest>

using namespace PanelTest;

// The panel rendered offscreen at its fixed width: every text it shows gets
// the room it needs (one-line texts their whole advance, wrapped texts their
// lines), and the texts the panel may shorten end in "…" only when the room
// is truly too small.

namespace {

// The text a label holds, of any of the panel's label types.
QString textOf(const QWidget *widget)
{
    // The casts run from the most specific label type down to QLabel. A widget of none of these
    // types gives an empty string, which textsThatDoNotFit treats as "not a label" and skips.
    if (const auto *limited = qobject_cast<const LineLimitedLabel *>(widget))
        return limited->text();
    if (const auto *elided = qobject_cast<const ElidedLabel *>(widget))
        return elided->text();
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return QString();
}

// What a label draws: elided labels draw their text shortened to their width.
QString shownText(const QWidget *widget)
{
    // A line-limited label's drawn text is the lines it breaks into at its content width, joined
    // by spaces. So a text that fits within its lines and wraps at single spaces compares equal to
    // the original, as unmeasuredDetailShowsWhole relies on.
    if (const auto *limited = qobject_cast<const LineLimitedLabel *>(widget))
        return limited->linesFor(limited->contentsRect().width()).join(QLatin1Char(' '));
    if (const auto *elided = qobject_cast<const ElidedLabel *>(widget))
        return elided->fontMetrics().elidedText(elided->text(), Qt::ElideRight, elided->contentsRect().width());
    return textOf(widget);
}

// The labels whose text does not fit the space they were given.
QStringList textsThatDoNotFit(QWidget *panel)
{
    QStringList faults;
    // Each label's content rectangle is mapped into panel coordinates and must lie inside the
    // panel's rect. A label pushed partly outside the panel therefore fails even when its own box
    // is large enough.
    const QRect panelRect = panel->rect();
    int labels = 0;
    // findChildren is recursive by default, so labels nested inside the panel's parts and layouts
    // are all reached.
    for (QWidget *widget : panel->findChildren<QWidget *>()) {
        const QString text = textOf(widget);
        // Hidden widgets and widgets with no text are skipped and not counted. This includes every
        // non-label widget, for which textOf returns an empty string.
        if (!widget->isVisibleTo(panel) || text.isEmpty())
            continue;
        ++labels;
        const QRect area = widget->contentsRect();
        const QFontMetrics metrics = widget->fontMetrics();
        // Only the top-left corner is translated; the content size is carried over unchanged.
        const QRect inPanel(widget->mapTo(panel, area.topLeft()), area.size());
        bool fits = panelRect.contains(inPanel);
        // For a line-limited label, every computed line must fit the width and the lines stacked
        // at lineSpacing must fit the height. The label's own heightForWidth must also not exceed
        // the height it was given, so a label squeezed below its preferred height fails even if
        // its lines would fit.
        if (const auto *limited = qobject_cast<LineLimitedLabel *>(widget)) {
            const QStringList lines = limited->linesFor(area.width());
            for (const QString &line : lines)
                fits = fits && metrics.horizontalAdvance(line) <= area.width();
            fits = fits && lines.size() * metrics.lineSpacing() <= area.height()
                && limited->heightForWidth(area.width()) <= area.height();
        } else if (qobject_cast<ElidedLabel *>(widget)) {
            // An elided label needs only one line. Its shortened text must fit the width and the
            // font height must fit the height. A truncated text passes here; the callers check for
            // truncation themselves.
            fits = fits && metrics.horizontalAdvance(shownText(widget)) <= area.width()
                && metrics.height() <= area.height();
        } else if (static_cast<QLabel *>(widget)->wordWrap()) {
            // The 10000 px tall box leaves the height effectively unbounded, so the bounding
            // rectangle reports the full wrapped height at the label's width. For example, a text
            // that wraps to three lines needs about three line heights.
            const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, text);
            fits = fits && needed.width() <= area.width() && needed.height() <= area.height();
        } else {
            // A plain label must show its whole text on one line: its full advance within the
            // width and the font height within the height.
            fits = fits && metrics.horizontalAdvance(text) <= area.width() && metrics.height() <= area.height();
        }
        // Each fault names the text and the content size it was given, for example a label 120
        // wide and 16 tall reads "…" in 120x16, so the failure message shows what needs widening.
        if (!fits)
            faults << QStringLiteral("\"%1\" in %2x%3").arg(text).arg(area.width()).arg(area.height());
    }
    // A panel that shows texts at all shows some of them in labels this finds.
    if (labels == 0)
        faults << QStringLiteral("no label found");
    // An empty list means the panel passes. Callers join the list with newlines to form the
    // failure message.
    return faults;
}

// Looks a widget up by object name anywhere under the panel. It returns null when no child has
// that name or the child is not a Label.
template<typename Label = QLabel>
Label *labelNamed(QWidget *panel, const char *name)
{
    return panel->findChild<Label *>(QLatin1String(name));
}

} // namespace

// Each slot gets a fresh panel over a fresh model and home. The panel is given the model's raw
// pointer, so cleanup destroys the panel before the model.
class TestPanelTextFit : public QObject {
    Q_OBJECT

    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<MenuBarPanel> m_panel;

    // Shows the panel and waits until it is exposed, so layouts have run and contentsRect values
    // are real. It then pins the width to kWidth, the fixed width the whole suite measures
    // against. A failing QVERIFY here returns only from this helper, so the calling slot goes on
    // after the failure is recorded.
    void show()
    {
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
        QCOMPARE(m_panel->width(), MenuBarPanel::kWidth);
    }

private Q_SLOTS:
    void init()
    {
        // Points bundle lookups at the staged bundle before the model and panel that may read it
        // are built.
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        m_home = std::make_unique<VarnoTest::TempHome>();
        // Installs a recorder that drops every event, so nothing the panel does is recorded during
        // the tests. cleanup clears it again with an empty function.
        MenuBarPanel::setEventRecorderForTesting([](const QString &) {});
        m_model = std::make_unique<AppModel>(quietServices());
        // The panel keeps the raw model pointer; that is why cleanup resets the panel first.
        m_panel = std::make_unique<MenuBarPanel>(m_model.get());
    }

    void cleanup()
    {
        MenuBarPanel::setEventRecorderForTesting({});
        m_panel.reset();
        m_model.reset();
        m_home.reset();
    }

    // "Detection incomplete" is one line and shows whole beside its button.
    void detectionBannerShowsWhole()
    {
        QList<AppRecord> apps = currentLibrary();
        apps.removeAt(1); // no App Store app: detection is incomplete
        m_model->setHasEverScanned(true);
        m_model->setApps(apps);
        show();
        QLabel *text = labelNamed(m_panel.get(), "panel-banner-text");
        QVERIFY(text && text->isVisibleTo(m_panel.get()));
        QCOMPARE(shownText(text), QStringLiteral("Detection incomplete"));
        // Beyond the string comparison, the label's content width must cover the text's full
        // advance. The failure message prints the width the label actually got.
        QVERIFY2(text->contentsRect().width() >= text->fontMetrics().horizontalAdvance(text->text()),
                 qPrintable(QString::number(text->contentsRect().width())));
        const QStringList faults = textsThatDoNotFit(m_panel.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Both details of the unmeasured body show whole, in at most two lines.
    void unmeasuredDetailShowsWhole_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("detail");
        // Each row pairs the status given to one extra app with the detail text the unmeasured
        // body is expected to show for it.
        QTest::newRow("unmeasured") << QStringLiteral(
            "unmeasured") << QStringLiteral("Includes apps without an independent version source (MAS/self-managed).");
        QTest::newRow("unknown") << QStringLiteral("unknown")
                                 << QStringLiteral("Some managed apps still lack a completed version check.");
    }

    void unmeasuredDetailShowsWhole()
    {
        QFETCH(QString, status);
        QFETCH(QString, detail);
        m_model->setHasEverScanned(true);
        // One app checked with the row's status is added to the current library, which is enough
        // to put the panel into its unmeasured state.
        m_model->setApps(currentLibrary() + QList<AppRecord>{checkedAs(QStringLiteral("g"), status)});
        QCOMPARE(m_panel->state(), PanelState::unmeasured);
        show();
        LineLimitedLabel *label = nullptr;
        // The detail label is found by its text among the visible line-limited labels; if several
        // match, the last one found wins.
        for (auto *candidate : m_panel->findChildren<LineLimitedLabel *>()) {
            if (candidate->isVisibleTo(m_panel.get()) && candidate->text() == detail)
                label = candidate;
        }
        QVERIFY(label);
        const QStringList lines = label->linesFor(label->contentsRect().width());
        // At most two lines, and rejoined with spaces they must equal the detail, which shows that
        // no word was dropped or elided.
        QVERIFY2(lines.size() <= 2, qPrintable(lines.join(QLatin1Char('|'))));
        QCOMPARE(lines.join(QLatin1Char(' ')), detail);
        const QStringList faults = textsThatDoNotFit(m_panel.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // A detail longer than two lines allow ends its second line in "…".
    void lineLimitElidesOnlyWhatDoesNotFit()
    {
        // A detail of the panel's persona bodies.
        const QList<LineLimitedLabel *> details = m_panel->findChildren<LineLimitedLabel *>();
        QVERIFY(!details.isEmpty());
        // The first line-limited label is used only as a measuring tool and its text is
        // overwritten. This slot therefore never shows the panel or runs the whole-panel fit
        // check.
        LineLimitedLabel &label = *details.first();
        label.setText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
        // The width is the advance of "one two three four fi". "one two three four" fits on the
        // first line but "five" does not, and the remaining words overflow the second line,
        // forcing the ellipsis.
        const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("one two three four fi"));
        const QStringList lines = label.linesFor(width);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("one two three four"));
        QVERIFY2(lines.last().endsWith(QStringLiteral("\u2026")), qPrintable(lines.last()));
        QVERIFY(label.fontMetrics().horizontalAdvance(lines.last()) <= width);
        // heightForWidth reports exactly two line spacings, matching the two lines kept rather
        // than the number the full text would need.
        QCOMPARE(label.heightForWidth(width), 2 * label.fontMetrics().lineSpacing());
        label.setText(QStringLiteral("one two"));
        // At the same width a short text yields a single line with no ellipsis.
        QCOMPARE(label.linesFor(width), QStringList{QStringLiteral("one two")});
    }

    // The running headline takes the room the counter leaves: a headline
    // wider than 220 px that fits shows whole; a longer one ends in "…".
    void runningHeadlineUsesItsRoom_data()
    {
        // targetWidth is the least width the generated headline reaches: 232 lies above 220, and
        // 600 lies far beyond the room left beside the counter.
        QTest::addColumn<int>("targetWidth");
        QTest::addColumn<bool>("whole");
        QTest::newRow("wider than 220 px, within the room") << 232 << true;
        QTest::newRow("far too long") << 600 << false;
    }

    void runningHeadlineUsesItsRoom()
    {
        QFETCH(int, targetWidth);
        QFETCH(bool, whole);
        ElidedLabel *headline = labelNamed<ElidedLabel>(m_panel.get(), "panel-running-headline");
        QVERIFY(headline);
        // An app name that makes the headline about targetWidth wide.
        const QFontMetrics metrics = headline->fontMetrics();
        QString name = QStringLiteral("Paint");
        // The name grows by " x" until the full headline reaches targetWidth. The headline
        // therefore ends at targetWidth or just past it, by less than the width of one " x".
        while (metrics.horizontalAdvance(name + QStringLiteral(" \u2014 Installing\u2026")) < targetWidth)
            name += QStringLiteral(" x");
        const QString expected = name + QStringLiteral(" \u2014 Installing\u2026");
        // The record is built from JSON carrying the generated name. Its bundle id t.p is the key
        // the progress entry below uses.
        m_model->setApps({makeRecord(QStringLiteral("{\"bundle_id\":\"t.p\",\"app_name\":\"%1\",\"current_version\":\"1\","
                                                    "\"latest_version\":\"2\",\"update_mechanism\":\"cask\"}")
                                         .arg(name)
                                         .toUtf8())});
        // Starts from the panel's own snapshot and overrides only the updating flag and one
        // running entry. This puts the panel into its running state without a real update.
        PanelSnapshot running = m_panel->snapshot();
        running.isUpdating = true;
        running.updateProgress.insert(QStringLiteral("t.p"), UpdateState::running(QStringLiteral("Installing\u2026")));
        m_panel->setSnapshotOverride(running);
        show();
        QCOMPARE(m_panel->state(), PanelState::running);
        // The tooltip carries the full headline whether or not the label elides it.
        QCOMPARE(headline->toolTip(), expected);
        const QString shown = shownText(headline);
        if (whole)
            QCOMPARE(shown, expected);
        else
            QVERIFY2(shown.endsWith(QStringLiteral("\u2026")) && shown.size() < expected.size(), qPrintable(shown));
        const QStringList faults = textsThatDoNotFit(m_panel.get());
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Every other state's texts fit as well.
    void everyStateFits()
    {
        // One shown panel is checked through four states in turn, each set on the model after
        // show() without showing the panel again.
        show();
        QVERIFY(textsThatDoNotFit(m_panel.get()).isEmpty()); // needs scan
        m_model->setHasEverScanned(true);
        m_model->setApps(currentLibrary());
        QVERIFY(textsThatDoNotFit(m_panel.get()).isEmpty()); // clean
        m_model->setApps(currentLibrary()
                         + QList<AppRecord>{outdatedRecord(QStringLiteral("o"), QStringLiteral("urgent"))});
        QVERIFY(textsThatDoNotFit(m_panel.get()).isEmpty()); // pending
        m_model->setApps({});
        const QStringList faults = textsThatDoNotFit(m_panel.get()); // load failed
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

// Registers the class with the suite's runner. The moc include supplies the Q_OBJECT code for a
// class defined in a .cpp file.
VARNO_TEST_CLASS(TestPanelTextFit)
#include "tst_textfit.moc"

/*
 * Tests the Diagnostics sheet at three levels. TestDiagnosticsRules checks its pure rules through
 * tables: when a health check counts as failed, which headline and tone win, and how repair,
 * clipboard and shown texts are built. TestDiagnosticsSheet drives DiagnosticsView over Scripted
 * operations, whose counters show which actions gather the report again and whose Gates hold a
 * gather or health check open, so loading, running and focus states can be seen mid-flight.
 * TestDiagnosticsEngine runs the view's own operations against the simulated engine; each test
 * gets a fresh temporary home, staged bundle and speed setting from init, which cleanup removes in
 * reverse order.
 */
#include "AppearanceTestSupport.h"
#include "TestRegistry.h"

#include "PanelsFixture.h"

#include "base/Async.h"
#include "engine/CLIBootstrap.h"
#include "kit/FocusChain.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "model/PosturePresenter.h"
#include "screens/DiagnosticsRules.h"
#include "screens/DiagnosticsView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using namespace PanelsTest;

namespace {

QString home(const QString &relative)
{
    // Joins with a slash, so relative must not start with one: "Library/Logs/VARNO" becomes the
    // home path, a slash, then that text.
    return QDir::homePath() + QLatin1Char('/') + relative;
}

// Operations that answer from the test: each call counted, gather held by
// a gate when one is given.
struct Scripted {
    // Each counter goes up once per call to its operation, so a test can tell, for example, that a
    // repair gathered the report again but a health check did not.
    int gathers = 0;
    int healthChecks = 0;
    int scans = 0;
    int repairs = 0;
    // A null gate lets its operation finish at once; a gate holds the operation until the test
    // calls open.
    Gate *gatherGate = nullptr;
    Gate *healthGate = nullptr;
    // The default outcome is clean text from a clean run, which the healthFailure table classifies
    // as no failure.
    DiagnosticsReport::ShellOutcome health{QStringLiteral("All checks passed."), true};
    QString scanText = QStringLiteral("scanned 3 apps");
    QString repairText = QStringLiteral("Repair succeeded. CLI reinstalled from bundle.");

    DiagnosticsOperations operations()
    {
        DiagnosticsOperations ops;
        // The number is taken before waiting on the gate, so reports are numbered in call order
        // even when an earlier call is still held.
        ops.gather = [this]() -> QCoro::Task<QString> {
            const int number = ++gathers;
            if (gatherGate)
                co_await gatherGate->pass();
            co_return QStringLiteral("report %1").arg(number);
        };
        // health is read after the gate lets the call through, so a value the test sets while the
        // check is held is the one the view receives.
        ops.healthCheck = [this]() -> QCoro::Task<DiagnosticsReport::ShellOutcome> {
            ++healthChecks;
            if (healthGate)
                co_await healthGate->pass();
            co_return health;
        };
        ops.forceScan = [this]() -> QCoro::Task<QString> {
            ++scans;
            // The "#n" suffix comes from the scan count, so the test can see which scan's
            // transcript stayed: the second scan ends in "#2".
            co_return scanText + QStringLiteral(" #") + QString::number(scans);
        };
        ops.repair = [this]() -> QCoro::Task<QString> {
            ++repairs;
            co_return repairText;
        };
        // Every lambda captures this, so the Scripted object must outlive any view that was given
        // these operations.
        return ops;
    }
};

bool loaded(DiagnosticsView &view)
{
    // Polls for up to 180 seconds and returns false on timeout, so callers wrap it in QVERIFY to
    // fail rather than hang.
    return VarnoTest::waitUntil([&view] { return !view.isLoading(); }, std::chrono::seconds(180));
}

} // namespace

// The Diagnostics sheet's rules, as tables.
class TestDiagnosticsRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows pair a text and whether the process ran cleanly with the verdict. A zero count ("0
    // failures", "0 failed") is no failure, but any other count or FAIL marker is one, even after
    // a zero. An unclean run fails even when its text never mentions failure.
    void healthFailure_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ranCleanly");
        QTest::addColumn<bool>("failed");
        QTest::newRow("clean") << QStringLiteral("All checks passed.") << true << false;
        QTest::newRow("a clean count of none") << QStringLiteral("12 checks, 0 failures") << true << false;
        QTest::newRow("none failed") << QStringLiteral("0 failed") << true << false;
        QTest::newRow("ten failures") << QStringLiteral("10 failures") << true << true;
        QTest::newRow("FAIL row") << QStringLiteral("  [FAIL] Database integrity") << true << true;
        QTest::newRow("inside a word") << QStringLiteral("Failures: 2") << true << true;
        QTest::newRow("none, then one") << QStringLiteral("0 failures in schema; failed: integrity") << true << true;
        QTest::newRow("exit status without the word")
            << QStringLiteral("[exit 1]\nstdout: \nstderr: Traceback") << false << true;
        QTest::newRow("killed") << QStringLiteral("[exit 9]\nstdout: \nstderr: ") << false << true;
        QTest::newRow("could not start") << QStringLiteral("ERROR launching /usr/bin/python3: No such file") << false
                                         << true;
    }

    void healthFailure()
    {
        QFETCH(QString, text);
        QFETCH(bool, ranCleanly);
        QFETCH(bool, failed);
        QCOMPARE(PosturePresenter::healthCheckFailed(text, ranCleanly), failed);
    }

    // Rows show the order of precedence: a model error beats a failed repair, which beats a failed
    // health check, which beats a plain scanned state. Each row sets the outranked conditions too,
    // so a wrong order would change the title.
    void headline_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("scanned");
        QTest::addColumn<bool>("healthFailed");
        QTest::addColumn<QString>("repair");
        QTest::addColumn<QString>("title");
        QTest::addColumn<PostureTone>("tone");
        QTest::newRow("error outranks all")
            << true << true << true << QStringLiteral("Repair failed: x")
            << QStringLiteral("Diagnostics confirm a visible failure") << PostureTone::red;
        QTest::newRow("repair failed") << false << true << true << QStringLiteral("Repair failed: x")
                                       << QStringLiteral("Repair attempt failed") << PostureTone::red;
        // The in-progress repair text is not read as a failure. With nothing scanned and no error,
        // the title falls through to the neutral no-baseline headline.
        QTest::newRow("repairing is not a failure") << false << false << false << DiagnosticsRules::repairingText
                                                    << QStringLiteral("No trusted baseline yet") << PostureTone::neutral;
        QTest::newRow("health failed") << false << true << true << QString()
                                       << QStringLiteral("Health check found issues") << PostureTone::orange;
        QTest::newRow("scanned") << false << true << false
                                 << QStringLiteral("Repair succeeded. CLI reinstalled from bundle.")
                                 << QStringLiteral("Diagnostics available") << PostureTone::green;
    }

    void headline()
    {
        QFETCH(bool, error);
        QFETCH(bool, scanned);
        QFETCH(bool, healthFailed);
        QFETCH(QString, repair);
        QFETCH(QString, title);
        QFETCH(PostureTone, tone);
        // Only hasEverScanned and error are set; every other snapshot field keeps its default, so
        // the table tests just these inputs.
        PostureSnapshot snapshot;
        snapshot.hasEverScanned = scanned;
        if (error)
            snapshot.error = QStringLiteral("boom");
        const PosturePresentation result = PosturePresenter::diagnostics(snapshot, healthFailed, repair);
        QCOMPARE(result.title, title);
        QCOMPARE(result.tone, tone);
    }

    // repairText adds the rotation line only when no error is given and the old log was rotated; a
    // given error yields the "Repair failed: " prefix whatever the flag says. clipboardText adds
    // the scan-log section only when the log is non-empty.
    void texts()
    {
        QCOMPARE(DiagnosticsRules::repairText(std::nullopt, true),
                 QStringLiteral("Repair succeeded. CLI reinstalled from bundle.\nOld scan.err rotated to scan.err.prev."));
        QCOMPARE(DiagnosticsRules::repairText(std::nullopt, false),
                 QStringLiteral("Repair succeeded. CLI reinstalled from bundle."));
        QCOMPARE(DiagnosticsRules::repairText(QStringLiteral("No engine."), true),
                 QStringLiteral("Repair failed: No engine."));
        QCOMPARE(DiagnosticsRules::clipboardText(QStringLiteral("R"), QString()), QStringLiteral("R"));
        QCOMPARE(DiagnosticsRules::clipboardText(QStringLiteral("R"), QStringLiteral("S\n")),
                 QStringLiteral("R\n\n=== SCAN LOG ===\nS\n"));
        QCOMPARE(DiagnosticsRules::shownText(QStringLiteral("short")), QStringLiteral("short"));
        // With a limit of 10, a 100-character text keeps its first 10 characters, then a note of
        // the remaining 100 - 10 = 90.
        const QString shown = DiagnosticsRules::shownText(QString(100, QLatin1Char('x')), 10);
        QVERIFY(shown.startsWith(QString(10, QLatin1Char('x')) + QStringLiteral("\n… (90 more characters")));
    }
};

// The sheet over scripted work: its states, Copy, the health-check signal,
// which actions refresh the report, the folders.
class TestDiagnosticsSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The gather is held, so the view stays on its skeleton and Copy gives the placeholder. After
    // the gate opens, Copy gives the report. Two forced scans then each gather again: 1 + 2 = 3
    // gathers, so the final copy is "report 3" plus the scan-log section.
    void copyBeforeAndAfterTheReport()
    {
        AppModel model(quietServices());
        Gate gather;
        Scripted scripted;
        scripted.gatherGate = &gather;
        DiagnosticsView view(&model, scripted.operations());
        view.show();
        // Lets the view's gather start and stop at the closed gate before the loading state is
        // checked.
        settle();
        QVERIFY(view.isLoading());
        QVERIFY(view.skeletonView()->isVisible());
        QVERIFY(!view.contentView()->isVisible());
        QCOMPARE(view.skeletonView()->accessibleName(), QStringLiteral("Gathering diagnostic data"));
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("Loading…"));

        gather.open();
        QVERIFY(loaded(view));
        QCOMPARE(view.report(), QStringLiteral("report 1"));
        QVERIFY(view.contentView()->isVisible());
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("report 1"));
        // The Health Check and Scan Output blocks are absent until their actions have run, not
        // shown empty.
        QCOMPARE(view.blockText(QStringLiteral("Health Check")), std::nullopt);
        QCOMPARE(view.blockText(QStringLiteral("Scan Output")), std::nullopt);

        // Two forced scans: only the second transcript stays; each refreshes.
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::forceScan), Qt::LeftButton);
        QVERIFY(loaded(view));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::forceScan), Qt::LeftButton);
        QVERIFY(loaded(view));
        // The transcript is replaced, not appended: after two scans only the header and the "#2"
        // line remain.
        QCOMPARE(view.scanLog(), QStringLiteral("Running varno scan with verbose output…\nscanned 3 apps #2"));
        QCOMPARE(view.blockText(QStringLiteral("Scan Output")), view.scanLog());
        QCOMPARE(scripted.gathers, 3);
        QTest::mouseClick(view.copyButton(), Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(),
                 QStringLiteral(
                     "report 3\n\n=== SCAN LOG ===\nRunning varno scan with verbose output…\nscanned 3 apps #2"));
    }

    // While a held health check runs, its button shows "Checking…" and is disabled, and a
    // health-check signal starts no second run. A finished check does not gather the report again.
    void healthCheckGuardsItselfAndDoesNotRefresh()
    {
        AppModel model(quietServices());
        Gate health;
        Scripted scripted;
        scripted.healthGate = &health;
        auto view = std::make_unique<DiagnosticsView>(&model, scripted.operations());
        view->show();
        QVERIFY(loaded(*view));
        QTest::mouseClick(view->actionButton(DiagnosticsView::Action::healthCheck), Qt::LeftButton);
        QVERIFY(view->isHealthRunning());
        auto *button = qobject_cast<DiagnosticsActionButton *>(view->actionButton(DiagnosticsView::Action::healthCheck));
        QCOMPARE(button->shownText(), QStringLiteral("Checking…"));
        QVERIFY(!button->isEnabled());
        // The signal is posted, so settle lets it be delivered before the count is checked;
        // without it the check would pass even if the signal did start a second run.
        VarnoSignals::postRunHealthCheck();
        settle();
        QCOMPARE(scripted.healthChecks, 1);
        health.open();
        QVERIFY(VarnoTest::waitUntil([&] { return !view->isHealthRunning(); }));
        QCOMPARE(view->blockText(QStringLiteral("Health Check")), QStringLiteral("All checks passed."));
        QCOMPARE(scripted.gathers, 1);
        QCOMPARE(button->shownText(), QStringLiteral("Health Check"));

        // The signal runs it again; once the sheet is gone it reaches nothing.
        VarnoSignals::postRunHealthCheck();
        // The health gate is open by now, so this second run finishes without the test's help.
        QVERIFY(VarnoTest::waitUntil([&] { return scripted.healthChecks == 2; }));
        view.reset();
        // After the view is destroyed, the same signal must start nothing, so the count stays at
        // 2.
        VarnoSignals::postRunHealthCheck();
        settle();
        QCOMPARE(scripted.healthChecks, 2);
    }

    void anActionButtonTurnsLikeEverySpinner_data()
    {
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("motion") << false;
        QTest::newRow("reduce motion") << true;
    }

    // A running action's spinner turns as a spinner does: only while its
    // work runs, and never under Reduce Motion.
    void anActionButtonTurnsLikeEverySpinner()
    {
        // This ReduceMotionScope comes from the appearance test support and puts the previous
        // setting back when the test ends.
        QFETCH(bool, reduceMotion);
        AppearanceTest::ReduceMotionScope motion(reduceMotion);
        QWidget window;
        auto *button = new DiagnosticsActionButton(QStringLiteral("heart.text.square"), QStringLiteral("Health Check"),
                                                   QStringLiteral("Checking…"), &window);
        // A plain SpinnerView under the same setting is the reference: the button must turn
        // exactly when that spinner does.
        auto *spinner = new SpinnerView(13, &window);
        spinner->move(0, 40);
        window.show();
        QVERIFY(spinner->isVisible());
        QVERIFY(!button->isTurning());
        // Turning follows running: it starts with setRunning(true), unless Reduce Motion is on,
        // and stops with setRunning(false).
        button->setRunning(true);
        QCOMPARE(button->isTurning(), !reduceMotion);
        QCOMPARE(button->isTurning(), spinner->isTurning());
        button->setRunning(false);
        QVERIFY(!button->isTurning());
    }

    void signalDuringTheSkeletonStillRunsTheCheck()
    {
        AppModel model(quietServices());
        Gate gather;
        Scripted scripted;
        scripted.gatherGate = &gather;
        // A zero-failure count from a clean run, used below to check that it is not read as a
        // failure.
        scripted.health = {QStringLiteral("Checks: 0 failures"), true};
        DiagnosticsView view(&model, scripted.operations());
        view.show();
        settle();
        QVERIFY(view.isLoading());
        VarnoSignals::postRunHealthCheck();
        // A health check started by the signal completes while the gather is still held, and the
        // content stays hidden until the gather ends.
        QVERIFY(VarnoTest::waitUntil([&] { return !view.healthReport().isEmpty(); }));
        QVERIFY(!view.contentView()->isVisible());
        gather.open();
        QVERIFY(loaded(view));
        QCOMPARE(view.blockText(QStringLiteral("Health Check")), QStringLiteral("Checks: 0 failures"));
        // A clean count of none is no failure.
        QVERIFY(!view.healthFailed());
        // The model has never scanned, so with no failure the title is the no-baseline one.
        QCOMPARE(view.postureTitleText(), QStringLiteral("No trusted baseline yet"));
    }

    void headlineFollowsTheModelAndTheResults()
    {
        AppModel model(quietServices());
        model.setHasEverScanned(true);
        Scripted scripted;
        // The text of a killed process and a run that did not succeed, which must count as a
        // failure.
        scripted.health = {QStringLiteral("[exit 9]\nstdout: \nstderr: "), false};
        scripted.repairText = QStringLiteral("Repair failed: No bundled CLI in app Resources. This is a packaging bug.");
        DiagnosticsView view(&model, scripted.operations());
        view.show();
        QVERIFY(loaded(view));
        QCOMPARE(view.postureTitleText(), QStringLiteral("Diagnostics available"));
        QCOMPARE(view.postureDetailText(),
                 QStringLiteral("This panel is the machine-level truth source when the interface and engine disagree."));
        // Starts the check without awaiting it; the wait below polls for its report instead.
        Async::detach(view.runHealthCheck());
        QVERIFY(VarnoTest::waitUntil([&] { return !view.healthReport().isEmpty(); }));
        QCOMPARE(view.postureTitleText(), QStringLiteral("Health check found issues"));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::repair), Qt::LeftButton);
        // A repair gathers the report again, so the test waits for both the repair and that
        // refresh to end before reading the title.
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isRepairRunning() && !view.isLoading(); }));
        QCOMPARE(view.postureTitleText(), QStringLiteral("Repair attempt failed"));
        QCOMPARE(scripted.gathers, 2); // the repair refreshed the report
        // Only the model changes here, so the title must be recomputed from the model itself, and
        // an error outranks the failed repair.
        model.setError(QStringLiteral("Something broke."));
        QCOMPARE(view.postureTitleText(), QStringLiteral("Diagnostics confirm a visible failure"));
    }

    // A screen reader reads each block's text whole, under the block's title,
    // as the read-only text it is.
    void blocksAreReadWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("support report") << QStringLiteral("Support report") << QStringLiteral("report 3\nline two");
        QTest::newRow("repair result") << QStringLiteral("Repair Result")
                                       << QStringLiteral("Repair succeeded. CLI reinstalled from bundle.");
        QTest::newRow("health check") << QStringLiteral("Health Check") << QStringLiteral("All checks passed.");
        QTest::newRow("scan output") << QStringLiteral("Scan Output")
                                     << QStringLiteral("Running varno scan with verbose output…\nscanned 3 apps #1");
    }

    // Runs the health check, a repair and a scan so that all four blocks exist. gather is replaced
    // by a two-line report so that line navigation can be tested. With the repair and the scan
    // each gathering again, the third gather gives "report 3\nline two", and the single scan ends
    // in "#1".
    void blocksAreReadWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        AppModel model(quietServices());
        Scripted scripted;
        DiagnosticsOperations operations = scripted.operations();
        // Uses the shared counter, so gathers started by repair and scan number the report too.
        operations.gather = [&scripted]() -> QCoro::Task<QString> {
            co_return QStringLiteral("report %1\nline two").arg(++scripted.gathers);
        };
        DiagnosticsView view(&model, operations);
        view.show();
        QVERIFY(loaded(view));
        Async::detach(view.runHealthCheck());
        QVERIFY(VarnoTest::waitUntil([&] { return !view.healthReport().isEmpty(); }));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::repair), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isRepairRunning() && !view.isLoading(); }));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::forceScan), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isScanRunning() && !view.isLoading(); }));

        QAccessibleInterface *block = nullptr;
        // Every child widget is searched for an accessible with a text interface and the wanted
        // name; a later match replaces an earlier one.
        for (QWidget *widget : view.findChildren<QWidget *>()) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            if (accessible && accessible->textInterface() && accessible->text(QAccessible::Name) == name)
                block = accessible;
        }
        QVERIFY2(block, qPrintable(name + QStringLiteral(": no readable text of that name")));
        QAccessibleTextInterface *readable = block->textInterface();
        QCOMPARE(readable->text(0, readable->characterCount()), text);
        QCOMPARE(block->role(), QAccessible::EditableText);
        QVERIFY(block->state().readOnly);
        QVERIFY(!block->state().editable);
        // What a person selects is what assistive technology is told is selected.
        readable->setSelection(0, 2, 6);
        int start = -1;
        int end = -1;
        readable->selection(0, &start, &end);
        QCOMPARE(readable->selectionCount(), 1);
        QCOMPARE(readable->text(start, end), text.mid(2, 4));
        auto *shown = qobject_cast<QTextEdit *>(block->object());
        QVERIFY(shown);
        // The widget's own cursor shows the same selection, so a selection made through
        // accessibility reaches the widget and does not stay only in the accessible.
        QCOMPARE(shown->textCursor().selectedText(), text.mid(2, 4));
        // A listener moves into it with Tab and reads it line by line, where
        // it is drawn.
        QVERIFY(FocusChain::isTabStop(shown));
        QVERIFY(!block->state().invisible);
        QVERIFY(block->state().focusable);
        int lineStart = -1;
        int lineEnd = -1;
        const QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(readable->textAtOffset(0, QAccessible::LineBoundary, &lineStart, &lineEnd).trimmed(), firstLine);
        QCOMPARE(lineStart, 0);
        QVERIFY(readable->characterRect(0).isValid());
        // Only for multi-line texts: Down from the start moves past the first line and its
        // newline. For "report 3" that is 8 + 1 = 9.
        if (text.contains(QLatin1Char('\n'))) {
            shown->setFocus(Qt::TabFocusReason);
            shown->moveCursor(QTextCursor::Start);
            QTest::keyClick(shown, Qt::Key_Down);
            QCOMPARE(readable->cursorPosition(), int(firstLine.size()) + 1);
        }
        QCOMPARE(shown->toPlainText(), text);
    }

    // The report is as tall as its text on a page that scrolls: whatever
    // moves the caret, the page follows it, so a sighted keyboard user sees
    // the line the caret is on; a page key moves about one page.
    void thePageFollowsTheReportsCaret_data()
    {
        QTest::addColumn<QStringList>("keys");
        // Besides real line numbers, -2 means the caret moved by about one page, which the end of
        // the test checks.
        QTest::addColumn<int>("line"); // where the caret lands, -1: the last line
        QTest::newRow("Ctrl+End") << QStringList{"ctrl+end"} << -1;
        QTest::newRow("30 × Down") << QStringList(30, "down") << 30;
        QTest::newRow("Ctrl+End, then Ctrl+Home") << QStringList{"ctrl+end", "ctrl+home"} << 0;
        QTest::newRow("PageDown") << QStringList{"pagedown"} << -2;
        QTest::newRow("PageDown twice, PageUp") << QStringList{"pagedown", "pagedown", "pageup"} << -2;
    }

    void thePageFollowsTheReportsCaret()
    {
        QFETCH(QStringList, keys);
        QFETCH(int, line);
        AppModel model(quietServices());
        Scripted scripted;
        DiagnosticsOperations operations = scripted.operations();
        QStringList lines;
        // Two hundred lines make the report far taller than the 500-pixel window, so the page
        // really has to scroll.
        for (int i = 0; i < 200; ++i)
            lines.append(QStringLiteral("report line %1").arg(i));
        operations.gather = [lines]() -> QCoro::Task<QString> { co_return lines.join(QLatin1Char('\n')); };
        DiagnosticsView view(&model, operations);
        view.resize(700, 500);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(loaded(view));
        QTextEdit *report = nullptr;
        for (QTextEdit *text : view.findChildren<QTextEdit *>())
            report = text->accessibleName() == QStringLiteral("Support report") ? text : report;
        QVERIFY(report);
        QScrollArea *page = nullptr;
        // Walks up the parents to the nearest QScrollArea, which is the page that must follow the
        // caret.
        for (QWidget *parent = report->parentWidget(); parent && !page; parent = parent->parentWidget())
            page = qobject_cast<QScrollArea *>(parent);
        QVERIFY(page);
        // Without a report more than three viewports tall, the caret could stay visible without
        // the page ever scrolling, and the test would prove nothing.
        QVERIFY(report->height() > 3 * page->viewport()->height());
        report->setFocus(Qt::TabFocusReason);
        report->moveCursor(QTextCursor::Start);
        page->verticalScrollBar()->setValue(0);

        const auto caretLine = [report] { return report->textCursor().blockNumber(); };
        const auto caretShown = [report, page] {
            // Maps the caret's rectangle from the report's viewport into the page's viewport and
            // requires all of it to lie inside the visible area.
            const QRect caret = report->cursorRect().translated(report->viewport()->mapTo(page->viewport(), QPoint()));
            return page->viewport()->rect().contains(caret);
        };
        int before = caretLine();
        for (const QString &key : std::as_const(keys)) {
            // before is recorded before each key, so after the loop it holds the caret line from
            // before the last key, the PageDown or PageUp that the -2 rows measure.
            before = caretLine();
            if (key == QLatin1String("ctrl+end"))
                QTest::keyClick(report, Qt::Key_End, Qt::ControlModifier);
            else if (key == QLatin1String("ctrl+home"))
                QTest::keyClick(report, Qt::Key_Home, Qt::ControlModifier);
            else if (key == QLatin1String("down"))
                QTest::keyClick(report, Qt::Key_Down);
            else if (key == QLatin1String("pagedown"))
                QTest::keyClick(report, Qt::Key_PageDown);
            else if (key == QLatin1String("pageup"))
                QTest::keyClick(report, Qt::Key_PageUp);
            QVERIFY2(caretShown(),
                     qPrintable(
                         QStringLiteral("after %1 the caret, on line %2, is off the page").arg(key).arg(caretLine())));
        }
        if (line == -1) {
            QCOMPARE(caretLine(), lines.size() - 1);
        } else if (line == -2) {
            // A page key moves the caret by about what the page shows: more
            // than a few lines, less than the whole text.
            const int moved = std::abs(caretLine() - before);
            // With 200 lines, a page move must exceed 5 lines and stay under 100.
            QVERIFY2(moved > 5 && moved < lines.size() / 2, qPrintable(QString::number(moved)));
        } else {
            QCOMPARE(caretLine(), line);
        }
    }

    // Return or Space on Refresh gathers the report again behind the
    // skeleton, which hides the report's controls and hands the focus on
    // meanwhile: once they show again the focus is back on Refresh, where
    // the person left it, unless they moved it themselves meanwhile.
    void refreshKeepsTheFocus_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("movedMeanwhile");
        QTest::newRow("Return") << int(Qt::Key_Return) << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << false;
        QTest::newRow("Return, then Tab while it gathers") << int(Qt::Key_Return) << true;
    }

    void refreshKeepsTheFocus()
    {
        QFETCH(int, key);
        QFETCH(bool, movedMeanwhile);
        AppModel model(quietServices());
        Scripted scripted;
        DiagnosticsView view(&model, scripted.operations());
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QVERIFY(loaded(view));
        // The gate is set only after the first load, so the opening gather ran freely and the
        // refresh below is the second gather.
        Gate gather;
        scripted.gatherGate = &gather;
        QPushButton *refresh = view.actionButton(DiagnosticsView::Action::refresh);
        refresh->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), refresh);

        // The key press gathers again at once: the view is loading and the count is 2 before the
        // gate opens.
        QTest::keyClick(refresh, Qt::Key(key));
        QVERIFY(view.isLoading());
        QCOMPARE(scripted.gathers, 2);
        QWidget *meanwhile = QApplication::focusWidget();
        // Not Copy, which a screen reader would name first: the skeleton,
        // named for what goes on, and a second key press there presses
        // nothing (neither Copy nor the sheet's Done).
        QCOMPARE(meanwhile, view.skeletonView());
        QCOMPARE(meanwhile->accessibleName(), QStringLiteral("Gathering diagnostic data"));
        // A known clipboard value makes any Copy triggered by the second key press show up as a
        // change.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(meanwhile, Qt::Key(key));
        // The view still being visible shows that the key press did not reach Done either.
        QVERIFY(view.isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(QApplication::focusWidget(), meanwhile);
        // When the person tabs away during the gather, their choice is kept and focus does not
        // jump back to Refresh.
        if (movedMeanwhile) {
            QTest::keyClick(meanwhile, Qt::Key_Tab);
            meanwhile = QApplication::focusWidget();
            QVERIFY(meanwhile && meanwhile != refresh);
        }
        gather.open();
        QVERIFY(loaded(view));
        QCOMPARE(view.report(), QStringLiteral("report 2"));
        QVERIFY(view.isVisible());
        QCOMPARE(QApplication::focusWidget(), movedMeanwhile ? meanwhile : refresh);
    }

    void foldersAndDone()
    {
        WorkspaceScope workspace;
        AppModel model(quietServices());
        Scripted scripted;
        DiagnosticsView view(&model, scripted.operations());
        view.show();
        QVERIFY(loaded(view));
        // The two folder buttons are pressed in order, and the recording workspace must hold
        // exactly their two folder URLs in that same order.
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::openDataFolder), Qt::LeftButton);
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::openLogs), Qt::LeftButton);
        QCOMPARE(workspace.workspace->openedUrls(),
                 (QList<QUrl>{QUrl::fromLocalFile(home(QStringLiteral("Library/Application Support/VARNO"))),
                              QUrl::fromLocalFile(home(QStringLiteral("Library/Logs/VARNO")))}));
        QVERIFY(!QFileInfo::exists(home(QStringLiteral("Library/Logs/VARNO/none"))));
        // Done is the default button, so Return on the view below presses it and hides the sheet.
        QVERIFY(view.doneButton()->isDefault());
        QCOMPARE(view.actionButton(DiagnosticsView::Action::repair)->toolTip(),
                 QStringLiteral("Force-reinstall the bundled CLI from the app. Fixes stale ~/.varno files left behind by an "
                                "interrupted earlier install."));
        QTest::keyClick(&view, Qt::Key_Return);
        QVERIFY(!view.isVisible());
        QCOMPARE(view.minimumSize(), QSize(720, 600));
    }

    // The view is destroyed while its health check is held at the gate; opening the gate
    // afterwards must not run the check again, and the count stays at 1.
    void closingMidRunDropsTheResult()
    {
        AppModel model(quietServices());
        Gate health;
        Scripted scripted;
        scripted.healthGate = &health;
        auto view = std::make_unique<DiagnosticsView>(&model, scripted.operations());
        view->show();
        QVERIFY(loaded(*view));
        Async::detach(view->runHealthCheck());
        // entered is already 1 before any event processing, so runHealthCheck reaches the gate as
        // soon as it is detached.
        QCOMPARE(health.entered, 1);
        view.reset();
        health.open();
        settle();
        QCOMPARE(scripted.healthChecks, 1);
    }
};

// The sheet's own work against the engine stand-in: `doctor` healthy,
// unhealthy and killed, a doctor that cannot start, and the repair with and
// without an engine in the app's resources.
class TestDiagnosticsEngine : public QObject {
    Q_OBJECT

private:
    // Made fresh by init for every test and destroyed by cleanup, so no test sees another's home,
    // bundle or environment.
    std::unique_ptr<VarnoTest::TempHome> m_home;
    std::unique_ptr<StagedBundleScope> m_bundle;
    std::unique_ptr<EnvScope> m_speed;

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<VarnoTest::TempHome>();
        m_bundle = std::make_unique<StagedBundleScope>();
        // Set for every test and restored by EnvScope when cleanup resets it.
        m_speed = std::make_unique<EnvScope>("VARNO_SIM_SPEED", "0");
        QVERIFY(VarnoTest::prepareSimulatedMac());
    }

    void cleanup()
    {
        // Reset in the reverse order of init: the variable is restored first, then the bundle
        // scope, and the temporary home goes last.
        m_speed.reset();
        m_bundle.reset();
        m_home.reset();
    }

    // knobs, given through VARNO_SIM_KNOBS, script the simulated doctor's exit and output;
    // legacyFile leaves an old .varno/db.py behind, which makes doctor exit 1. The last row fails
    // on its exit status alone, with no word of failure in its output.
    void doctor_data()
    {
        QTest::addColumn<QByteArray>("knobs");
        QTest::addColumn<bool>("legacyFile");
        QTest::addColumn<QString>("reportStart");
        QTest::addColumn<bool>("failed");
        QTest::newRow("healthy") << QByteArray() << false << QStringLiteral("VARNO engine") << false;
        QTest::newRow("unhealthy") << QByteArray() << true << QStringLiteral("[exit 1]") << true;
        QTest::newRow("killed") << QByteArray(R"([{"command": "doctor", "exit": 9}])") << false
                                << QStringLiteral("[exit 9]") << true;
        QTest::newRow("exits 3 without a word of failure")
            << QByteArray(R"([{"command": "doctor", "exit": 3, "stdout": "checked\n"}])") << false
            << QStringLiteral("[exit 3]\nstdout: checked") << true;
    }

    void doctor()
    {
        QFETCH(QByteArray, knobs);
        QFETCH(bool, legacyFile);
        QFETCH(QString, reportStart);
        QFETCH(bool, failed);
        // Optional, so the knobs variable is set only for rows that have knobs and is restored
        // when the test ends.
        std::optional<EnvScope> knobScope;
        if (!knobs.isEmpty())
            knobScope.emplace("VARNO_SIM_KNOBS", knobs);
        if (legacyFile)
            QVERIFY(VarnoTest::writeFile(home(QStringLiteral(".varno/db.py")), "# left over\n"));
        AppModel model(quietServices());
        model.setHasEverScanned(true);
        // No operations are passed, so the view's own gather runs; the report's environment
        // section shows it did.
        DiagnosticsView view(&model);
        view.show();
        QVERIFY(loaded(view));
        QVERIFY(view.report().contains(QStringLiteral("=== ENVIRONMENT ===")));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::healthCheck), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isHealthRunning(); }, std::chrono::seconds(120)));
        QVERIFY2(view.healthReport().startsWith(reportStart), qPrintable(view.healthReport()));
        QCOMPARE(view.healthFailed(), failed);
        QCOMPARE(view.postureTitleText(),
                 failed ? QStringLiteral("Health check found issues") : QStringLiteral("Diagnostics available"));
        // The engine's journal must record a doctor command, which proves the health check really
        // went through the simulated engine.
        const QStringList journal = QString::fromUtf8(
                                        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput)
                                        .split(QLatin1Char('\n'));
        QVERIFY(std::any_of(journal.begin(), journal.end(),
                            [](const QString &line) { return line.contains(QStringLiteral("doctor")); }));
    }

    void doctorThatCannotStart()
    {
        // The interpreter path under the home does not exist, so the process cannot start. The
        // text starts with "ERROR launching", the outcome has not succeeded, and that counts as a
        // failed check.
        const auto outcome = VarnoTest::await(
            DiagnosticsReport::runShellOutcomeAsync(home(QStringLiteral("no-such-python3")), {QStringLiteral("doctor")},
                                                    std::nullopt));
        QVERIFY(outcome.text.startsWith(QStringLiteral("ERROR launching ")));
        QVERIFY(!outcome.succeeded);
        QVERIFY(PosturePresenter::healthCheckFailed(outcome.text, outcome.succeeded));
    }

    void repairWithTheBundledEngine_data()
    {
        QTest::addColumn<bool>("scanLog");
        QTest::newRow("with an old scan log") << true;
        QTest::newRow("without one") << false;
    }

    void repairWithTheBundledEngine()
    {
        QFETCH(bool, scanLog);
        // scan.err exists only in the rotation row, and scan.err.prev is removed in both rows, so
        // its presence afterwards can come only from the repair's rotation.
        if (scanLog)
            QVERIFY(VarnoTest::writeFile(home(QStringLiteral(".varno/logs/scan.err")), "old scan trouble\n"));
        QFile::remove(home(QStringLiteral(".varno/logs/scan.err.prev")));
        AppModel model(quietServices());
        DiagnosticsView view(&model);
        view.show();
        QVERIFY(loaded(view));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::repair), Qt::LeftButton);
        // Right after the click, before any work finishes, the result already shows the
        // in-progress text.
        QCOMPARE(view.repairResult(), QStringLiteral("Repairing…\n"));
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isRepairRunning(); }, std::chrono::seconds(180)));
        const QString expected = scanLog ? QStringLiteral("Repair succeeded. CLI reinstalled from bundle.\n"
                                                          "Old scan.err rotated to scan.err.prev.")
                                         : QStringLiteral("Repair succeeded. CLI reinstalled from bundle.");
        QCOMPARE(view.repairResult(), expected);
        QCOMPARE(view.blockText(QStringLiteral("Repair Result")), expected);
        QVERIFY(QFileInfo::exists(home(QStringLiteral(".varno/.cli_version"))));
        QCOMPARE(QFileInfo::exists(home(QStringLiteral(".varno/logs/scan.err.prev"))), scanLog);
        // The repair gathers the report again, so the test waits for that refresh as well before
        // the view is destroyed.
        QVERIFY(loaded(view));
    }

    // A build without an engine: the repair fails and the installed engine,
    // with its version file, stays as it was.
    void repairWithoutABundledEngine()
    {
        // A bundle with an empty Resources folder; the main bundle points at it only for this
        // test, since the StagedBundleScope reset in cleanup points it back at the staged bundle.
        QTemporaryDir bundle;
        const QString resources = bundle.filePath(QStringLiteral("VARNO.app/Contents/Resources"));
        QVERIFY(QDir().mkpath(resources));
        MainBundle::setPathOverride(bundle.filePath(QStringLiteral("VARNO.app")));
        // The installed version file is read beforehand so it can be compared after the failed
        // repair; it must be non-empty for that comparison to mean anything.
        const QByteArray version = VarnoTest::readFile(home(QStringLiteral(".varno/.cli_version")));
        QVERIFY(!version.isEmpty());
        AppModel model(quietServices());
        model.setHasEverScanned(true);
        // The system operations run for real except gather, which is replaced by fixed text so
        // only the repair touches the engine.
        DiagnosticsOperations operations = DiagnosticsOperations::system();
        operations.gather = []() -> QCoro::Task<QString> { co_return QStringLiteral("report"); };
        DiagnosticsView view(&model, operations);
        view.show();
        QVERIFY(loaded(view));
        QTest::mouseClick(view.actionButton(DiagnosticsView::Action::repair), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !view.isRepairRunning(); }, std::chrono::seconds(60)));
        QCOMPARE(view.repairResult(),
                 QStringLiteral("Repair failed: No bundled CLI in app Resources. This is a packaging bug."));
        QCOMPARE(view.postureTitleText(), QStringLiteral("Repair attempt failed"));
        QCOMPARE(VarnoTest::readFile(home(QStringLiteral(".varno/.cli_version"))), version);
    }
};

VARNO_TEST_CLASS(TestDiagnosticsRules)
VARNO_TEST_CLASS(TestDiagnosticsSheet)
VARNO_TEST_CLASS(TestDiagnosticsEngine)
#include "tst_diagnostics.moc"

/*
 * Tests the Developer Workbench settings pane in two setups. The first runs the pane against the
 * engine simulator: each test clears the simulator's knobs and journal and the workbench file,
 * opens the pane, and checks the `dev` commands in the journal and the file those commands leave.
 * The second, `ScriptedPane`, replaces the engine with scripted calls and the folder dialog with a
 * scripted answer, so a test can hold a save or run open and decide when and how it ends. Together
 * they check what is shown, what is saved and in what form, the busy state of each run, and that a
 * pane reads the file only after any save in flight has landed.
 */
#include "TestRegistry.h"

#include "AppearanceTestSupport.h"
#include "SettingsFixture.h"

#include "kit/SegmentedStyle.h"
#include "kit/VarnoColor.h"
#include "platform/MainBundle.h"
#include "platform/VarnoPaths.h"
#include "settings/DeveloperWorkbenchSettingsView.h"
#include "settings/SettingsForm.h"
#include "widgets/TextLabels.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace SettingsTest;

namespace {

// Writes the workbench state file where the store reads it; the QVERIFY fails the calling test if
// the write does not succeed.
void writeWorkbenchFile(const QByteArray &json)
{
    QVERIFY(VarnoTest::writeFile(DeveloperWorkbenchStateStore::filePath(), json));
}

// No file means the pane opens with the workbench off.
void removeWorkbenchFile()
{
    QFile::remove(DeveloperWorkbenchStateStore::filePath());
}

// Reads the file back through the same store the pane uses, so a test sees what a later load would
// see.
DeveloperWorkbenchState fileState()
{
    return DeveloperWorkbenchStateStore::load();
}

// Each source switch is found by the object name "developer-source-" plus the source's raw value.
QAbstractButton *sourceSwitch(QWidget *pane, DeveloperSource source)
{
    return child<QAbstractButton>(pane, QStringLiteral("developer-source-") + DeveloperWorkbench::rawValue(source));
}

} // namespace

// The Developer pane against the engine stand-in: what opening it shows and
// saves, edits through `dev set`, and the two runs.
class TestDeveloperPaneEngine : public QObject {
    Q_OBJECT

private:
    // Each test makes its own model in `init` and drops it in `cleanup`, after the view that uses
    // it.
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<DeveloperWorkbenchSettingsView> m_view;

    // Opens the pane and waits until it has settled, so a test starts from a pane that has
    // finished reading.
    void open()
    {
        m_view = std::make_unique<DeveloperWorkbenchSettingsView>(m_model.get());
        m_view->resize(640, 900);
        m_view->show();
        // A pane that never settles fails the test here.
        QVERIFY(VarnoTest::waitUntil([this] { return m_view->isSettled(); }));
    }

    // Waits until every edit queued on the pane's saver has been sent.
    void flushSaves() { VarnoTest::await(m_view->saver()->flush()); }

private Q_SLOTS:
    void initTestCase()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        // The simulated machine must be ready before any engine command in `init` can run.
        QVERIFY(VarnoTest::prepareSimulatedMac());
    }

    // Resets everything a test can change, in this order, before making the model.
    void init()
    {
        // Clears the simulator's knobs and sets its speed knob to 0, so no scripted failure or
        // delay from a previous test remains.
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("clear")});
        VarnoTest::runEngine(
            {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0")});
        // An empty journal means `journalOf` sees only this test's commands.
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal"), QStringLiteral("--clear")});
        removeWorkbenchFile();
        // The model is made after the file is removed, so nothing it reads comes from a previous
        // test.
        m_model = std::make_unique<AppModel>(quietServices());
    }

    void cleanup()
    {
        // Whatever the test left pending reaches the engine now, not in the next test.
        if (m_view)
            VarnoTest::await(m_view->saver()->flush());
        m_view.reset();
        m_model.reset();
    }

    // Opening with no file shows only the activation part, and opening alone sends no `dev`
    // command.
    void withoutAFileOnlyActivationShowsAndNothingIsSaved()
    {
        open();
        const QStringList texts = visibleTexts(m_view.get());
        QVERIFY(texts.contains(QStringLiteral("Activation")));
        QVERIFY(texts.contains(QStringLiteral("What this controls")));
        QVERIFY(texts.contains(QStringLiteral("Developer inspection stays hidden until you opt in.")));
        QVERIFY(!texts.contains(QStringLiteral("Machine-wide sources")));
        QVERIFY(!child<QAbstractButton>(m_view.get(), QStringLiteral("developer-enable"))->isChecked());
        // Neither run has happened, so both summaries show their placeholders.
        QCOMPARE(m_view->inspectionSummary(), QStringLiteral("No inspection run yet."));
        QCOMPARE(m_view->updatePlanSummary(), QStringLiteral("No update plan generated yet."));
        flushSaves();
        // Even after flushing, the journal holds no `dev` command: opening saved nothing.
        QVERIFY(journalOf({"dev"}).isEmpty());
    }

    // "Update behavior" shows its choice as every segmented picker of the
    // app does: the chosen segment filled with the hover surface, the other
    // not.
    void updateBehaviorShowsItsChoice_data()
    {
        QTest::addColumn<Appearance::Scheme>("scheme");
        QTest::newRow("dark") << Appearance::Scheme::Dark;
        QTest::newRow("light") << Appearance::Scheme::Light;
    }

    // Samples painted pixels inside each segment's padding, off the label text, and compares them
    // with the hover surface colour in both schemes.
    void updateBehaviorShowsItsChoice()
    {
        QFETCH(Appearance::Scheme, scheme);
        AppearanceTest::AppearanceScope appearance(scheme);
        // The file chooses "track_only", so that segment is checked when the pane opens.
        writeWorkbenchFile(R"({"workbenchEnabled":true,"updatePolicy":"track_only"})");
        open();
        auto *track = child<QAbstractButton>(m_view.get(), QStringLiteral("developer-policy-track_only"));
        auto *ask = child<QAbstractButton>(m_view.get(), QStringLiteral("developer-policy-ask_before_updating"));
        const QColor fill = VarnoColor::surfaceHover().resolved();
        // Samples half the label padding plus one pixel in from the leading edge, at mid-height,
        // so the point falls in the padding and not on the text.
        const auto fillOf = [](QAbstractButton *segment) {
            return AppearanceTest::paintedAt(segment,
                                             QPoint(SegmentedStyle::kLabelPadding / 2 + 1, segment->height() / 2));
        };
        // Round 0 checks "track_only" as chosen; its click makes "ask_before_updating" chosen for
        // round 1; the click in round 1 hits the already chosen segment.
        for (int round = 0; round < 2; ++round) {
            QAbstractButton *chosen = round == 0 ? track : ask;
            QAbstractButton *other = round == 0 ? ask : track;
            QVERIFY(chosen->isChecked());
            QVERIFY2(AppearanceTest::near(fillOf(chosen), fill), qPrintable(AppearanceTest::describe(fillOf(chosen))));
            // Not filled at either side of its label (its label's smoothed
            // edges may pass through the fill's shade).
            QVERIFY2(!AppearanceTest::near(fillOf(other), fill), qPrintable(other->text()));
            // Mirrors the leading sample near the trailing edge, so the unchosen segment is
            // checked on both sides of its label.
            const QPoint trailing(other->width() - SegmentedStyle::kLabelPadding / 2 - 2, other->height() / 2);
            QVERIFY2(!AppearanceTest::near(AppearanceTest::paintedAt(other, trailing), fill), qPrintable(other->text()));
            ask->click();
        }
    }

    // "Update behavior" is one choice of several to assistive technology:
    // each segment a radio button, the chosen one alone checked.
    void updateBehaviorIsOneChoiceOfSeveral()
    {
        writeWorkbenchFile(R"({"workbenchEnabled":true,"updatePolicy":"track_only"})");
        open();
        auto *track = child<QAbstractButton>(m_view.get(), QStringLiteral("developer-policy-track_only"));
        auto *ask = child<QAbstractButton>(m_view.get(), QStringLiteral("developer-policy-ask_before_updating"));
        for (QAbstractButton *chosen : {track, ask}) {
            chosen->click();
            // The segments are the direct button children of the chosen one's parent, so this
            // counts the picker's segments and nothing else.
            const QList<QAbstractButton *> segments = chosen->parentWidget()->findChildren<QAbstractButton *>(
                Qt::FindDirectChildrenOnly);
            QVERIFY(segments.size() >= 2);
            int checked = 0;
            for (QAbstractButton *segment : segments) {
                QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(segment);
                QVERIFY(iface);
                QCOMPARE(iface->role(), QAccessible::RadioButton);
                QVERIFY(iface->text(QAccessible::Name).startsWith(QStringLiteral("Update behavior: ")));
                // Only the segment just clicked reports checked; exactly one per round.
                QCOMPARE(iface->state().checked, segment == chosen);
                checked += iface->state().checked ? 1 : 0;
            }
            QCOMPARE(checked, 1);
        }
    }

    // A stored state is shown as stored; the first edit saves its normal form.
    void storedStateShowsAsStoredAndTheNextEditSavesItNormalised()
    {
        // The stored policy is not one of the offered segments and the folders are unsorted with a
        // duplicate.
        writeWorkbenchFile(R"({"workbenchEnabled":true,"updatePolicy":"nightly","projectFolders":["/c","/a","/c"]})");
        open();
        // Shown as stored: the duplicate stays, and three folder labels are drawn.
        QCOMPARE(m_view->state().projectFolders, QStringList({"/c", "/a", "/c"}));
        QCOMPARE(m_view->findChildren<ElidedLabel *>().size(), 3);
        // The unknown stored policy shows as "track_only".
        QVERIFY(child<QAbstractButton>(m_view.get(), QStringLiteral("developer-policy-track_only"))->isChecked());
        flushSaves();
        // Showing the stored state saves nothing on its own.
        QVERIFY(journalOf({"dev", "set"}).isEmpty());

        // Any edit saves the whole state in its normal form, not only the changed switch.
        sourceSwitch(m_view.get(), DeveloperSource::npm)->click();
        flushSaves();
        QCOMPARE(journalOf({"dev", "set"}).size(), 1);
        const DeveloperWorkbenchState saved = fileState();
        QCOMPARE(saved.updatePolicy, QStringLiteral("track_only"));
        // Normalised folders are sorted with duplicates dropped: ["/c", "/a", "/c"] becomes ["/a",
        // "/c"].
        QCOMPARE(saved.projectFolders, QStringList({"/a", "/c"}));
        QVERIFY(saved.npmEnabled);
    }

    // Turning the workbench off saves it off but keeps the source switches and folders in the
    // file, and turning it on again brings them back.
    void switchingOffKeepsTheSettings()
    {
        writeWorkbenchFile(R"({"workbenchEnabled":true,"npmEnabled":true,"projectFolders":["/p"]})");
        open();
        QVERIFY(visibleTexts(m_view.get()).contains(QStringLiteral("Machine-wide sources")));
        // With the workbench off, the runs' summaries say so and the pane returns to its
        // activation text.
        child<QAbstractButton>(m_view.get(), QStringLiteral("developer-enable"))->click();
        QCOMPARE(m_view->inspectionSummary(), QStringLiteral("Developer Workbench disabled."));
        QCOMPARE(m_view->updatePlanSummary(), QStringLiteral("Developer Workbench disabled."));
        QVERIFY(visibleTexts(m_view.get()).contains(QStringLiteral("What this controls")));
        flushSaves();
        DeveloperWorkbenchState saved = fileState();
        // Only the enable flag changed in the saved file.
        QVERIFY(!saved.workbenchEnabled);
        QVERIFY(saved.npmEnabled);
        QCOMPARE(saved.projectFolders, QStringList({"/p"}));

        // Turning it on again does not restore the earlier summaries: they stay at "disabled"
        // until a run replaces them.
        child<QAbstractButton>(m_view.get(), QStringLiteral("developer-enable"))->click();
        QCOMPARE(m_view->inspectionSummary(), QStringLiteral("Developer Workbench disabled."));
        QVERIFY(sourceSwitch(m_view.get(), DeveloperSource::npm)->isChecked());
    }

    // The switch just flipped reaches the engine before it inspects.
    void inspectionFlushesTheLastEditFirst()
    {
        // The workbench is on, so the run goes to the engine.
        writeWorkbenchFile(R"({"workbenchEnabled":true})");
        open();
        sourceSwitch(m_view.get(), DeveloperSource::homebrewCasks)->click();
        child<QPushButton>(m_view.get(), QStringLiteral("developer-run-inspection"))->click();
        // Inspecting disables only its own button; planning stays available.
        QVERIFY(m_view->isInspecting());
        QVERIFY(!child<QPushButton>(m_view.get(), QStringLiteral("developer-run-inspection"))->isEnabled());
        QVERIFY(child<QPushButton>(m_view.get(), QStringLiteral("developer-plan-updates"))->isEnabled());
        QVERIFY(VarnoTest::waitUntil([this] { return !m_view->isInspecting(); }));
        QList<QStringList> dev = journalOf({"dev"});
        // The journal shows the save before the inspection, so the engine inspects with the switch
        // already on.
        QCOMPARE(dev, QList<QStringList>({{"dev", "set"}, {"dev", "inspect", "--json"}}));
        QCOMPARE(m_view->inspectionSummary(), QStringLiteral("Inspected Homebrew casks; nothing was applied."));
        QVERIFY(!m_model->error());
    }

    // With no file the workbench is off, so both runs end at once without an engine call or an
    // error.
    void runWhileOffSaysSo()
    {
        open();
        VarnoTest::await(m_view->runInspection());
        VarnoTest::await(m_view->runUpdatePlan());
        QCOMPARE(m_view->inspectionSummary(), QStringLiteral("Developer Workbench is off."));
        QCOMPARE(m_view->updatePlanSummary(), QStringLiteral("Developer Workbench is off."));
        QVERIFY(!m_view->isInspecting());
        QVERIFY(journalOf({"dev"}).isEmpty());
        QVERIFY(!m_model->error());
    }

    // Each row scripts one simulator failure by knob, once as a failing exit and once as output
    // that is not JSON.
    void runFailures_data()
    {
        QTest::addColumn<bool>("inspection");
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QString>("summaryPrefix");
        QTest::addColumn<QString>("errorPrefix");
        QTest::newRow("inspection exits non-zero")
            << true << QByteArray(R"({"command":"dev inspect","exit":1,"stderr":"toolchain probe crashed"})")
            << "Inspection failed: "
            << "Developer inspection failed: ";
        QTest::newRow("plan is not JSON")
            << false << QByteArray(R"({"command":"dev plan-updates","stdout":"not json"})") << "Update planning failed: "
            << "Developer update planning failed: ";
    }

    // A failed run puts the same description in two places: the pane's summary after its prefix
    // and the model's error after another prefix.
    void runFailures()
    {
        QFETCH(bool, inspection);
        QFETCH(QByteArray, knob);
        QFETCH(QString, summaryPrefix);
        QFETCH(QString, errorPrefix);
        writeWorkbenchFile(R"({"workbenchEnabled":true})");
        // The knob must be set before `open`, so it is in place for the run.
        setKnob(knob);
        open();
        VarnoTest::await(inspection ? m_view->runInspection() : m_view->runUpdatePlan());
        const QString summary = inspection ? m_view->inspectionSummary() : m_view->updatePlanSummary();
        QVERIFY2(summary.startsWith(summaryPrefix), qPrintable(summary));
        // The description is what follows the summary's prefix; it must not be empty.
        const QString description = summary.mid(summaryPrefix.size());
        QVERIFY(!description.isEmpty());
        // The model's error must carry the very same description the summary shows.
        QCOMPARE(m_model->error().value_or(QString()), errorPrefix + description);
        // Waits for both busy flags to clear, so no run is still pending when `cleanup` flushes.
        QVERIFY(VarnoTest::waitUntil([this] { return !m_view->isInspecting() && !m_view->isPlanningUpdates(); }));
    }

    // The pane closed while the save of "npm on" runs and opened again: the
    // new pane reads the file once that save has landed, so switching python
    // on keeps npm on.
    void reopenedWhileASaveRuns()
    {
        // Checks that a reopened pane reads the file only after the closed pane's save has landed,
        // so a later edit keeps npm on.
        writeWorkbenchFile(R"({"workbenchEnabled":true})");
        // Scripts the next `dev set` once with a delay, so the save is still running when the pane
        // is closed.
        setKnob(R"({"command":"dev set","delay":2,"times":1})");
        open();
        sourceSwitch(m_view.get(), DeveloperSource::npm)->click();
        // The save of "npm on" is still being sent.
        QVERIFY(m_view->saver()->isDraining());
        // The view goes while its save runs; the save itself keeps going.
        m_view.reset();
        open();
        // `open` waited until the new pane settled, and that read already shows npm on, so the
        // read came after the save.
        QVERIFY(m_view->hasRead());
        QVERIFY(m_view->state().npmEnabled);
        QVERIFY(sourceSwitch(m_view.get(), DeveloperSource::npm)->isChecked());
        sourceSwitch(m_view.get(), DeveloperSource::python)->click();
        flushSaves();
        // Two saves: the first pane's npm edit and this pane's python edit.
        QCOMPARE(journalOf({"dev", "set"}).size(), 2);
        const DeveloperWorkbenchState saved = fileState();
        QVERIFY(saved.npmEnabled);
        QVERIFY(saved.pythonEnabled);
    }

    // A save that fails shows the error and returns the pane to what the file holds, without
    // saving that again.
    void failedSaveFallsBackToTheStoredState()
    {
        writeWorkbenchFile(R"({"workbenchEnabled":true,"pythonEnabled":true})");
        // Scripts `dev set` to fail with a non-zero exit.
        setKnob(R"({"command":"dev set","exit":1,"stderr":"settings are read-only"})");
        open();
        sourceSwitch(m_view.get(), DeveloperSource::python)->click();
        // The edit is shown at once, before its save is answered.
        QVERIFY(!m_view->state().pythonEnabled);
        flushSaves();
        QVERIFY(VarnoTest::waitUntil([this] { return m_view->isSettled(); }));
        const QString error = m_model->error().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Couldn't save Developer Workbench settings: ")), qPrintable(error));
        // After the failure the pane shows the stored value again: python on.
        QVERIFY(m_view->state().pythonEnabled);
        QVERIFY(sourceSwitch(m_view.get(), DeveloperSource::python)->isChecked());
        flushSaves();
        // Only the failed save reached the journal.
        QCOMPARE(journalOf({"dev", "set"}).size(), 1); // the fallback is not saved again
    }
};

namespace {

// The pane over scripted engine calls and a scripted folder dialog.
struct ScriptedPane {
    // Records each call the pane makes and lets the test answer it; declared before the view, so
    // it is built first and destroyed last.
    ScriptedEngine engine;
    // Built before `operations` and `view`, which use it.
    AppModel model{quietServices()};
    std::optional<QStringList> nextChoice;
    int dialogs = 0;
    // Kept after the view is built, so a second view can be given the same operations.
    WorkbenchOperations operations;
    std::unique_ptr<DeveloperWorkbenchSettingsView> view;

    // Writes the starting file first, so the view's first read sees it.
    explicit ScriptedPane(const QByteArray &file)
    {
        writeWorkbenchFile(file);
        // Loading reads the file directly, not through a scripted call.
        operations.load = &DeveloperWorkbenchStateStore::load;
        operations.inspect = [this] { return answerWithReport(engine.record({QStringLiteral("inspect")})); };
        operations.planUpdates = [this] { return answerWithReport(engine.record({QStringLiteral("plan")})); };
        // A save that the test answers; on success it stores the state as the engine would.
        operations.save = [this](DeveloperWorkbenchState state) { return save(std::move(state)); };
        // Each folder dialog is counted and answers with `nextChoice`; nullopt stands for a
        // cancelled dialog.
        operations.chooseFolders = [this](QWidget *) {
            ++dialogs;
            return nextChoice;
        };
        view = std::make_unique<DeveloperWorkbenchSettingsView>(&model, operations);
        // Replaces the saver's pause with one that returns at once, so saves follow each other
        // without waiting.
        view->saver()->setPauseForTesting([](std::chrono::nanoseconds) -> QCoro::Task<void> { co_return; });
        view->resize(640, 900);
    }

    // Records a "save" call and waits for the test to answer it; the state is written to the file
    // only after that wait ends.
    QCoro::Task<void> save(DeveloperWorkbenchState state)
    {
        const auto call = engine.record({QStringLiteral("save")});
        co_await call->wait();
        // Writes the normalised form, as the engine stores it.
        writeWorkbenchFile(state.normalized().encode());
    }

    // Answers every open call before the view goes and again until no new call appears, so no
    // coroutine is left waiting on an unanswered call.
    ~ScriptedPane()
    {
        // Pending calls are answered while the view still exists, so their results can reach it.
        engine.answerAll();
        view.reset();
        // Answers calls the teardown itself opened.
        engine.answerUntilQuiet();
    }
};

} // namespace

// The Developer pane's folders, busy flags and the order of reading and saving.
class TestDeveloperPane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every pane here reads the staged bundle.
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }
    void init() { removeWorkbenchFile(); }

    // A cancelled dialog changes nothing; a choice adds its folders merged with those already
    // there, sorted and without duplicates.
    void addingAndRemovingFolders()
    {
        ScriptedPane pane(R"({"workbenchEnabled":true,"npmEnabled":true,"projectFolders":["/c"]})");
        pane.view->show();
        QVERIFY(!pane.view->needsFolderWarning());
        // nullopt makes the scripted dialog act as cancelled.
        pane.nextChoice = std::nullopt; // cancelled
        child<QPushButton>(pane.view.get(), QStringLiteral("developer-add-folder"))->click();
        QCOMPARE(pane.dialogs, 1);
        QCOMPARE(pane.view->state().projectFolders, QStringList({"/c"}));

        // "/c" is already listed, so the merge yields three folders, not four.
        pane.nextChoice = QStringList({"/b", "/A", "/c"});
        child<QPushButton>(pane.view.get(), QStringLiteral("developer-add-folder"))->click();
        QCOMPARE(pane.view->state().projectFolders, QStringList({"/A", "/b", "/c"}));
        QList<QToolButton *> removes;
        // Only buttons visible in the pane are counted; hidden ones are left out.
        for (QToolButton *remove : pane.view->findChildren<QToolButton *>(QStringLiteral("developer-remove-folder"))) {
            if (remove->isVisibleTo(pane.view.get()))
                removes.append(remove);
        }
        QCOMPARE(removes.size(), 3);
        QCOMPARE(removes.first()->accessibleName(), QStringLiteral("Remove project folder"));

        // Removing all three leaves the list empty, which shows the empty text and the folder
        // warning.
        for (const QString &path : {QStringLiteral("/A"), QStringLiteral("/b"), QStringLiteral("/c")})
            pane.view->removeProjectFolder(path);
        QVERIFY(pane.view->state().projectFolders.isEmpty());
        QVERIFY(visibleTexts(pane.view.get()).contains(QStringLiteral("No project folders selected yet.")));
        QVERIFY(pane.view->needsFolderWarning());
        QVERIFY(child<QWidget>(pane.view.get(), QStringLiteral("developer-folder-warning"))->isVisibleTo(pane.view.get()));
    }

    // A project folder's path is the person's own, not the engine's: it is
    // held whole, however long, and shortened in the middle only as drawn.
    void longPathsAreElidedInTheMiddle()
    {
        // A path of 328 characters: the 24-character prefix, 300 x's and the 4-character "/end".
        const QString path = QStringLiteral("/Users/someone/Projects/") + QString(300, QLatin1Char('x'))
            + QStringLiteral("/end");
        ScriptedPane pane(QStringLiteral(R"({"workbenchEnabled":true,"projectFolders":["%1"]})").arg(path).toUtf8());
        pane.view->show();
        const QList<ElidedLabel *> labels = pane.view->findChildren<ElidedLabel *>();
        QCOMPARE(labels.size(), 1);
        ElidedLabel *label = labels.first();
        // The label keeps the whole path as its text and accessible name; only the drawn text is
        // shortened.
        QCOMPARE(label->text(), path);
        QCOMPARE(label->accessibleName(), path);
        // 160 pixels is far too narrow for the path, so the drawn text must be shortened.
        label->resize(160, label->sizeHint().height());
        const QString shown = label->shownText();
        QVERIFY(shown.startsWith(QStringLiteral("/Users")));
        QVERIFY(shown.endsWith(QStringLiteral("/end")));
        QVERIFY(shown.contains(QChar(0x2026)));
        // The shortened text keeps both ends, puts an ellipsis between them and fits within 160
        // pixels.
        QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= 160);
    }

    // Each run disables only its own button, and answering one run re-enables only that one.
    void runsHaveTheirOwnBusyFlags()
    {
        ScriptedPane pane(R"({"workbenchEnabled":true})");
        pane.view->show();
        auto *inspect = child<QPushButton>(pane.view.get(), QStringLiteral("developer-run-inspection"));
        auto *plan = child<QPushButton>(pane.view.get(), QStringLiteral("developer-plan-updates"));
        inspect->click();
        // Lets the pane's pending coroutines run, so the click's engine call has been made.
        PendingCall::settle();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"inspect"}));
        QVERIFY(!inspect->isEnabled());
        // Planning can start while an inspection runs.
        QVERIFY(plan->isEnabled());
        plan->click();
        PendingCall::settle();
        // Both runs are open at once.
        QCOMPARE(pane.engine.openCount(), 2);
        // `calls.front()` is the inspection, made first; its answer holds quotes and markup on
        // purpose.
        pane.engine.calls.front()->succeedWith(QStringLiteral("Inspected npm; \"nothing\" <b>applied</b>."));
        QCOMPARE(pane.view->inspectionSummary(), QStringLiteral("Inspected npm; \"nothing\" <b>applied</b>."));
        // The summary is shown as plain text, so the engine's markup is drawn literally, not
        // rendered.
        QCOMPARE(child<QLabel>(pane.view.get(), QStringLiteral("developer-inspection-summary"))->textFormat(),
                 Qt::PlainText);
        QVERIFY(inspect->isEnabled());
        // Answering the inspection leaves planning busy.
        QVERIFY(!plan->isEnabled());
        pane.engine.last()->succeedWith(QStringLiteral("Planned."));
        QVERIFY(plan->isEnabled());
    }

    // The pane shown again while an edit is on its way keeps showing the
    // edit, and reads the file only once the edit has landed.
    void appearingWhileSavingWaitsForTheSave()
    {
        // Checks that showing the pane again during a save keeps the unsaved edit on screen and
        // delays the read until the save lands.
        ScriptedPane pane(R"({"workbenchEnabled":true})");
        pane.view->show();
        PendingCall::settle();
        sourceSwitch(pane.view.get(), DeveloperSource::npm)->click();
        PendingCall::settle();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"save"}));

        pane.view->hide();
        // Showing the pane again starts a read.
        pane.view->show(); // appears again: the file still says npm is off
        PendingCall::settle();
        // While the save is open the pane keeps showing the edit, not the file's older state, and
        // does not settle.
        QVERIFY(pane.view->state().npmEnabled);
        QVERIFY(!pane.view->isSettled());

        // Answering the save lets the delayed read run.
        pane.engine.last()->succeed();
        QVERIFY(VarnoTest::waitUntil([&] { return pane.view->isSettled(); }));
        QVERIFY(pane.view->state().npmEnabled);
        QVERIFY(fileState().npmEnabled);
        // Only the one save was made: the read did not cause another.
        QCOMPARE(pane.engine.calls.size(), size_t(1));
    }

    // A second pane made while the first one's save runs (as a Settings
    // window opened again) takes no edit until it has read the file, and
    // reads it only once that save has landed.
    void aNewPaneWaitsForTheSavesOfAnEarlierOne()
    {
        // Checks that a second pane built over the same model and operations takes no edit until
        // it has read, and reads only after the first pane's save lands.
        ScriptedPane pane(R"({"workbenchEnabled":true})");
        pane.view->show();
        PendingCall::settle();
        sourceSwitch(pane.view.get(), DeveloperSource::npm)->click();
        PendingCall::settle();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"save"}));

        // Shares the first pane's model and operations, as a Settings window opened again would.
        DeveloperWorkbenchSettingsView second(&pane.model, pane.operations);
        second.resize(640, 900);
        second.show();
        PendingCall::settle();
        // The first pane's save is still open, so the second has not read yet.
        QVERIFY(!second.hasRead());
        QAbstractButton *python = sourceSwitch(&second, DeveloperSource::python);
        // Switches are disabled until the read, so the click below is ignored.
        QVERIFY(!python->isEnabled());
        python->click();
        // The ignored click leaves python off.
        QVERIFY(!second.state().pythonEnabled);

        pane.engine.last()->succeed();
        // Answering the first pane's save lets the second one read and settle, now seeing npm on.
        QVERIFY(VarnoTest::waitUntil([&] { return second.hasRead() && second.isSettled(); }));
        QVERIFY(second.state().npmEnabled);
        QVERIFY(python->isEnabled());
        QCOMPARE(pane.engine.calls.size(), size_t(1));
    }

    // A failed save falls back to the file only after the newer edit that
    // was waiting behind it has been written.
    void failureFallsBackAfterTheNewerEdit()
    {
        // Checks that after a failed save the pane falls back to the file only once the edit
        // queued behind it has been written.
        ScriptedPane pane(R"({"workbenchEnabled":true})");
        pane.view->show();
        PendingCall::settle();
        sourceSwitch(pane.view.get(), DeveloperSource::npm)->click();
        PendingCall::settle();
        QCOMPARE(pane.engine.openCount(), 1);
        // Made while the npm save is open, so this edit waits and carries both switches on.
        sourceSwitch(pane.view.get(), DeveloperSource::python)->click(); // waits behind the first save

        // The npm save fails while the python edit still waits.
        pane.engine.last()->fail(QStringLiteral("read-only"));
        QVERIFY(pane.model.error().value_or(QString()).startsWith(
            QStringLiteral("Couldn't save Developer Workbench settings: ")));
        // The newer edit is still shown while it is written.
        QVERIFY(pane.view->state().pythonEnabled);
        // One open call again: the waiting edit's save has been made.
        QVERIFY(VarnoTest::waitUntil([&] { return pane.engine.openCount() == 1; }));
        QVERIFY(pane.view->state().pythonEnabled);
        pane.engine.last()->succeed();
        QVERIFY(VarnoTest::waitUntil([&] { return pane.view->isSettled() && !pane.view->saver()->isDraining(); }));
        QVERIFY(pane.view->state().pythonEnabled);
        QVERIFY(pane.view->state().npmEnabled);
        // The written file holds the view's normalised state, so the fallback read after the newer
        // save shows both switches on.
        QCOMPARE(fileState(), pane.view->state().normalized());
    }

    // Checks that a run's failure still reaches the model's error after the view that started it
    // is gone.
    void paneGoneDuringARunStillReportsTheFailure()
    {
        auto pane = std::make_unique<ScriptedPane>(R"({"workbenchEnabled":true})");
        pane->view->show();
        child<QPushButton>(pane->view.get(), QStringLiteral("developer-run-inspection"))->click();
        PendingCall::settle();
        const auto call = pane->engine.last();
        // Destroys the view while its inspection is still open.
        pane->view.reset();
        // Failing the call afterwards must still set the model's error with the inspection's
        // prefix.
        call->fail(QStringLiteral("engine went away"));
        QVERIFY(pane->model.error().value_or(QString()).startsWith(QStringLiteral("Developer inspection failed: ")));
    }
};

VARNO_TEST_CLASS(TestDeveloperPaneEngine)
VARNO_TEST_CLASS(TestDeveloperPane)

#include "tst_developer.moc"

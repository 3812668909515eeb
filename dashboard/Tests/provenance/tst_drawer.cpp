#include "KeyboardTestSupport.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AnnouncementLog.h"
#include "AppearanceTestSupport.h"
#include "ModelFixture.h"

#include "engine/ExperimentRecorder.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "model/AppTrustPresenter.h"
#include "platform/MainBundle.h"
#include "provenance/ProvenanceDrawerView.h"
#include "provenance/RestoreSheet.h"
#include "records/VendorUpdaters.h"
#include "shell/WorkshopWindow.h"
#include "widgets/ShelfCard.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

QByteArray journal()
{
    return VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal")}).standardOutput;
}

// The journal's argument vector of one engine run of the app.
QByteArray call(std::initializer_list<const char *> words)
{
    QByteArray text = "[\"--engine-contract-version\", \"1\"";
    for (const char *word : words)
        text += ", \"" + QByteArray(word) + "\"";
    return text + "]";
}

// Counts the experiment events whose engine run has ended.
struct EventLog {
    QStringList events;
    EventLog()
    {
        ExperimentRecorder::setFinishedHookForTesting([this](const QString &event) { events.append(event); });
    }
    ~EventLog() { ExperimentRecorder::setFinishedHookForTesting({}); }
};

// The parent process id of a process, from /proc/<pid>/stat (0 when unknown).
qint64 parentOf(const QString &pid)
{
    QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // "pid (name) state ppid ...": the name may hold blanks, so read after the last ")".
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// Whether an engine child of this test whose arguments hold all these words still runs.
bool engineRunning(const QList<QByteArray> &words)
{
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        if (parentOf(pid) != QCoreApplication::applicationPid())
            continue;
        QFile file(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        if (!arguments.contains("--engine-contract-version"))
            continue;
        bool all = true;
        for (const QByteArray &word : words)
            all = all && arguments.contains(word);
        if (all)
            return true;
    }
    return false;
}

QPushButton *buttonNamed(QMessageBox *box, const QString &text)
{
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton *>(button);
    }
    return nullptr;
}

// Whether the engine was asked for a command that begins with these words.
bool engineRan(const QStringList &words)
{
    const QList<QStringList> commands = VarnoTest::engineCommands();
    return std::any_of(commands.cbegin(), commands.cend(),
                       [&](const QStringList &command) { return command.mid(0, words.size()) == words; });
}

} // namespace

// The drawer against the real model and the engine stand-in: what it asks
// the engine, what it shows, and that nothing stale is ever written.
class TestProvenanceDrawer : public QObject {
    Q_OBJECT

    std::unique_ptr<ModelFixture> f;
    std::unique_ptr<AppearanceTest::ReduceMotionScope> m_noMotion;
    std::unique_ptr<EventLog> m_events;
    int m_dismissed = 0;

    AppRecord app(const char *id) const { return *f->app(QString::fromLatin1(id)); }

    std::unique_ptr<ProvenanceDrawerView> open(const char *id)
    {
        auto drawer = std::make_unique<ProvenanceDrawerView>(f->model.get(), app(id), [this] { ++m_dismissed; });
        drawer->resize(900, 700);
        drawer->show();
        return drawer;
    }

    static bool loaded(const ProvenanceDrawerView &drawer) { return !drawer.loadState().isLoading; }

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void init()
    {
        f = std::make_unique<ModelFixture>();
        QVERIFY(f->ready);
        QVERIFY(f->scanDirectly());
        VarnoTest::await(f->model->load());
        QVERIFY(f->app(QStringLiteral("org.sim.inkwell")));
        // The seals the load asks for in the background end before the journal is cleared.
        QVERIFY(VarnoTest::waitUntil([this] { return !f->model->isEnrichingSeals(); }));
        QVERIFY(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal"), QStringLiteral("--clear")}).exitCode
                == 0);
        m_noMotion = std::make_unique<AppearanceTest::ReduceMotionScope>(true);
        m_events = std::make_unique<EventLog>();
        m_dismissed = 0;
    }

    void cleanup()
    {
        m_events.reset();
        m_noMotion.reset();
        f.reset();
    }

    void loadsHistoryBackupAndSeal()
    {
        auto drawer = open("org.sim.inkwell");
        // The first frame: the skeleton, labelled for assistive technology.
        QVERIFY(drawer->loadState().isLoading);
        QVERIFY(drawer->findChild<QWidget *>(QStringLiteral("skeleton-row-2")));
        QCOMPARE(drawer->findChild<QWidget *>(QStringLiteral("version-history"))->accessibleName(),
                 QStringLiteral("Loading version history"));
        QVERIFY(!drawer->restoreButton()->isVisibleTo(drawer.get()));

        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QCOMPARE(drawer->loadState().provenance.size(), 2);
        QVERIFY(drawer->loadState().backup && drawer->loadState().backup->available);
        QVERIFY(drawer->restoreButton()->isVisibleTo(drawer.get()));
        // Rows in the engine's order, each with the community count.
        const QStringList texts = drawer->visibleTexts();
        QVERIFY(texts.indexOf(QStringLiteral("3.2.1")) >= 0);
        QVERIFY(texts.indexOf(QStringLiteral("3.2.1")) < texts.indexOf(QStringLiteral("3.1.0")));
        QCOMPARE(texts.count(QStringLiteral("4x")), 2);
        QVERIFY(texts.contains(QStringLiteral("verified by 4 endpoints")));
        QVERIFY(texts.contains(QStringLiteral("TRUST")));
        QVERIFY(texts.contains(QStringLiteral("← back to the shelf")));

        const QByteArray runs = journal();
        QVERIFY(runs.contains(call({"provenance", "--json", "--bundle-id", "org.sim.inkwell"})));
        QVERIFY(runs.contains(call({"backup", "--bundle-id", "org.sim.inkwell", "--json"})));
        QVERIFY(runs.contains(call({"seal", "--bundle-id", "org.sim.inkwell", "--json"})));
        QVERIFY(VarnoTest::waitUntil([&] { return m_events->events.contains(QStringLiteral("restore_available")); }));
        QVERIFY(journal().contains(call({"experiment", "record", "--event", "restore_available"})));
    }

    // The panel's body is padded 20 on every edge: the first caption, with
    // its own 18 above it, starts 38 below the body's top, 20 in from the
    // left.
    void bodyPadding()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        auto *scroll = drawer->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        QWidget *content = scroll->widget();
        content->layout()->activate();
        auto *caption = drawer->findChild<QLabel *>(QStringLiteral("section-Trust"));
        QVERIFY(caption);
        QCOMPARE(caption->text(), QStringLiteral("TRUST"));
        const QPoint corner = caption->mapTo(content, QPoint(0, 0));
        QCOMPARE(corner, QPoint(20, 38));
        QCOMPARE(content->layout()->contentsMargins(), QMargins(20, 20, 20, 20));
    }

    // The shelf shows through the backdrop, but never through "← back to
    // the shelf": the link reads the same whatever lies under it.
    void backLinkReadsTheSameOverAnyShelf()
    {
        QList<QImage> seen;
        for (const QColor &shelf : {QColor(Qt::magenta), QColor(Qt::green)}) {
            QWidget window;
            window.resize(900, 700);
            auto *under = new QWidget(&window);
            under->setAutoFillBackground(true);
            QPalette palette = under->palette();
            palette.setColor(QPalette::Window, shelf);
            under->setPalette(palette);
            under->setGeometry(window.rect());
            auto *drawer = new ProvenanceDrawerView(
                f->model.get(), app("org.sim.inkwell"), [] {}, &window, false);
            drawer->setGeometry(window.rect());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QLabel *link = nullptr;
            for (QLabel *label : drawer->findChildren<QLabel *>()) {
                if (label->text() == QStringLiteral("← back to the shelf"))
                    link = label;
            }
            QVERIFY(link && link->isVisible());
            const QRect area(link->mapTo(&window, QPoint(0, 0)), link->size());
            seen.append(window.grab(area).toImage());
        }
        QCOMPARE(seen.at(0), seen.at(1));
    }

    void noBackupMeansNoRestore()
    {
        auto drawer = open("org.sim.tallybook");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->loadState().backup);
        QVERIFY(!drawer->loadState().backup->available);
        QVERIFY(!drawer->restoreButton()->isVisibleTo(drawer.get()));
        QVERIFY(drawer->closeButton()->isVisibleTo(drawer.get()));
        QVERIFY(drawer->visibleTexts().contains(QStringLiteral("No history yet.")));
        QVERIFY(!m_events->events.contains(QStringLiteral("restore_available")));
        QVERIFY(!journal().contains("restore_available"));
    }

    // Tab reads the drawer top to bottom and stays in it: "Try again", made
    // when the history fails to load, comes in its place between the banner's
    // buttons and the mode picker, not after the footer.
    void tabReadsTheDrawerTopToBottom()
    {
        auto drawer = open("org.sim.netherby");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        drawer->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(drawer.get()));
        ProvenanceDrawerView::LoadState failed;
        failed.isLoading = false;
        failed.loadError = QStringLiteral("Database locked.");
        drawer->setLoadStateForPreview(failed);
        QVERIFY(drawer->tryAgainButton() && drawer->tryAgainButton()->isVisible());
        QVERIFY(drawer->reinstallButton()->isVisible());

        QList<QWidget *> expected;
        for (QWidget *control :
             {static_cast<QWidget *>(drawer->findChild<QScrollArea *>()),
              static_cast<QWidget *>(drawer->reinstallButton()), static_cast<QWidget *>(drawer->uninstallButton()),
              static_cast<QWidget *>(drawer->tryAgainButton()), static_cast<QWidget *>(drawer->modePicker()),
              static_cast<QWidget *>(drawer->updateButton()), static_cast<QWidget *>(drawer->restoreButton()),
              static_cast<QWidget *>(drawer->closeButton())}) {
            if (FocusChain::isTabStop(control))
                expected.append(control);
        }
        expected.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget *> walked{QApplication::focusWidget()};
        walked += KeyboardTest::walk(int(expected.size()));
        expected.append(expected.first()); // and round again
        QCOMPARE(KeyboardTest::describe(walked), KeyboardTest::describe(expected));
    }

    void theFocusedControlShowsAtTheSmallestSize_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<bool>("byKeyboard");
        QTest::addColumn<QSize>("size");
        const QSize smallest(WorkshopWindow::kMinimumWidth, WorkshopWindow::kMinimumHeight);
        const QSize usual(1100, 720);
        // Netherby's failure banner puts controls near the top; Kettle's and
        // Inkwell's first control is the mode picker at the body's end.
        QTest::newRow("Netherby opened with Return") << QStringLiteral("org.sim.netherby") << true << smallest;
        QTest::newRow("Kettle opened with Return") << QStringLiteral("org.sim.kettle") << true << smallest;
        QTest::newRow("Kettle opened by a click") << QStringLiteral("org.sim.kettle") << false << smallest;
        QTest::newRow("Netherby opened by a click") << QStringLiteral("org.sim.netherby") << false << smallest;
        QTest::newRow("Inkwell opened by a click") << QStringLiteral("org.sim.inkwell") << false << smallest;
        QTest::newRow("Inkwell opened by a click, 1100 x 720") << QStringLiteral("org.sim.inkwell") << false << usual;
        QTest::newRow("Inkwell opened with Return, 1100 x 720") << QStringLiteral("org.sim.inkwell") << true << usual;
    }

    // At the window's smallest size the drawer's body scrolls. Opened from
    // the keyboard, the control with the focus shows in it as the drawer
    // opens and after its loads have filled it; opened by a click, the body
    // shows its top (the trust card), and the focus is on a control drawn on
    // screen, there or in the footer. Either way every Tab stop after shows,
    // and a Tab that leaves the body leaves it where it is.
    void theFocusedControlShowsAtTheSmallestSize()
    {
        QFETCH(QString, bundleId);
        QFETCH(bool, byKeyboard);
        QFETCH(QSize, size);
        f->model->setShowOnboarding(false);
        WorkshopWindow window(f->model.get());
        window.resize(size);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        ShelfCard *card = window.shelf()->grid()->showCard(bundleId);
        QVERIFY(card);
        if (byKeyboard) {
            QVERIFY(window.shelf()->focusApp(bundleId));
            QTest::keyClick(card, Qt::Key_Return);
        } else {
            QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(10, 10));
        }
        ProvenanceDrawerView *drawer = window.drawer();
        QVERIFY(drawer);
        QCOMPARE(drawer->bundleId(), bundleId);
        auto *body = drawer->findChild<QScrollArea *>();
        QVERIFY(body);
        const auto inBody = [body](const char *name) {
            auto *part = body->widget()->findChild<QWidget *>(QString::fromLatin1(name));
            const QRect shown(part->mapTo(body->viewport(), QPoint(0, 0)), part->size());
            return body->viewport()->rect().contains(shown);
        };
        const auto shows = [&](QWidget *control) {
            if (!control || !drawer->isAncestorOf(control) || !control->isVisible())
                return false;
            QWidget *area = body->widget()->isAncestorOf(control) ? body->viewport() : static_cast<QWidget *>(drawer);
            const QRect shown(control->mapTo(area, QPoint(0, 0)), control->size());
            if (!area->rect().contains(shown))
                qWarning() << control << "lies at" << shown << "outside" << area->rect();
            return area->rect().contains(shown);
        };
        QVERIFY(shows(QApplication::focusWidget()));
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QCoreApplication::processEvents();
        QVERIFY(shows(QApplication::focusWidget()));
        if (!byKeyboard) {
            QCOMPARE(body->verticalScrollBar()->value(), 0);
            QVERIFY(inBody("trust-card"));
            if (size.height() == WorkshopWindow::kMinimumHeight) {
                QVERIFY(body->verticalScrollBar()->maximum() > 0);
                QVERIFY(!inBody("policy"));
            }
        }
        QWidget *first = QApplication::focusWidget();
        for (int stop = 0; stop < 12; ++stop) {
            const bool wasInBody = body->widget()->isAncestorOf(QApplication::focusWidget());
            const int scrolled = body->verticalScrollBar()->value();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(shows(QApplication::focusWidget()));
            // Leaving the body, Tab leaves what it shows as it was.
            if (wasInBody && !body->widget()->isAncestorOf(QApplication::focusWidget()))
                QCOMPARE(body->verticalScrollBar()->value(), scrolled);
            if (QApplication::focusWidget() == first)
                break;
        }
        QCOMPARE(QApplication::focusWidget(), first);

        if (size.height() != WorkshopWindow::kMinimumHeight)
            return;

        // The picker given the focus out of view after a click (the pointer
        // used last): Tab to the footer leaves the body at its top.
        // (What the Tabs above scrolled has settled first.)
        QCoreApplication::processEvents();
        body->verticalScrollBar()->setValue(0);
        QTest::mouseClick(drawer->findChild<QWidget *>(QStringLiteral("drawer-app-name")), Qt::LeftButton);
        drawer->modePicker()->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        QCOMPARE(body->verticalScrollBar()->value(), 0);
        QVERIFY(!inBody("policy"));
        QTest::keyClick(drawer->modePicker(), Qt::Key_Tab);
        QVERIFY(!body->widget()->isAncestorOf(QApplication::focusWidget()));
        QCOMPARE(body->verticalScrollBar()->value(), 0);
        QVERIFY(inBody("trust-card"));

        // From the footer's Close, the page keys bring the body's first and
        // last parts on screen.
        drawer->closeButton()->setFocus(Qt::TabFocusReason);
        for (int page = 0; page < 20 && !inBody("trust-card"); ++page)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp);
        QVERIFY(inBody("trust-card"));
        QVERIFY(!inBody("policy"));
        for (int page = 0; page < 20 && !inBody("policy"); ++page)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        QVERIFY(inBody("policy"));
        QCOMPARE(QApplication::focusWidget(), drawer->closeButton());
    }

    // A failed history load stops the run; "Try again" asks for the history only.
    void historyFailureAndTryAgain()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"provenance","exit":1,"stderr":"Database locked.","times":1}]})"));
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->loadState().loadError);
        QVERIFY(drawer->loadState().loadError->contains(QStringLiteral("Database locked.")));
        QVERIFY(drawer->loadState().provenance.isEmpty());
        QVERIFY(!drawer->loadState().backup);
        QVERIFY(drawer->visibleTexts().contains(QStringLiteral("Couldn’t load provenance.")));
        QVERIFY(!drawer->restoreButton()->isVisibleTo(drawer.get()));
        QVERIFY(!journal().contains("\"backup\""));
        QVERIFY(!journal().contains("\"seal\""));

        QVERIFY(drawer->tryAgainButton());
        QTest::mouseClick(drawer->tryAgainButton(), Qt::LeftButton);
        QVERIFY(drawer->loadState().isLoading);
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(!drawer->loadState().loadError);
        QCOMPARE(drawer->loadState().provenance.size(), 2);
        const QByteArray runs = journal();
        QCOMPARE(runs.count("\"provenance\""), 2);
        QVERIFY(!runs.contains("\"backup\""));
        QVERIFY(!runs.contains("\"seal\""));
    }

    // A failed backup check forgets an earlier answer; a failed seal is silent.
    void backupAndSealFailures()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->loadState().backup);
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"backup","exit":1},{"command":"seal","exit":1}]})"));
        VarnoTest::await(drawer->loadDrawer());
        QVERIFY(!drawer->loadState().backup);
        QVERIFY(!drawer->loadState().isLoading);
        QVERIFY(!drawer->loadState().loadError);
        QVERIFY(!drawer->restoreButton()->isVisibleTo(drawer.get()));
        QVERIFY(!f->model->error());
    }

    // Switching to another app cancels the first load; its late answer is dropped.
    void switchingAppsMidLoad()
    {
        QVERIFY(
            f->setKnobs(R"({"rules":[{"command":["provenance","--json","--bundle-id","org.sim.inkwell"],"delay":5}]})"));
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([] { return engineRunning({"provenance", "org.sim.inkwell"}); }));
        drawer->setApp(app("org.sim.tallybook"));
        QCOMPARE(drawer->app().bundle_id, QStringLiteral("org.sim.tallybook"));
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->loadState().provenance.isEmpty());
        // The cancelled child ended well before its delay.
        QVERIFY(VarnoTest::waitUntil([] { return !engineRunning({"provenance", "org.sim.inkwell"}); }, 4s));
        // Time passes for what the ended child left (its end, its output) to
        // reach the drawer, which must drop it: nothing marks that it did.
        QTest::qWait(100);
        QVERIFY(drawer->loadState().provenance.isEmpty());
        QCOMPARE(drawer->app().bundle_id, QStringLiteral("org.sim.tallybook"));
        QVERIFY(!journal().contains(call({"seal", "--bundle-id", "org.sim.inkwell", "--json"})));
    }

    // Closing mid-call ends the child; nothing is written anywhere.
    void closingMidCall()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"seal","delay":5}]})"));
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([] { return engineRunning({"seal", "org.sim.inkwell"}); }));
        const AppRecord before = app("org.sim.inkwell");
        drawer.reset();
        QVERIFY(VarnoTest::waitUntil([] { return !engineRunning({"seal", "org.sim.inkwell"}); }, 4s));
        // Time passes for the ended child's last events to arrive; nothing
        // must be written from them, and nothing marks that they were dropped.
        QTest::qWait(100);
        QCOMPARE(app("org.sim.inkwell"), before);
        QCOMPARE(m_dismissed, 0);
    }

    // A pick changes the mode through the model; the picker shows the new
    // mode from the reloaded record and does not snap back.
    void policyChange()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QComboBox *picker = drawer->modePicker();
        QCOMPARE(picker->currentData().toString(), QStringLiteral("auto"));
        QCOMPARE(picker->accessibleName(), QStringLiteral("Update Mode"));
        QStringList labels;
        for (int i = 0; i < picker->count(); ++i)
            labels.append(picker->itemText(i));
        QCOMPARE(labels, (QStringList{"Automatic", "Ask first", "Notify only", "Ignore", "Use app’s updater"}));

        const int notify = picker->findData(QStringLiteral("notify"));
        picker->setCurrentIndex(notify);
        Q_EMIT picker->activated(notify);
        QVERIFY(VarnoTest::waitUntil([&] { return app("org.sim.inkwell").update_mode == QStringLiteral("notify"); }));
        QCOMPARE(picker->currentData().toString(), QStringLiteral("notify"));
        QVERIFY(drawer->visibleTexts().contains(QStringLiteral("Notify only")));
        QVERIFY(journal().contains(call({"mode", "org.sim.inkwell", "notify"})));
        // Refreshing by itself never calls the engine.
        const int modeRuns = journal().count("\"mode\"");
        Q_EMIT f->model->appsChanged();
        QCOMPARE(journal().count("\"mode\""), modeRuns);
    }

    // Each choice in the picker runs the engine once: an arrow key on the
    // closed picker, a row chosen in its list by key or by mouse. Closing
    // the list on the row already chosen (Return on it, a click on it)
    // chooses nothing new and runs nothing.
    void eachChoiceRunsTheEngineOnce()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QComboBox *picker = drawer->modePicker();
        QCOMPARE(picker->currentData().toString(), QStringLiteral("auto"));
        picker->setFocus(Qt::TabFocusReason);
        const auto modeRuns = [] { return int(journal().count("\"mode\"")); };
        const auto settled = [&](const char *mode) {
            return VarnoTest::waitUntil([&] {
                return app("org.sim.inkwell").update_mode == QLatin1String(mode)
                    && picker->currentData().toString() == QLatin1String(mode) && !picker->view()->isVisible();
            });
        };
        const auto chooseInList = [&](int row, bool byMouse) {
            picker->showPopup();
            QAbstractItemView *list = picker->view();
            QVERIFY(VarnoTest::waitUntil([&] { return list->isVisible(); }));
            const QModelIndex index = list->model()->index(row, picker->modelColumn(), list->rootIndex());
            if (byMouse) {
                list->scrollTo(index);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            } else {
                list->setCurrentIndex(index);
                QTest::keyClick(list, Qt::Key_Return);
            }
            QVERIFY(VarnoTest::waitUntil([&] { return !list->isVisible(); }));
        };

        // The closed picker: Down chooses the next mode.
        QTest::keyClick(picker, Qt::Key_Down);
        QVERIFY(settled("ask"));
        QVERIFY(journal().contains(call({"mode", "org.sim.inkwell", "ask"})));
        QCOMPARE(modeRuns(), 1);

        // Its list, by key and by mouse.
        chooseInList(picker->findData(QStringLiteral("notify")), false);
        QVERIFY(settled("notify"));
        QCOMPARE(modeRuns(), 2);
        chooseInList(picker->findData(QStringLiteral("ignore")), true);
        QVERIFY(settled("ignore"));
        QCOMPARE(modeRuns(), 3);

        // The list closed on the mode already chosen, by key and by mouse.
        chooseInList(picker->currentIndex(), false);
        chooseInList(picker->currentIndex(), true);
        QCOMPARE(picker->currentData().toString(), QStringLiteral("ignore"));
        // Nothing marks a run that does not start: time passes for one to
        // show in the journal.
        QTest::qWait(500);
        QCOMPARE(modeRuns(), 3);
        // A later choice is the one that stays.
        QTest::keyClick(picker, Qt::Key_Up);
        QVERIFY(settled("notify"));
        QCOMPARE(modeRuns(), 4);
    }

    // A mode change that the engine refuses, or answers without storing,
    // leaves the record as it was: the picker shows the record's mode again
    // (as the drawer's mode row and the card do), not the refused one.
    void refusedModeChangeShowsTheRecordsMode_data()
    {
        QTest::addColumn<QByteArray>("knobs");
        QTest::addColumn<bool>("reportsError");
        QTest::newRow("refused") << QByteArray(R"({"rules":[{"command":"mode","exit":1,"stderr":"Mode is locked."}]})")
                                 << true;
        QTest::newRow("kept the old mode") << QByteArray(R"({"rules":[{"command":"mode","exit":0}]})") << false;
    }

    void refusedModeChangeShowsTheRecordsMode()
    {
        QFETCH(QByteArray, knobs);
        QFETCH(bool, reportsError);
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(f->setKnobs(knobs));
        QComboBox *picker = drawer->modePicker();
        QCOMPARE(picker->currentData().toString(), QStringLiteral("auto"));

        QSignalSpy refreshed(drawer.get(), &ProvenanceDrawerView::refreshed);
        const int notify = picker->findData(QStringLiteral("notify"));
        picker->setCurrentIndex(notify);
        Q_EMIT picker->activated(notify);
        QVERIFY(VarnoTest::waitUntil([&] { return journal().contains(call({"mode", "org.sim.inkwell", "notify"})); }));
        QVERIFY(VarnoTest::waitUntil([&] { return picker->currentData().toString() == QStringLiteral("auto"); }));
        QCOMPARE(app("org.sim.inkwell").update_mode.value_or(QStringLiteral("auto")), QStringLiteral("auto"));
        QCOMPARE(drawer->app().update_mode.value_or(QStringLiteral("auto")), QStringLiteral("auto"));
        QVERIFY(refreshed.count() > 0);
        QCOMPARE(f->model->error().has_value(), reportsError);
        if (reportsError)
            QVERIFY(f->model->error()->startsWith(QStringLiteral("Couldn’t set update mode: ")));
    }

    // The banner of a failed app, its gated buttons and the confirmation.
    void failureBannerAndUninstall()
    {
        QString failed;
        for (const AppRecord &record : f->model->apps()) {
            const auto incident = f->model->incidents().value(record.bundle_id);
            const AppTrustPresentation trust = AppTrustPresenter::make(record, f->model->updateState(record.bundle_id),
                                                                       f->model->incidents().contains(record.bundle_id)
                                                                           ? std::optional(incident)
                                                                           : std::nullopt,
                                                                       VendorUpdaters::shared());
            if (trust.state == AppTrustState::failed && ProvenanceRules::canUninstall(record, false)) {
                failed = record.bundle_id;
                break;
            }
        }
        QVERIFY2(!failed.isEmpty(), "the demo library has a failed app");
        auto drawer = std::make_unique<ProvenanceDrawerView>(f->model.get(), *f->app(failed), [] {});
        drawer->resize(900, 700);
        drawer->show();
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->failureBanner()->isVisibleTo(drawer.get()));
        QVERIFY(drawer->visibleTexts().contains(QStringLiteral("Update failed")));
        // The banner stands 12 below the trust card, not against it.
        const QWidget *trust = drawer->findChild<QWidget *>(QStringLiteral("trust-card"));
        QVERIFY(trust && trust->parentWidget() == drawer->failureBanner()->parentWidget());
        QTRY_COMPARE_WITH_TIMEOUT(drawer->failureBanner()->geometry().top() - trust->geometry().bottom() - 1, 12, 20000);
        QVERIFY(drawer->uninstallButton()->isEnabled());
        QCOMPARE(drawer->uninstallButton()->text(), QStringLiteral("Uninstall…"));
        // The drawer starts on a control, but on none of the banner's, which
        // would remove or replace the app at a key meant for the card.
        QWidget *first = drawer->firstControl();
        QVERIFY(first);
        QVERIFY(first != drawer->uninstallButton());
        QVERIFY(first != drawer->reinstallButton());

        // Cancel drops the action.
        QTest::mouseClick(drawer->uninstallButton(), Qt::LeftButton);
        QMessageBox *box = drawer->confirmationDialog();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Uninstall ") + f->app(failed)->app_name + QStringLiteral("?"));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QTest::mouseClick(buttonNamed(box, QStringLiteral("Cancel")), Qt::LeftButton);
        QVERIFY(!drawer->actionToConfirm());
        QVERIFY(!journal().contains("\"remove\""));

        // Confirming closes the dialog at once; the drawer stays open.
        QTest::mouseClick(drawer->uninstallButton(), Qt::LeftButton);
        box = drawer->confirmationDialog();
        QVERIFY(box);
        QTest::mouseClick(buttonNamed(box, QStringLiteral("Uninstall")), Qt::LeftButton);
        QVERIFY(!drawer->actionToConfirm());
        QVERIFY(drawer->isVisible());
        QVERIFY(VarnoTest::waitUntil([&] { return !f->app(failed); }));
        const QByteArray line = call({"remove", "--bundle-id", failed.toUtf8().constData(), "--yes"});
        QVERIFY(journal().contains(line));
        // The app left the library: the drawer keeps showing its copy.
        QCOMPARE(drawer->app().bundle_id, failed);
        QCOMPARE(m_dismissed, 0);
    }

    // While the library scans, the lifecycle actions and restore are gated;
    // a confirmation that became stale starts nothing.
    void busyGatesLifecycleActions()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->restoreButton()->isEnabled());
        drawer->setActionToConfirm(ProvenanceRules::AppLifecycleAction::reinstall);
        QVERIFY(drawer->confirmationDialog());
        QCOMPARE(drawer->confirmationDialog()->informativeText(),
                 QStringLiteral(
                     "This will run \u201cbrew reinstall --cask inkwell\u201d and may overwrite app settings."));

        QVERIFY(f->setKnobs(R"({"rules":[{"command":"scan","delay":1.0}]})"));
        auto scanning = f->model->scan();
        QVERIFY(f->model->isScanning());
        QVERIFY(!drawer->restoreButton()->isEnabled());
        QVERIFY(!drawer->reinstallButton()->isEnabled());
        QVERIFY(!drawer->uninstallButton()->isEnabled());
        // Confirmed while the scan runs: nothing starts, and the model says why.
        QTest::mouseClick(buttonNamed(drawer->confirmationDialog(), QStringLiteral("Re-install")), Qt::LeftButton);
        QVERIFY(!drawer->confirmationDialog() || !drawer->confirmationDialog()->isVisible());
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral("Brusk can't re-install Inkwell right now — a scan, update, or other change is already "
                                "running. Give it a moment and try again."));
        VarnoTest::await(std::move(scanning));
        QVERIFY(!journal().contains("\"reinstall\""));
        QVERIFY(drawer->restoreButton()->isEnabled());
        QVERIFY(drawer->reinstallButton()->isEnabled());

        // The record changed while the dialog was open: no longer a cask.
        drawer->setActionToConfirm(ProvenanceRules::AppLifecycleAction::reinstall);
        QList<AppRecord> apps = f->model->apps();
        for (AppRecord &record : apps) {
            if (record.bundle_id == QStringLiteral("org.sim.inkwell"))
                record.update_mechanism = QStringLiteral("sparkle");
        }
        f->model->setApps(apps);
        QTest::mouseClick(buttonNamed(drawer->confirmationDialog(), QStringLiteral("Re-install")), Qt::LeftButton);
        QCOMPARE(f->model->error().value_or(QString()),
                 QStringLiteral("Brusk can't re-install Inkwell — VARNO no longer sees it as a Homebrew cask."));
        QVERIFY(!journal().contains("\"reinstall\""));
    }

    // A held-back action says what it waits for, in its tooltip and its
    // accessible description, from the rule that would refuse it; once free
    // it says nothing of a wait.
    void heldActionsSayWhy()
    {
        const auto helpOf = [](QWidget *button) {
            return std::pair{button->toolTip(),
                             QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description)};
        };
        const auto noWait = std::pair{QString(), QString()};
        auto inkwell = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*inkwell); }));
        auto ferrous = std::make_unique<ProvenanceDrawerView>(f->model.get(),
                                                              *f->app(QStringLiteral("org.sim.ferrous")), [] {});
        ferrous->resize(900, 700);
        ferrous->show();
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*ferrous); }));
        QList<QWidget *> changes{inkwell->reinstallButton(), inkwell->uninstallButton(), inkwell->restoreButton()};
        for (QWidget *button : changes) {
            QVERIFY(button->isEnabled());
            QCOMPARE(helpOf(button), noWait);
        }
        StyledButton *ownUpdater = ferrous->updateButton();
        QCOMPARE(ownUpdater->text(), QStringLiteral("Check for Update in App"));
        QVERIFY(ownUpdater->isEnabled());
        QCOMPARE(helpOf(ownUpdater), noWait);

        // A scan holds back what may replace the app, not its own updater.
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"scan","delay":1.0}]})"));
        auto scanning = f->model->scan();
        QVERIFY(f->model->isScanning());
        const QString scanWait = QStringLiteral("Waits for the scan to finish");
        for (QWidget *button : changes) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(helpOf(button), std::pair(scanWait, scanWait));
        }
        QVERIFY(ownUpdater->isEnabled());
        QCOMPARE(helpOf(ownUpdater), noWait);
        VarnoTest::await(std::move(scanning));
        for (QWidget *button : changes) {
            QVERIFY(button->isEnabled());
            QCOMPARE(helpOf(button), noWait);
        }

        // An update run holds back both; what it says is the model's rule.
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"update","delay":1.0}]})"));
        auto running = f->model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->isUpdating(); }));
        const QString updateWait = QStringLiteral("Waits for the update run to finish");
        QCOMPARE(f->model->ownUpdaterHold(QStringLiteral("org.sim.ferrous")), std::optional(updateWait));
        QVERIFY(!ownUpdater->isEnabled());
        QCOMPARE(helpOf(ownUpdater), std::pair(updateWait, updateWait));
        for (QWidget *button : changes) {
            QVERIFY(!button->isEnabled());
            QCOMPARE(helpOf(button), std::pair(updateWait, updateWait));
        }
        VarnoTest::await(std::move(running), 60s);
        QVERIFY(VarnoTest::waitUntil([&] { return ownUpdater->isEnabled(); }));
        QCOMPARE(helpOf(ownUpdater), noWait);
    }

    // Confirming the banner's Re-install re-installs the app through the
    // engine, and removes nothing.
    void confirmingReinstallReinstalls()
    {
        auto drawer = open("org.sim.netherby");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(drawer->failureBanner()->isVisibleTo(drawer.get()));
        QVERIFY(drawer->reinstallButton()->isVisibleTo(drawer.get()) && drawer->reinstallButton()->isEnabled());
        QTest::mouseClick(drawer->reinstallButton(), Qt::LeftButton);
        QMessageBox *box = drawer->confirmationDialog();
        QVERIFY(box);
        QPushButton *confirm = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::AcceptRole)
                confirm = qobject_cast<QPushButton *>(button);
        }
        QVERIFY(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([] { return engineRan({"reinstall", "--bundle-id", "org.sim.netherby"}); }));
        QVERIFY(VarnoTest::waitUntil([this] { return !f->model->appChangeHold(QStringLiteral("org.sim.netherby")); }));
        QVERIFY(!engineRan({"remove"}));
        QVERIFY(f->app(QStringLiteral("org.sim.netherby")));
    }

    // The footer's button runs what it says: the app's own update, or the
    // app's own updater.
    void footerButtonRunsWhatItSays_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QStringList>("notRun");
        QTest::addColumn<QString>("name"); // what a screen reader reads
        QTest::newRow("Update") << QStringLiteral("org.sim.kettle") << QStringLiteral("Update")
                                << QStringList{"update", "--only", "org.sim.kettle"} << QStringList{"trigger-update"}
                                << QStringLiteral("Update Kettle");
        QTest::newRow("Check for Update in App")
            << QStringLiteral("org.sim.ferrous") << QStringLiteral("Check for Update in App")
            << QStringList{"trigger-update", "org.sim.ferrous"} << QStringList{"update"}
            << QStringLiteral("Check for Update in App — Ferrous IDE");
    }

    void footerButtonRunsWhatItSays()
    {
        QFETCH(QString, bundleId);
        QFETCH(QString, text);
        QFETCH(QStringList, command);
        QFETCH(QStringList, notRun);
        QFETCH(QString, name);
        auto drawer = std::make_unique<ProvenanceDrawerView>(f->model.get(), *f->app(bundleId), [] {});
        drawer->resize(900, 700);
        drawer->show();
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        StyledButton *button = drawer->updateButton();
        QVERIFY(button->isVisibleTo(drawer.get()) && button->isEnabled());
        QCOMPARE(button->text(), text);
        QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), name);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return engineRan(command); }));
        QVERIFY(VarnoTest::waitUntil([&] { return f->model->updateState(bundleId).isFinal(); }));
        QVERIFY(!engineRan(notRun));
    }

    // Each action says what it acts on, and the history's figure what it
    // counts; the mode picker tells its value as its text.
    void namesSayWhatTheyActOn_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("name");
        QTest::newRow("re-install") << QStringLiteral("reinstall") << QStringLiteral("Re-install Inkwell");
        QTest::newRow("uninstall") << QStringLiteral("uninstall") << QStringLiteral("Uninstall Inkwell…");
        QTest::newRow("restore") << QStringLiteral("restore") << QStringLiteral("Restore previous version of Inkwell…");
        QTest::newRow("history count") << QStringLiteral("count") << QStringLiteral("verified by 4 endpoints");
    }

    void namesSayWhatTheyActOn()
    {
        QFETCH(QString, part);
        QFETCH(QString, name);
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QCOMPARE(f->app(QStringLiteral("org.sim.inkwell"))->app_name, QStringLiteral("Inkwell"));
        QWidget *widget = nullptr;
        if (part == QLatin1String("reinstall"))
            widget = drawer->reinstallButton();
        else if (part == QLatin1String("uninstall"))
            widget = drawer->uninstallButton();
        else if (part == QLatin1String("restore"))
            widget = drawer->restoreButton();
        else
            widget = drawer->findChild<QLabel *>(QStringLiteral("history-count"));
        QVERIFY(widget);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), name);
    }

    void modePickerTellsItsValue()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QComboBox *picker = drawer->modePicker();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(picker);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Update Mode"));
        QAccessibleTextInterface *text = iface->textInterface();
        QVERIFY2(text, "the picker tells no text");
        QVERIFY(!picker->currentText().isEmpty());
        QCOMPARE(text->text(0, text->characterCount()), picker->currentText());
        QCOMPARE(iface->text(QAccessible::Value), picker->currentText());
        // Another mode shown: its value follows.
        picker->setCurrentIndex((picker->currentIndex() + 1) % picker->count());
        QCOMPARE(text->text(0, text->characterCount()), picker->currentText());
    }

    // Escape, from any control of the drawer, closes it.
    void escapeDismisses()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(QTest::qWaitForWindowActive(drawer.get()));
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QWidget *first = drawer->firstControl();
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClick(drawer->windowHandle(), Qt::Key_Escape);
        QCOMPARE(m_dismissed, 1);
        drawer->modePicker()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(drawer->windowHandle(), Qt::Key_Escape);
        QCOMPARE(m_dismissed, 2);
    }

    void backdropAndCloseDismiss()
    {
        auto drawer = open("org.sim.inkwell");
        QCOMPARE(drawer->panel()->width(), 380);
        QTest::mouseClick(drawer->backdrop(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(m_dismissed, 1);
        QTest::mouseClick(drawer->closeButton(), Qt::LeftButton);
        QCOMPARE(m_dismissed, 2);
    }

    // The restore sheet asks again, restores, reloads the library and reports.
    void restoreSucceeds()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QTest::mouseClick(drawer->restoreButton(), Qt::LeftButton);
        RestoreSheet *sheet = drawer->restoreSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QCOMPARE(sheet->width(), 420);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Checking backups…")));
        QVERIFY(!sheet->primaryButton()->isVisibleTo(sheet));
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isLoading; }));
        QVERIFY(sheet->state().backup);
        QCOMPARE(sheet->state().backup->timestamp.value_or(QString()), QStringLiteral("20261120-084107"));
        QVERIFY(sheet->stateTexts().contains(ProvenanceRules::backupDateLine(*sheet->state().backup)));
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Size: 48 MB")));
        QCOMPARE(sheet->primaryButton()->text(), QStringLiteral("Restore"));
        QVERIFY(sheet->cancelButton()->isVisibleTo(sheet));
        QCOMPARE(journal().count(call({"backup", "--bundle-id", "org.sim.inkwell", "--json"})), 2);
        // Done comes where Restore was: the sheet keeps its height.
        const QRect restoreAt(sheet->primaryButton()->mapTo(sheet, QPoint(0, 0)), sheet->primaryButton()->size());
        const int height = sheet->height();

        AnnouncementLog said(sheet->announcer());
        QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isRestoring; }));
        QVERIFY(sheet->state().restored);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Restored successfully")));
        // The outcome is said once, in the card's own words (the focus only
        // moves from Restore to Done).
        QCOMPARE(said.said().size(), 1);
        QVERIFY2(said.said().constFirst().startsWith(QStringLiteral("Restored successfully. ")),
                 qPrintable(said.said().join(QLatin1Char('|'))));
        const QString message = said.said().constFirst().mid(QStringLiteral("Restored successfully. ").size());
        QVERIFY2(sheet->stateTexts().contains(message), qPrintable(sheet->stateTexts().join(QLatin1Char('|'))));
        QCOMPARE(sheet->primaryButton()->text(), QStringLiteral("Done"));
        // Nothing is left to cancel: Done stands alone.
        QVERIFY(!sheet->cancelButton()->isVisibleTo(sheet));
        sheet->layout()->activate();
        QCOMPARE(sheet->height(), height);
        const QPoint doneAt = sheet->primaryButton()->mapTo(sheet, QPoint(0, 0));
        QVERIFY2(restoreAt.contains(doneAt) && doneAt.y() == restoreAt.y(),
                 qPrintable(QStringLiteral("Restore at %1,%2, Done at %3,%4")
                                .arg(restoreAt.x())
                                .arg(restoreAt.y())
                                .arg(doneAt.x())
                                .arg(doneAt.y())));
        QVERIFY(journal().contains(call({"restore", "--bundle-id", "org.sim.inkwell"})));
        QCOMPARE(app("org.sim.inkwell").current_version.value_or(QString()), QStringLiteral("3.1.0"));
        QVERIFY(VarnoTest::waitUntil([&] { return m_events->events.contains(QStringLiteral("restore_used")); }));
        QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !drawer->restoreSheet(); }));
    }

    // A failed restore is final: the sheet left open shows it in place, and
    // the app's entry says the same.
    void restoreFails()
    {
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"restore","delay":0.5,"exit":1,"stderr":"The app is running."}]})"));
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        drawer->showRestoreSheet();
        RestoreSheet *sheet = drawer->restoreSheet();
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isLoading; }));
        QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
        QVERIFY(sheet->state().isRestoring);
        QCOMPARE(sheet->primaryButton()->text(), QStringLiteral("Restoring…"));
        QVERIFY(!sheet->primaryButton()->isEnabled());
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isRestoring; }));
        QVERIFY(!sheet->state().restored);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Can’t restore right now")));
        QVERIFY(sheet->stateTexts().join(QLatin1Char('\n')).contains(QStringLiteral("The app is running.")));
        QVERIFY(!sheet->primaryButton()->isVisibleTo(sheet));
        QVERIFY(sheet->cancelButton()->isEnabled());
        // Shown here alone: neither an update entry nor the window's alert.
        QVERIFY(!f->model->updateProgress().contains(QStringLiteral("org.sim.inkwell")));
        QVERIFY(!f->model->error());
        QCOMPARE(app("org.sim.inkwell").current_version.value_or(QString()), QStringLiteral("3.2.1"));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !drawer->restoreSheet(); }));
    }

    // "Cancel" and Esc close the sheet while a restore runs; the restore goes
    // on in the model, which holds the app's restore back until it ends and
    // leaves no update entry; a failure becomes the model's error.
    void closingDuringARestore_data()
    {
        QTest::addColumn<QByteArray>("knobs");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("fails, closed with Cancel")
            << QByteArray(R"({"rules":[{"command":"restore","delay":1,"exit":1,"stderr":"The app is running."}]})")
            << false << false;
        QTest::newRow("restores, closed with Esc")
            << QByteArray(R"({"rules":[{"command":"restore","delay":1}]})") << true << true;
    }

    void closingDuringARestore()
    {
        QFETCH(QByteArray, knobs);
        QFETCH(bool, escape);
        QFETCH(bool, succeeds);
        QVERIFY(f->setKnobs(knobs));
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QTest::mouseClick(drawer->restoreButton(), Qt::LeftButton);
        QPointer<RestoreSheet> sheet = drawer->restoreSheet();
        QVERIFY(sheet);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isLoading; }));
        QTest::mouseClick(sheet->primaryButton(), Qt::LeftButton);
        QVERIFY(sheet->state().isRestoring);
        const QString bid = QStringLiteral("org.sim.inkwell");
        QCOMPARE(f->model->restorePhase(bid), AppModel::RestorePhase::restoring);
        QVERIFY(sheet->cancelButton()->isEnabled());
        if (escape)
            QTest::keyClick(sheet, Qt::Key_Escape);
        else
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QVERIFY(!sheet->isVisible());
        // Closed while the restore still runs; no second one can start, and
        // the drawer's headline says what is being done.
        QCOMPARE(f->model->restorePhase(bid), AppModel::RestorePhase::restoring);
        QVERIFY(!drawer->restoreButton()->isEnabled());
        const QStringList during = drawer->visibleTexts();
        QVERIFY2(during.contains(QStringLiteral("Restoring now")) && !during.contains(QStringLiteral("Updating now")),
                 qPrintable(during.join(QLatin1Char('|'))));
        QVERIFY(VarnoTest::waitUntil([&] { return !drawer->restoreSheet() && !sheet; }));

        QVERIFY(VarnoTest::waitUntil([&] { return f->model->restorePhase(bid) == AppModel::RestorePhase::none; }, 60s));
        QVERIFY(journal().contains(call({"restore", "--bundle-id", "org.sim.inkwell"})));
        QVERIFY(!f->model->updateProgress().contains(bid));
        if (succeeds) {
            QCOMPARE(app("org.sim.inkwell").current_version.value_or(QString()), QStringLiteral("3.1.0"));
            QVERIFY(!f->model->error());
        } else {
            const QString error = f->model->error().value_or(QString());
            QVERIFY2(error.startsWith(QStringLiteral("Couldn’t restore Inkwell: ")), qPrintable(error));
            QVERIFY2(error.contains(QStringLiteral("The app is running.")), qPrintable(error));
            QCOMPARE(app("org.sim.inkwell").current_version.value_or(QString()), QStringLiteral("3.2.1"));
        }
        QVERIFY(drawer->restoreButton()->isEnabled());
    }

    // After a restore, landed or failed, the drawer shows what the reloaded
    // record says, as after any settled action: no "reclassify" verdict for a
    // current app, no failure banner for an outdated one.
    void aRestoreLeavesTheDrawerToTheRecord_data()
    {
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<QByteArray>("knobs");
        const QByteArray fails = R"({"rules":[{"command":"restore","exit":1,"stderr":"The app is running."}]})";
        QTest::newRow("restored") << QStringLiteral("org.sim.inkwell") << QByteArray();
        QTest::newRow("fails on a current app") << QStringLiteral("org.sim.inkwell") << fails;
        QTest::newRow("fails on an outdated app") << QStringLiteral("org.sim.saltmarsh") << fails;
    }

    void aRestoreLeavesTheDrawerToTheRecord()
    {
        QFETCH(QString, bundleId);
        QFETCH(QByteArray, knobs);
        if (!knobs.isEmpty())
            QVERIFY(f->setKnobs(knobs));
        auto drawer = open(bundleId.toUtf8().constData());
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        VarnoTest::await(f->model->restore(*f->app(bundleId)));
        QVERIFY(journal().contains(call({"restore", "--bundle-id", bundleId.toUtf8().constData()})));

        const AppRecord record = *f->app(bundleId);
        const auto incident = f->model->incidents().constFind(bundleId);
        const AppTrustPresentation settled = AppTrustPresenter::make(record, UpdateState::idle(),
                                                                     incident != f->model->incidents().constEnd()
                                                                         ? std::optional(*incident)
                                                                         : std::nullopt,
                                                                     VendorUpdaters::shared());
        QVERIFY(settled.state != AppTrustState::failed);
        const QStringList texts = drawer->visibleTexts();
        QVERIFY2(texts.contains(settled.title), qPrintable(texts.join(QStringLiteral(" | "))));
        if (settled.detail)
            QVERIFY2(texts.contains(*settled.detail), qPrintable(texts.join(QStringLiteral(" | "))));
        QVERIFY(!texts.contains(QStringLiteral("Mechanism re-evaluating")));
        QVERIFY(!texts.contains(QStringLiteral("VARNO will reclassify this app on the next scan.")));
        QVERIFY(!drawer->failureBanner()->isVisibleTo(drawer.get()));
    }

    // An expired backup shows at once, while the retention is still being
    // asked; the days are filled in when they arrive, and a sheet closed
    // first ends that question.
    void expiredBackupShowsAtOnce_data()
    {
        QTest::addColumn<double>("retentionDelay");
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("days arrive") << 3.0 << false;
        QTest::newRow("sheet closes first") << 120.0 << true;
    }

    void expiredBackupShowsAtOnce()
    {
        QFETCH(double, retentionDelay);
        QFETCH(bool, closeFirst);
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(f->setKnobs(QStringLiteral(R"({"rules":[{"command":"backup","backup_reason":"backup expired"},)"
                                           R"({"command":"retention status","delay":%1}]})")
                                .arg(retentionDelay)
                                .toUtf8()));
        drawer->showRestoreSheet();
        QPointer<RestoreSheet> sheet = drawer->restoreSheet();
        QVERIFY(sheet);
        QVERIFY(VarnoTest::waitUntil([] { return engineRunning({"retention", "status"}); }));
        // The retention has not answered yet; the backup's answer shows already.
        QVERIFY(!sheet->state().isLoading);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("No backup available")));
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("The backup has expired.")));
        QVERIFY(!sheet->primaryButton()->isVisibleTo(sheet));

        if (!closeFirst) {
            QVERIFY(VarnoTest::waitUntil(
                [&] {
                    return sheet->stateTexts().contains(
                        QStringLiteral("The backup has expired. VARNO keeps backups for 30 days."));
                },
                60s));
            return;
        }
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet; }));
        // The child ended with the sheet, long before its delay.
        QVERIFY(VarnoTest::waitUntil([] { return !engineRunning({"retention", "status"}); }, 60s));
    }

    // The sheet's own status check fails: the error card and only "Cancel".
    void restoreStatusFailure()
    {
        auto drawer = open("org.sim.inkwell");
        QVERIFY(VarnoTest::waitUntil([&] { return loaded(*drawer); }));
        QVERIFY(f->setKnobs(R"({"rules":[{"command":"backup","stdout":"not json","exit":0}]})"));
        drawer->showRestoreSheet();
        RestoreSheet *sheet = drawer->restoreSheet();
        QVERIFY(VarnoTest::waitUntil([&] { return !sheet->state().isLoading; }));
        QVERIFY(sheet->state().error);
        QVERIFY(sheet->stateTexts().contains(QStringLiteral("Can’t restore right now")));
        QVERIFY(!sheet->primaryButton()->isVisibleTo(sheet));
    }
};

VARNO_TEST_CLASS(TestProvenanceDrawer)
#include "tst_drawer.moc"

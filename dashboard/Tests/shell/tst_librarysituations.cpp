/*
 * Puts one model's library into one of five situations and checks that the Workshop window, the
 * menu-bar panel and the Environment screen each report it as the matching data row expects. The
 * window, panel and Environment view are all built on the same model before the situation is set
 * up, so each reacts to the model's changes. The situation comes from engine knobs, an interpreter
 * file that cannot run, a removed data folder, or a real scan. The test then waits for loading to
 * settle and dismisses any error alert before reading the views. The helpers gather visible label
 * texts and enabled button texts, supply environment services with fixed answers, and hold an
 * interpreter override for one test's lifetime.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModelFixture.h"
#include "WindowTestSupport.h"

#include "engine/VARNOProcess.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/VarnoPaths.h"
#include "screens/EnvironmentRules.h"
#include "screens/EnvironmentView.h"
#include "shell/WorkshopWindow.h"
#include "widgets/TextLabels.h"
#include "workshop/ShelfView.h"
#include "workshop/SidebarView.h"
#include "workshop/StatusBarView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <memory>

namespace {

// What happened to the library before the views are asked about it.
enum class Situation {
    listFailed,          // the engine's list exits 1 at launch; no scan ran
    interpreterNoStart,  // the engine's interpreter cannot be started
    engineFolderRemoved, // the engine's data folder removed, the app's settings kept
    emptyAfterScan,      // a scan of a Mac without apps
    normal,              // a scan of the demo library
};

// The texts of the visible labels of `root`.
QStringList shownTexts(QWidget *root)
{
    QStringList texts;
    // findChildren walks all descendants, hidden ones included, so visibility is filtered below.
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        QString text;
        // The casts are tried in order, and a widget that is a QLabel is not checked against the
        // app's own label classes.
        if (auto *label = qobject_cast<QLabel *>(widget))
            text = label->text();
        else if (auto *elided = qobject_cast<ElidedLabel *>(widget))
            text = elided->text();
        else if (auto *limited = qobject_cast<LineLimitedLabel *>(widget))
            text = limited->text();
        // isVisibleTo(root) asks whether the widget would show if root were shown, so the panel is
        // read without ever being shown.
        if (!text.isEmpty() && widget->isVisibleTo(root))
            texts.append(text);
    }
    return texts;
}

// The texts of the visible, enabled buttons of `root`.
QStringList shownButtons(QWidget *root)
{
    QStringList texts;
    // A button with the expected text that is hidden or disabled does not count.
    for (QAbstractButton *button : root->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(root) && button->isEnabled())
            texts.append(button->text());
    }
    return texts;
}

// Answers every environment question with a fixed value: access granted, receipts folder present,
// agent enabled, login item unregistered, no extensions, and a default retention status. The
// Environment screen's detection banner can then only vary with the library.
EnvironmentServices quietEnvironment()
{
    EnvironmentServices s;
    s.hasFullDiskAccess = [] { return true; };
    s.receiptsFolderExists = [] { return true; };
    s.agentStatus = [] { return EnvironmentRules::enabled; };
    s.loginItemStatus = [] { return EnvironmentRules::notRegistered; };
    s.probeExtensions = []() -> QCoro::Task<QList<ESE>> { co_return QList<ESE>(); };
    s.retentionStatus = []() -> QCoro::Task<RetentionStatus> { co_return RetentionStatus(); };
    s.setLoginItem = [](bool) { return EnvironmentRules::notRegistered; };
    s.recordEvent = [](const QString &) {};
    return s;
}

// The interpreter the engine is run with, for a test's lifetime.
class InterpreterScope {
public:
    // The override is cleared in the destructor, so it is also cleared when a QVERIFY returns
    // early from the test.
    explicit InterpreterScope(const QString &path) { VARNOProcess::setPython3OverrideForTesting(path); }
    ~InterpreterScope() { VARNOProcess::setPython3OverrideForTesting(std::nullopt); }
    // Copying is deleted so that only one object ever clears the override.
    InterpreterScope(const InterpreterScope &) = delete;
    InterpreterScope &operator=(const InterpreterScope &) = delete;
};

} // namespace

// Needed so that Situation can be a QTest column and be read with QFETCH.
Q_DECLARE_METATYPE(Situation)

// What the Workshop window (shelf, sidebar, status strip), the menu-bar panel
// and the Environment screen say of the library, driven through the engine
// stand-in: each says what happened to it, and they agree.
class TestLibrarySituations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyViewSaysWhatHappenedToTheLibrary_data()
    {
        // An empty shelfTitle means the shelf must show the card grid. An empty shelfButton means
        // the shelf's state button must be hidden. detectionBanner is checked both as panel text
        // and as the Environment screen's banner.
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<QString>("shelfTitle");
        QTest::addColumn<QString>("shelfSubtitle");
        QTest::addColumn<QString>("shelfButton");
        QTest::addColumn<QStringList>("panelTexts");
        QTest::addColumn<QString>("panelButton");
        QTest::addColumn<QString>("sidebarAll");
        QTest::addColumn<QString>("tracked");
        QTest::addColumn<QString>("posture");
        QTest::addColumn<bool>("detectionBanner");

        QTest::newRow("the list failed, no scan ran")
            << Situation::listFailed << QStringLiteral("Library didn't load.")
            << QStringLiteral("The engine couldn't list the apps. Retry reload — open Diagnostics if it keeps happening.")
            << QStringLiteral("Reload library")
            << QStringList{QStringLiteral("Library didn't load."),
                           QStringLiteral("Data may be fine — reload the library.")}
            << QStringLiteral("Reload") << QStringLiteral("not known") << QStringLiteral("—")
            << QStringLiteral("Brusk needs inspection.") << false;
        QTest::newRow("the interpreter cannot start")
            << Situation::interpreterNoStart << QStringLiteral("Library didn't load.")
            << QStringLiteral(
                   "The engine couldn't start, so reloading won't help. Open Diagnostics to see why and repair the engine.")
            << QStringLiteral("Open Diagnostics")
            << QStringList{QStringLiteral("Library didn't load."),
                           QStringLiteral("The engine couldn't start. Open Diagnostics to see why.")}
            << QStringLiteral("Open Diagnostics") << QStringLiteral("not known") << QStringLiteral("—")
            << QStringLiteral("Brusk needs inspection.") << false;
        QTest::newRow("nothing listed, no scan on record")
            << Situation::engineFolderRemoved << QStringLiteral("Let's take a look.")
            << QStringLiteral("Brusk hasn't scanned your library yet.") << QStringLiteral("Scan now")
            << QStringList{QStringLiteral("Nothing scanned yet."),
                           QStringLiteral("Run a scan so Brusk can see your apps.")}
            << QStringLiteral("Scan now") << QStringLiteral("0 apps") << QStringLiteral("0")
            << QStringLiteral("Brusk app check: not yet run") << false;
        // Only this row expects the detection banner, and its shelf has no button.
        QTest::newRow("a scan found no app")
            << Situation::emptyAfterScan << QStringLiteral("No apps found.")
            << QStringLiteral("The last scan found no apps to look after. Scan again once you've installed some.")
            << QString() << QStringList{QStringLiteral("No apps found.")} << QStringLiteral("Scan now")
            << QStringLiteral("0 apps") << QStringLiteral("0") << QStringLiteral("Brusk app check: just now") << true;
        // The only row whose shelf shows the card grid, so its shelf texts are left empty.
        QTest::newRow("a scan of the demo library")
            << Situation::normal << QString() << QString() << QString() << QStringList()
            << QStringLiteral("Update all (12)") << QStringLiteral("25 apps") << QStringLiteral("25")
            << QStringLiteral("Brusk app check: just now") << false;
    }

    void everyViewSaysWhatHappenedToTheLibrary()
    {
        QFETCH(Situation, situation);
        QFETCH(QString, shelfTitle);
        QFETCH(QString, shelfSubtitle);
        QFETCH(QString, shelfButton);
        QFETCH(QStringList, panelTexts);
        QFETCH(QString, panelButton);
        QFETCH(QString, sidebarAll);
        QFETCH(QString, tracked);
        QFETCH(QString, posture);
        QFETCH(bool, detectionBanner);

        WindowTest::WindowScope scope;
        ModelFixture f;
        QVERIFY(f.ready);
        AppModel *model = f.model.get();
        // Turned off before the window is built, so the window starts on the library.
        model->setShowOnboarding(false);
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        MenuBarPanel panel(model);
        // The panel is never shown, and the Environment view is shown only at the end.
        EnvironmentView environment(model, quietEnvironment());

        // Declared outside the switch so the interpreter override lasts through every check below.
        std::unique_ptr<InterpreterScope> interpreter;
        switch (situation) {
        case Situation::listFailed:
            // A later launch: the app has scanned before; the engine's list fails.
            model->setHasEverScanned(true);
            // The engine's list command exits 1 with "boom" on stderr, so the load fails.
            QVERIFY(f.setKnobs(R"({"rules":[{"command":"list","exit":1,"stderr":"boom"}]})"));
            VarnoTest::await(model->load());
            break;
        // Braces give the local declarations their own scope inside the case.
        case Situation::interpreterNoStart: {
            model->setHasEverScanned(true);
            // A file where the interpreter should be that cannot be run.
            const QString path = QDir(VarnoPaths::home()).filePath(QStringLiteral("python3"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // The empty file has owner read and write but no execute bit, so starting it as the
            // interpreter fails.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
            interpreter = std::make_unique<InterpreterScope>(path);
            VarnoTest::await(model->load());
            break;
        }
        case Situation::engineFolderRemoved:
            // The scan leaves the app's state behind, and then the engine's folder is deleted
            // under it.
            QVERIFY(f.scanDirectly());
            model->setHasEverScanned(true);
            QVERIFY(QDir(VarnoPaths::appSupportDir()).removeRecursively());
            VarnoTest::await(model->load());
            break;
        case Situation::emptyAfterScan:
            // The engine is reset to the "empty" seed, so the scan that follows finds no apps.
            QCOMPARE(VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("reset"), QStringLiteral("--seed"),
                                           QStringLiteral("empty")})
                         .exitCode,
                     0);
            QCOMPARE(VarnoTest::runEngine(
                         {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0")})
                         .exitCode,
                     0);
            VarnoTest::await(model->scan());
            break;
        case Situation::normal:
            VarnoTest::await(model->scan());
            break;
        }
        // The load or scan may go on reading scan history after the awaited call returns.
        QVERIFY(VarnoTest::waitUntil([&] { return !model->isReadingScanHistory() && !model->isScanning(); }));
        // A failure's alert, acknowledged as a person does.
        if (model->error()) {
            QVERIFY(VarnoTest::waitUntil([&] { return window.errorAlert() && window.errorAlert()->isVisible(); }));
            QTest::mouseClick(window.errorAlert()->button(QMessageBox::Ok), Qt::LeftButton);
            QVERIFY(!model->error());
        }

        ShelfView *shelf = window.shelf();
        if (shelfTitle.isEmpty()) {
            QCOMPARE(shelf->state(), ShelfRules::ShelfState::cardGrid);
        } else {
            QCOMPARE(shelf->stateTitle()->text(), shelfTitle);
            QCOMPARE(shelf->stateSubtitle()->text(), shelfSubtitle);
            // The button's visibility must match whether a button text is expected, and its text
            // is checked only when one is.
            QCOMPARE(shelf->stateButton()->isVisibleTo(shelf), !shelfButton.isEmpty());
            if (!shelfButton.isEmpty())
                QCOMPARE(shelf->stateButton()->text(), shelfButton);
        }

        const QStringList panelShows = shownTexts(&panel);
        for (const QString &text : panelTexts)
            QVERIFY2(panelShows.contains(text), qPrintable(text + QStringLiteral(" in ") + panelShows.join(u'|')));
        QVERIFY2(shownButtons(&panel).contains(panelButton), qPrintable(shownButtons(&panel).join(u'|')));
        QCOMPARE(panelShows.contains(QStringLiteral("Detection incomplete")), detectionBanner);
        // What only one situation may say.
        QCOMPARE(panelShows.contains(QStringLiteral("Library didn't load.")),
                 situation == Situation::listFailed || situation == Situation::interpreterNoStart);

        QCOMPARE(window.sidebar()->row(AppFilter::all)->accessibleValue(), sidebarAll);
        QCOMPARE(window.statusBar()->cellValue(StatusBarRules::Cell::tracked), tracked);
        QCOMPARE(window.statusBar()->postureTitle(), posture);

        // The Environment view is shown here because isVisible() on its banner is false while the
        // view itself is hidden.
        environment.show();
        QVERIFY(QTest::qWaitForWindowExposed(&environment));
        QCOMPARE(environment.detectionBanner()->isVisible(), detectionBanner);
    }
};

// The moc include below is needed because this Q_OBJECT class is declared in a .cpp file.
VARNO_TEST_CLASS(TestLibrarySituations)
#include "tst_librarysituations.moc"

/*
 * Tests for the app's menu commands, held in VARNOCommands and built from an AppModel, an optional
 * SparkleUpdater and an optional Environment of callbacks. Each slot builds a fresh model and
 * command set, drives it through model setters or by triggering actions, then checks action text,
 * shortcuts, enabled and checked state, tooltips, menu layout and what reached the Recorder or the
 * VarnoSignals singleton. Some tests change global state (the window scenes, VarnoSignals
 * connections, the main bundle path override) and restore it before they return. Where an action
 * works asynchronously, the test polls with VarnoTest::waitUntil rather than checking at once.
 */
#include "AppTestSupport.h"
#include "TestRegistry.h"

#include "engine/UpdateEvent.h"
#include "kit/VarnoSignals.h"
#include "kit/WindowRegistry.h"
#include "platform/MainBundle.h"
#include "platform/UpdaterController.h"
#include "services/SparkleUpdater.h"
#include "shell/MainMenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Item = VARNOCommands::Item;

// Item must be a registered metatype so QTest::addColumn<Item> and QFETCH can carry it through the
// QVariant-based data rows.
Q_DECLARE_METATYPE(VARNOCommands::Item)

namespace {

// Collects every call the commands make through their environment, so a test can check what a menu
// item did without touching the desktop, clipboard or browser.
struct Recorder {
    QStringList journal;
    QStringList clipboard;
    QStringList revealed;
    QList<QUrl> opened;

    // Suspends for 1 ms before returning, so the diagnostics text only arrives after the event
    // loop has run and a test must wait for it.
    static QCoro::Task<QString> report()
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return QStringLiteral("=== VARNO report ===");
    }

    // Every callback but gatherDiagnostics captures this, so the Recorder has to outlive any
    // VARNOCommands built from this environment; each test declares it before the commands for
    // that reason.
    VARNOCommands::Environment environment()
    {
        VARNOCommands::Environment env;
        env.openWorkshop = [this] { journal.append(QStringLiteral("openWorkshop")); };
        env.showAbout = [this] { journal.append(QStringLiteral("about")); };
        env.quit = [this] { journal.append(QStringLiteral("quit")); };
        env.gatherDiagnostics = [] { return report(); };
        env.copyToClipboard = [this](const QString &text) { clipboard.append(text); };
        // Returning true reports the URL as opened.
        env.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        env.revealFile = [this](const QString &path) { revealed.append(path); };
        return env;
    }
};

// A field fragment for AppTest::record in which the current version 1.0 is below the latest 2.0;
// itemsFollowTheModel shows that adding such a record enables Update All.
QByteArray outdatedJson()
{
    return "\"current_version\":\"1.0\",\"latest_version\":\"2.0\"";
}

} // namespace

class TestMainMenu : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The help column is only handed back to updateAllHelp as the reason, so it is not derived
    // from the flags here. The rows show that a scan's reason wins over a fix's, while an update
    // stream or a single update is busy but keeps the default wording.
    void busyRuleAndUpdateAllHelp_data()
    {
        QTest::addColumn<bool>("scanning");
        QTest::addColumn<bool>("updating");
        QTest::addColumn<bool>("single");
        QTest::addColumn<bool>("fixing");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("help");

        const QString scanHelp = QStringLiteral("Waits for the scan to finish");
        const QString fixHelp = QStringLiteral("Waits for the fix of Netherby to finish");
        const QString defaultHelp = QStringLiteral("Update all outdated apps");
        QTest::newRow("idle") << false << false << false << false << false << defaultHelp;
        QTest::newRow("scanning") << true << false << false << false << true << scanHelp;
        QTest::newRow("fixing") << false << false << false << true << true << fixHelp;
        QTest::newRow("scan beats fix") << true << false << false << true << true << scanHelp;
        QTest::newRow("update stream") << false << true << false << false << true << defaultHelp;
        QTest::newRow("single update") << false << false << true << false << true << defaultHelp;
        QTest::newRow("update stream while fixing") << false << true << false << true << true << fixHelp;
    }

    void busyRuleAndUpdateAllHelp()
    {
        QFETCH(bool, scanning);
        QFETCH(bool, updating);
        QFETCH(bool, single);
        QFETCH(bool, fixing);
        QFETCH(bool, busy);
        QFETCH(QString, help);
        // Aggregate initialisation in field order: scanning, updating, single, fixing; swapping
        // columns would silently test other flags.
        const VARNOCommands::BusyFlags flags{scanning, updating, single, fixing};
        QCOMPARE(VARNOCommands::isBusy(flags), busy);
        // Update All says why the model holds runs back, else what it does.
        QCOMPARE(VARNOCommands::updateAllHelp(busy ? std::optional<QString>(help) : std::nullopt),
                 busy ? help : QStringLiteral("Update all outdated apps"));
    }

    void shortcuts_data()
    {
        QTest::addColumn<Item>("item");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("open") << Item::openWorkshop << "Open Workshop" << QKeySequence("Ctrl+0");
        QTest::newRow("simple") << Item::simple << "Simple" << QKeySequence("Ctrl+1");
        QTest::newRow("details") << Item::details << "Details" << QKeySequence("Ctrl+2");
        QTest::newRow("scan") << Item::scanNow << "Scan Now" << QKeySequence("Ctrl+R");
        QTest::newRow("update all") << Item::updateAll << "Update All" << QKeySequence("Ctrl+U");
        QTest::newRow("diagnostics") << Item::diagnostics << "Diagnostics\u2026" << QKeySequence("Ctrl+Shift+D");
        QTest::newRow("close") << Item::closeWindow << "Close Window" << QKeySequence("Ctrl+W");
        QTest::newRow("quit") << Item::quit << "Quit VARNO" << QKeySequence("Ctrl+Q");
        QTest::newRow("settings") << Item::settings << "Settings\u2026" << QKeySequence("Ctrl+,");
        QTest::newRow("reload") << Item::reloadLibrary << "Reload Library" << QKeySequence();
        QTest::newRow("refresh") << Item::refresh << "Refresh" << QKeySequence();
        QTest::newRow("check") << Item::checkForUpdates << "Check for Updates\u2026" << QKeySequence();
        QTest::newRow("health") << Item::runHealthCheck << "Run Health Check" << QKeySequence();
        QTest::newRow("about") << Item::about << "About VARNO" << QKeySequence();
        QTest::newRow("website") << Item::website << "VARNO Website\u2026" << QKeySequence();
        QTest::newRow("notes") << Item::releaseNotes << "Release Notes\u2026" << QKeySequence();
        QTest::newRow("details copy") << Item::copyAppDetails << "Copy App Details" << QKeySequence();
        QTest::newRow("report copy") << Item::copyDiagnostics << "Copy Diagnostics" << QKeySequence();
        QTest::newRow("reveal") << Item::revealInFinder << "Reveal in Finder" << QKeySequence();
        QTest::newRow("provenance") << Item::showProvenance << "Show Provenance" << QKeySequence();
    }

    // No updater is passed, which is enough for reading titles and shortcuts.
    void shortcuts()
    {
        QFETCH(Item, item);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, nullptr);
        QCOMPARE(commands.action(item)->text(), text);
        QCOMPARE(commands.action(item)->shortcut(), shortcut);
    }

    void menusAndSharedItems()
    {
        AppModel model(AppTest::quietServices());
        QMainWindow window;
        // The window parents the commands and deletes them; install appends the seven top-level
        // menus to the menu bar.
        auto *commands = new VARNOCommands(&model, nullptr, {}, &window);
        commands->install(window.menuBar());

        QStringList titles;
        QHash<QString, QMenu *> menus;
        // Each menu bar action is a submenu's action, so its text is the menu title and menu()
        // gives the QMenu.
        for (QAction *action : window.menuBar()->actions()) {
            titles.append(action->text());
            menus.insert(action->text(), action->menu());
        }
        QCOMPARE(titles, (QStringList{"File", "Edit", "View", "VARNO", "Go", "Window", "Help"}));

        // Separators become "-" so each menu's layout can be compared as one list.
        const auto texts = [&](const QString &menu) {
            QStringList list;
            for (QAction *action : menus.value(menu)->actions())
                list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            return list;
        };
        QCOMPARE(texts("VARNO"),
                 (QStringList{"Open Workshop", "Scan Now", "Update All", "Reload Library", "Diagnostics\u2026", "-",
                              "Check for Updates\u2026", "-", "Quit VARNO"}));
        QCOMPARE(texts("View"),
                 (QStringList{"Simple", "Details", "-", "All Apps", "Outdated", "At Risk", "Not checked", "Verified",
                              "-", "Refresh"}));
        QCOMPARE(texts("Go"), (QStringList{"Reveal in Finder", "Show Provenance"}));
        // Only the first five Help entries are fixed here; any later entries go unchecked.
        QCOMPARE(texts("Help").mid(0, 5),
                 (QStringList{"VARNO Website\u2026", "Release Notes\u2026", "-", "Run Health Check",
                              "Diagnostics\u2026"}));

        // Items of two menus are one action: one shortcut, never ambiguous.
        QCOMPARE(menus.value("Window")->actions().last(), commands->action(Item::openWorkshop));
        QVERIFY(menus.value("Help")->actions().contains(commands->action(Item::diagnostics)));
        // Maps each shortcut to the first action seen with it. An action that sits in two menus
        // finds itself and passes, but a second, distinct action with the same shortcut fails and
        // names that shortcut.
        QHash<QKeySequence, QAction *> owners;
        for (QMenu *menu : std::as_const(menus)) {
            for (QAction *action : menu->actions()) {
                if (action->shortcut().isEmpty())
                    continue;
                QAction *owner = owners.value(action->shortcut(), action);
                QVERIFY2(owner == action, qPrintable(action->shortcut().toString()));
                owners.insert(action->shortcut(), action);
            }
        }
    }

    void itemsFollowTheModel()
    {
        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, nullptr);
        const auto enabled = [&](Item item) { return commands.action(item)->isEnabled(); };

        // Nothing outdated, nothing selected.
        model.setApps({AppTest::record("org.example.current")});
        // With nothing outdated and nothing selected, only items that need neither are enabled.
        QVERIFY(enabled(Item::scanNow));
        QVERIFY(enabled(Item::reloadLibrary));
        QVERIFY(!enabled(Item::updateAll));
        QVERIFY(!enabled(Item::copyAppDetails));
        QVERIFY(!enabled(Item::revealInFinder));
        QVERIFY(!enabled(Item::showProvenance));
        QVERIFY(enabled(Item::copyDiagnostics));
        QCOMPARE(commands.action(Item::copyAppDetails)->toolTip(), QStringLiteral("Select an app in the library first"));
        QCOMPARE(commands.action(Item::updateAll)->toolTip(), QStringLiteral("Update all outdated apps"));

        // Adding one outdated record is enough to enable Update All.
        model.setApps({AppTest::record("org.example.current"), AppTest::record("org.example.old", outdatedJson())});
        QVERIFY(enabled(Item::updateAll));

        // A selection without an install path.
        model.setSelectedBundleID(QStringLiteral("org.example.old"));
        QVERIFY(enabled(Item::copyAppDetails));
        QVERIFY(enabled(Item::showProvenance));
        QVERIFY(!enabled(Item::revealInFinder));
        QCOMPARE(commands.action(Item::copyAppDetails)->toolTip(),
                 QStringLiteral("Copy a summary of the selected app to the clipboard"));
        // Replacing the apps keeps the selected id; an empty install path still leaves Reveal in
        // Finder disabled.
        model.setApps({AppTest::record("org.example.old", "\"install_path\":\"\"")});
        QVERIFY(!enabled(Item::revealInFinder));
        // A non-empty install path is what enables Reveal in Finder.
        model.setApps({AppTest::record("org.example.old", "\"install_path\":\"/Applications/Old.app\"")});
        QVERIFY(enabled(Item::revealInFinder));
        // A selected id that is no longer in the library selects nothing.
        model.setApps({AppTest::record("org.example.other")});
        QVERIFY(!enabled(Item::showProvenance));
    }

    void viewModeAndFilterCheckmarks()
    {
        AppModel model(AppTest::quietServices());
        model.setDetailsMode(false);
        VARNOCommands commands(&model, nullptr);
        QVERIFY(commands.action(Item::simple)->isChecked());
        QVERIFY(!commands.action(Item::details)->isChecked());

        // Triggering Details writes to the model, and both view checkmarks follow.
        commands.action(Item::details)->trigger();
        QVERIFY(model.detailsMode());
        QVERIFY(!commands.action(Item::simple)->isChecked());
        QVERIFY(commands.action(Item::details)->isChecked());
        // Choosing the checked item again keeps it checked.
        commands.action(Item::details)->trigger();
        QVERIFY(commands.action(Item::details)->isChecked());

        // A fresh model starts on the All Apps filter.
        QVERIFY(commands.filterAction(AppFilter::all)->isChecked());
        commands.filterAction(AppFilter::unmeasured)->trigger();
        QCOMPARE(model.selectedFilter(), AppFilter::unmeasured);
        // Exactly one of the menu's filter buckets is checked after a choice.
        for (const AppFilter filter : VARNOCommands::menuBuckets())
            QCOMPARE(commands.filterAction(filter)->isChecked(), filter == AppFilter::unmeasured);
        QCOMPARE(commands.filterAction(AppFilter::unmeasured)->text(), QStringLiteral("Not checked"));
        // Brew is a filter with no menu item, so filterAction returns null for it.
        QVERIFY(!commands.filterAction(AppFilter::brew));

        // A change made elsewhere moves the checkmarks too.
        model.setSelectedFilter(AppFilter::brew);
        for (const AppFilter filter : VARNOCommands::menuBuckets())
            QVERIFY(!commands.filterAction(filter)->isChecked());
    }

    void checkForUpdatesFollowsTheUpdater()
    {
        // A QPointer becomes null if the controller is deleted, so QVERIFY(fake) shows it is still
        // alive while the updater is in use.
        QPointer<FakeUpdaterController> fake;
        const std::unique_ptr<SparkleUpdater> owned = VarnoTest::updaterWithFeed(fake, false);
        QVERIFY(owned);
        SparkleUpdater &updater = *owned;
        QVERIFY(fake);

        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, &updater);
        // Check for Updates starts disabled and follows every change of the controller's
        // canCheckForUpdates.
        QVERIFY(!commands.action(Item::checkForUpdates)->isEnabled());
        fake->setCanCheckForUpdates(true);
        QVERIFY(commands.action(Item::checkForUpdates)->isEnabled());
        commands.action(Item::checkForUpdates)->trigger();
        // The trigger counts as one user-started check on the controller.
        QCOMPARE(fake->userChecks(), 1);
        fake->setCanCheckForUpdates(false);
        QVERIFY(!commands.action(Item::checkForUpdates)->isEnabled());
    }

    void updateAllClearsThenAsksForTheSheetThenStarts()
    {
        VarnoTest::TempHome home; // no engine: the run fails at once, harmlessly
        AppModel model(AppTest::quietServices());
        model.setApps({AppTest::record("org.example.old", outdatedJson())});
        UpdateEvent::AppStart start;
        start.bundleId = QStringLiteral("org.example.old");
        start.status = QStringLiteral("downloading");
        // An AppStart event gives the model progress left over from an earlier run, so the test
        // can see Update All clear it.
        model.handleUpdateEvent(UpdateEvent(start));
        QVERIFY(!model.updateProgress().isEmpty());

        VARNOCommands commands(&model, nullptr);
        QStringList journal;
        // The connection is kept so it can be cut at the end: the VarnoSignals singleton outlives
        // this test, and the lambda captures locals by reference.
        const auto connection = connect(&VarnoSignals::instance(), &VarnoSignals::varnoShowUpdateFlow, this, [&] {
            journal.append(
                QStringLiteral("sheet progress=%1 updating=%2").arg(model.updateProgress().size()).arg(model.isUpdating()));
        });
        connect(&model, &AppModel::isUpdatingChanged, this,
                [&] { journal.append(QStringLiteral("updating=%1").arg(model.isUpdating())); });
        commands.action(Item::updateAll)->trigger();
        // At the moment the sheet signal fires, progress is already cleared and the model is not
        // yet updating; the run starts afterwards.
        QCOMPARE(journal, QStringList{QStringLiteral("sheet progress=0 updating=0")});
        QVERIFY(VarnoTest::waitUntil([&] { return journal.size() >= 3; }));
        // With no engine, the run turns on and off again; the journal shows the whole order.
        QCOMPARE(journal, (QStringList{"sheet progress=0 updating=0", "updating=1", "updating=0"}));
        disconnect(connection);
    }

    void healthCheckOpensTheWindowThenAsksInOrder()
    {
        QStringList journal;
        WindowRegistry::Scenes scenes;
        scenes.openWorkshop = [&] { journal.append(QStringLiteral("open")); };
        scenes.activate = [&] { journal.append(QStringLiteral("activate")); };
        // The scenes are global; they are reset at the end so no later call reaches lambdas that
        // capture this test's journal.
        WindowRegistry::setScenes(scenes);
        const auto a = connect(&VarnoSignals::instance(), &VarnoSignals::varnoShowDiagnostics, this,
                               [&] { journal.append(QStringLiteral("showDiagnostics")); });
        const auto b = connect(&VarnoSignals::instance(), &VarnoSignals::varnoRunHealthCheck, this,
                               [&] { journal.append(QStringLiteral("runHealthCheck")); });

        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, nullptr);
        commands.action(Item::runHealthCheck)->trigger();
        // Opening and activating the window happen at once; the two signals come later.
        QCOMPARE(journal, (QStringList{"open", "activate"}));
        // showDiagnostics is emitted before runHealthCheck, which follows after
        // VarnoSignals::runHealthCheckDelay.
        QVERIFY(VarnoTest::waitUntil([&] { return journal.size() == 4; }));
        QCOMPARE(journal, (QStringList{"open", "activate", "showDiagnostics", "runHealthCheck"}));

        journal.clear();
        commands.action(Item::diagnostics)->trigger();
        // Diagnostics opens and activates the window and shows diagnostics like the health check
        // does.
        QVERIFY(VarnoTest::waitUntil([&] { return journal.size() == 3; }));
        // Time passes beyond the delay after which the health check would
        // follow: Diagnostics alone must not start one.
        QTest::qWait(VarnoSignals::runHealthCheckDelay.count() + 100);
        QCOMPARE(journal, (QStringList{"open", "activate", "showDiagnostics"}));

        disconnect(a);
        disconnect(b);
        WindowRegistry::setScenes({});
    }

    void clipboardRevealAndProvenance()
    {
        Recorder recorder;
        AppModel model(AppTest::quietServices());
        model.setApps({AppTest::record("org.example.old", "\"install_path\":\"/Applications/Old.app\"")});
        VARNOCommands commands(&model, nullptr, recorder.environment());

        // Without a selection the actions re-check and do nothing.
        commands.action(Item::copyAppDetails)->trigger();
        commands.action(Item::revealInFinder)->trigger();
        QVERIFY(recorder.clipboard.isEmpty());
        QVERIFY(recorder.revealed.isEmpty());

        // With a selection, the same triggers now reach the environment.
        model.setSelectedBundleID(QStringLiteral("org.example.old"));
        commands.action(Item::copyAppDetails)->trigger();
        QCOMPARE(recorder.clipboard.size(), 1);
        // The summary has a first line, then a Bundle ID line and later the install path.
        QVERIFY(recorder.clipboard.first().startsWith(QStringLiteral("org.example.old\nBundle ID: org.example.old")));
        QVERIFY(recorder.clipboard.first().contains(QStringLiteral("Path: /Applications/Old.app")));

        commands.action(Item::revealInFinder)->trigger();
        QCOMPARE(recorder.revealed, QStringList{QStringLiteral("/Applications/Old.app")});

        // The spy keeps each emission's arguments; first().first() is the first argument of the
        // first emission, the bundle id.
        QSignalSpy provenance(&VarnoSignals::instance(), &VarnoSignals::varnoShowProvenance);
        commands.action(Item::showProvenance)->trigger();
        QCOMPARE(provenance.count(), 1);
        QCOMPARE(provenance.first().first().toString(), QStringLiteral("org.example.old"));

        // Copying diagnostics goes through the Recorder's report coroutine, so the clipboard only
        // gains its second entry after the event loop has run.
        commands.action(Item::copyDiagnostics)->trigger();
        QVERIFY(VarnoTest::waitUntil([&] { return recorder.clipboard.size() == 2; }));
        QCOMPARE(recorder.clipboard.last(), QStringLiteral("=== VARNO report ==="));
    }

    // A trailing slash on the site does not double the slash before "releases"; text that is not
    // an address and an empty site both give an empty URL.
    void websiteAndReleaseNotes_data()
    {
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("notes");
        QTest::newRow("plain") << "https://varno.org"
                               << "https://varno.org/releases";
        QTest::newRow("trailing slash") << "https://varno.org/"
                                        << "https://varno.org/releases";
        QTest::newRow("not an address") << "not a url"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void websiteAndReleaseNotes()
    {
        QFETCH(QString, website);
        QFETCH(QString, notes);
        QCOMPARE(VARNOCommands::releaseNotesUrl(website).toString(), notes);
    }

    // Whatever site is used, the release notes address is that site with "/releases" appended.
    void helpItemsOpenTheSite()
    {
        Recorder recorder;
        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, nullptr, recorder.environment());
        commands.action(Item::website)->trigger();
        commands.action(Item::releaseNotes)->trigger();
        QCOMPARE(recorder.opened.size(), 2);
        QCOMPARE(recorder.opened.at(1).toString(), recorder.opened.at(0).toString() + QStringLiteral("/releases"));
    }

    // The Help menu opens the site a build names in its Info.plist, without
    // the blanks around it, and the product's where that is blank.
    void helpItemsOpenTheConfiguredSite_data()
    {
        QTest::addColumn<QByteArray>("configured");
        QTest::addColumn<QString>("site");
        QTest::newRow("its own") << QByteArray("https://example.org/app") << QStringLiteral("https://example.org/app");
        QTest::newRow("blanks around") << QByteArray(" https://example.org/app \n")
                                       << QStringLiteral("https://example.org/app");
        QTest::newRow("blank") << QByteArray("  ") << QStringLiteral("https://varno.org");
    }

    void helpItemsOpenTheConfiguredSite()
    {
        QFETCH(QByteArray, configured);
        QFETCH(QString, site);
        // The temporary directory is removed when the test returns, so nothing is left behind.
        QTemporaryDir bundle;
        QVERIFY(VarnoTest::writeFile(bundle.filePath(QStringLiteral("Contents/Info.plist")),
                                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                     "<key>VARNOWebsiteURL</key><string>"
                                         + configured + "</string></dict></plist>"));
        // The earlier override is kept and restored before QCOMPARE, because a failing compare
        // returns at once and would otherwise leave the override set for later tests.
        const std::optional<QString> saved = MainBundle::path();
        MainBundle::setPathOverride(bundle.path());
        Recorder recorder;
        AppModel model(AppTest::quietServices());
        VARNOCommands commands(&model, nullptr, recorder.environment());
        commands.action(Item::website)->trigger();
        commands.action(Item::releaseNotes)->trigger();
        MainBundle::setPathOverride(saved);
        // The website comes first, then the release notes, in trigger order.
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(site), QUrl(site + QStringLiteral("/releases"))}));
    }
};

VARNO_TEST_CLASS(TestMainMenu)
#include "tst_menu.moc"

#include "TestRegistry.h"
#include "TestSupport.h"

#include "AnnouncementLog.h"
#include "ModelFixture.h"

#include "engine/UpdateStream.h"
#include "kit/Announcer.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "sheets/UpdateFlowView.h"
#include "sheets/UpdateRunAnnouncer.h"

#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace std::chrono_literals;

namespace {

// The apps the engine's own library has outdated now.
QSet<QString> engineOutdated()
{
    QSet<QString> ids;
    const QByteArray listed = VarnoTest::runEngine({QStringLiteral("list"), QStringLiteral("--json")}).standardOutput;
    for (const AppRecord &record : AppRecord::decodeList(listed).value_or(QList<AppRecord>()))
        ids.insert(record.bundle_id);
    return ids;
}

} // namespace

// An update run as a listener hears it: its start, a pause and a resume, how
// far it has got (only when an app got through since it was last said), and
// its end in the sheet's own closing words.
class TestUpdateRunAnnouncer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void progressText_data()
    {
        QTest::addColumn<int>("updated");
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("none yet") << 0 << 0 << 12 << QStringLiteral("Updated 0 of 12 apps.");
        QTest::newRow("some") << 3 << 3 << 12 << QStringLiteral("Updated 3 of 12 apps.");
        QTest::newRow("one app") << 1 << 1 << 1 << QStringLiteral("Updated 1 of 1 app.");
        // A failed or skipped app is through, never updated.
        QTest::newRow("some failed") << 5 << 10 << 12 << QStringLiteral("Finished 10 of 12 apps, 5 updated.");
        QTest::newRow("none updated") << 0 << 2 << 9 << QStringLiteral("Finished 2 of 9 apps, 0 updated.");
        QTest::newRow("one app failed") << 0 << 1 << 1 << QStringLiteral("Finished 1 of 1 app, 0 updated.");
    }

    void progressText()
    {
        QFETCH(int, updated);
        QFETCH(int, finished);
        QFETCH(int, total);
        QFETCH(QString, text);
        QCOMPARE(UpdateRunAnnouncer::progressText(updated, finished, total), text);
    }

    // A run of the demo library, in which some apps fail and some are
    // skipped: once every app is through (the run's closing read of the
    // library held back), the progress said counts as updated only the apps
    // the engine updated, as its own library has them.
    void progressSaysWhatTheEngineDid()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const QSet<QString> queued = engineOutdated();
        QVERIFY(queued.size() > 2);
        QTemporaryDir gateDir;
        QVERIFY(gateDir.isValid());
        const QString gate = gateDir.filePath(QStringLiteral("go"));
        const auto release = qScopeGuard([&gate, model] {
            VarnoTest::writeFile(gate, QByteArray());
            VarnoTest::waitUntil([model] { return !model->isUpdating(); }, 60s);
        });
        // The model's read of the library at the run's end waits for the gate.
        QVERIFY(fixture.setKnobs(
            QStringLiteral(R"({"rules":[{"command":"list --json --all","wait_for_file":"%1"}]})").arg(gate).toUtf8()));
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        window.show();
        AnnouncementLog log(announcer);

        auto task = model->updateAll();
        QVERIFY(VarnoTest::waitUntil(
            [&] {
                const AppModel::UpdateRunTally &tally = model->updateRunTally();
                return tally.entries > 0 && tally.finished == tally.entries;
            },
            60s));
        QVERIFY(model->isUpdating());
        const qsizetype engineUpdated = (queued - engineOutdated()).size();
        QVERIFY2(engineUpdated < queued.size(), "the demo run has apps that fail or are skipped");
        log.clear();
        run.sayProgress();
        QCOMPARE(log.said(), QStringList{UpdateRunAnnouncer::progressText(engineUpdated, queued.size(), queued.size())});
        QVERIFY(!log.said().constFirst().startsWith(QStringLiteral("Updated ")));
        VarnoTest::writeFile(gate, QByteArray());
        VarnoTest::await(std::move(task), 60s);
    }

    // What the closing line says is read from its record (the words, and
    // whether they send the reader to the rows), never from how the sheet
    // writes them out.
    void endText_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("pointsToRows");
        QTest::addColumn<bool>("sheetShown");
        QTest::addColumn<QStringList>("apps"); // the run's apps not updated
        QTest::addColumn<QString>("text");
        QTest::newRow("in order") << "All done."
                                  << "The library is in order." << false << true << QStringList{}
                                  << "All done. The library is in order.";
        QTest::newRow("skipped") << "All done."
                                 << "3 apps skipped." << false << true << QStringList{} << "All done. 3 apps skipped.";
        // The sheet's line points up at its rows; the listener hears where
        // they are.
        QTest::newRow("failed") << "All done."
                                << "1 app couldn't be updated" << true << true << QStringList{}
                                << "All done. 1 app couldn't be updated — see details above. The details are in the "
                                   "update sheet's list, Apps in this run.";
        QTest::newRow("failed and skipped")
            << "All done."
            << "2 apps couldn't be updated and 1 skipped" << true << true << QStringList{}
            << "All done. 2 apps couldn't be updated and 1 skipped — see details above. The details are in the update "
               "sheet's list, Apps in this run.";
        // No sheet shows its list (a run from the menu-bar panel): the line
        // names the apps it means and where each is told of.
        QTest::newRow("no sheet, failed")
            << "All done."
            << "1 app couldn't be updated" << true << false << QStringList{"Netherby"}
            << "All done. 1 app couldn't be updated: Netherby. Its card in the Workshop says what happened.";
        QTest::newRow("no sheet, failed and skipped")
            << "All done."
            << "2 apps couldn't be updated and 1 skipped" << true << false
            << QStringList{"Netherby", "Quarry", "Wickerbox"}
            << "All done. 2 apps couldn't be updated and 1 skipped: Netherby, Quarry and Wickerbox. Their cards in the "
               "Workshop say what happened.";
        QTest::newRow("no sheet, many")
            << "All done."
            << "7 apps couldn't be updated" << true << false << QStringList{"A", "B", "C", "D", "E", "F", "G"}
            << "All done. 7 apps couldn't be updated: A, B, C, D, E and 2 more. Their cards in the Workshop say what "
               "happened.";
        QTest::newRow("no sheet, nothing to point at")
            << "All done."
            << "3 apps skipped." << false << false << QStringList{"A", "B", "C"} << "All done. 3 apps skipped.";
        // Words that happen to end as a pointer does point nowhere unless the
        // record says so.
        QTest::newRow("no sheet, words like a pointer")
            << "All done."
            << "Kettle — see details above." << false << false << QStringList{"Kettle"}
            << "All done. Kettle — see details above.";
        QTest::newRow("no line") << "All done." << QString() << false << true << QStringList{} << "All done.";
    }

    void endText()
    {
        QFETCH(QString, subtitle);
        QFETCH(QString, words);
        QFETCH(bool, pointsToRows);
        QFETCH(bool, sheetShown);
        QFETCH(QStringList, apps);
        QFETCH(QString, text);
        QCOMPARE(UpdateRunAnnouncer::endText(subtitle, UpdateFlowView::Closing{words, pointsToRows}, sheetShown, apps),
                 text);
    }

    // A run's start is said once: where its sheet shows, by the sheet's
    // heading, read as the sheet comes up; elsewhere (a run from the
    // menu-bar panel) by a sentence of its own.
    void startIsSaidOnce_data()
    {
        QTest::addColumn<bool>("sheetShown");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("sheet shows") << true << QStringList{};
        QTest::newRow("no sheet") << false << QStringList{QStringLiteral("Running your update queue...")};
    }

    void startIsSaidOnce()
    {
        QFETCH(bool, sheetShown);
        QFETCH(QStringList, said);
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QTemporaryDir gateDir;
        QVERIFY(gateDir.isValid());
        const QString gate = gateDir.filePath(QStringLiteral("go"));
        const auto release = qScopeGuard([&gate, model] {
            VarnoTest::writeFile(gate, QByteArray());
            VarnoTest::waitUntil([model] { return !model->isUpdating(); }, 60s);
        });
        QVERIFY(fixture.setKnobs(
            QStringLiteral(R"({"speed":0,"rules":[{"command":"update","wait_for_file":"%1"}]})").arg(gate).toUtf8()));
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        run.setSheetShown([sheetShown] { return sheetShown; });
        window.show();
        AnnouncementLog log(announcer);

        auto task = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        QVERIFY(model->isUpdating());
        QCOMPARE(log.said(), said);
        VarnoTest::writeFile(gate, QByteArray());
        VarnoTest::await(std::move(task), 60s);
        QVERIFY(!log.said().isEmpty());
        QVERIFY2(log.said().last().startsWith(QStringLiteral("All done.")), qPrintable(log.said().last()));
        QCOMPARE(log.said().count(QStringLiteral("Running your update queue...")), said.size());
    }

    // Stop is said as it is asked for, once however often it is pressed,
    // and the run's end follows in the sheet's closing words.
    void stopIsSaidOnce()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QVERIFY(model->outdatedApps().size() > 1);
        QVERIFY(fixture.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        window.show();
        AnnouncementLog log(announcer);

        auto task = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        model->sendQueueControl(QStringLiteral("abort"));
        model->sendQueueControl(QStringLiteral("abort"));
        QCOMPARE(log.said(),
                 (QStringList{QStringLiteral("Running your update queue..."), UpdateRunAnnouncer::stoppingText()}));
        VarnoTest::await(std::move(task), 60s);
        QVERIFY(!model->isUpdating());
        QCOMPARE(log.said().count(UpdateRunAnnouncer::stoppingText()), 1);
        QVERIFY(log.said().last().startsWith(QStringLiteral("All done. ")));
    }

    // "Urgent only" updates part of the library: its end says what the run
    // did and how many apps still wait, never that the library is in order,
    // as the engine's journal and the reloaded library have it.
    void urgentOnlyLeavesTheRestWaiting()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        const QStringList urgent = model->urgentBundleIDs();
        QVERIFY(!urgent.isEmpty());
        QVERIFY(model->outdatedApps().size() > urgent.size());
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        window.show();
        AnnouncementLog log(announcer);

        VarnoTest::await(model->updateUrgent(), 60s);
        QVERIFY(!model->isUpdating());
        QVERIFY(VarnoTest::engineCommands().contains(QStringList{QStringLiteral("update"), QStringLiteral("--only")}
                                                     + urgent));
        const qsizetype left = model->libraryCounts().outdated;
        QVERIFY(left > 0);
        const QString end = QStringLiteral("All done. %1 %2 updated; %3 %4 still waiting for an update.")
                                .arg(urgent.size())
                                .arg(urgent.size() == 1 ? QStringLiteral("app") : QStringLiteral("apps"))
                                .arg(left)
                                .arg(left == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        QCOMPARE(log.said().last(), end);
        // The sheet, opened on that run, closes with the same words.
        UpdateFlowView sheet(model);
        sheet.show();
        sheet.refresh();
        QCOMPARE(UpdateRunAnnouncer::endText(sheet.subtitle(), sheet.closingShown()), end);
    }

    // Skip has a line of its own once the app it went out for is skipped,
    // said once however often it is pressed.
    void skipIsSaid()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QVERIFY(model->outdatedApps().size() > 1);
        QVERIFY(fixture.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        window.show();
        AnnouncementLog log(announcer);

        auto task = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return !model->updateRunTally().running.isEmpty(); }));
        const QString skipped = model->updateRunTally().running.constFirst();
        model->sendQueueControl(QStringLiteral("skip"));
        model->sendQueueControl(QStringLiteral("skip"));
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateState(skipped).isFinal(); }, 60s));
        QCOMPARE(model->updateState(skipped).kind(), UpdateState::Kind::skipped);
        const QString line = UpdateRunAnnouncer::skippedText(model->firstRecord(skipped)->app_name);
        QVERIFY(VarnoTest::waitUntil([&] { return log.said().contains(line); }));
        QCOMPARE(log.said().count(line), 1);
        model->sendQueueControl(QStringLiteral("abort"));
        VarnoTest::await(std::move(task), 60s);
        QVERIFY(!model->isUpdating());
        QCOMPARE(log.said().count(line), 1);
    }

    void aRunIsHeard()
    {
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        VarnoTest::await(fixture.model->scan());
        AppModel *model = fixture.model.get();
        QVERIFY(!model->outdatedApps().isEmpty());
        QVERIFY(fixture.sim({QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0.3")}));
        QWidget window;
        auto *announcer = new Announcer(&window);
        UpdateRunAnnouncer run(model, announcer);
        window.show();
        AnnouncementLog log(announcer);

        auto task = model->updateAll();
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateController() != nullptr; }));
        QVERIFY(run.isSayingProgress());
        QCOMPARE(log.said(), QStringList{QStringLiteral("Running your update queue...")});
        // Nothing got through yet: no progress is said.
        run.sayProgress();
        if (model->updateRunTally().finished == 0)
            QCOMPARE(log.said().size(), 1);

        model->updateController()->send(QStringLiteral("pause"));
        QVERIFY(VarnoTest::waitUntil([&] { return log.said().contains(QStringLiteral("Queue paused.")); }));
        model->updateController()->send(QStringLiteral("resume"));
        QVERIFY(VarnoTest::waitUntil([&] { return log.said().size() >= 3; }));
        QCOMPARE(log.said().last(), QStringLiteral("Running your update queue..."));

        // Once an app got through, progress is said once, not again until
        // another one does.
        QVERIFY(VarnoTest::waitUntil([&] { return model->updateRunTally().finished >= 1; }, 60s));
        log.clear();
        const qsizetype finished = model->updateRunTally().finished;
        const qsizetype entries = model->updateRunTally().entries;
        run.sayProgress();
        QVERIFY(!log.said().isEmpty());
        const QString said = log.said().first();
        QVERIFY2(said.startsWith(QStringLiteral("Updated ")) || said.startsWith(QStringLiteral("Finished ")),
                 qPrintable(said));
        if (model->updateRunTally().finished == finished) {
            QCOMPARE(said, UpdateRunAnnouncer::progressText(model->updateRunTally().updated, finished, entries));
            run.sayProgress();
            QCOMPARE(log.said().size(), 1);
        }

        // Stopped: the end is said in the sheet's closing words.
        model->updateController()->send(QStringLiteral("abort"));
        VarnoTest::await(std::move(task), 60s);
        QVERIFY(!model->isUpdating());
        QVERIFY(!run.isSayingProgress());
        UpdateFlowView sheet(model);
        sheet.refresh();
        QVERIFY(sheet.allTerminal());
        QCOMPARE(log.said().last(), UpdateRunAnnouncer::endText(sheet.subtitle(), sheet.closingShown()));
        QVERIFY(log.said().last().startsWith(QStringLiteral("All done. ")));
    }
};

VARNO_TEST_CLASS(TestUpdateRunAnnouncer)
#include "tst_runannouncer.moc"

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

#include <QTest>
#include <QWidget>

using namespace std::chrono_literals;

// An update run as a listener hears it: its start, a pause and a resume, how
// far it has got (only when an app got through since it was last said), and
// its end in the sheet's own closing words.
class TestUpdateRunAnnouncer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }

    void progressText_data()
    {
        QTest::addColumn<int>("finished");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("none yet") << 0 << 12 << QStringLiteral("Updated 0 of 12 apps.");
        QTest::newRow("some") << 3 << 12 << QStringLiteral("Updated 3 of 12 apps.");
        QTest::newRow("one app") << 1 << 1 << QStringLiteral("Updated 1 of 1 app.");
    }

    void progressText()
    {
        QFETCH(int, finished);
        QFETCH(int, total);
        QFETCH(QString, text);
        QCOMPARE(UpdateRunAnnouncer::progressText(finished, total), text);
    }

    void endText_data()
    {
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("completion");
        QTest::addColumn<QString>("text");
        QTest::newRow("in order") << "All done."
                                  << "The library is in order."
                                  << "All done. The library is in order.";
        QTest::newRow("skipped") << "All done."
                                 << "3 apps skipped."
                                 << "All done. 3 apps skipped.";
        // The sheet's line points up at its rows; the listener hears where
        // they are.
        QTest::newRow("failed") << "All done."
                                << "1 app couldn't be updated — see details above."
                                << "All done. 1 app couldn't be updated — see details above. The details are in the "
                                   "update sheet's list, Apps in this run.";
        QTest::newRow("failed and skipped")
            << "All done."
            << "2 apps couldn't be updated and 1 skipped — see details above."
            << "All done. 2 apps couldn't be updated and 1 skipped — see details above. The details are in the update "
               "sheet's list, Apps in this run.";
        QTest::newRow("no line") << "All done." << QString() << "All done.";
    }

    void endText()
    {
        QFETCH(QString, subtitle);
        QFETCH(QString, completion);
        QFETCH(QString, text);
        QCOMPARE(UpdateRunAnnouncer::endText(subtitle, completion), text);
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
        QVERIFY2(said.startsWith(QStringLiteral("Updated ")), qPrintable(said));
        if (model->updateRunTally().finished == finished) {
            QCOMPARE(said, UpdateRunAnnouncer::progressText(finished, entries));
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
        QCOMPARE(log.said().last(), UpdateRunAnnouncer::endText(sheet.subtitle(), sheet.completionText()));
        QVERIFY(log.said().last().startsWith(QStringLiteral("All done. ")));
    }
};

VARNO_TEST_CLASS(TestUpdateRunAnnouncer)
#include "tst_runannouncer.moc"

#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModelFixture.h"

#include "model/AppModel.h"
#include "model/LibraryState.h"
#include "platform/VarnoPaths.h"

#include <QTest>

// The one state the views read their words about the library from: worked
// out of the model's record of what happened to it, and recorded by the
// model as loads, failures and scans happen.
class TestLibraryStates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stateOfARecord_data()
    {
        using F = LibraryRecord::ReadFailure;
        using L = LibraryState;
        QTest::addColumn<bool>("read");
        QTest::addColumn<LibraryRecord::ReadFailure>("failure");
        QTest::addColumn<bool>("scanOnRecord");
        QTest::addColumn<int>("apps");
        QTest::addColumn<LibraryState>("state");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("countsKnown");
        QTest::newRow("nothing read, nothing failed") << false << F::none << false << 0 << L::unread << false << false;
        QTest::newRow("the engine could not start")
            << false << F::engineUnavailable << false << 0 << L::engineUnavailable << true << false;
        QTest::newRow("the list failed, no scan ran")
            << false << F::listFailed << false << 0 << L::listFailed << true << false;
        QTest::newRow("a scan ran, its list failed")
            << false << F::listFailed << true << 0 << L::scanNotShown << true << false;
        QTest::newRow("an empty list, no scan on record")
            << true << F::none << false << 0 << L::notScanned << false << true;
        QTest::newRow("an empty list after a scan") << true << F::none << true << 0 << L::empty << false << true;
        QTest::newRow("apps listed") << true << F::none << true << 3 << L::listed << false << true;
        QTest::newRow("apps listed, no scan on record") << true << F::none << false << 3 << L::listed << false << true;
    }

    void stateOfARecord()
    {
        QFETCH(bool, read);
        QFETCH(LibraryRecord::ReadFailure, failure);
        QFETCH(bool, scanOnRecord);
        QFETCH(int, apps);
        QFETCH(LibraryState, state);
        QFETCH(bool, failed);
        QFETCH(bool, countsKnown);
        LibraryRecord record;
        record.read = read;
        record.readFailure = failure;
        record.scanOnRecord = scanOnRecord;
        record.appCount = apps;
        QCOMPARE(LibraryStates::of(record), state);
        QCOMPARE(LibraryStates::failed(state), failed);
        QCOMPARE(LibraryStates::countsKnown(state), countsKnown);
    }

    // What the model records as it meets the engine: a list that fails is a
    // failed list (after this launch's scan, a scan whose apps did not
    // show), an interpreter that is missing or does not start is an engine
    // that could not start, and a list of nothing without a scan on record
    // is a library not scanned; no detection is claimed of it.
    void theModelRecordsWhatHappened_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<LibraryState>("state");
        QTest::newRow("the list exits 1") << QStringLiteral("list fails") << LibraryState::listFailed;
        QTest::newRow("a scan, then the list exits 1")
            << QStringLiteral("scan, list fails") << LibraryState::scanNotShown;
        QTest::newRow("no interpreter") << QStringLiteral("no interpreter") << LibraryState::engineUnavailable;
        QTest::newRow("an interpreter that cannot start")
            << QStringLiteral("interpreter cannot start") << LibraryState::engineUnavailable;
        QTest::newRow("nothing scanned") << QStringLiteral("nothing scanned") << LibraryState::notScanned;
    }

    void theModelRecordsWhatHappened()
    {
        QFETCH(QString, how);
        QFETCH(LibraryState, state);
        ModelFixture f;
        QVERIFY(f.ready);
        AppModel &model = *f.model;
        // The app's own setting from an earlier launch says nothing here.
        model.setHasEverScanned(true);
        QCOMPARE(model.libraryState(), LibraryState::unread);
        if (how.startsWith(QLatin1String("scan"))) {
            QVERIFY(f.setKnobs(R"({"rules":[{"command":"list","exit":1}]})"));
            VarnoTest::await(model.scan());
        } else if (how == QLatin1String("list fails")) {
            QVERIFY(f.setKnobs(R"({"rules":[{"command":"list","exit":1}]})"));
            VarnoTest::await(model.load());
        } else if (how == QLatin1String("no interpreter")) {
            VARNOProcess::setPython3OverrideForTesting(QStringLiteral("/nonexistent/python3"));
            VarnoTest::await(model.load());
        } else if (how == QLatin1String("interpreter cannot start")) {
            // A folder where the interpreter should be: there, but not a program.
            VARNOProcess::setPython3OverrideForTesting(VarnoPaths::home());
            VarnoTest::await(model.load());
        } else {
            VarnoTest::await(model.load());
        }
        VARNOProcess::setPython3OverrideForTesting(std::nullopt);
        QCOMPARE(model.libraryState(), state);
        QVERIFY(!model.hasDetectionFailure());
        QCOMPARE(model.postureSnapshot().libraryReadFailed, LibraryStates::failed(state));
        QCOMPARE(model.postureSnapshot().hasEverScanned, state != LibraryState::notScanned);
    }
};

VARNO_TEST_CLASS(TestLibraryStates)
#include "tst_librarystate.moc"

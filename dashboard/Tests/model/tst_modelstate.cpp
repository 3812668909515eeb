/*
 * Unit tests for AppModel's own state, built each time on a fresh TempHome and the services of a
 * FakeModelServices. They cover the defaults of a new install, when a library set through setApps
 * counts as applied, the flags that persist in UserDefaults, and the lists derived from the
 * library (self-managed, outdated, at-risk, urgent, sensing gaps). They also cover the
 * detection-failure and library states, selection by bundle id, waiting approvals after incident
 * reconciliation, and the counts that postureSnapshot hands to the presenters. Every test builds
 * its own model, so no state carries from one test to the next.
 */
#include "ModelFixture.h"
#include "TestRegistry.h"

#include "platform/UserDefaults.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Reduces records to their bundle ids in the same order, so a QCOMPARE on a derived list checks
// both which apps it holds and the order they keep.
QStringList ids(const QList<AppRecord> &records)
{
    QStringList result;
    for (const AppRecord &record : records)
        result.append(record.bundle_id);
    return result;
}

} // namespace

class TestModelState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void freshInstallStartsWithOnboardingAndNoFlags()
    {
        // The TempHome is made before the model in every test, so the UserDefaults the model reads
        // at construction start out as this test's own and hold nothing left by an earlier test.
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // With no stored flags, a new model shows onboarding and has every persisted flag off, an
        // empty app list, no error, the all filter, and brew and App Store health that is still
        // unknown rather than healthy or failing.
        QVERIFY(model.showOnboarding());
        QVERIFY(!model.hasEverScanned());
        QVERIFY(!model.detailsMode());
        QVERIFY(!model.allowUnsignedAdopt());
        QVERIFY(model.apps().isEmpty());
        QVERIFY(!model.error());
        QCOMPARE(model.selectedFilter(), AppFilter::all);
        QCOMPARE(model.macOSUpdateStatus().headline, QStringLiteral("macOS update check unavailable"));
        QVERIFY(model.brewHealth().isUnknown());
        QVERIFY(model.masHealth().isUnknown());
        QVERIFY(!model.isBusy());
        QVERIFY(!model.hasDetectionFailure());
    }

    // A library is applied only when it differs from the one applied: an
    // equal list (another copy or the same data) tells nobody and keeps the
    // revision; any difference, down to one field or the order, is applied.
    void aLibraryIsAppliedOnlyWhenItDiffers()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        const AppRecord alpha = makeRecord(R"({"bundle_id":"org.alpha","app_name":"Alpha","latest_version":"2.0"})");
        const AppRecord beta = makeRecord(R"({"bundle_id":"org.beta","app_name":"Beta","latest_version":"1.0"})");
        const AppRecord betaNewer = makeRecord(R"({"bundle_id":"org.beta","app_name":"Beta","latest_version":"1.1"})");
        const QList<AppRecord> pair{alpha, beta};
        // A step counts as applied only when both happen together: exactly one appsChanged signal
        // and a libraryRevision that moved.
        struct Step {
            const char *what;
            QList<AppRecord> library;
            bool applied;
        };
        // The first step is applied even though the list is empty, because before any setApps the
        // model has no library at all (hasLibrary is false), so an empty list is still a change
        // from nothing.
        const QList<Step> steps{
            {"the first library, empty as it is", {}, true},
            {"the empty library again", {}, false},
            {"two apps", pair, true},
            {"the same list", pair, false},
            {"an equal copy of it", QList<AppRecord>{alpha, beta}, false},
            {"one field of one record changed", {alpha, betaNewer}, true},
            {"the same records in another order", {betaNewer, alpha}, true},
            {"one record fewer", {betaNewer}, true},
        };
        QSignalSpy changed(&model, &AppModel::appsChanged);
        for (const Step &step : steps) {
            // The revision is read again and the spy is cleared before each step, so each step is
            // judged only against the step before it and not against the running total.
            const quint64 revision = model.libraryRevision();
            changed.clear();
            model.setApps(step.library);
            QVERIFY2(changed.count() == (step.applied ? 1 : 0), step.what);
            QVERIFY2((model.libraryRevision() != revision) == step.applied, step.what);
            // Whether or not the step was applied, apps() must equal the step's list; on the
            // skipped steps it still does, because the list held is equal to the new one.
            QVERIFY2(model.apps() == step.library, step.what);
            // Any call to setApps, the empty one included, leaves the model with a library.
            QVERIFY2(model.hasLibrary(), step.what);
        }
    }

    void persistedFlagsAreReadAndWritten()
    {
        VarnoTest::TempHome home;
        {
            // The defaults are written before the model exists, and the handle leaves its scope at
            // the end of this block, so the model can only learn the flags by reading them when it
            // is built.
            auto defaults = UserDefaults::open();
            defaults->setValue(AppModel::hasEverScannedKey, true);
            defaults->setValue(AppModel::onboardingDoneKey, true);
        }
        AppModel model(FakeModelServices().services());
        // The stored onboardingDoneKey makes showOnboarding false, the inverse of the stored flag.
        QVERIFY(model.hasEverScanned());
        QVERIFY(!model.showOnboarding());

        QSignalSpy spy(&model, &AppModel::detailsModeChanged);
        // Changing detailsMode emits detailsModeChanged once and writes the new value to the
        // defaults straight away.
        model.setDetailsMode(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(UserDefaults::open()->value(AppModel::detailsModeKey).toBool(), true);

        // Assigning the same value writes the default again (it was removed
        // behind the model's back) without a second change signal.
        UserDefaults::open()->remove(AppModel::detailsModeKey);
        model.setDetailsMode(true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(UserDefaults::open()->value(AppModel::detailsModeKey).toBool(), true);

        // allowUnsignedAdopt is written to its key just as detailsMode is.
        model.setAllowUnsignedAdopt(true);
        QCOMPARE(UserDefaults::open()->value(AppModel::allowUnsignedAdoptKey).toBool(), true);
        // showOnboarding is not written back by its own assignment.
        model.setShowOnboarding(true);
        // The key still holds the true written at the start, so setShowOnboarding(true) left it as
        // it was.
        QCOMPARE(UserDefaults::open()->value(AppModel::onboardingDoneKey).toBool(), true);
    }

    void derivedListsKeepLibraryOrder()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // Record a is outdated (1 to 2) and b is current (1 and 1). h is outdated, on the App
        // Store and Critical, i is high risk but current, and j is critical and outdated but set
        // to ignore.
        model.setApps({
            makeRecord(
                "{\"bundle_id\":\"a\",\"app_name\":\"A\",\"update_mechanism\":\"cask\",\"current_version\":\"1\",\"latest_version\":\"2\"}"),
            makeRecord(
                "{\"bundle_id\":\"b\",\"app_name\":\"B\",\"update_mechanism\":\"Cask\",\"current_version\":\"1\",\"latest_version\":\"1\"}"),
            makeRecord("{\"bundle_id\":\"c\",\"app_name\":\"C\",\"update_mechanism\":\"SPARKLE_INTERNAL\"}"),
            makeRecord("{\"bundle_id\":\"d\",\"app_name\":\"D\",\"update_mechanism\":\"sparkle\",\"self_managed\":true}"),
            makeRecord("{\"bundle_id\":\"e\",\"app_name\":\"E\",\"self_managed\":false,\"vendor_self_update\":true}"),
            makeRecord("{\"bundle_id\":\"f\",\"app_name\":\"F\",\"vendor_self_update\":true}"),
            makeRecord("{\"bundle_id\":\"g\",\"app_name\":\"G\",\"update_mode\":\"self\"}"),
            makeRecord(
                "{\"bundle_id\":\"h\",\"app_name\":\"H\",\"update_mechanism\":\"mas\",\"risk_tier\":\"Critical\",\"current_version\":\"1\",\"latest_version\":\"2\"}"),
            makeRecord(
                "{\"bundle_id\":\"i\",\"app_name\":\"I\",\"risk_tier\":\"high\",\"current_version\":\"2\",\"latest_version\":\"2\"}"),
            makeRecord(
                "{\"bundle_id\":\"j\",\"app_name\":\"J\",\"risk_tier\":\"critical\",\"update_mode\":\"ignore\",\"current_version\":\"1\",\"latest_version\":\"2\"}"),
            // The mechanism in any case, but only as it lowers: a dotted
            // capital I lowers to two characters, a blank is kept; the mode
            // exactly.
            makeRecord("{\"bundle_id\":\"k\",\"app_name\":\"K\",\"update_mechanism\":\"Vendor_Self_Update\"}"),
            makeRecord("{\"bundle_id\":\"l\",\"app_name\":\"L\",\"update_mechanism\":\"SPARKLE_\u0130NTERNAL\"}"),
            makeRecord("{\"bundle_id\":\"m\",\"app_name\":\"M\",\"update_mechanism\":\"vendor_self_update \"}"),
            makeRecord("{\"bundle_id\":\"n\",\"app_name\":\"N\",\"update_mode\":\"Self\"}"),
        });
        // Walks apps() in library order and keeps each record that the static isSelfManaged
        // accepts.
        QStringList selfManaged;
        for (const AppRecord &app : model.apps()) {
            if (AppModel::isSelfManaged(app))
                selfManaged.append(app.bundle_id);
        }
        // c and k match their mechanism in capitals, d has self_managed true, f has
        // vendor_self_update, and g has mode self. e is left out because its self_managed flag is
        // present and false, which decides before vendor_self_update is looked at. l, m and n are
        // left out as the comment on the records explains.
        QCOMPARE(selfManaged,
                 QStringList({QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("f"), QStringLiteral("g"),
                              QStringLiteral("k")}));
        // Only a and h have a current version below the latest; j is also behind, but its ignore
        // mode keeps it off the list.
        QCOMPARE(ids(model.outdatedApps()), QStringList({QStringLiteral("a"), QStringLiteral("h")}));
        // Risk tiers match in any case ("Critical", "high"). j's critical tier does not count
        // because the app is ignored, and i counts although it is current.
        QCOMPARE(ids(model.atRiskApps()), QStringList({QStringLiteral("h"), QStringLiteral("i")}));
        // Urgent asks for both at once: h is the only record that is at risk and outdated, since i
        // is at risk but current.
        QCOMPARE(ids(model.urgentApps()), QStringList({QStringLiteral("h")}));
    }

    void detectionFailureNeedsAScanAndAnEmptyBucket()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // The three records fill the cask, App Store and sparkle mechanisms, but none is
        // self-managed.
        model.setApps({
            makeRecord("{\"bundle_id\":\"a\",\"app_name\":\"A\",\"update_mechanism\":\"cask\"}"),
            makeRecord("{\"bundle_id\":\"b\",\"app_name\":\"B\",\"update_mechanism\":\"mas\"}"),
            makeRecord("{\"bundle_id\":\"c\",\"app_name\":\"C\",\"update_mechanism\":\"sparkle\"}"),
        });
        QVERIFY(!model.hasDetectionFailure());
        model.setHasEverScanned(true);
        // The same library is a detection failure once a scan is on record, because the
        // self-managed group is empty.
        QVERIFY(model.hasDetectionFailure());
        QList<AppRecord> apps = model.apps();
        apps.append(makeRecord("{\"bundle_id\":\"d\",\"app_name\":\"D\",\"update_mode\":\"self\"}"));
        // Adding one app with update_mode self fills that empty group, and the failure clears.
        model.setApps(apps);
        QVERIFY(!model.hasDetectionFailure());
    }

    void selectionAndWaitingApps()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // Two records share the bundle id x, with different names; y carries a failed network
        // incident, and x's first record a skipped incident with the UPDATE_MODE_ASK_HEADLESS
        // code.
        model.setApps({
            makeRecord(
                "{\"bundle_id\":\"x\",\"app_name\":\"First\",\"last_incident_code\":\"UPDATE_MODE_ASK_HEADLESS\",\"last_incident_kind\":\"skipped\"}"),
            makeRecord("{\"bundle_id\":\"x\",\"app_name\":\"Second\"}"),
            makeRecord(
                "{\"bundle_id\":\"y\",\"app_name\":\"Y\",\"last_incident_code\":\"NETWORK_TIMEOUT\",\"last_incident_kind\":\"failed\"}"),
        });
        QVERIFY(!model.selectedApp());
        model.setSelectedBundleID(QStringLiteral("x"));
        // With a duplicated id, the selection resolves to the first record in library order.
        QCOMPARE(model.selectedApp()->app_name, QStringLiteral("First"));
        // Selecting an id that no record has gives no selected app, not the old one.
        model.setSelectedBundleID(QStringLiteral("nope"));
        QVERIFY(!model.selectedApp());

        // waitsForApproval answers from the incidents that reconcileIncidents has taken in, so it
        // is called first.
        model.reconcileIncidents(model.apps(), 0);
        // x waits because its incident is the skipped ask-headless one; y has an incident too, but
        // a failed network one, which is not a wait.
        QVERIFY(model.waitsForApproval(QStringLiteral("x")));
        QVERIFY(!model.waitsForApproval(QStringLiteral("y")));
        QVERIFY(!model.waitsForApproval(QStringLiteral("nope")));
    }

    void postureSnapshotCountsTheLists()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // a is outdated and high risk, so it counts in two lists. b's unmeasured version check
        // puts it among the sensing gaps only.
        model.setApps({
            makeRecord(
                "{\"bundle_id\":\"a\",\"app_name\":\"A\",\"risk_tier\":\"high\",\"current_version\":\"1\",\"latest_version\":\"2\"}"),
            makeRecord("{\"bundle_id\":\"b\",\"app_name\":\"B\",\"version_check_status\":\"unmeasured\"}"),
        });
        model.setError(QStringLiteral("boom"));
        const PostureSnapshot snapshot = model.postureSnapshot();
        QCOMPARE(snapshot.outdatedCount, 1);
        QCOMPARE(snapshot.atRiskCount, 1);
        QCOMPARE(snapshot.sensingGapCount, 1);
        // The snapshot carries the model's error text along with the three counts.
        QCOMPARE(snapshot.error.value_or(QString()), QStringLiteral("boom"));
    }

    void emptyLibraryHasEmptyLists()
    {
        VarnoTest::TempHome home;
        AppModel model(FakeModelServices().services());
        // A scan on record with no library read yet gives empty derived lists and no waiting
        // approvals.
        model.setHasEverScanned(true);
        QVERIFY(model.outdatedApps().isEmpty());
        QVERIFY(model.sensingGapApps().isEmpty());
        QVERIFY(!model.waitsForApproval(QStringLiteral("x")));
        // No list read yet: nothing is said of its mechanisms.
        QVERIFY(!model.hasLibrary());
        QVERIFY(!model.hasDetectionFailure());
        // An empty list read with no scan on record: nothing has looked for
        // a mechanism's apps yet, whatever the app's own setting remembers
        // (after a scan, every mechanism found nothing: the library
        // situations of the shell suite).
        model.setApps({});
        QVERIFY(model.hasLibrary());
        QCOMPARE(model.libraryState(), LibraryState::notScanned);
        QVERIFY(!model.hasDetectionFailure());
    }
};

VARNO_TEST_CLASS(TestModelState)

#include "tst_modelstate.moc"

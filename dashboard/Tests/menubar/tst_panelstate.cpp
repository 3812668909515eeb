/*
 * Checks the panel's pure text and state rules in MenuBarPanelText without building a widget. Each
 * data-driven slot pairs a _data table with a slot that fetches one row. That slot builds a
 * PanelSnapshot, a progress hash or an app list from the row and compares the function's result
 * with the expected value. Apps are always made with outdatedRecord under ids "a0", "a1" and so
 * on, so the same id keys both the app list and the progress hash. snapshotOfAModel reuses the
 * progress table and pushes those states through a live AppModel instead of a hand-built hash.
 */
#include "TestRegistry.h"

#include "PanelFixture.h"

#include "menubar/MenuBarPanelState.h"

#include <QTest>

using namespace PanelTest;

// QTest columns can only hold types known to the meta-type system, so both enums used as columns
// are declared here.
Q_DECLARE_METATYPE(PanelState)
Q_DECLARE_METATYPE(PostureTone)

// The pure rules behind the panel: which body shows, and the texts of the
// running, pending and persona bodies.
class TestPanelRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows encode a priority: isUpdating wins over everything, then any error, then the
    // library state. Only a listed library is split further, by the outdated and sensing-gap
    // counts.
    void stateRule_data()
    {
        using L = LibraryState;
        QTest::addColumn<bool>("isUpdating");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<int>("apps");
        QTest::addColumn<LibraryState>("library");
        QTest::addColumn<int>("outdated");
        QTest::addColumn<int>("sensingGap");
        QTest::addColumn<PanelState>("state");

        // With every other input pointing at a failure or an empty library, an update in progress
        // still shows the running body.
        QTest::newRow("running beats error and empty")
            << true << true << 0 << L::listFailed << 0 << 0 << PanelState::running;
        QTest::newRow("running with a library") << true << false << 3 << L::listed << 2 << 1 << PanelState::running;
        QTest::newRow("error beats empty") << false << true << 0 << L::listFailed << 0 << 0 << PanelState::error;
        QTest::newRow("error beats pending") << false << true << 3 << L::listed << 2 << 0 << PanelState::error;
        QTest::newRow("nothing read yet") << false << false << 0 << L::unread << 0 << 0 << PanelState::reading;
        QTest::newRow("the engine could not start")
            << false << false << 0 << L::engineUnavailable << 0 << 0 << PanelState::engineUnavailable;
        QTest::newRow("the list failed") << false << false << 0 << L::listFailed << 0 << 0 << PanelState::loadFailed;
        QTest::newRow("the list failed after a scan")
            << false << false << 0 << L::scanNotShown << 0 << 0 << PanelState::loadFailed;
        QTest::newRow("nothing listed, no scan on record")
            << false << false << 0 << L::notScanned << 0 << 0 << PanelState::needsScan;
        QTest::newRow("a scan found no app") << false << false << 0 << L::empty << 0 << 0 << PanelState::clean;
        // Outdated 1 with a sensing gap of 2 gives pending: the outdated count is read before the
        // gap.
        QTest::newRow("outdated beats not checked") << false << false << 5 << L::listed << 1 << 2 << PanelState::pending;
        QTest::newRow("all checked") << false << false << 5 << L::listed << 0 << 0 << PanelState::clean;
        // Outdated 0 and gap 3 give unmeasured, while outdated 0 and gap 0 in the row above give
        // clean.
        QTest::newRow("some not checked") << false << false << 5 << L::listed << 0 << 3 << PanelState::unmeasured;
    }

    void stateRule()
    {
        QFETCH(bool, isUpdating);
        QFETCH(bool, hasError);
        QFETCH(int, apps);
        QFETCH(LibraryState, library);
        QFETCH(int, outdated);
        QFETCH(int, sensingGap);
        QFETCH(PanelState, state);

        // The snapshot starts from its defaults, so only the fields set below differ between rows.
        PanelSnapshot s;
        s.isUpdating = isUpdating;
        // Any non-empty error text stands for an error; no row depends on its wording.
        if (hasError)
            s.error = QStringLiteral("boom");
        // The records are all outdated whatever the outdated column says, and "all checked" still
        // yields clean. The rule therefore reads outdatedCount and sensingGapCount, not the
        // records themselves.
        for (int i = 0; i < apps; ++i)
            s.apps.append(outdatedRecord(QStringLiteral("a%1").arg(i)));
        s.library = library;
        s.outdatedCount = outdated;
        s.sensingGapCount = sensingGap;
        QCOMPARE(MenuBarPanelText::state(s), state);
    }

    // The body of a library with no list read says what happened and offers
    // what can help: nothing while the first read is out, Diagnostics for an
    // engine that could not start (reloading cannot help), a reload for a
    // list that failed.
    void libraryBodies_data()
    {
        // The body shown for a library whose list was not read: its texts, its button label,
        // whether the button opens Diagnostics, and whether a button is offered at all.
        QTest::addColumn<PanelState>("state");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("opensDiagnostics");
        QTest::addColumn<bool>("actionable");
        // The reading body still carries the label "Reload", but actionable is false, so nothing
        // is offered while the first read is out.
        QTest::newRow("reading") << PanelState::reading << QStringLiteral("Reading the library…")
                                 << QStringLiteral("Brusk is reading what the engine has on record.")
                                 << QStringLiteral("Reload") << false << false;
        QTest::newRow("engine unavailable") << PanelState::engineUnavailable << QStringLiteral("Library didn't load.")
                                            << QStringLiteral("The engine couldn't start. Open Diagnostics to see why.")
                                            << QStringLiteral("Open Diagnostics") << true << true;
        QTest::newRow("load failed") << PanelState::loadFailed << QStringLiteral("Library didn't load.")
                                     << QStringLiteral("Data may be fine — reload the library.")
                                     << QStringLiteral("Reload") << false << true;
    }

    void libraryBodies()
    {
        QFETCH(PanelState, state);
        QFETCH(QString, headline);
        QFETCH(QString, detail);
        QFETCH(QString, button);
        QFETCH(bool, opensDiagnostics);
        QFETCH(bool, actionable);
        const MenuBarPanelText::LibraryBody body = MenuBarPanelText::libraryBody(state);
        QCOMPARE(body.headline, headline);
        QCOMPARE(body.detail, detail);
        QCOMPARE(body.button, button);
        QCOMPARE(body.opensDiagnostics, opensDiagnostics);
        QCOMPARE(body.actionable, actionable);
    }

    void progressTexts_data()
    {
        QTest::addColumn<QList<UpdateState>>("states");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("counter");
        QTest::addColumn<double>("fraction");

        // With no progress at all, the headline depends only on paused, the counter is empty and
        // the fraction is zero.
        QTest::newRow("nothing yet") << QList<UpdateState>{} << false << QStringLiteral("Working…") << QString() << 0.0;
        QTest::newRow("nothing yet, paused")
            << QList<UpdateState>{} << true << QStringLiteral("Paused") << QString() << 0.0;
        // Done, done and failed count as finished; running and queued do not, giving 3/5 and 0.6.
        // The headline names the running app and its step.
        QTest::newRow("one running of five")
            << QList<UpdateState>{UpdateState::running(QStringLiteral("Installing…")), UpdateState::done(),
                                  UpdateState::done(), UpdateState::failed(QStringLiteral("x")),
                                  UpdateState::queued(5, 5)}
            << false << QStringLiteral("A0 — Installing…") << QStringLiteral("3/5") << 0.6;
        // While paused, a running app still wins the headline over "Paused", and nothing is
        // finished yet, giving 0/2.
        QTest::newRow("paused with one still running")
            << QList<UpdateState>{UpdateState::running(QStringLiteral("Fetching…")), UpdateState::queued(2, 2)} << true
            << QStringLiteral("A0 — Fetching…") << QStringLiteral("0/2") << 0.0;
        // Idle adds to the total but not to the finished count, while skipped, quitDenied and done
        // all count as finished: 3 of 4, or 0.75. With nothing running, the headline falls back to
        // "Working…".
        QTest::newRow("idle counts in the total only")
            << QList<UpdateState>{UpdateState::idle(), UpdateState::skipped(QStringLiteral("s")),
                                  UpdateState::quitDenied(QStringLiteral("q")), UpdateState::done()}
            << false << QStringLiteral("Working…") << QStringLiteral("3/4") << 0.75;
    }

    void progressTexts()
    {
        QFETCH(QList<UpdateState>, states);
        QFETCH(bool, paused);
        QFETCH(QString, headline);
        QFETCH(QString, counter);
        QFETCH(double, fraction);

        // Each state is keyed by the id of the app record appended beside it, so the headline can
        // find that record's name.
        QHash<QString, UpdateState> progress;
        QList<AppRecord> apps;
        for (qsizetype i = 0; i < states.size(); ++i) {
            const QString id = QStringLiteral("a%1").arg(i);
            progress.insert(id, states.at(i));
            apps.append(outdatedRecord(id));
        }
        QCOMPARE(MenuBarPanelText::progressHeadline(progress, apps, paused), headline);
        QCOMPARE(MenuBarPanelText::progressCounter(progress), counter);
        QCOMPARE(MenuBarPanelText::progressFraction(progress), fraction);
    }

    // A snapshot of a model shows the same, from where the model keeps its
    // states standing rather than from a copy of them (which would make the
    // model copy every state at its next change).
    void snapshotOfAModel_data() { progressTexts_data(); }

    void snapshotOfAModel()
    {
        QFETCH(QList<UpdateState>, states);
        QFETCH(bool, paused);
        QFETCH(QString, headline);
        QFETCH(QString, counter);
        QFETCH(double, fraction);

        // A real AppModel, built with quietServices, replaces the hand-built hash.
        AppModel model(quietServices());
        QList<AppRecord> apps;
        for (qsizetype i = 0; i < states.size(); ++i)
            apps.append(outdatedRecord(QStringLiteral("a%1").arg(i)));
        model.setApps(apps);
        // Each state written twice over another one, and a state removed:
        // what the model keeps follows every change.
        for (qsizetype i = 0; i < states.size(); ++i) {
            // A placeholder running state is written first and then overwritten, so the model must
            // replace entries rather than keep the first one.
            model.setPreviewUpdateState(QStringLiteral("a%1").arg(i), UpdateState::running(QStringLiteral("before")));
            model.setPreviewUpdateState(QStringLiteral("a%1").arg(i), states.at(i));
        }
        // "gone" has no app record. If clearUpdateProgress left it behind, the counter and
        // fraction below would count it and miss every table value, including the empty counter of
        // "nothing yet".
        model.setPreviewUpdateState(QStringLiteral("gone"), UpdateState::done());
        model.clearUpdateProgress();
        for (qsizetype i = 0; i < states.size(); ++i)
            model.setPreviewUpdateState(QStringLiteral("a%1").arg(i), states.at(i));

        // The snapshot leaves its own updateProgress empty and points at the model's states
        // through progress, so the checks below read the model's standing states.
        const PanelSnapshot snapshot = PanelSnapshot::of(model);
        QVERIFY(snapshot.updateProgress.isEmpty());
        QVERIFY(snapshot.progress);
        // This headline overload takes no separate app list.
        QCOMPARE(MenuBarPanelText::progressHeadline(*snapshot.progress, paused), headline);
        QCOMPARE(MenuBarPanelText::progressCounter(*snapshot.progress), counter);
        QCOMPARE(MenuBarPanelText::progressFraction(*snapshot.progress), fraction);
    }

    // No record matches the running id here, so the headline falls back to the raw bundle id
    // exactly as given, in lower case.
    void headlineFallsBackToTheBundleId()
    {
        QHash<QString, UpdateState> progress{
            {QStringLiteral("org.gone"), UpdateState::running(QStringLiteral("Verifying…"))}};
        QCOMPARE(MenuBarPanelText::progressHeadline(progress, {outdatedRecord(QStringLiteral("org.other"))}, false),
                 QStringLiteral("org.gone — Verifying…"));
    }

    void urgentOnly_data()
    {
        QTest::addColumn<int>("urgent");
        QTest::addColumn<int>("outdated");
        QTest::addColumn<bool>("shown");
        // Urgent only is offered just when some, but not all, outdated apps are urgent. With all
        // three urgent or none urgent, it stays hidden.
        QTest::newRow("one of three") << 1 << 3 << true;
        QTest::newRow("all urgent") << 3 << 3 << false;
        QTest::newRow("none urgent") << 0 << 3 << false;
    }

    void urgentOnly()
    {
        QFETCH(int, urgent);
        QFETCH(int, outdated);
        QFETCH(bool, shown);
        QCOMPARE(MenuBarPanelText::shouldShowUrgentOnly(urgent, outdated), shown);
    }

    void lastScanLabel_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("label");
        // The labels pick the largest whole unit and drop the remainder: 12 min 30 s reads "12
        // min.", and 86405 s reads "1 day" in the singular. A negative age reads as a time ahead,
        // "in 2 min.".
        QTest::newRow("seconds") << qint64(5) << QStringLiteral("Last scan 5 sec. ago");
        QTest::newRow("minutes") << qint64(12 * 60 + 30) << QStringLiteral("Last scan 12 min. ago");
        QTest::newRow("hours") << qint64(3 * 3600) << QStringLiteral("Last scan 3 hr. ago");
        QTest::newRow("one day") << qint64(86400 + 5) << QStringLiteral("Last scan 1 day ago");
        QTest::newRow("days") << qint64(3 * 86400) << QStringLiteral("Last scan 3 days ago");
        QTest::newRow("future") << qint64(-120) << QStringLiteral("Last scan in 2 min.");
    }

    void lastScanLabel()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, label);
        // Both moments are passed explicitly, so the labels never depend on the real clock.
        const QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC);
        QCOMPARE(MenuBarPanelText::lastScanLabel(now.addSecs(-secondsAgo), now), label);
        // A missing scan date gives its own fixed label rather than an age.
        QCOMPARE(MenuBarPanelText::lastScanLabel(std::nullopt, now), QStringLiteral("Last scan unknown"));
    }

    void unmeasuredTexts()
    {
        QCOMPARE(MenuBarPanelText::unmeasuredHeadline(3), QStringLiteral("3 not fully checked."));
        // The detail text depends on the count given: 0 yields the general sentence, and 1 adds
        // the note about apps without an independent version source.
        QCOMPARE(MenuBarPanelText::unmeasuredDetail(0),
                 QStringLiteral("Some managed apps still lack a completed version check."));
        QCOMPARE(MenuBarPanelText::unmeasuredDetail(1),
                 QStringLiteral("Includes apps without an independent version source (MAS/self-managed)."));
        QCOMPARE(MenuBarPanelText::unmeasuredAccessibleLabel(1),
                 QStringLiteral("1 apps not fully checked for updates. Open Workshop for details."));
    }

    void postureLabels_data()
    {
        QTest::addColumn<PostureTone>("tone");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("green") << PostureTone::green << QStringLiteral("Healthy")
                               << QStringLiteral("checkmark.seal.fill");
        QTest::newRow("orange") << PostureTone::orange << QStringLiteral("Attention needed")
                                << QStringLiteral("exclamationmark.triangle.fill");
        QTest::newRow("red") << PostureTone::red << QStringLiteral("At risk")
                             << QStringLiteral("exclamationmark.octagon.fill");
        QTest::newRow("neutral") << PostureTone::neutral << QStringLiteral("Status unknown")
                                 << QStringLiteral("questionmark.circle");
    }

    void postureLabels()
    {
        QFETCH(PostureTone, tone);
        QFETCH(QString, word);
        QFETCH(QString, symbol);
        QCOMPARE(MenuBarPanelText::toneWord(tone), word);
        QCOMPARE(MenuBarPanelText::toneSymbol(tone), symbol);
        // The accessible label is the tone word, a period and a space, then the first field. The
        // std::nullopt second field adds nothing to it.
        QCOMPARE(MenuBarPanelText::postureAccessibleLabel({QStringLiteral("12m ago"), std::nullopt, tone}),
                 word + QStringLiteral(". 12m ago"));
    }
};

VARNO_TEST_CLASS(TestPanelRules)

#include "tst_panelstate.moc"

/*
 * Tests the Storage settings pane in two ways. TestStoragePane builds the pane through
 * ScriptedStorage, whose operations each record their arguments in a ScriptedEngine and stay open
 * until the test calls succeed or fail. This lets each test choose exactly when and in what order
 * answers land. TestStoragePaneEngine builds the pane with its default operations against a
 * simulated engine process, resets that engine's knobs, policy and journal before every test, and
 * checks the commands it received through journalOf. Between them they cover loading, unknown
 * values after a failed read, coalesced saves, consent and cleanup chains, reloads after failures,
 * keyboard focus, layout and accessibility.
 */
#include "TestRegistry.h"

#include "AppearanceTestSupport.h"
#include "SettingsFixture.h"

#include "kit/ButtonStyles.h"
#include "kit/SpinnerView.h"
#include "settings/SettingsForm.h"
#include "settings/SettingsRules.h"
#include "settings/StorageSettingsView.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <utility>

using namespace SettingsTest;

namespace {

// The pane over a scripted engine: each call waits for the test's answer.
struct ScriptedStorage {
    // Declared before view, so it outlives the view even without the explicit reset in the
    // destructor; the operation lambdas capture this and reach the engine through it.
    ScriptedEngine engine;
    std::unique_ptr<StorageSettingsView> view;

    // Each operation records its arguments as a string list, and the tests compare against that
    // list: setPolicy(5, 30) records set 5 30, setConsent(true) records grant, and false records
    // revoke. The fixed 640×700 size gives the layout and scrolling checks a known width.
    ScriptedStorage()
    {
        StorageOperations operations;
        operations.status = [this] { return answerWithStatus(engine.record({QStringLiteral("status")})); };
        operations.setPolicy = [this](int keep, int days) {
            return answerWithStatus(engine.record({QStringLiteral("set"), QString::number(keep), QString::number(days)}));
        };
        operations.setConsent = [this](bool grant) {
            return answerWithStatus(engine.record({grant ? QStringLiteral("grant") : QStringLiteral("revoke")}));
        };
        operations.cleanup = [this] { return answerVoid(engine.record({QStringLiteral("cleanup")})); };
        view = std::make_unique<StorageSettingsView>(operations);
        view->resize(640, 700);
    }

    // Open calls are answered and their queued events processed while the view still exists, so
    // the pane takes its answers. Only then is the view destroyed, and any calls still left are
    // answered without it.
    ~ScriptedStorage()
    {
        engine.answerAll();
        QCoreApplication::processEvents();
        view.reset();
        engine.answerUntilQuiet();
    }

    // Shows the pane and answers its first read with `status`.
    void load(const RetentionStatus &status)
    {
        // Showing the pane starts its first read, which the comparison proves is a lone status
        // call. Call this once, right after construction, before anything else has been recorded.
        view->show();
        QCOMPARE(engine.last()->arguments, QStringList({"status"}));
        engine.last()->succeed(status);
        QVERIFY(!view->isLoading());
    }

    // Each child is found by object name, so renaming a widget in the pane breaks these lookups.
    QSpinBox *keep() const { return child<QSpinBox>(view.get(), QStringLiteral("storage-keep-per-app")); }
    QSpinBox *days() const { return child<QSpinBox>(view.get(), QStringLiteral("storage-retention-days")); }
    QPushButton *button(const char *name) const { return child<QPushButton>(view.get(), QString::fromLatin1(name)); }
    // Three parents up from the keep stepper is the section whose enabled state the tests check;
    // this depends on the pane's exact widget nesting.
    QWidget *policySection() const { return keep()->parentWidget()->parentWidget()->parentWidget(); }
    // Calls are counted by their first argument; value(0) yields an empty string for an empty
    // list, so a call with no arguments counts as none.
    int callsNamed(const QString &name) const
    {
        int count = 0;
        for (const auto &call : engine.calls)
            count += call->arguments.value(0) == name ? 1 : 0;
        return count;
    }
};

} // namespace

// The Storage pane against a scripted engine: what it shows, when it saves,
// and the order in which answers land.
class TestStoragePane : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The pane reports loading from construction, before it is shown; showing it sends the status
    // read, and the loading row disappears once that read succeeds.
    void firstFrameIsTheLoadingRow()
    {
        ScriptedStorage pane;
        QVERIFY(pane.view->isLoading());
        pane.view->show();
        const QStringList texts = visibleTexts(pane.view.get());
        QVERIFY(texts.contains(QStringLiteral("Reading storage usage…")));
        QVERIFY(!texts.contains(QStringLiteral("App backups")));
        pane.engine.last()->succeed(statusWith(1, 30));
        QVERIFY(!visibleTexts(pane.view.get()).contains(QStringLiteral("Reading storage usage…")));
    }

    // The page scrolls only when it does not fit at the pane's width (not at
    // its narrowest); its buttons are the app's.
    void scrollBarShowsOnlyWhenThePageDoesNotFit()
    {
        // The room values 4 and -60 give one case that must not scroll and one that must. The
        // qobject_cast yields null unless the grant button is a StyledButton, so the QVERIFY
        // guards the style check.
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        QCoreApplication::processEvents();
        auto *scroll = pane.view->findChild<QScrollArea *>();
        QVERIFY(scroll && scroll->widget());
        QVERIFY(!AppearanceTest::scrollsWithRoom(pane.view.get(), scroll, scroll->widget(), 4));
        QVERIFY(AppearanceTest::scrollsWithRoom(pane.view.get(), scroll, scroll->widget(), -60));
        auto *grant = qobject_cast<StyledButton *>(pane.button("storage-grant-consent"));
        QVERIFY(grant);
        QVERIFY(grant->buttonStyle() == PrimaryButtonStyle());
    }

    // statusWith(4, 45, pending, autoPrune) supplies keep 4 and days 45; the usage figures and the
    // pending byte size shown in these rows come from statusWith. "On" appears only when automatic
    // cleanup is allowed.
    void loadedRecordShows_data()
    {
        QTest::addColumn<qint64>("pending");
        QTest::addColumn<bool>("autoPrune");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::newRow("nothing pending") << qint64(0) << false
                                         << QStringList({"5.0 MB", "3 across 2 apps",
                                                         "Nothing to clear right now \u2014 everything is within policy.",
                                                         "VARNO does not delete backups until you say so."})
                                         << QStringList({"Can be cleared", "On"});
        QTest::newRow("something pending")
            << qint64(2) << false
            << QStringList({"Can be cleared", "2.0 MB (2 snapshots)",
                            "VARNO can free 2.0 MB of old backups. Nothing has been deleted."})
            << QStringList({"On"});
        QTest::newRow("automatic cleanup on")
            << qint64(2) << true << QStringList({"Automatic cleanup", "On"})
            << QStringList({"VARNO can free 2.0 MB of old backups. Nothing has been deleted."});
    }

    // The grant button shows while automatic cleanup is off and the revoke button only while it is
    // on. Prune-once needs both cleanup off and a pending count above zero.
    void loadedRecordShows()
    {
        QFETCH(qint64, pending);
        QFETCH(bool, autoPrune);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        ScriptedStorage pane;
        pane.load(statusWith(4, 45, pending, autoPrune));
        const QStringList texts = visibleTexts(pane.view.get());
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text));
        for (const QString &text : hidden)
            QVERIFY2(!texts.contains(text), qPrintable(text));
        QCOMPARE(pane.keep()->value(), 4);
        QCOMPARE(pane.days()->value(), 45);
        QCOMPARE(pane.button("storage-grant-consent")->isVisibleTo(pane.view.get()), !autoPrune);
        QCOMPARE(pane.button("storage-prune-once")->isVisibleTo(pane.view.get()), !autoPrune && pending > 0);
        QCOMPARE(pane.button("storage-revoke-consent")->isVisibleTo(pane.view.get()), autoPrune);
        // The steppers moved to the engine's values without saving them.
        QCOMPARE(pane.callsNamed(QStringLiteral("set")), 0);
    }

    // The two steppers are one width, the one the wider value needs, and
    // their edges line up, whether the values are read or unknown (a first
    // read that failed).
    void steppersShareOneWidthAndEdges_data()
    {
        QTest::addColumn<bool>("read");
        QTest::newRow("read") << true;
        QTest::newRow("unknown") << false;
    }

    // Reading 50 and 3650, the keep and days maxima, gives the widest texts either stepper can
    // hold; in the failed case the days field shows unknownValue instead. The layouts are
    // activated so that geometry is settled before widths and left edges are measured, and each
    // width must reach its size hint so that no text is clipped.
    void steppersShareOneWidthAndEdges()
    {
        QFETCH(bool, read);
        // Measured in the app's own faces, as the app draws them.
        AppearanceTest::BundledFacesScope faces;
        QVERIFY(faces.loaded());
        ScriptedStorage pane;
        pane.view->show();
        QVERIFY(QTest::qWaitForWindowExposed(pane.view.get()));
        if (read)
            pane.engine.last()->succeed(statusWith(50, 3650));
        else
            pane.engine.last()->fail(QStringLiteral("database is locked"));
        QVERIFY(!pane.view->isLoading());
        QCOMPARE(pane.days()->text() == StorageRules::unknownValue, !read);
        pane.view->layout()->activate();
        for (QSpinBox *stepper : {pane.keep(), pane.days()})
            stepper->parentWidget()->layout()->activate();
        const int keepLeft = pane.keep()->mapTo(pane.view.get(), QPoint(0, 0)).x();
        const int daysLeft = pane.days()->mapTo(pane.view.get(), QPoint(0, 0)).x();
        QCOMPARE(pane.keep()->width(), pane.days()->width());
        QCOMPARE(keepLeft, daysLeft);
        for (QSpinBox *stepper : {pane.keep(), pane.days()})
            QVERIFY(stepper->width() >= stepper->sizeHint().width());
    }

    // Days load as 3640, so one step up is clamped to the maximum of 3650 rather than 3655. The
    // save it starts is answered before stepping down, which gives 3650 - 15 = 3635. Setting the
    // value through the accessibility interface moves the spin box itself, and that change is
    // saved like any other.
    void steppersKeepTheirRanges()
    {
        ScriptedStorage pane;
        pane.load(statusWith(50, 3640));
        QCOMPARE(pane.keep()->maximum(), 50);
        QCOMPARE(pane.keep()->minimum(), 1);
        pane.days()->stepUp();
        QCOMPARE(pane.days()->value(), 3650);
        pane.engine.last()->succeed(statusWith(50, 3650));
        pane.days()->stepDown();
        QCOMPARE(pane.days()->value(), 3635);
        // Assistive technology reads each value as the stepper counts it; the
        // keep stepper's field shows the bare number.
        const auto spoken = [](QSpinBox *stepper) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(stepper);
            return accessible ? accessible->text(QAccessible::Value) : QString();
        };
        QCOMPARE(spoken(pane.days()), QStringLiteral("3635 days"));
        QCOMPARE(spoken(pane.keep()), QStringLiteral("50 per app"));
        QCOMPARE(pane.keep()->text(), QStringLiteral("50"));
        QAccessibleInterface *keep = QAccessible::queryAccessibleInterface(pane.keep());
        QCOMPARE(keep->role(), QAccessible::SpinBox);
        QCOMPARE(keep->text(QAccessible::Name), QStringLiteral("Backups kept per app"));
        QVERIFY(keep->valueInterface());
        QCOMPARE(keep->valueInterface()->currentValue().toInt(), 50);
        QCOMPARE(keep->valueInterface()->maximumValue().toInt(), 50);
        keep->valueInterface()->setCurrentValue(4);
        QCOMPARE(pane.keep()->value(), 4);
        QCOMPARE(spoken(pane.keep()), QStringLiteral("4 per app"));
    }

    // A failed first read leaves the placeholder record on screen; nothing
    // may act on it until a read has succeeded.
    void failedFirstLoadSendsNothing()
    {
        // Only the first status read ever reaches the engine here: changing both steppers and
        // clicking grant after the failed read adds no call. After the retry succeeds, the
        // steppers take the engine's values and still no set is sent.
        ScriptedStorage pane;
        pane.view->show();
        pane.engine.last()->fail(QStringLiteral("database is locked"));
        QVERIFY(!pane.view->isLoading());
        QVERIFY(!pane.view->hasLoaded());
        const QString error = pane.view->errorText().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Could not read storage settings: ")), qPrintable(error));
        QVERIFY(visibleTexts(pane.view.get()).contains(error));
        QVERIFY(!pane.policySection()->isEnabled());
        QVERIFY(!pane.button("storage-grant-consent")->isEnabled());
        QVERIFY(!pane.button("storage-prune-once")->isVisibleTo(pane.view.get()));

        pane.keep()->setValue(7);
        pane.days()->setValue(90);
        pane.button("storage-grant-consent")->click();
        QCOMPARE(pane.engine.calls.size(), size_t(1));

        QPushButton *retry = pane.button("storage-retry");
        QVERIFY(retry->isVisibleTo(pane.view.get()));
        retry->click();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"status"}));
        pane.engine.last()->succeed(statusWith(2, 60));
        QVERIFY(pane.view->hasLoaded());
        QVERIFY(!pane.view->errorText());
        QVERIFY(!retry->isVisibleTo(pane.view.get()));
        QVERIFY(pane.policySection()->isEnabled());
        QCOMPARE(pane.keep()->value(), 2);
        QCOMPARE(pane.callsNamed(QStringLiteral("set")), 0);
    }

    // Until a read has succeeded the engine's values are unknown, and the pane
    // says so rather than show the placeholder record as a clean result; a
    // later failed read leaves the last values the engine gave on screen.
    void unreadValuesShowAsUnknown_data()
    {
        // Each row is stepper, shown and hidden texts plus the keep stepper's field text. The keep
        // field shows a bare number once read, while the days field carries its unit.
        QTest::addColumn<bool>("readBefore");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("stepper");
        QTest::newRow("the first read fails")
            << false << QStringList({"App backups", "Snapshots", "Unknown"})
            << QStringList({"0 bytes", "0 across 0 apps", "Can be cleared",
                            "Nothing to clear right now \u2014 everything is within policy."})
            << QStringLiteral("Unknown");
        QTest::newRow("a later read fails")
            << true
            << QStringList({"5.0 MB", "3 across 2 apps", "Nothing to clear right now \u2014 everything is within policy."})
            << QStringList({"Unknown"}) << QStringLiteral("4");
    }

    void unreadValuesShowAsUnknown()
    {
        QFETCH(bool, readBefore);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QFETCH(QString, stepper);
        // With readBefore, hiding and showing the pane sends a second status read, and that second
        // read is the one failed below.
        ScriptedStorage pane;
        pane.view->show();
        if (readBefore) {
            pane.engine.last()->succeed(statusWith(4, 45));
            pane.view->hide();
            pane.view->show();
        }
        pane.engine.last()->fail(QStringLiteral("database is locked"));
        QVERIFY(!pane.view->isLoading());
        QVERIFY(pane.view->errorText());
        const QStringList texts = visibleTexts(pane.view.get());
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text + QStringLiteral(" in ") + texts.join(QLatin1Char('|'))));
        for (const QString &text : hidden)
            QVERIFY2(!texts.contains(text), qPrintable(text + QStringLiteral(" in ") + texts.join(QLatin1Char('|'))));
        // On a failed first read exactly two "Unknown" texts are visible.
        if (!readBefore)
            QCOMPARE(texts.count(QStringLiteral("Unknown")), 2);
        // The steppers say it too, to the eye and to assistive technology.
        QCOMPARE(pane.keep()->text(), stepper);
        QAccessibleInterface *keep = QAccessible::queryAccessibleInterface(pane.keep());
        QCOMPARE(keep->text(QAccessible::Value), readBefore ? QStringLiteral("4 per app") : QStringLiteral("Unknown"));
        QCOMPARE(pane.days()->text(), readBefore ? QStringLiteral("45 days") : QStringLiteral("Unknown"));
        // Its numbers never leave the real range: an unknown value is no
        // number, and no place below the least a person may choose.
        const std::pair<QSpinBox *, int> steppers[] = {{pane.keep(), StorageRules::keepMinimum},
                                                       {pane.days(), StorageRules::daysMinimum}};
        // The accessible minimum stays at the real least value even when unknown, and the current
        // value is invalid rather than a number until a read succeeds.
        for (const auto &[spin, least] : steppers) {
            QAccessibleValueInterface *value = QAccessible::queryAccessibleInterface(spin)->valueInterface();
            QVERIFY(value);
            QCOMPARE(value->minimumValue().toInt(), least);
            if (readBefore)
                QCOMPARE(value->currentValue().toInt(), spin->value());
            else
                QVERIFY2(!value->currentValue().isValid(), qPrintable(value->currentValue().toString()));
        }

        // Read at last: the engine's values, and a stepper that counts from 1.
        pane.engine.answerAll();
        // Only the first-failure row needs a retry. After it, keep reads 2 with a minimum of 1,
        // the usage figures replace "Unknown", and loading the values sends no save.
        if (!readBefore) {
            pane.button("storage-retry")->click();
            pane.engine.last()->succeed(statusWith(2, 60));
            QVERIFY(pane.view->hasLoaded());
            QCOMPARE(pane.keep()->text(), QStringLiteral("2"));
            QCOMPARE(pane.days()->text(), QStringLiteral("60 days"));
            QCOMPARE(pane.keep()->minimum(), 1);
            QCOMPARE(keep->text(QAccessible::Value), QStringLiteral("2 per app"));
            const QStringList read = visibleTexts(pane.view.get());
            QVERIFY(read.contains(QStringLiteral("5.0 MB")));
            QVERIFY(!read.contains(QStringLiteral("Unknown")));
            QCOMPARE(pane.callsNamed(QStringLiteral("set")), 0);
        }
    }

    // The policy's footer speaks of this pane only.
    void policyFooterNamesNothingElsewhere()
    {
        // Every visible text is scanned, so no label in this pane may refer to another tab.
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        const QStringList texts = visibleTexts(pane.view.get());
        QVERIFY(texts.contains(QStringLiteral("Keeping fewer or expiring sooner frees more disk.")));
        for (const QString &text : texts)
            QVERIFY2(!text.contains(QStringLiteral("Developer tab")), qPrintable(text));
    }

    // Changes made while a save runs are sent next, as one save of the
    // newest values; the older answer is never shown.
    void savesOneAtATimeWithTheNewestValues()
    {
        // The trace: load keep 1, set 3 → set 3 30 goes out. Setting 4 and then 5 while it runs
        // sends nothing, and 4 is never sent. Answering the first save with keep 3 leaves the
        // record at 1, because a newer save is waiting; set 5 30 goes out next. Answering that
        // with 5 applies it and ends the work, for two set calls in all. The policy section stays
        // enabled throughout, so the user can keep editing.
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        pane.keep()->setValue(3);
        QCOMPARE(pane.engine.last()->arguments, QStringList({"set", "3", "30"}));
        QVERIFY(pane.view->isWorking());
        // The steppers take the next values while the save runs.
        QVERIFY(pane.policySection()->isEnabled());
        // The value being saved shows a spinner beside its stepper; the other
        // value, unchanged, none.
        const auto saving = [&pane](const char *stepper) {
            auto *spinner = child<SpinnerView>(pane.view.get(), QString::fromLatin1(stepper) + QStringLiteral("-saving"));
            return spinner && spinner->isVisibleTo(pane.view.get());
        };
        QVERIFY(saving("storage-keep-per-app"));
        QVERIFY(!saving("storage-retention-days"));
        pane.keep()->setValue(4);
        pane.keep()->setValue(5);
        QCOMPARE(pane.engine.openCount(), 1);

        pane.engine.last()->succeed(statusWith(3, 30));
        QCOMPARE(pane.view->status().policy.keepPerApp, 1); // not the older answer
        QCOMPARE(pane.engine.last()->arguments, QStringList({"set", "5", "30"}));
        QCOMPARE(pane.engine.openCount(), 1);
        QVERIFY(pane.view->isWorking());

        QVERIFY(saving("storage-keep-per-app"));
        pane.engine.last()->succeed(statusWith(5, 30));
        QCOMPARE(pane.view->status().policy.keepPerApp, 5);
        QCOMPARE(pane.keep()->value(), 5);
        QVERIFY(!pane.view->isWorking());
        QVERIFY(!saving("storage-keep-per-app"));
        QCOMPARE(pane.callsNamed(QStringLiteral("set")), 2);
    }

    // Stepping from the keyboard: each step saves, and the stepper keeps the
    // focus (and its keys) through the saves, so that a person steps through
    // several values without Tab; the newest value is the one saved.
    void steppingKeepsTheFocusAcrossSaves_data()
    {
        QTest::addColumn<QString>("stepper");
        QTest::newRow("Backups kept per app") << QStringLiteral("storage-keep-per-app");
        QTest::newRow("Maximum backup age") << QStringLiteral("storage-retention-days");
    }

    // The window is activated and awaited so that key clicks reach the focused stepper. wanted
    // reads the pane's current values, so the same trace serves both steppers. Two Up presses give
    // start plus two single steps, but only one save is open; focus is checked after each answer
    // because applying the engine's values must not take it away from the stepper.
    void steppingKeepsTheFocusAcrossSaves()
    {
        QFETCH(QString, stepper);
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        pane.view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(pane.view.get()));
        auto *box = child<QSpinBox>(pane.view.get(), stepper);
        box->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), box);
        const auto wanted = [&pane] {
            return QStringList{QStringLiteral("set"), QString::number(pane.view->keepPerApp()),
                               QString::number(pane.view->retentionDays())};
        };
        const int start = box->value();

        QTest::keyClick(box, Qt::Key_Up);
        const QStringList first = wanted();
        QCOMPARE(pane.engine.last()->arguments, first);
        QVERIFY(pane.view->isWorking());
        QCOMPARE(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(box->value(), start + 2 * box->singleStep());
        const QStringList second = wanted();
        QCOMPARE(pane.engine.openCount(), 1);

        pane.engine.last()->succeed(statusWith(first.at(1).toInt(), first.at(2).toInt()));
        QCOMPARE(pane.engine.last()->arguments, second);
        QCOMPARE(QApplication::focusWidget(), box);
        pane.engine.last()->succeed(statusWith(second.at(1).toInt(), second.at(2).toInt()));
        QVERIFY(!pane.view->isWorking());
        QCOMPARE(QApplication::focusWidget(), box);
        QCOMPARE(box->value(), start + 2 * box->singleStep());
        QCOMPARE(pane.callsNamed(QStringLiteral("set")), 2);
    }

    // 30 → 45 sends set 1 45. Changing back to 30 is still queued as a save, because once that
    // answer lands the engine holds 45, not the 30 the pane first read.
    void changeBackToTheStoredValueWhileSaving()
    {
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        pane.days()->setValue(45);
        pane.days()->setValue(30);
        pane.engine.last()->succeed(statusWith(1, 45));
        // The engine now holds 45, the user wants 30 again.
        QCOMPARE(pane.engine.last()->arguments, QStringList({"set", "1", "30"}));
        pane.engine.last()->succeed(statusWith(1, 30));
        QCOMPARE(pane.view->status().policy.retentionDays, 30);
        QVERIFY(!pane.view->isWorking());
    }

    void failedSaveReloads_data()
    {
        QTest::addColumn<bool>("reloadSucceeds");
        QTest::newRow("reload succeeds") << true;
        QTest::newRow("reload fails") << false;
    }

    // A failed save shows "Could not save: " and at once sends a status reload, so the pane is
    // both loading and working. A successful reload puts keep back to the engine's 2 and clears
    // the error; a failed one replaces the error with the read error and leaves the user's 9.
    // Either way exactly one set is sent.
    void failedSaveReloads()
    {
        QFETCH(bool, reloadSucceeds);
        ScriptedStorage pane;
        pane.load(statusWith(2, 30));
        pane.keep()->setValue(9);
        pane.engine.last()->fail(QStringLiteral("Keep must be between 1 and 50 backups per app."));
        QVERIFY(pane.view->errorText().value_or(QString()).startsWith(QStringLiteral("Could not save: ")));
        QVERIFY(pane.view->isLoading());
        QVERIFY(pane.view->isWorking());
        QCOMPARE(pane.engine.last()->arguments, QStringList({"status"}));
        if (reloadSucceeds) {
            pane.engine.last()->succeed(statusWith(2, 30));
            QCOMPARE(pane.keep()->value(), 2);
            QVERIFY(!pane.view->errorText());
        } else {
            pane.engine.last()->fail(QStringLiteral("gone"));
            QVERIFY(pane.view->errorText().value_or(QString()).startsWith(
                QStringLiteral("Could not read storage settings: ")));
            QCOMPARE(pane.keep()->value(), 9);
        }
        QVERIFY(!pane.view->isWorking());
        QCOMPARE(pane.callsNamed(QStringLiteral("set")), 1);
    }

    // "Clean up now and keep it tidy" consents, then cleans; a failure of the
    // cleanup stays on screen.
    void grantKeepsACleanupFailureVisible()
    {
        // While the grant runs, the buttons' parent is disabled. The grant's answer with cleanup
        // allowed sends cleanup, and a failed cleanup keeps its "Cleanup failed: " error with no
        // reload, so status was called only once.
        ScriptedStorage pane;
        pane.load(statusWith(1, 30, 2));
        pane.button("storage-revoke-consent"); // exists, hidden
        pane.button("storage-grant-consent")->click();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"grant"}));
        QVERIFY(!pane.button("storage-grant-consent")->parentWidget()->isEnabled());
        pane.engine.last()->succeed(statusWith(1, 30, 2, true));
        QCOMPARE(pane.engine.last()->arguments, QStringList({"cleanup"}));
        pane.engine.last()->fail(QStringLiteral("disk full"));
        const QString error = pane.view->errorText().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Cleanup failed: ")), qPrintable(error));
        QVERIFY(visibleTexts(pane.view.get()).contains(error));
        QVERIFY(!pane.view->isWorking());
        QCOMPARE(pane.callsNamed(QStringLiteral("status")), 1); // nothing reloaded
    }

    // A successful grant clears the error left by the failed prune-once. Its cleanup, answered
    // with no status, then triggers a status reload, after which "On" shows.
    void grantClearsAnOldErrorAndReloadsAfterCleanup()
    {
        ScriptedStorage pane;
        pane.load(statusWith(1, 30, 2));
        pane.button("storage-prune-once")->click();
        pane.engine.last()->fail(QStringLiteral("first try"));
        QVERIFY(pane.view->errorText());
        pane.button("storage-grant-consent")->click();
        pane.engine.last()->succeed(statusWith(1, 30, 2, true));
        QVERIFY(!pane.view->errorText());
        pane.engine.last()->succeed();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"status"}));
        QVERIFY(pane.view->isLoading());
        pane.engine.last()->succeed(statusWith(1, 30, 0, true));
        QVERIFY(!pane.view->isWorking());
        QVERIFY(visibleTexts(pane.view.get()).contains(QStringLiteral("On")));
    }

    // A failed revoke keeps the record at its old consent and sends no reload, only status plus
    // revoke. A later revoke answered with asked set and not granted clears the error and shows
    // the declined footer.
    void consentFailureKeepsTheRecord()
    {
        ScriptedStorage pane;
        pane.load(statusWith(1, 30, 0, true));
        pane.button("storage-revoke-consent")->click();
        pane.engine.last()->fail(QStringLiteral("read-only database"));
        QVERIFY(pane.view->errorText().value_or(QString()).startsWith(QStringLiteral("Could not update the setting: ")));
        QVERIFY(pane.view->status().consent.autoPruneAllowed);
        QCOMPARE(pane.engine.calls.size(), size_t(2));
        QVERIFY(!pane.view->isWorking());

        pane.button("storage-revoke-consent")->click();
        RetentionStatus declined = statusWith(1, 30);
        declined.consent.asked = true;
        pane.engine.last()->succeed(declined);
        QVERIFY(!pane.view->errorText());
        QVERIFY(visibleTexts(pane.view.get())
                    .contains(QStringLiteral("You previously declined. VARNO is not deleting anything.")));
    }

    // A successful cleanup reloads, showing the loading row again; the reloaded status has nothing
    // pending, so prune-once hides.
    void pruneOnceReloads()
    {
        ScriptedStorage pane;
        pane.load(statusWith(1, 30, 3));
        pane.button("storage-prune-once")->click();
        QCOMPARE(pane.engine.last()->arguments, QStringList({"cleanup"}));
        pane.engine.last()->succeed();
        QVERIFY(pane.view->isLoading());
        QVERIFY(visibleTexts(pane.view.get()).contains(QStringLiteral("Reading storage usage…")));
        pane.engine.last()->succeed(statusWith(1, 30, 0));
        QVERIFY(!pane.view->isWorking());
        QVERIFY(!pane.button("storage-prune-once")->isVisibleTo(pane.view.get()));
    }

    // Showing the pane again while a save runs reads the state once the save is done.
    void showingAgainWhileSavingReadsAfterwards()
    {
        // Showing the pane again while a save runs sends no status read of its own (the one
        // counted is the first load). The read goes out only once the save is answered.
        ScriptedStorage pane;
        pane.load(statusWith(1, 30));
        pane.keep()->setValue(2);
        pane.view->hide();
        pane.view->show();
        QCOMPARE(pane.callsNamed(QStringLiteral("status")), 1);
        pane.engine.last()->succeed(statusWith(2, 30));
        QCOMPARE(pane.engine.last()->arguments, QStringList({"status"}));
        pane.engine.last()->succeed(statusWith(2, 30));
        QVERIFY(!pane.view->isLoading());
    }

    // This test uses its own engine without ScriptedStorage, so no destructor answers its calls;
    // only status is wired up. The answer arrives after the view is gone, and no further call
    // follows.
    void paneGoneWhileACallRuns()
    {
        ScriptedEngine engine;
        StorageOperations operations;
        operations.status = [&engine] { return answerWithStatus(engine.record({QStringLiteral("status")})); };
        auto view = std::make_unique<StorageSettingsView>(operations);
        view->show();
        view.reset();
        engine.last()->succeed(statusWith(1, 30)); // must not touch the gone pane
        QCOMPARE(engine.calls.size(), size_t(1));
    }
};

// The Storage pane against the engine stand-in.
class TestStoragePaneEngine : public QObject {
    Q_OBJECT

private:
    // Created fresh in init and destroyed in cleanup, so each test starts with a pane that has not
    // been shown or read.
    std::unique_ptr<StorageSettingsView> m_view;

    // Polls until the pane is neither loading nor working, so chained calls such as a save
    // followed by a reload have all finished.
    void waitIdle()
    {
        QVERIFY(VarnoTest::waitUntil([this] { return !m_view->isLoading() && !m_view->isWorking(); }));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(VarnoTest::prepareSimulatedMac()); }

    // The knobs are cleared, the simulation speed is set to 0 and the policy is stored as keep 1,
    // days 30, so every test starts from the same stored values. The journal is cleared last, so
    // the set run here never shows up in journalOf.
    void init()
    {
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("clear")});
        VarnoTest::runEngine(
            {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("speed"), QStringLiteral("0")});
        VarnoTest::runEngine({QStringLiteral("retention"), QStringLiteral("set"), QStringLiteral("--keep"),
                              QStringLiteral("1"), QStringLiteral("--days"), QStringLiteral("30"),
                              QStringLiteral("--json")});
        VarnoTest::runEngine({QStringLiteral("sim"), QStringLiteral("journal"), QStringLiteral("--clear")});
        m_view = std::make_unique<StorageSettingsView>();
        m_view->resize(640, 700);
    }

    void cleanup() { m_view.reset(); }

    // The pane's record must equal the engine's own status output decoded the same way, and one
    // keep change must produce exactly one set with the unchanged days 30.
    void loadsAndSaves()
    {
        m_view->show();
        waitIdle();
        QVERIFY(m_view->hasLoaded());
        const RetentionStatus stored = RetentionStatus::decode(
            VarnoTest::runEngine({QStringLiteral("retention"), QStringLiteral("status"), QStringLiteral("--json")})
                .standardOutput);
        QCOMPARE(m_view->status(), stored);
        QCOMPARE(child<QLabel>(m_view.get(), QStringLiteral("storage-usage-bytes"))->text(),
                 RetentionStatus::formatBytes(stored.usage.bytes));

        child<QSpinBox>(m_view.get(), QStringLiteral("storage-keep-per-app"))->setValue(3);
        waitIdle();
        QCOMPARE(journalOf({"retention", "set"}),
                 QList<QStringList>({{"retention", "set", "--keep", "3", "--days", "30", "--json"}}));
        QCOMPARE(m_view->status().policy.keepPerApp, 3);
        QVERIFY(!m_view->errorText());
    }

    // The pane closed while a save of "keep 3" runs and opened again: the
    // new pane reads once the save has landed, so its next save keeps 3; a
    // change that was waiting behind the running save still goes out.
    void reopenedWhileASaveRuns_data()
    {
        QTest::addColumn<bool>("changeInNewPane");
        QTest::newRow("days changed in the new pane") << true;
        QTest::newRow("days changed before closing") << false;
    }

    // The knob delays the first retention set. Replacing m_view destroys the old pane while its
    // save of keep 3 runs; the new pane's read lands after that save, so it sees keep 3. In both
    // rows the journal ends with the same two sets: a day change left waiting in the old pane
    // still goes out after that pane is gone.
    void reopenedWhileASaveRuns()
    {
        QFETCH(bool, changeInNewPane);
        setKnob(R"({"command":"retention set","delay":2,"times":1})");
        m_view->show();
        waitIdle();
        child<QSpinBox>(m_view.get(), QStringLiteral("storage-keep-per-app"))->setValue(3);
        QVERIFY(m_view->isWorking());
        if (!changeInNewPane)
            child<QSpinBox>(m_view.get(), QStringLiteral("storage-retention-days"))->setValue(45);
        m_view = std::make_unique<StorageSettingsView>();
        m_view->resize(640, 700);
        m_view->show();
        waitIdle();
        if (changeInNewPane) {
            QCOMPARE(m_view->keepPerApp(), 3);
            child<QSpinBox>(m_view.get(), QStringLiteral("storage-retention-days"))->setValue(45);
            waitIdle();
        }
        QCOMPARE(journalOf({"retention", "set"}),
                 QList<QStringList>({{"retention", "set", "--keep", "3", "--days", "30", "--json"},
                                     {"retention", "set", "--keep", "3", "--days", "45", "--json"}}));
        QCOMPARE(m_view->keepPerApp(), 3);
        QCOMPARE(m_view->retentionDays(), 45);
        QCOMPARE(m_view->status().policy.keepPerApp, 3);
        QCOMPARE(m_view->status().policy.retentionDays, 45);
    }

    void readFailureThenRetry()
    {
        // The knob fails only the first status read, with exit 1 and the given error text, so the
        // retry succeeds. Setting keep to 4 in between sends no set, and the journal shows exactly
        // two status reads.
        setKnob(R"({"command":"retention status","exit":1,"stderr":"database is locked","times":1})");
        m_view->show();
        waitIdle();
        const QString error = m_view->errorText().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Could not read storage settings: ")), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(error));
        child<QSpinBox>(m_view.get(), QStringLiteral("storage-keep-per-app"))->setValue(4);
        child<QPushButton>(m_view.get(), QStringLiteral("storage-retry"))->click();
        waitIdle();
        QVERIFY(m_view->hasLoaded());
        QVERIFY(!m_view->errorText());
        QCOMPARE(journalOf({"retention", "status"}).size(), 2);
        QVERIFY(journalOf({"retention", "set"}).isEmpty());
    }

    void grantConsentsThenCleansUp()
    {
        m_view->show();
        waitIdle();
        child<QPushButton>(m_view.get(), QStringLiteral("storage-grant-consent"))->click();
        waitIdle();
        // mid(1) skips the first entry, the pane's initial status read; the grant is followed by
        // cleanup and then a reload, in that order.
        QList<QStringList> commands = engineJournal();
        QCOMPARE(commands.mid(1),
                 QList<QStringList>({{"retention", "consent", "--grant", "--json"},
                                     {"cleanup", "--backups", "--apply", "--json"},
                                     {"retention", "status", "--json"}}));
        QVERIFY(m_view->status().consent.autoPruneAllowed);
        QVERIFY(visibleTexts(m_view.get()).contains(QStringLiteral("On")));
    }

    void cleanupFailureAfterGrantStays()
    {
        // This knob has no times limit, so every cleanup fails. The error must carry the engine's
        // message, while the granted consent stays in the record.
        setKnob(R"({"command":"cleanup","exit":1,"stderr":"backup folder is busy"})");
        m_view->show();
        waitIdle();
        child<QPushButton>(m_view.get(), QStringLiteral("storage-grant-consent"))->click();
        waitIdle();
        const QString error = m_view->errorText().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Cleanup failed: ")) && error.contains(QStringLiteral("busy")),
                 qPrintable(error));
        QVERIFY(m_view->status().consent.autoPruneAllowed);
    }
};

VARNO_TEST_CLASS(TestStoragePane)
VARNO_TEST_CLASS(TestStoragePaneEngine)

#include "tst_storage.moc"

// What the app tells a screen reader while a person goes through the first
// run, jumps through the shelf and follows an update run: only real changes.
// A screen reader takes every event off one queue and drops what it deems
// least worth saying once the queue floods, so a name, description, state or
// value sent again unchanged, or an event for every frame of an animation,
// costs the listener the sentences that matter.
//
// Runs on an X display with an accessibility bus (run_on_bus.py sets both up),
// where Qt hands accessibility events on: offscreen it sends none.
#include "TestRegistry.h"
#include "TestSupport.h"

#include "AccessibilityEventLog.h"
#include "ModelFixture.h"
#include "WindowTestSupport.h"

#include "kit/Announcer.h"
#include "kit/ApplicationTheme.h"
#include "kit/ButtonStyles.h"
#include "kit/MenuKeys.h"
#include "kit/QuietParts.h"
#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "screens/OnboardingView.h"
#include "settings/SettingsView.h"
#include "shell/MainMenu.h"
#include "shell/WorkshopWindow.h"
#include "workshop/ShelfCardGrid.h"
#include "workshop/ShelfView.h"
#include "workshop/SidebarView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QShowEvent>
#include <QTest>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

AppRecord outdatedRecord(int index)
{
    const QString number = QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
    return *AppRecord::fromJson(QJsonObject{{QStringLiteral("bundle_id"), QStringLiteral("org.example.app") + number},
                                            {QStringLiteral("app_name"), QStringLiteral("App ") + number},
                                            {QStringLiteral("current_version"), QStringLiteral("1.0")},
                                            {QStringLiteral("latest_version"), QStringLiteral("1.1")},
                                            {QStringLiteral("update_mechanism"), QStringLiteral("cask")}});
}

// Every event queued to the event loop has run, twice over (a change may post
// another).
void settle()
{
    for (int round = 0; round < 2; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QByteArray listed(const QStringList &lines)
{
    return lines.mid(0, 40).join(QLatin1Char('\n')).toUtf8();
}

// A screen reader prunes its event queue once it holds more than 50 events;
// one step of a person's (an overlay or a drawer coming or going, the first
// scan's library arriving under the overlay) sends far fewer, not counting
// the hiding of what goes away (which a screen reader drops unread for all
// but a few kinds of object), and only a handful of them enable or disable
// something.
constexpr int kStepEventLimit = 30;
constexpr int kStepStateLimit = 10;

QStringList stateEvents(const QStringList &events)
{
    return events.filter(QRegularExpression(QStringLiteral("^state ")));
}

// What a screen reader queues of one thing a person does (not counting the
// hiding of what goes away, which it drops unread): past 50 it prunes the
// queue, and what it drops may be the one sentence that says what happened.
constexpr int kFloodThreshold = 50;

bool belowFloodThreshold(const AccessibilityEventLog &log, const char *step)
{
    QStringList told = log.events();
    told.removeIf([](const QString &event) { return event.startsWith(QLatin1String("hide ")); });
    if (told.size() < kFloodThreshold)
        return true;
    qWarning("%s sent %lld events besides hiding:\n%s", step, qlonglong(told.size()),
             told.join(QLatin1Char('\n')).toUtf8().constData());
    return false;
}

// As settle(), and what was deleted later is gone (a layout's old cards).
void settleDeletions()
{
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
}

// What one step sent: fails past the limits, listing the events.
bool withinStepLimits(const AccessibilityEventLog &log, const char *step)
{
    QStringList told = log.events();
    told.removeIf([](const QString &event) { return event.startsWith(QLatin1String("hide ")); });
    const QStringList states = stateEvents(told);
    if (told.size() <= kStepEventLimit && states.size() <= kStepStateLimit)
        return true;
    qWarning("%s sent %lld events besides hiding, %lld of them states:\n%s", step, qlonglong(told.size()),
             qlonglong(states.size()), listed(states.isEmpty() ? told : states).constData());
    return false;
}

// A view that says a sentence as it shows.
class SaysWhenShown : public QWidget {
public:
    SaysWhenShown(QWidget *parent, QString sentence)
        : QWidget(parent)
        , m_announcer(new Announcer(this))
        , m_sentence(std::move(sentence))
    {
    }
    Announcer *announcer() const { return m_announcer; }

protected:
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        m_announcer->announce(m_sentence);
    }

private:
    Announcer *m_announcer;
    QString m_sentence;
};

} // namespace

class TestAccessibilityEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        MainBundle::setPathOverride(VarnoTest::stagedBundlePath());
        QVERIFY2(AccessibilityEventLog::isActive(),
                 "Qt sends no accessibility events here: run on an X display with an accessibility bus "
                 "(run_on_bus.py)");
    }

    // The first run, from the window's opening under its overlay to the
    // Workshop: each step's row, the counter and the summary change once.
    // The overlay disables what it covers and enables it again without a
    // state event for every widget in it, and what changes under it (the
    // library the first scan finds) is not told until it is gone.
    void firstRun()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(true);
        AccessibilityEventLog log;
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *overlay = qobject_cast<OnboardingView *>(window.onboarding());
        QVERIFY(overlay);
        QVERIFY(!window.sidebar()->isEnabled());
        settle();
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY2(stateEvents(log.events()).size() <= kStepStateLimit, listed(stateEvents(log.events())).constData());

        log.clear();
        QList<AppRecord> found;
        for (int index = 0; index < 25; ++index)
            found.append(outdatedRecord(index));
        model.setApps(found);
        settle();
        QVERIFY(withinStepLimits(log, "the library found under the overlay"));

        QVERIFY(VarnoTest::waitUntil([overlay] { return overlay->phase() == OnboardingPhase::done; }));
        settle();
        overlay->launchAtLoginBox()->setChecked(false);
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        log.clear();
        QTest::mouseClick(overlay->openWorkshopButton(), Qt::LeftButton);
        QVERIFY(!window.onboarding());
        settle();
        QVERIFY(window.sidebar()->isEnabled());
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY(withinStepLimits(log, "Open the Workshop"));
    }

    // An app's drawer opened over the Workshop and closed: it disables what
    // it covers and enables it again, with no state event for every widget
    // in it.
    void drawer()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 25; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();

        AccessibilityEventLog log;
        window.setShowProvenance(apps.at(3));
        QVERIFY(window.drawer());
        settle();
        QVERIFY(!window.sidebar()->isEnabled());
        QVERIFY2(stateEvents(log.events()).size() <= kStepStateLimit, listed(stateEvents(log.events())).constData());
        log.clear();
        window.setShowProvenance(std::nullopt);
        QVERIFY(VarnoTest::waitUntil([&window] { return !window.drawer(); }));
        settle();
        QVERIFY(window.sidebar()->isEnabled());
        QVERIFY2(stateEvents(log.events()).size() <= kStepStateLimit, listed(stateEvents(log.events())).constData());
    }

    // What changes under a cover is told once it goes, and only what a screen
    // reader could know: a widget that showed when the cover came says what
    // differs of it then (its name, its showing, its enabling); one hidden
    // then, or made under the cover, says nothing until the screen reader
    // meets it as it is.
    // Sentences said one right after the other (a run's start, Stop's, the
    // run's end a moment later; the first run's steps), by a view that goes
    // right after (the first run's overlay as the Workshop opens): each is
    // there to be read, unchanged, when a screen reader gets to it, said
    // once, by a notification of its own.
    void sentencesBackToBack()
    {
        QWidget window;
        auto *view = new QWidget(&window);
        auto *announcer = new Announcer(view);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        AccessibilityEventLog log;
        const QStringList said{QStringLiteral("Running your update queue..."),
                               QStringLiteral("Stopping the update queue."),
                               QStringLiteral("All done. 1 app couldn't be updated.")};
        QSet<QWidget *> voices;
        for (const QString &sentence : said) {
            announcer->announce(sentence);
            voices.insert(announcer->lastVoiceForTesting());
        }
        QCOMPARE(voices.size(), said.size());
        settle();
        QCOMPARE(announcer->lastAnnouncementForTesting(), said.last());
        delete view;
        settle();
        QCOMPARE(log.notificationsReadNow(), said);
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        // Each notification came into view named, and kept its name.
        for (const QString &event : log.events()) {
            if (event.startsWith(QLatin1String("name Announcer")))
                QFAIL(qPrintable(event));
        }
    }

    // A sentence said as its window shows (the first run's first step, said
    // as the overlay shows with the window), and one said in a window whose
    // own showing was told after its children's: each notification comes
    // into view and is heard, as a notification anywhere else.
    void sentenceSaidAsItsWindowShows()
    {
        QuietParts::quietUntilShown();
        QWidget window;
        auto *view = new SaysWhenShown(&window, QStringLiteral("Setting up Brusk's tools"));
        window.resize(200, 100);
        AccessibilityEventLog log;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        view->announcer()->announce(QStringLiteral("Checking Homebrew"));
        settle();
        QCOMPARE(log.notificationsReadNow(),
                 (QStringList{QStringLiteral("Setting up Brusk's tools"), QStringLiteral("Checking Homebrew")}));
    }

    void coverTellsOnlyChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("told"); // at the uncovering, besides what the part says of itself
        QTest::newRow("nothing") << QString() << QStringList();
        QTest::newRow("renamed") << QStringLiteral("rename") << QStringList{QStringLiteral("name QPushButton 'Later'")};
        QTest::newRow("hidden") << QStringLiteral("hide") << QStringList{QStringLiteral("hide QPushButton 'Now'")};
        QTest::newRow("disabled by its own rule")
            << QStringLiteral("disable") << QStringList{QStringLiteral("state QPushButton 'Now'")};
        QTest::newRow("made under the cover") << QStringLiteral("make") << QStringList();
        QTest::newRow("hidden, then shown and renamed under the cover") << QStringLiteral("show hidden") << QStringList();
        QTest::newRow("an announcement under the cover") << QStringLiteral("announce") << QStringList();
    }

    void coverTellsOnlyChanges()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, told);
        QWidget window;
        auto *part = new QWidget(&window);
        auto *button = new QPushButton(QStringLiteral("Now"), part);
        auto *hidden = new QPushButton(QStringLiteral("Hidden"), part);
        hidden->hide();
        auto *announcer = new Announcer(part);
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();

        AccessibilityEventLog log;
        QuietParts::cover(part);
        QVERIFY(!button->isEnabled());
        QPointer<QPushButton> made;
        if (change == QLatin1String("rename")) {
            button->setText(QStringLiteral("Later"));
        } else if (change == QLatin1String("hide")) {
            button->hide();
        } else if (change == QLatin1String("disable")) {
            button->setEnabled(false);
        } else if (change == QLatin1String("make")) {
            made = new QPushButton(QStringLiteral("Made"), part);
            made->show();
            made->setText(QStringLiteral("Made later"));
        } else if (change == QLatin1String("show hidden")) {
            hidden->show();
            hidden->setText(QStringLiteral("Shown"));
        } else if (change == QLatin1String("announce")) {
            announcer->announce(QStringLiteral("Updating Now"));
            settle();
            // Heard at once.
            QVERIFY2(log.events().contains(QStringLiteral("show Announcer 'Updating Now'")),
                     listed(log.events()).constData());
        }
        settle();
        // The cover and what changed under it: no event of the part.
        for (const QString &event : log.events())
            QVERIFY2(!event.contains(QLatin1String("QPushButton")), qPrintable(event));

        log.clear();
        QuietParts::uncover(part);
        settle();
        QVERIFY(hidden->isEnabled());
        QCOMPARE(button->isEnabled(), change != QLatin1String("disable"));
        QStringList buttons = log.events().filter(QStringLiteral("QPushButton"));
        QCOMPARE(buttons, told);
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
    }

    // The shelf of a thousand apps scrolled from its top to its end at once,
    // and back: the cards re-bound to other apps say their new names once.
    void shelfJump()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 1000; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        QScrollBar *bar = window.shelf()->grid()->verticalScrollBar();
        QVERIFY(VarnoTest::waitUntil([bar] { return bar->maximum() > 0; }));
        settle();

        AccessibilityEventLog log;
        bar->setValue(bar->maximum());
        settle();
        bar->setValue(0);
        settle();
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
    }

    // The app whose card has the keyboard focus leaves the library (an
    // uninstall): the focus goes to the next app's card, told as a focus on
    // another object (a screen reader presents no focus on the object it is
    // already on, nor a new name of it); a card that keeps its app tells
    // nothing.
    void aCardWhoseAppLeavesTellsTheFocusAgain()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        model.setHasEverScanned(true);
        QList<AppRecord> apps;
        for (int index = 0; index < 6; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
        QVERIFY(window.shelf()->focusApp(apps.first().bundle_id));
        QWidget *card = QApplication::focusWidget();
        QVERIFY(card);
        settle();

        AccessibilityEventLog log;
        apps.removeFirst();
        model.setApps(apps);
        settle();
        QWidget *now = QApplication::focusWidget();
        QVERIFY(now);
        QVERIFY2(now != card, "the focus stayed on the object a screen reader is on");
        QCOMPARE(now->metaObject()->className(), card->metaObject()->className());
        const QString name = QAccessible::queryAccessibleInterface(now)->text(QAccessible::Name);
        QVERIFY2(name.startsWith(apps.first().app_name + QLatin1Char(',')), qPrintable(name));
        const QString told = QStringLiteral("focus ") + QString::fromLatin1(now->metaObject()->className())
            + QStringLiteral(" '") + name + QLatin1Char('\'');
        QVERIFY2(log.events().contains(told), listed(log.events()).constData());

        log.clear();
        apps.removeLast();
        model.setApps(apps);
        settle();
        QVERIFY2(!std::any_of(log.events().cbegin(), log.events().cend(),
                              [](const QString &event) { return event.startsWith(QLatin1String("focus ")); }),
                 listed(log.events()).constData());
    }

    // The layout switched to details and back, from the View menu (Ctrl+2,
    // Ctrl+1), over the demo library: the cards of one layout go and the
    // other's come, and a screen reader hears of it without a flood.
    void layoutSwitch()
    {
        WindowTest::WindowScope scope;
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        QVERIFY(!model->outdatedApps().isEmpty());
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settleDeletions();
        VARNOCommands commands(model, nullptr);

        for (const auto item : {VARNOCommands::Item::details, VARNOCommands::Item::simple}) {
            AccessibilityEventLog log;
            QAction *action = commands.action(item);
            QVERIFY(action && action->isEnabled());
            action->trigger();
            QCOMPARE(model->detailsMode(), item == VARNOCommands::Item::details);
            settleDeletions();
            QVERIFY(log.events().contains(QStringLiteral("show Announcer '")
                                          + WorkshopWindow::layoutAnnouncement(model->detailsMode()) + QLatin1Char('\'')));
            QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
            QVERIFY(belowFloodThreshold(log, item == VARNOCommands::Item::details ? "Ctrl+2" : "Ctrl+1"));
        }
    }

    // The Settings window opened, its statuses and the engine's state read:
    // what shows is told, and the tabs that do not show tell nothing.
    void settingsOpened()
    {
        WindowTest::WindowScope scope;
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        AccessibilityEventLog log;
        SettingsView settings(model);
        settings.resize(SettingsView::kMinimumWidth + 60, SettingsView::kMinimumHeight + 120);
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QVERIFY(
            VarnoTest::waitUntil([&settings] { return !settings.serviceCallsPending() && !settings.telemetryReadRuns(); },
                                 std::chrono::seconds(60)));
        settleDeletions();
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY2(log.hiddenWithin(&settings).isEmpty(), listed(log.hiddenWithin(&settings)).constData());
        QVERIFY(belowFloodThreshold(log, "Settings opened"));
    }

    // F10 puts the keyboard on the menu bar as Alt does: what a screen reader
    // is told last is the first menu's title, named as that menu, and no
    // menu opens (nothing says "Close Window" or any other item).
    void f10NamesTheFirstMenu()
    {
        WindowTest::WindowScope scope;
        QMainWindow window;
        auto *field = new QLineEdit(&window);
        window.setCentralWidget(field);
        for (const char *title : {"File", "Edit", "View"}) {
            QMenu *menu = window.menuBar()->addMenu(QLatin1String(title));
            menu->addAction(QStringLiteral("Close Window"));
            menu->addAction(QStringLiteral("Copy"));
        }
        MenuKeys::install(window.menuBar());
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QVERIFY(VarnoTest::waitUntil([field] { return field->hasFocus(); }));
        settle();
        AccessibilityEventLog log;
        QTest::keyClick(&window, Qt::Key_F10);
        QVERIFY(VarnoTest::waitUntil([&window] { return window.menuBar()->hasFocus(); }));
        settle();
        const QStringList focus = log.events().filter(QRegularExpression(QStringLiteral("^focus ")));
        QVERIFY2(!focus.isEmpty() && focus.last() == QLatin1String("focus QMenuBar 'File'"),
                 listed(log.events()).constData());
        QVERIFY2(log.events().filter(QStringLiteral("Close Window")).isEmpty(), listed(log.events()).constData());
        QVERIFY(!QApplication::activePopupWidget());
        QTest::keyClick(window.menuBar(), Qt::Key_Escape);
        QVERIFY(VarnoTest::waitUntil([field] { return field->hasFocus(); }));
    }

    // A menu opened from the keyboard over a window: the window told active
    // again meanwhile (as the desktop does when the menu maps) is not passed
    // on, where a screen reader named the window after the menu's first
    // item; once the menu is gone, the window's activation is told again.
    void windowActivationUnderAMenuIsNoNews()
    {
        WindowTest::WindowScope scope;
        QuietParts::quietUntilShown();
        QWidget window;
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
        QAccessible::State active;
        active.active = true;
        const auto activation = [&window, &active](AccessibilityEventLog &log) {
            log.clear();
            QAccessibleStateChangeEvent event(&window, active);
            QAccessible::updateAccessibility(&event);
            return log.events().filter(QRegularExpression(QStringLiteral("^state QWidget"))).size();
        };
        QMenu menu(&window);
        menu.addAction(QStringLiteral("First"));
        menu.popup(window.mapToGlobal(QPoint(20, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        AccessibilityEventLog log;
        QCOMPARE(activation(log), 0);
        menu.close();
        QVERIFY(VarnoTest::waitUntil([] { return !QApplication::activePopupWidget(); }));
        QCOMPARE(activation(log), 1);
    }

    // A card's menu opened from the keyboard (the Menu key, Shift+F10): a
    // screen reader reaches it from the app (one it cannot reach it takes for
    // an object already gone, and neither names it nor follows the focus into
    // it), is told once that it has the focus, named after the card's app,
    // and then of each item the arrow keys choose.
    void aCardMenuIsNamedAsItOpens()
    {
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 4; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        settle();
        QVERIFY(window.shelf()->focusApp(apps.at(1).bundle_id));
        QWidget *card = QApplication::focusWidget();
        QVERIFY(card);
        settle();

        AccessibilityEventLog log;
        const QPoint at(12, 12);
        QContextMenuEvent opened(QContextMenuEvent::Keyboard, at, card->mapToGlobal(at));
        QCoreApplication::sendEvent(card, &opened);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        const auto closeMenu = qScopeGuard([menu] { menu->close(); });
        settle();

        // Where the bridge finds it: a child of the app, at an index the app
        // gives it back for.
        QAccessibleInterface *application = QAccessible::queryAccessibleInterface(qApp);
        QAccessibleInterface *menuInterface = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(application && menuInterface);
        QCOMPARE(menuInterface->parent(), application);
        const int index = application->indexOfChild(menuInterface);
        QVERIFY2(index >= 0, "the app does not list the menu among its children");
        QCOMPARE(application->child(index), menuInterface);
        QCOMPARE(menuInterface->text(QAccessible::Name), apps.at(1).app_name);

        const auto focusEvents = [&log] { return log.events().filter(QRegularExpression(QStringLiteral("^focus "))); };
        const QString menuFocus = QStringLiteral("focus QMenu '") + apps.at(1).app_name + QLatin1Char('\'');
        QCOMPARE(focusEvents(), QStringList{menuFocus});

        log.clear();
        QTest::keyClick(menu, Qt::Key_Down);
        settle();
        QCOMPARE(focusEvents(), QStringList{QStringLiteral("focus QMenu 'Update Mode'")});
        QVERIFY2(!log.events().contains(menuFocus), listed(log.events()).constData());
    }

    // An app's own update (its card's Update) holds every other card's
    // Update back while it runs, and gives them back as it ends: of the cards
    // on screen each tells both, and of those out of view (below the shelf's
    // visible rows) none, however many the library has; the rest (the toolbar,
    // the card updated, what came of it) is the same for a library of 8 or
    // 80. A screen reader flooded with the others' changes prunes the
    // sentence that says what came of the update.
    void singleUpdateTellsOfTheCardsInView()
    {
        QList<qsizetype> besidesTheCards;
        for (const int count : {8, 80}) {
            WindowTest::WindowScope scope;
            AppModel model(AppModelServices::quiet());
            model.setShowOnboarding(false);
            QList<AppRecord> apps;
            for (int index = 0; index < count; ++index)
                apps.append(outdatedRecord(index));
            model.setApps(apps);
            WorkshopWindow window(&model);
            window.resize(1100, 720);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            settle();
            const AppRecord &updated = apps.at(1);
            // The other cards' Update buttons drawn on screen.
            int inView = 0;
            for (QPushButton *button : window.centralWidget()->findChildren<QPushButton *>()) {
                const QString name = button->accessibleName();
                if (name.startsWith(QLatin1String("Update App ")) && name != QLatin1String("Update ") + updated.app_name
                    && button->isVisible() && !button->visibleRegion().isEmpty())
                    ++inView;
            }
            QVERIFY(inView > 0);

            AccessibilityEventLog log;
            VarnoTest::await(model.update(updated));
            settleDeletions();
            const QStringList cards = log.events().filter(
                QRegularExpression(QStringLiteral("^(state|description) StyledButton 'Update App ")));
            QVERIFY2(cards.size() == 4 * inView,
                     qPrintable(QStringLiteral("%1 apps, %2 other cards' Update in view: %3 events\n")
                                    .arg(count)
                                    .arg(inView)
                                    .arg(cards.size())
                                + cards.join(QLatin1Char('\n'))));
            QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
            QVERIFY2(!log.notificationsReadNow().isEmpty(), listed(log.events()).constData());
            besidesTheCards.append(log.events().size() - cards.size());
        }
        QCOMPARE(besidesTheCards.first(), besidesTheCards.last());
    }

    // A button scrolled out of view is greyed, given back and greyed again:
    // nothing is told while it is out of view, and once it comes into view
    // what differs from what a screen reader knew, once; greyed and given
    // back out of view, nothing.
    void aWidgetOutOfViewTellsWhatDiffersOnceInView()
    {
        WindowTest::WindowScope scope;
        QuietParts::quietUntilShown();
        QScrollArea area;
        area.resize(220, 120);
        auto *content = new QWidget;
        content->resize(200, 800);
        auto *button = new QPushButton(QStringLiteral("Far"), content);
        button->move(10, 700);
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        settle();
        QVERIFY(button->visibleRegion().isEmpty());

        AccessibilityEventLog log;
        button->setEnabled(false);
        button->setEnabled(true);
        button->setEnabled(false);
        settle();
        QVERIFY2(log.eventsWithin(button).isEmpty(), listed(log.events()).constData());
        area.ensureWidgetVisible(button);
        settle();
        QVERIFY(!button->visibleRegion().isEmpty());
        QCOMPARE(log.eventsWithin(button), QStringList{QStringLiteral("state QPushButton 'Far'")});

        area.verticalScrollBar()->setValue(0);
        settle();
        log.clear();
        button->setEnabled(true);
        button->setEnabled(false);
        settle();
        area.ensureWidgetVisible(button);
        settle();
        QVERIFY2(log.eventsWithin(button).isEmpty(), listed(log.events()).constData());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
    }

    // Tab into the search field: the screen reader is told that the field has
    // the focus before it hears of the caret and selection the field sets as
    // it takes it; told them first, it takes the focus for one it already
    // has and says nothing of the field.
    void searchFieldTellsItsFocusFirst_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("a search typed before") << QStringLiteral("App 0003");
    }

    void searchFieldTellsItsFocusFirst()
    {
        QFETCH(QString, text);
        WindowTest::WindowScope scope;
        AppModel model(AppModelServices::quiet());
        model.setShowOnboarding(false);
        QList<AppRecord> apps;
        for (int index = 0; index < 5; ++index)
            apps.append(outdatedRecord(index));
        model.setApps(apps);
        WorkshopWindow window(&model);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QLineEdit *search = window.searchField();
        search->setText(text);
        window.sidebar()->setFocus(Qt::OtherFocusReason);
        settle();
        AccessibilityEventLog log;
        search->setFocus(Qt::TabFocusReason);
        settle();
        QVERIFY(search->hasFocus());
        QStringList told;
        for (const QString &event : log.events()) {
            if (event.contains(QLatin1String(" QLineEdit ")))
                told.append(event);
        }
        QVERIFY2(!told.isEmpty(), listed(log.events()).constData());
        QVERIFY2(told.first().startsWith(QLatin1String("focus ")), listed(told).constData());
    }

    // A search that matched nothing, cleared: the shelf's cards come back and
    // its empty state goes, without a flood.
    void searchCleared()
    {
        WindowTest::WindowScope scope;
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QLineEdit *search = window.searchField();
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("zzzz"));
        settleDeletions();
        AccessibilityEventLog log;
        search->clear();
        settleDeletions();
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY(belowFloodThreshold(log, "the search cleared"));
    }

    // An update run to its end, its sheet open: rows, toolbar and cards say
    // each app's new state once; nothing else repeats itself.
    void updateRun()
    {
        WindowTest::WindowScope scope;
        ModelFixture fixture;
        QVERIFY(fixture.ready);
        AppModel *model = fixture.model.get();
        model->setShowOnboarding(false);
        VarnoTest::await(model->scan());
        QVERIFY(!model->outdatedApps().isEmpty());
        WorkshopWindow window(model);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();

        AccessibilityEventLog log;
        // The menu-bar panel, made at launch (nothing of it is told while it
        // has never shown), looked at once and hidden through the run.
        auto panel = std::make_unique<MenuBarPanel>(model);
        settle();
        QVERIFY2(log.eventsWithin(panel.get()).isEmpty(), listed(log.eventsWithin(panel.get())).constData());
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        settle();
        panel->hide();
        settle();
        log.clear();

        window.setSheetShown(WorkshopSheet::updateFlow, true);
        QDialog *sheet = window.sheet(WorkshopSheet::updateFlow);
        QVERIFY(sheet && sheet->isVisible());
        VarnoTest::await(model->updateAll(), std::chrono::seconds(120));
        QVERIFY(!model->isUpdating());
        settle();
        QVERIFY(!log.events().isEmpty());
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        // Nobody sees the hidden panel, nor the sheet as it is made and
        // filled before it shows: neither tells anything until it shows.
        QVERIFY2(log.eventsWithin(panel.get()).isEmpty(), listed(log.eventsWithin(panel.get())).constData());
        QVERIFY2(log.unseen().isEmpty(), listed(log.unseen()).constData());
        // No notification comes into view without a sentence (a screen
        // reader says "notification" and nothing else).
        QVERIFY2(!log.events().contains(QStringLiteral("show Announcer ''")), listed(log.events()).constData());
        // Under the sheet, the window (its toolbar, sidebar, cards) can be
        // neither reached nor pressed: it tells nothing of the run while the
        // sheet is open, only moves of the focus.
        QStringList under = log.eventsWithin(window.centralWidget());
        under.removeIf([](const QString &event) { return event.startsWith(QLatin1String("focus ")); });
        QVERIFY2(under.isEmpty(), listed(under).constData());

        // The sheet closed: the window tells what differs since it opened,
        // once each.
        log.clear();
        window.setSheetShown(WorkshopSheet::updateFlow, false);
        QVERIFY(VarnoTest::waitUntil([&window] { return !window.isSheetShown(WorkshopSheet::updateFlow); }));
        settle();
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY(withinStepLimits(log, "the sheet closed after the run"));
        QVERIFY2(!log.eventsWithin(window.centralWidget()).isEmpty(), listed(log.events()).constData());

        // Shown again, it tells what differs since it hid, once.
        log.clear();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        settle();
        QVERIFY2(log.resends().isEmpty(), listed(log.resends()).constData());
        QVERIFY(withinStepLimits(log, "the panel shown after the run"));
        panel->hide();

        // A scan, and another run for what is still outdated, from the
        // toolbar's Update All and then from the menu's: forgetting the last
        // run before the sheet opens gives cards their Update buttons back,
        // and that is kept back with the rest. Through the second the panel
        // shows (as it does without a tray): of its bodies one shows at a
        // time, and the others tell nothing of what the run changes in them.
        VARNOCommands commands(model, nullptr);
        for (const bool fromTheMenu : {false, true}) {
            VarnoTest::await(model->scan());
            QVERIFY(!model->outdatedApps().isEmpty());
            if (fromTheMenu) {
                panel->show();
                QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
            }
            settle();
            log.clear();
            if (fromTheMenu) {
                QAction *updateAll = commands.action(VARNOCommands::Item::updateAll);
                QVERIFY(updateAll && updateAll->isEnabled());
                updateAll->trigger();
            } else {
                QPushButton *updateAll = nullptr;
                for (QPushButton *button : window.centralWidget()->findChildren<QPushButton *>()) {
                    if (button->text() == QLatin1String("Update All") && button->isVisible())
                        updateAll = button;
                }
                QVERIFY(updateAll && updateAll->isEnabled());
                QTest::mouseClick(updateAll, Qt::LeftButton);
            }
            QVERIFY(window.isSheetShown(WorkshopSheet::updateFlow));
            // (Looked at before the run goes on: a widget the run destroys
            // takes its events out of what is within the window.)
            QStringList opening = log.eventsWithin(window.centralWidget());
            opening.removeIf([](const QString &event) { return event.startsWith(QLatin1String("focus ")); });
            QVERIFY2(opening.isEmpty(), listed(opening).constData());
            // The menu starts the run once the sheet has had its turn: it has
            // run when it has progress and is over.
            QVERIFY(VarnoTest::waitUntil([model] { return !model->runProgress().isEmpty() && !model->isUpdating(); },
                                         std::chrono::seconds(120)));
            settle();
            QVERIFY2(log.unseen().isEmpty(), listed(log.unseen()).constData());
            if (fromTheMenu) {
                QVERIFY(!log.eventsWithin(panel.get()).isEmpty());
                QVERIFY2(log.hiddenWithin(panel.get()).isEmpty(), listed(log.hiddenWithin(panel.get())).constData());
                panel->hide();
            }
            window.setSheetShown(WorkshopSheet::updateFlow, false);
            QVERIFY(VarnoTest::waitUntil([&window] { return !window.isSheetShown(WorkshopSheet::updateFlow); }));
            settle();
        }
    }
};

VARNO_TEST_CLASS(TestAccessibilityEvents)

// An isolated home and a widget application on the display the runner gives,
// in the app's appearance; it waits for Qt's bridge to the accessibility bus
// to come up, then runs the test classes. The session bus stays the runner's
// (a private one, which starts nothing of the machine's): Qt finds the
// accessibility bus through it.
int main(int argc, char *argv[])
{
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    VarnoTest::TempHome home;
    if (!sessionBus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessionBus);
    QApplication app(argc, argv);
    ApplicationTheme::install();
    VarnoTest::waitUntil([] { return AccessibilityEventLog::isActive(); }, std::chrono::seconds(60));
    return VarnoTest::runRegisteredTests(argc, argv);
}

#include "accessibility_events.moc"

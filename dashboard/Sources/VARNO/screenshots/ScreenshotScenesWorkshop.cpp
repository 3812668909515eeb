// The Workshop window's shelf states, the ghost banner and the ghost review
// sheet, drawn from the engine stand-in's demo library.

#include "screenshots/ScreenshotRegistry.h"

#include "base/Async.h"
#include "cards/AppCardSimpleView.h"
#include "cards/CardParts.h"
#include "engine/EngineGate.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "model/AppModel.h"
#include "platform/VarnoPaths.h"
#include "shell/MainMenu.h"
#include "shell/WorkshopWindow.h"
#include "widgets/AppIconView.h"
#include "workshop/GhostRules.h"
#include "workshop/GhostViews.h"
#include "workshop/LibraryFilters.h"
#include "workshop/ShelfView.h"

#include <QAction>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// What the engine says when the library's list cannot be read.
const char *const lockedListText = "list: the library database is locked by another scan";

// Lets the event loop run for a while (entry animations, answers on their way).
void settle(int ms)
{
    // A local event loop runs until a single-shot timer quits it, so the caller blocks for ms
    // milliseconds while timers, animations and replies are still processed.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The model goes to the window, so closing the scene deletes the model too.
WorkshopWindow *windowOn(AppModel *model, bool detailsMode = false)
{
    // The layout is a stored choice: each picture sets its own.
    model->setDetailsMode(detailsMode);
    auto *window = new WorkshopWindow(model);
    model->setParent(window);
    return window;
}

AppModel *emptyWorkshopModel()
{
    // The model uses the quiet services and has onboarding turned off; it holds no records until a
    // caller sets or loads them.
    auto *model = new AppModel(ScreenshotLibrary::quietServices());
    model->setShowOnboarding(false);
    return model;
}

// The demo library without its ghosts, or with them (they come with a scan).
AppModel *demoModel(bool withGhosts)
{
    // With ghosts, the scan runs to its end. Seal enrichment is then polled up to 100 times at 100
    // ms, about ten seconds, and the scene goes on whether or not it has finished. Without ghosts
    // they are dismissed.
    AppModel *model = ScreenshotLibrary::demoModel();
    if (withGhosts) {
        ScreenshotLibrary::runModelTask(model->scan());
        for (int waited = 0; model->isEnrichingSeals() && waited < 100; ++waited)
            settle(100);
    } else {
        model->dismissGhosts();
    }
    return model;
}

// A library of 1,000 apps: the demo library's records over and over, each
// copy under a bundle id and a name of its own.
AppModel *largeModel()
{
    // The library is marked as already scanned, so the shelf does not treat it as a first run.
    AppModel *model = emptyWorkshopModel();
    model->setHasEverScanned(true);
    const QList<AppRecord> demo = ScreenshotLibrary::demoRecords();
    QList<AppRecord> apps;
    // The isEmpty guard avoids a modulo by zero and an endless loop; otherwise the list stops at
    // exactly 1,000. For example, were the demo library 20 records, i = 45 gives record 5 in round
    // 2, with the suffix .copy2 on its id and 3 after its name. Round 0 is left unchanged.
    for (int i = 0; !demo.isEmpty() && apps.size() < 1000; ++i) {
        AppRecord record = demo.at(i % demo.size());
        const int round = i / int(demo.size());
        if (round > 0) {
            record.bundle_id += QStringLiteral(".copy%1").arg(round);
            record.app_name += QStringLiteral(" %1").arg(round + 1);
        }
        apps.append(record);
    }
    model->setApps(apps);
    return model;
}

// The window while its first scan is under way. The scan's engine call waits,
// as it waits while the engine is being installed, until the scene closes;
// then it runs, and the scene goes once it has ended, so that nothing of it
// outlives the picture.
class ScanningScene : public QWidget {
public:
    // bootstrapStarted holds engine calls for this root, so the detached scan waits and the window
    // keeps showing its first-scan placeholders.
    ScanningScene()
        : m_engine(VARNOProcess::varnoRoot())
    {
        AppModel *model = emptyWorkshopModel();
        m_model = model;
        EngineGate::bootstrapStarted(m_engine);
        Async::detach(model->scan());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(windowOn(model));
    }

    // The held call must be released before the wait. In the other order the scan would never end
    // and waitUntil would block.
    ~ScanningScene() override
    {
        EngineGate::bootstrapFinished(m_engine, nullptr);
        ScreenshotLibrary::waitUntil([this] { return !m_model || !m_model->isScanning(); });
    }

private:
    QString m_engine;
    // A QPointer turns null if the model is deleted, and the wait in the destructor treats that as
    // the scan having ended.
    QPointer<AppModel> m_model;
};

// The main menu's VARNO menu over the demo library while a scan is under way
// (held, as in the scene above, until the scene closes): Scan and Update All
// greyed, and beside the menu, as its tooltip shows it, the reason Update All
// gives.
class HeldMenuItemScene : public QWidget {
public:
    HeldMenuItemScene()
        : m_engine(VARNOProcess::varnoRoot())
    {
        // The commands are installed into a hidden menu bar only so that the menu holding Update
        // All can be found and its actions copied.
        AppModel *model = ScreenshotLibrary::demoModel(this);
        m_model = model;
        m_commands = new VARNOCommands(model, nullptr, {}, this);
        m_bar = new QMenuBar(this);
        m_bar->hide();
        m_commands->install(m_bar);
        EngineGate::bootstrapStarted(m_engine);
        Async::detach(model->scan());
        QMenu *source = nullptr;
        // The last menu that holds the Update All action is the one chosen. If none holds it, the
        // drawn menu stays empty and the check fails.
        for (QMenu *menu : m_bar->findChildren<QMenu *>()) {
            if (menu->actions().contains(m_commands->action(VARNOCommands::Item::updateAll)))
                source = menu;
        }
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->setSpacing(12);
        // The menu as it opens, drawn in the scene rather than as a popup.
        m_menu = new QMenu(this);
        // With Qt::Widget the menu is an ordinary child laid out in the scene, not a popup window.
        m_menu->setWindowFlags(Qt::Widget);
        if (source)
            m_menu->addActions(source->actions());
        layout->addWidget(m_menu, 0, Qt::AlignTop);
        m_reason = new QLabel(this);
        m_reason->setObjectName(QStringLiteral("held-item-reason"));
        m_reason->setWordWrap(true);
        m_reason->setMaximumWidth(260);
        m_reason->setFrameShape(QFrame::Box);
        m_reason->setMargin(4);
        // The tooltip colours are copied into the Window roles, and autoFillBackground makes the
        // label paint them, so the label looks like a tooltip.
        QPalette tip = m_reason->palette();
        tip.setColor(QPalette::Window, tip.color(QPalette::ToolTipBase));
        tip.setColor(QPalette::WindowText, tip.color(QPalette::ToolTipText));
        m_reason->setPalette(tip);
        m_reason->setAutoFillBackground(true);
        // Beside Update All's row, where its tooltip shows (placed once the
        // menu has its geometry).
        auto *reasonColumn = new QVBoxLayout;
        reasonColumn->setContentsMargins(0, 0, 0, 0);
        reasonColumn->setSpacing(0);
        // The spacer's height is set in showEvent to the top of Update All's row, which pushes the
        // label level with that row.
        m_reasonOffset = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        reasonColumn->addItem(m_reasonOffset);
        reasonColumn->addWidget(m_reason);
        reasonColumn->addStretch();
        layout->addLayout(reasonColumn);
        layout->addStretch();
    }

    ~HeldMenuItemScene() override
    {
        EngineGate::bootstrapFinished(m_engine, nullptr);
        ScreenshotLibrary::waitUntil([this] { return !m_model || !m_model->isScanning(); });
    }

    QAction *updateAll() const { return m_commands->action(VARNOCommands::Item::updateAll); }
    const AppModel *model() const { return m_model; }
    const QMenu *menu() const { return m_menu; }
    const QLabel *reason() const { return m_reason; }

protected:
    // The tooltip is read when the scene is shown, after the held scan has started. adjustSize
    // gives the menu its geometry before actionGeometry is read, and invalidate makes the layout
    // take the spacer's new height.
    void showEvent(QShowEvent *) override
    {
        // What Update All's tooltip says once the scan has started.
        m_reason->setText(updateAll()->toolTip());
        m_menu->adjustSize();
        m_reasonOffset->changeSize(0, m_menu->actionGeometry(updateAll()).top(), QSizePolicy::Minimum,
                                   QSizePolicy::Fixed);
        layout()->invalidate();
    }

private:
    QString m_engine;
    QPointer<AppModel> m_model;
    VARNOCommands *m_commands = nullptr;
    QMenuBar *m_bar = nullptr;
    QMenu *m_menu = nullptr;
    QLabel *m_reason = nullptr;
    QSpacerItem *m_reasonOffset = nullptr;
};

// The shelf shows `state`, and `also` holds of the window and its model.
std::function<void(ScreenshotCheck &)> shelfShows(ShelfRules::ShelfState state, const char *what,
                                                  std::function<void(ScreenshotCheck &, const WorkshopWindow &)> also = {})
{
    // The extra check runs only when both the window and the model are found, so it may use either
    // without testing for null.
    return [state, what, also](ScreenshotCheck &check) {
        const WorkshopWindow *window = check.find<WorkshopWindow>();
        check.expect(window && window->shelf()->state() == state,
                     QStringLiteral("the shelf's %1").arg(QLatin1String(what)));
        if (window && check.find<AppModel>() && also)
            also(check, *window);
    };
}

void expectShelfTitle(ScreenshotCheck &check, const WorkshopWindow &window, const QString &title)
{
    // The title must be visible relative to the shelf and match exactly.
    check.expect(window.shelf()->stateTitle()->isVisibleTo(window.shelf())
                     && window.shelf()->stateTitle()->text() == title,
                 QStringLiteral("the title \"%1\"").arg(title));
}

} // namespace

void registerWorkshopScenes(ScreenshotRegistry &registry)
{
    using ShelfRules::ShelfState;
    // This size is used by every Workshop scene that does not give its own.
    const QSize size(1100, 720);
    registry.add({QStringLiteral("workshop-shelf-loading"), size, [] { return new ScanningScene; },
                  shelfShows(ShelfState::placeholders, "placeholders while the first scan runs",
                             [](ScreenshotCheck &check, const WorkshopWindow &window) {
                                 check.expect(!window.shelf()->placeholders().isEmpty(),
                                              QStringLiteral("placeholder cards"));
                             })});
    registry.add({QStringLiteral("menu-item-held"), QSize(560, 340), [] { return new HeldMenuItemScene; },
                  [](ScreenshotCheck &check) {
                      // The scene is found by casting; the model and its updateRunHold reason are
                      // read only when the cast succeeds.
                      const auto *scene = dynamic_cast<const HeldMenuItemScene *>(check.scene());
                      const std::optional<QString> hold = scene && scene->model() ? scene->model()->updateRunHold()
                                                                                  : std::nullopt;
                      check.expect(scene && scene->model()->isScanning() && hold,
                                   QStringLiteral("a scan under way that holds Update All back"));
                      check.expect(scene && scene->menu()->actions().contains(scene->updateAll())
                                       && !scene->updateAll()->isEnabled(),
                                   QStringLiteral("Update All greyed in the menu"));
                      // The label must contain the reason given by the model, not merely some
                      // text.
                      check.expect(scene && hold && scene->reason()->text().contains(*hold),
                                   QStringLiteral("the reason Update All is held back"));
                      if (scene) {
                          const QRect row = scene->menu()->actionGeometry(scene->updateAll());
                          // The row's top is mapped from menu coordinates into the scene's
                          // coordinates, the same ones as the label's geometry.
                          const int rowTop = scene->menu()->mapTo(scene, row.topLeft()).y();
                          check.expect(scene->reason()->geometry().top() == rowTop,
                                       QStringLiteral("the reason beside Update All"));
                      }
                  }});
    registry.add({QStringLiteral("workshop-shelf-first-run"), size,
                  [] {
                      // The engine lists nothing and has no scan on record.
                      AppModel *model = emptyWorkshopModel();
                      model->setApps({});
                      return windowOn(model);
                  },
                  shelfShows(ShelfState::firstRun, "first run", [](ScreenshotCheck &check, const WorkshopWindow &window) {
                      check.expect(!check.find<AppModel>()->hasEverScanned(), QStringLiteral("a library never scanned"));
                      expectShelfTitle(check, window, QStringLiteral("Let's take a look."));
                  })});
    registry.add(
        {QStringLiteral("workshop-shelf-no-match"), size,
         [] {
             // With the demo library loaded, a search that matches nothing gives the search-empty
             // state rather than first run.
             WorkshopWindow *window = windowOn(demoModel(false));
             window->setSearchText(QStringLiteral("no such app"));
             return window;
         },
         // A search that keeps nothing of "All Apps" says so, and nothing of the library.
         shelfShows(ShelfState::searchEmpty, "no-match state", [](ScreenshotCheck &check, const WorkshopWindow &window) {
             check.expect(window.shelf()->searchText() == QStringLiteral("no such app")
                              && window.shelf()->filteredApps().isEmpty() && !check.find<AppModel>()->apps().isEmpty(),
                          QStringLiteral("a search that keeps none of the library's apps"));
             // The expected title comes from the same ShelfRules block the shelf draws from.
             expectShelfTitle(check, window,
                              ShelfRules::stateBlock(ShelfState::searchEmpty, AppFilter::all, std::nullopt).title);
         })});
    registry.add(
        {QStringLiteral("workshop-shelf-filter-empty"), size,
         [] {
             // The demo library without its verified apps, under Verified.
             AppModel *model = emptyWorkshopModel();
             model->setHasEverScanned(true);
             QList<AppRecord> apps;
             // Only the records that the verified filter would not keep are loaded, so selecting
             // Verified leaves a non-empty library with an empty shelf.
             for (const AppRecord &record : ScreenshotLibrary::demoRecords()) {
                 if (!LibraryFilters::contains(AppFilter::verified, record))
                     apps.append(record);
             }
             model->setApps(apps);
             model->setSelectedFilter(AppFilter::verified);
             return windowOn(model);
         },
         shelfShows(ShelfState::filterEmpty, "empty filter", [](ScreenshotCheck &check, const WorkshopWindow &window) {
             check.expect(window.shelf()->searchText().isEmpty() && !check.find<AppModel>()->apps().isEmpty(),
                          QStringLiteral("a library with no verified app, and no search"));
             expectShelfTitle(check, window, ShelfRules::emptyTitle(AppFilter::verified));
         })});
    registry.add({QStringLiteral("workshop-shelf-grid"), size, [] { return windowOn(demoModel(false)); },
                  shelfShows(ShelfState::cardGrid, "card grid", [](ScreenshotCheck &check, const WorkshopWindow &window) {
                      check.expect(window.shelf()->filteredApps().size() == ScreenshotLibrary::demoRecords().size(),
                                   QStringLiteral("every app of the demo library"));
                  })});
    registry.add(
        {QStringLiteral("workshop-shelf-details"), size, [] { return windowOn(demoModel(false), true); },
         shelfShows(ShelfState::detailsList, "detailed rows", [](ScreenshotCheck &check, const WorkshopWindow &window) {
             check.expect(window.shelf()->filteredApps().size() == ScreenshotLibrary::demoRecords().size(),
                          QStringLiteral("every app of the demo library"));
         })});
    // At 1280×800 the grid has four columns: a card whose action area leaves
    // its texts too little room puts the area under them, so that every word
    // of every status line shows whole.
    registry.add(
        {QStringLiteral("workshop-shelf-four-columns"), QSize(1280, 800), [] { return windowOn(demoModel(false)); },
         shelfShows(ShelfState::cardGrid, "card grid", [](ScreenshotCheck &check, const WorkshopWindow &window) {
             // Each visible card is grouped by its own top in window coordinates. A row is level
             // when each of its sets holds a single value.
             int cards = 0;
             QStringList cut;
             // The titles, icons and buttons beside them of the cards of each
             // row, by the row's top: each level with the row's others.
             QMap<int, QSet<int>> titleTops;
             QMap<int, QSet<int>> iconTops;
             QMap<int, QSet<int>> actionMiddles;
             for (const AppCardSimpleView *card : window.findChildren<AppCardSimpleView *>()) {
                 if (!card->isVisible())
                     continue;
                 ++cards;
                 const int row = card->mapTo(&window, QPoint(0, 0)).y();
                 titleTops[row].insert(card->nameLabel()->mapTo(&window, QPoint(0, 0)).y());
                 const QWidget *icon = card->iconView();
                 iconTops[row].insert(icon->mapTo(&window, QPoint(0, 0)).y());
                 const QWidget *action = card->actionArea();
                 // An action area counts only when it is shown, has height, and starts at or above
                 // the icon's bottom, that is, beside the icon. An area moved under the texts is
                 // left out.
                 if (action->isVisible() && action->height() > 0 && action->y() <= icon->geometry().bottom())
                     actionMiddles[row].insert(action->mapTo(&window, action->rect().center()).y());
                 const QLabel *status = card->statusLabel();
                 const QFontMetricsF metrics(status->font());
                 for (const QString &word : status->text().split(QLatin1Char(' '))) {
                     // Each word is measured on its own: a word wider than the label cannot show
                     // whole whatever the wrapping.
                     if (metrics.horizontalAdvance(word) > status->width())
                         cut.append(word);
                 }
             }
             check.expect(cards >= 20, QStringLiteral("the cards of the demo library"));
             check.expect(cut.isEmpty(),
                          QStringLiteral("no word of a status line cut (%1)").arg(cut.join(QStringLiteral(", "))));
             // Each row whose set holds more than one distinct y is listed by its top, and any
             // such row fails the check.
             const auto level = [&check](const QMap<int, QSet<int>> &rows, const char *parts) {
                 QStringList uneven;
                 for (auto row = rows.cbegin(); row != rows.cend(); ++row) {
                     if (row.value().size() > 1)
                         uneven.append(QString::number(row.key()));
                 }
                 check.expect(uneven.isEmpty(),
                              QStringLiteral("the %1 of a row level (rows at %2 are not)")
                                  .arg(QLatin1String(parts), uneven.join(QStringLiteral(", "))));
             };
             level(titleTops, "titles");
             level(iconTops, "icons");
             level(actionMiddles, "buttons beside the icons");
         })});
    // Both large scenes share this check: all 1,000 records must survive filtering.
    const auto thousand = [](ScreenshotCheck &check, const WorkshopWindow &window) {
        check.expect(window.shelf()->filteredApps().size() == 1000, QStringLiteral("1,000 apps"));
    };
    registry.add({QStringLiteral("workshop-shelf-large"), size, [] { return windowOn(largeModel()); },
                  shelfShows(ShelfState::cardGrid, "card grid", thousand)});
    registry.add({QStringLiteral("workshop-shelf-large-details"), size, [] { return windowOn(largeModel(), true); },
                  shelfShows(ShelfState::detailsList, "detailed rows", thousand)});
    registry.add({QStringLiteral("workshop-shelf-error"), size,
                  [] {
                      // The library's load fails in the engine: the model words it.
                      AppModel *model = emptyWorkshopModel();
                      // The knob JSON makes the list command exit with 2, times 1, with the locked
                      // text as stderr. It is set before load runs, so that load meets the
                      // failure.
                      ScreenshotLibrary::runEngine(
                          {QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("set"),
                           QStringLiteral(R"json([{"command":"list","exit":2,"times":1,"stderr":"%1"}])json")
                               .arg(QLatin1String(lockedListText))});
                      ScreenshotLibrary::runModelTask(model->load());
                      return windowOn(model);
                  },
                  shelfShows(ShelfState::error, "error", [](ScreenshotCheck &check, const WorkshopWindow &) {
                      const AppModel *model = check.find<AppModel>();
                      // The expected wording is built by the same call the model is checked
                      // against, then also looked for on screen.
                      const QString wording = VARNOError::describeProcessFailure(2, QLatin1String(lockedListText));
                      check.expect(model && model->error() == wording,
                                   QStringLiteral("the failed load in the app's own words"));
                      check.expectText(wording);
                  })});
    registry.add({QStringLiteral("workshop-ghost-banner"), size,
                  [] {
                      WorkshopWindow *window = windowOn(demoModel(true));
                      // The wait is the drawer's animation time plus 150 ms, so the banner is
                      // fully shown when the picture is taken.
                      settle(WorkshopWindow::kDrawerAnimationMs + 150);
                      return window;
                  },
                  [](ScreenshotCheck &check) {
                      const WorkshopWindow *window = check.find<WorkshopWindow>();
                      const AppModel *model = check.find<AppModel>();
                      const qsizetype ghosts = model ? model->ghostApps().size() : 0;
                      check.expect(ghosts > 0, QStringLiteral("the demo library's ghosts"));
                      check.expect(window && window->ghostBanner()->isVisible(), QStringLiteral("the ghost banner"));
                      // The count text is built by GhostRules from the model's own ghost count.
                      check.expect(window && window->ghostBanner()->message().contains(GhostRules::countText(ghosts)),
                                   QStringLiteral("the ghosts' count in the banner"));
                  }});
    registry.add(
        {QStringLiteral("workshop-ghost-sheet"), QSize(600, 480),
         [] {
             AppModel *model = demoModel(true);
             auto *sheet = new GhostAppsView(model);
             model->setParent(sheet);
             // The cast makes the lambda return QWidget *, the type the other scene builders
             // return.
             return static_cast<QWidget *>(sheet);
         },
         [](ScreenshotCheck &check) {
             const GhostAppsView *sheet = check.find<GhostAppsView>();
             const qsizetype rows = sheet ? sheet->rowMarks().size() : 0;
             check.expect(rows > 0, QStringLiteral("a row per ghost"));
             // The subtitle must be the one GhostRules gives for the number of rows the sheet
             // actually shows.
             check.expect(sheet && sheet->subtitle() == GhostRules::sheetSubtitle(rows),
                          QStringLiteral("the ghosts' count in the subtitle"));
             // The scene's home is made afresh at every render: no
             // row names it.
             const QStringList details = sheet ? sheet->rowDetails() : QStringList();
             check.expect(!details.isEmpty()
                              && std::none_of(details.cbegin(), details.cend(),
                                              [](const QString &detail) { return detail.contains(VarnoPaths::home()); }),
                          QStringLiteral("the same paths at every render"));
         }});
}

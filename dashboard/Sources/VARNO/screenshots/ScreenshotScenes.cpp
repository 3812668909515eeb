/*
 * Registers the tool's core scenes: the menu-bar panel in each of its states, the Workshop window
 * with and without its drawer, its error alert, the Settings window, the tray label and tray icon
 * grid, and the four design-gallery views, then appends the scenes of the other subsystems. Most
 * builders load a demo model from the engine and reparent it to the widget they return, so
 * deleting that widget also deletes the model. Each check reads the model's snapshot or the
 * widgets and notes what is missing. The failed-scan builders change the engine's knobs, and the
 * header's takeScreenshot resets the home before every scene, so one scene's changes don't reach
 * the next. Scenes stay in the order they are added.
 */
#include "screenshots/ScreenshotRegistry.h"

#include "menubar/MenuBarPanel.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "provenance/ProvenanceDrawerView.h"
#include "records/UpdateMechanism.h"
#include "screenshots/DesignGallery.h"
#include "settings/SettingsView.h"
#include "shell/TrayHost.h"
#include "shell/VarnoApplication.h"
#include "shell/WorkshopWindow.h"
#include "workshop/ShelfView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>

#include <cmath>

namespace {

using ScreenshotLibrary::demoModel;

// The demo library narrowed down to the apps that `keep` accepts.
template<typename Keep>
QList<AppRecord> demoWhere(Keep keep)
{
    // Walks the demo library in its own order and copies each record that `keep` accepts; the
    // result is empty whenever demoRecords() is empty, i.e. when the engine could not be made
    // ready.
    QList<AppRecord> apps;
    for (const AppRecord &app : ScreenshotLibrary::demoRecords()) {
        if (keep(app))
            apps.append(app);
    }
    return apps;
}

bool isMas(const AppRecord &app)
{
    // The test for an App Store app is left to UpdateMechanism::is against the "mas" mechanism
    // name.
    return UpdateMechanism::is(app.update_mechanism, QLatin1StringView("mas"));
}

MenuBarPanel *panelOn(AppModel *model)
{
    // The panel is built on the model first, and then the model is reparented to it, so the
    // returned panel owns the model and one delete frees both.
    auto *panel = new MenuBarPanel(model);
    model->setParent(panel);
    return panel;
}

// The demo library with only `apps` left in it (its scan history stays).
MenuBarPanel *panelWith(const QList<AppRecord> &apps)
{
    // demoModel() has already loaded the full library; setApps then replaces only the app list.
    AppModel *model = demoModel();
    model->setApps(apps);
    return panelOn(model);
}

// A run under way over the first three outdated apps: one done, one
// installing, one waiting.
MenuBarPanel *runningPanel()
{
    // The live panel's snapshot is copied, edited and pinned with setSnapshotOverride, so the
    // picture shows a run that the model never started.
    MenuBarPanel *panel = panelOn(demoModel());
    PanelSnapshot snapshot = panel->snapshot();
    const QList<AppRecord> outdated = demoWhere([](const AppRecord &app) { return app.isOutdated(); });
    snapshot.isUpdating = true;
    // What the model holds back while a run goes on, as the live panel
    // reads it: no scan, no second run.
    const QString runHold = QStringLiteral("Waits for the update run to finish");
    snapshot.scanHold = runHold;
    snapshot.updateRunHold = runHold;
    // With fewer than three outdated apps no progress rows are added, but isUpdating and both
    // holds still apply, and the check then misses "Installing…".
    if (outdated.size() >= 3) {
        snapshot.updateProgress.insert(outdated.at(0).bundle_id, UpdateState::done());
        snapshot.updateProgress.insert(outdated.at(1).bundle_id, UpdateState::running(QStringLiteral("Installing…")));
        snapshot.updateProgress.insert(outdated.at(2).bundle_id, UpdateState::queued(3, 3));
    }
    panel->setSnapshotOverride(snapshot);
    return panel;
}

// The failure a user meets when the engine's scan fails: the engine is told
// to fail its next scan once, and the model's own scan reports it.
AppModel *modelAfterFailedScan()
{
    AppModel *model = demoModel();
    // When the demo library isn't ready, the plain model is returned without touching the engine;
    // the panel-error check then reports what is missing.
    if (ScreenshotLibrary::demoRecords().isEmpty())
        return model;
    // A knob rule for the engine: its next `scan` exits with 1 and writes this stderr, once only
    // ("times":1). failedScanText is the start of this stderr.
    const QString rule = QStringLiteral(
        R"json([{"command":"scan","exit":1,"times":1,"stderr":"scan: the library database is locked by another scan (retry in a minute)"}])json");
    // Both results are ignored; if either step fails, the model simply carries no such error and
    // the check names it as missing.
    ScreenshotLibrary::runEngine({QStringLiteral("sim"), QStringLiteral("knobs"), QStringLiteral("set"), rule});
    // The model's own scan meets the failing rule, so its error comes from the engine as a user
    // would see it.
    ScreenshotLibrary::runModelTask(model->scan());
    return model;
}

WorkshopWindow *workshopFor(bool withDrawer)
{
    // The drawer opens on the first outdated app; with no outdated app the window shows none, and
    // the workshop-drawer check fails.
    AppModel *model = demoModel();
    auto *window = new WorkshopWindow(model);
    model->setParent(window);
    if (withDrawer && !model->outdatedApps().isEmpty())
        window->setShowProvenance(model->outdatedApps().first());
    return window;
}

// The Workshop window's error alert on its own, as the window raises it.
QWidget *errorAlert()
{
    AppModel *model = modelAfterFailedScan();
    // This fallback error lacks failedScanText, so the alert is still drawn but the
    // workshop-error-alert check reports it.
    if (!model->error())
        model->setError(QStringLiteral("The engine didn't answer."));
    auto *window = new WorkshopWindow(model);
    model->setParent(window);
    QMessageBox *alert = window->errorAlert();
    // Without an alert the window itself becomes the scene, and the check's find<QMessageBox>()
    // looks among its descendants.
    if (!alert)
        return window;
    // The alert is detached so it can be the scene's top-level widget. Delete-on-close is turned
    // off so closing it doesn't free the widget the caller owns.
    alert->setParent(nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose, false);
    // Ownership runs backwards here: the caller deletes the alert, that deletes the window, and
    // the window deletes the model.
    QObject::connect(alert, &QObject::destroyed, [window] { delete window; });
    return alert;
}

// The menu-bar label as a tray shows it, on a strip of a desktop panel of
// the scene's appearance.
QWidget *trayLabel()
{
    // The strip's colours follow the appearance the scene is drawn in, so the dark and light
    // pictures each sit on a matching panel.
    const bool dark = Appearance::instance().isDark();
    const QColor panelColour = dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xec, 0xec, 0xec);
    const QColor textColour = dark ? QColor(Qt::white) : QColor(Qt::black);
    auto *strip = new QWidget;
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, panelColour);
    strip->setPalette(palette);
    AppModel *model = demoModel(strip);
    auto *layout = new QHBoxLayout(strip);
    layout->setContentsMargins(8, 3, 8, 3);
    auto *label = new QLabel(strip);
    // The tooltip goes into the accessible name because expectText searches accessible names too;
    // that is where the " outdated" check finds it.
    label->setAccessibleName(MenuBarLabel::toolTip(*model));
    // A Linux tray's square slot, 22 px.
    const QImage image = MenuBarLabel::renderSquare(MenuBarLabel::templateIcon(), MenuBarLabel::countText(*model),
                                                    textColour, 22, 2.0);
    // Only the rendered picture is shown; the label carries no text of its own.
    label->setPixmap(QPixmap::fromImage(image));
    layout->addWidget(label);
    layout->addStretch();
    return strip;
}

// The tray's square icon with the demo library's count at every size a tray
// asks for (16, 22, 24 and 32 px, at 1x, 1.5x and 2x), each drawn pixel for
// pixel as the tray shows it, and beside it four times as large, each of its
// pixels a square, so that the gap between two digits can be seen.
class TraySquareScene : public QWidget {
public:
    // Builds a 4 by 3 grid of cells, one per tray side and pixel ratio, each a caption over an
    // actual-size icon and its fourfold enlargement. The pictures are drawn later, in showEvent.
    TraySquareScene()
    {
        const bool dark = Appearance::instance().isDark();
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xec, 0xec, 0xec));
        colours.setColor(QPalette::WindowText, dark ? QColor(Qt::white) : QColor(Qt::black));
        setPalette(colours);
        AppModel *model = demoModel(this);
        // The count is read once, here, and reused for all twelve icons and by the check through
        // count().
        m_count = MenuBarLabel::countText(*model);
        setAccessibleName(MenuBarLabel::toolTip(*model));
        auto *grid = new QGridLayout(this);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setHorizontalSpacing(18);
        grid->setVerticalSpacing(10);
        const QList<int> sides{16, 22, 24, 32};
        const QList<qreal> ratios{1.0, 1.5, 2.0};
        for (qsizetype column = 0; column < sides.size(); ++column) {
            for (qsizetype row = 0; row < ratios.size(); ++row) {
                auto *cell = new QLabel(this);
                cell->setObjectName(QStringLiteral("tray-square"));
                cell->setProperty("side", sides.at(column));
                cell->setProperty("ratio", ratios.at(row));
                cell->setText(QStringLiteral("%1 px, %2\u00D7").arg(sides.at(column)).arg(ratios.at(row)));
                // Each caption spans two columns; the pair of icons sits on the row below. For
                // side 24 (column 2) at ratio 1.5 (row 1): caption at row 2, columns 4 and 5;
                // actual at row 3, column 4; magnified at row 3, column 5.
                grid->addWidget(cell, int(row) * 2, int(column) * 2, 1, 2);
                auto *actual = new QLabel(this);
                actual->setObjectName(QStringLiteral("tray-square-actual"));
                actual->setProperty("side", sides.at(column));
                actual->setProperty("ratio", ratios.at(row));
                actual->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                // Every actual-size icon also carries the tooltip, so the text search finds "
                // outdated" in this scene.
                actual->setAccessibleName(accessibleName());
                auto *magnified = new QLabel(this);
                magnified->setObjectName(QStringLiteral("tray-square-magnified"));
                magnified->setProperty("side", sides.at(column));
                magnified->setProperty("ratio", ratios.at(row));
                magnified->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                grid->addWidget(actual, int(row) * 2 + 1, int(column) * 2);
                grid->addWidget(magnified, int(row) * 2 + 1, int(column) * 2 + 1);
                // The label pointers are kept because the pixmaps can only be drawn once the
                // screen's pixel ratio is known.
                m_icons.append({actual, magnified, sides.at(column), ratios.at(row)});
            }
        }
        // Stretch goes into the empty row and column just past the grid (row 6, column 8), which
        // packs the cells into the top-left corner.
        grid->setRowStretch(int(ratios.size()) * 2, 1);
        grid->setColumnStretch(int(sides.size()) * 2, 1);
    }

    const QString &count() const { return m_count; }

protected:
    // Drawn once the scene knows the pixel ratio of the screen it is grabbed
    // at: one pixel of an icon is one pixel of the picture.
    void showEvent(QShowEvent *) override
    {
        // Runs on every show; each pixmap is replaced, not added to.
        const qreal screen = devicePixelRatioF();
        const QColor tint = palette().color(QPalette::WindowText);
        for (const Icon &icon : std::as_const(m_icons)) {
            QImage image = MenuBarLabel::renderSquare(MenuBarLabel::templateIcon(), m_count, tint, icon.side, icon.ratio);
            // Giving the image the screen's ratio makes it take width/ratio logical pixels, so
            // each icon pixel lands on one device pixel of the grab.
            image.setDevicePixelRatio(screen);
            icon.actual->setPixmap(QPixmap::fromImage(image));
            // Fast transformation scales by nearest neighbour, so each icon pixel becomes a crisp
            // 4×4 square; for example a 33-pixel-wide icon becomes 132 pixels wide.
            QImage large = image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
            large.setDevicePixelRatio(screen);
            icon.magnified->setPixmap(QPixmap::fromImage(large));
        }
    }

private:
    struct Icon {
        QLabel *actual;
        QLabel *magnified;
        int side;
        qreal ratio;
    };
    QList<Icon> m_icons;
    QString m_count;
};

QWidget *settingsWindow()
{
    // The model is handed to the window the application builds, so deleting the window frees it as
    // well.
    AppModel *model = demoModel();
    QWidget *settings = VarnoApplication::makeSettingsWindow(model);
    model->setParent(settings);
    return settings;
}

const char *panelStateName(PanelState state)
{
    // The names appear only in the checks' messages about what is missing.
    switch (state) {
    case PanelState::running:
        return "running";
    case PanelState::error:
        return "error";
    case PanelState::reading:
        return "reading";
    case PanelState::engineUnavailable:
        return "engine unavailable";
    case PanelState::loadFailed:
        return "load failed";
    case PanelState::needsScan:
        return "needs scan";
    case PanelState::pending:
        return "pending";
    case PanelState::clean:
        return "clean";
    case PanelState::unmeasured:
        return "unmeasured";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// The panel shows the body of `state`, whose text holds `text`.
std::function<void(ScreenshotCheck &)> panelShows(PanelState state, QString text)
{
    // State and text are captured by value because the lambda is stored in the scene and runs long
    // after this call returns.
    return [state, text](ScreenshotCheck &check) {
        const MenuBarPanel *panel = check.find<MenuBarPanel>();
        // The state test and the text test are noted separately, so a picture can miss either one
        // or both.
        check.expect(panel && panel->state() == state,
                     QStringLiteral("the panel's %1 body").arg(QLatin1String(panelStateName(state))));
        check.expectText(text);
    };
}

// Shared by the panel-error and alert checks; it must stay a part of the stderr in
// modelAfterFailedScan's rule.
const char *const failedScanText = "the library database is locked by another scan";

} // namespace

void registerScreenshotScenes(ScreenshotRegistry &registry)
{
    // Every panel scene takes the panel's own fixed width.
    const QSize panelSize(MenuBarPanel::kWidth, 10);
    registry.add({QStringLiteral("panel-running"), panelSize, [] { return runningPanel(); },
                  [](ScreenshotCheck &check) {
                      panelShows(PanelState::running, QStringLiteral("Installing…"))(check);
                      check.expectText(QStringLiteral("Pause"));
                      // The footer's Scan greys while the run goes on.
                      bool scanShown = false;
                      // Every visible button labelled Scan must be greyed, and at least one must
                      // be shown; a hidden one counts for neither.
                      for (const QAbstractButton *button : check.scene()->findChildren<QAbstractButton *>()) {
                          if (button->text() != QLatin1String("Scan") || !button->isVisibleTo(check.scene()))
                              continue;
                          scanShown = true;
                          check.expect(!button->isEnabled(), QStringLiteral("Scan greyed while the run goes on"));
                      }
                      check.expect(scanShown, QStringLiteral("the footer's Scan"));
                  }});
    registry.add({QStringLiteral("panel-error"), panelSize, [] { return panelOn(modelAfterFailedScan()); },
                  [](ScreenshotCheck &check) {
                      panelShows(PanelState::error, QStringLiteral("Something's not right."))(check);
                      const MenuBarPanel *panel = check.find<MenuBarPanel>();
                      // An empty string when there is no panel or no error, so the contains test
                      // below fails in both cases.
                      const QString error = panel ? panel->snapshot().error.value_or(QString()) : QString();
                      check.expect(error.contains(QLatin1String(failedScanText)),
                                   QStringLiteral("the engine's failed scan as the model's error"));
                  }});
    registry.add({QStringLiteral("panel-load-failed"), panelSize,
                  [] {
                      // No demo model is used, so no engine is called; the read failure alone
                      // chooses the load-failed body.
                      auto *model = new AppModel(ScreenshotLibrary::quietServices());
                      model->setShowOnboarding(false);
                      model->noteLibraryReadFailed(LibraryRecord::ReadFailure::listFailed);
                      return panelOn(model);
                  },
                  panelShows(PanelState::loadFailed, QStringLiteral("Library didn't load."))});
    registry.add({QStringLiteral("panel-needs-scan"), panelSize,
                  [] {
                      // The engine lists nothing and has no scan on record.
                      auto *model = new AppModel(ScreenshotLibrary::quietServices());
                      model->setShowOnboarding(false);
                      // An empty list on a model that never loaded, so it has no scan on record
                      // either.
                      model->setApps({});
                      return panelOn(model);
                  },
                  panelShows(PanelState::needsScan, QStringLiteral("Nothing scanned yet."))});
    registry.add({QStringLiteral("panel-pending"), panelSize, [] { return panelOn(demoModel()); },
                  [](ScreenshotCheck &check) {
                      const MenuBarPanel *panel = check.find<MenuBarPanel>();
                      // The count feeds the expected button text: with 5 outdated apps the check
                      // looks for "Update all (5)". Zero is noted as missing on its own.
                      const qsizetype outdated = panel ? panel->snapshot().outdatedCount : 0;
                      check.expect(outdated > 0, QStringLiteral("outdated apps"));
                      panelShows(PanelState::pending, QStringLiteral("Update all (%1)").arg(outdated))(check);
                  }});
    registry.add({QStringLiteral("panel-clean"), panelSize,
                  [] {
                      // Every app of the demo library up to date, so that every
                      // mechanism is still found and the header shows the
                      // healthy posture rather than the detection banner.
                      QList<AppRecord> apps = ScreenshotLibrary::demoRecords();
                      for (AppRecord &app : apps) {
                          // These are copies, so demoRecords() and the other scenes keep the
                          // library's real versions.
                          app.latest_version = app.current_version;
                          app.version_check_status = QStringLiteral("current");
                          app.risk_tier.reset();
                      }
                      return panelWith(apps);
                  },
                  [](ScreenshotCheck &check) {
                      panelShows(PanelState::clean, QStringLiteral("All tidy."))(check);
                      const MenuBarPanel *panel = check.find<MenuBarPanel>();
                      check.expect(panel && !panel->snapshot().hasDetectionFailure
                                       && panel->snapshot().posture.tone == PostureTone::green,
                                   QStringLiteral("the healthy header, no detection banner"));
                      // The scenes' clock, not the wall clock: the demo's
                      // scan half a minute before it, in either appearance.
                      check.expect(panel && panel->snapshot().lastScanDate == ScreenshotLibrary::demoScanTime(),
                                   QStringLiteral("the demo library's scan dated on the scenes' clock"));
                      // The 30 seconds come from the two fixed times: sceneNow() at 09:30:00 and
                      // demoScanTime() 30 s earlier, read on the clock that demoRecords() pinned
                      // to sceneNow().
                      check.expectText(QStringLiteral("Last scan 30 sec. ago"));
                  }});
    registry.add({QStringLiteral("panel-unmeasured"), panelSize,
                  [] { return panelWith(demoWhere([](const AppRecord &app) { return !app.isOutdated(); })); },
                  [](ScreenshotCheck &check) {
                      const MenuBarPanel *panel = check.find<MenuBarPanel>();
                      const qsizetype gaps = panel ? panel->snapshot().sensingGapCount : 0;
                      // The expected headline is built from the snapshot's own gap count, so the
                      // check follows whatever the demo data holds.
                      panelShows(PanelState::unmeasured, MenuBarPanelText::unmeasuredHeadline(gaps))(check);
                  }});
    registry.add({QStringLiteral("panel-detection-incomplete"), panelSize,
                  [] { return panelWith(demoWhere([](const AppRecord &app) { return !isMas(app); })); },
                  [](ScreenshotCheck &check) {
                      const MenuBarPanel *panel = check.find<MenuBarPanel>();
                      check.expect(panel && panel->snapshot().hasDetectionFailure, QStringLiteral("a detection failure"));
                      check.expectText(QStringLiteral("Detection incomplete"));
                  }});
    registry.add({QStringLiteral("workshop-window"), QSize(1100, 720), [] { return workshopFor(false); },
                  [](ScreenshotCheck &check) {
                      const WorkshopWindow *window = check.find<WorkshopWindow>();
                      // The shelf must be in its card grid and show at least one app after
                      // filtering; an empty library fails both.
                      check.expect(window && window->shelf()->state() == ShelfRules::ShelfState::cardGrid
                                       && !window->shelf()->filteredApps().isEmpty(),
                                   QStringLiteral("the library's cards"));
                      check.expect(window && !window->drawer(), QStringLiteral("no drawer"));
                  }});
    registry.add({QStringLiteral("workshop-drawer"), QSize(1100, 720), [] { return workshopFor(true); },
                  [](ScreenshotCheck &check) {
                      const WorkshopWindow *window = check.find<WorkshopWindow>();
                      const ProvenanceDrawerView *drawer = window ? window->drawer() : nullptr;
                      // The drawer must exist, be shown, and belong to an outdated app, which is
                      // what workshopFor(true) opens.
                      check.expect(drawer && drawer->isVisible() && drawer->app().isOutdated(),
                                   QStringLiteral("the drawer of an outdated app"));
                  }});
    registry.add({QStringLiteral("workshop-error-alert"), QSize(420, 10), [] { return errorAlert(); },
                  [](ScreenshotCheck &check) {
                      // When the alert is the scene itself, find() returns it through the cast on
                      // the scene, before searching any children.
                      const QMessageBox *alert = check.find<QMessageBox>();
                      check.expect(alert && alert->informativeText().contains(QLatin1String(failedScanText)),
                                   QStringLiteral("the alert of the engine's failed scan"));
                  }});
    registry.add({QStringLiteral("settings-window"), QSize(680, 580), [] { return settingsWindow(); },
                  [](ScreenshotCheck &check) {
                      const SettingsView *settings = check.find<SettingsView>();
                      // A fresh window must open on the General tab; the settings were emptied by
                      // the home reset.
                      check.expect(settings && settings->tabs()->currentIndex() == SettingsView::general,
                                   QStringLiteral("the General tab"));
                  }});
    registry.add({QStringLiteral("menu-bar-label"), QSize(120, 30), [] { return trayLabel(); },
                  [](ScreenshotCheck &check) {
                      const QLabel *label = check.find<QLabel>();
                      // The strip's only QLabel is the tray label, so the first one found is the
                      // right one.
                      check.expect(label && !label->pixmap().isNull(), QStringLiteral("the label's picture"));
                      check.expectText(QStringLiteral(" outdated"));
                  }});
    registry.add({QStringLiteral("tray-icon-square"), QSize(820, 470), [] { return new TraySquareScene(); },
                  [](ScreenshotCheck &check) {
                      // dynamic_cast is used here because the class declares no Q_OBJECT.
                      const auto *scene = dynamic_cast<const TraySquareScene *>(check.scene());
                      check.expect(scene && !scene->count().isEmpty(), QStringLiteral("the demo library's count"));
                      const QList<QLabel *> icons = check.scene()->findChildren<QLabel *>(
                          QStringLiteral("tray-square-actual"));
                      // 12 is 4 sides times 3 ratios. Each width must be ceil(side × ratio) device
                      // pixels: 22 at 1.5 gives 33, 16 at 1.5 gives 24.
                      bool drawn = icons.size() == 12;
                      for (const QLabel *icon : icons) {
                          const qreal ratio = icon->property("ratio").toReal();
                          const int side = icon->property("side").toInt();
                          const QPixmap pixmap = icon->pixmap();
                          drawn = drawn && !pixmap.isNull() && pixmap.width() == int(std::ceil(side * ratio));
                      }
                      check.expect(drawn, QStringLiteral("the icon at 16, 22, 24 and 32 px, at 1x, 1.5x and 2x"));
                      check.expectText(QStringLiteral(" outdated"));
                  }});
    // The Workshop scenes are registered here, between the tray and design scenes, and so keep
    // that place in the scene order.
    registerWorkshopScenes(registry);
    registry.add({QStringLiteral("design-tokens"), QSize(920, 520), [] { return DesignGallery::createTokensView(); },
                  [](ScreenshotCheck &check) {
                      check.expectText(QStringLiteral("Colour tokens"));
                      check.expectText(QStringLiteral("Faces"));
                  }});
    registry.add({QStringLiteral("design-buttons"), QSize(860, 620), [] { return DesignGallery::createButtonsView(); },
                  [](ScreenshotCheck &check) {
                      check.expectText(QStringLiteral("Window buttons"));
                      check.expectText(QStringLiteral("Panel buttons"));
                  }});
    registry.add({QStringLiteral("design-focus"), QSize(1060, 640), [] { return DesignGallery::createFocusView(); },
                  [](ScreenshotCheck &check) {
                      check.expectText(QStringLiteral("Focus: button styles"));
                      check.expectText(QStringLiteral("Focus: stock controls"));
                      const QList<DesignGallery::FocusPair> pairs = DesignGallery::focusPairs(check.scene());
                      // Requires at least 20 pairs, i.e. each button style and stock control drawn
                      // twice.
                      check.expect(pairs.size() >= 20, QStringLiteral("every button style and stock control twice"));
                      // The ring changes every control's picture.
                      for (const DesignGallery::FocusPair &pair : pairs) {
                          // Each twin is grabbed on its own; identical pictures mean the ring drew
                          // nothing on that control.
                          check.expect(pair.plain->grab().toImage() != pair.ringed->grab().toImage(),
                                       QStringLiteral("the focus ring on %1")
                                           .arg(QString::fromLatin1(pair.ringed->metaObject()->className())));
                      }
                  }});
    registry.add({QStringLiteral("design-brand"), QSize(860, 560), [] { return DesignGallery::createBrandView(); },
                  [](ScreenshotCheck &check) {
                      check.expectText(QStringLiteral("Brusk"));
                      check.expectText(QStringLiteral("Head icons, menu-bar and app icons, wordmark"));
                  }});
    // The remaining subsystems append their scenes after the core ones, in this order.
    registerCardScreenshotScenes(registry);
    registerProvenanceScreenshotScenes(registry);
    registerSettingsScreenshotScenes(registry);
    registerSheetScreenshotScenes(registry);
    registerPanelsScreenshotScenes(registry);
}

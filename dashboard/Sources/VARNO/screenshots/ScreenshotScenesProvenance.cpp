// The provenance drawer for apps of every mechanism and trust verdict, and the
// restore sheet in each of its states.
#include "screenshots/ScreenshotRegistry.h"

#include "engine/VARNOError.h"
#include "kit/ButtonStyles.h"
#include "model/AppModel.h"
#include "provenance/ProvenanceDrawerView.h"
#include "provenance/RestoreSheet.h"

#include <array>

namespace {

// One app of each mechanism and verdict, from the demo library: a cask with
// the green seal, a Sparkle app on a verified path, an outdated App Store
// app, an app that updates itself, and a cask whose last update failed.
QList<AppRecord> drawerLibrary()
{
    // The order is load-bearing: drawerScene picks an app by index into this list, so index 0 to 4
    // must stay Inkwell, Driftwood, Harborlight, Ferrous IDE and Quarry, the names the checks
    // below expect.
    QList<AppRecord> apps;
    for (const char *id :
         {"org.sim.inkwell", "org.sim.driftwood", "org.sim.harborlight", "org.sim.ferrous", "org.sim.quarry"})
        apps.append(ScreenshotLibrary::demoApp(QString::fromLatin1(id)));
    return apps;
}

// A null timestamp leaves the entry's timestamp as default-constructed rather than setting it, and
// the checksum is one fixed short value shared by every entry that has one.
ProvenanceRecord historyEntry(const char *version, const char *timestamp, bool withChecksum)
{
    ProvenanceRecord entry;
    entry.bundle_id = QStringLiteral("org.sample");
    entry.to_version = QString::fromLatin1(version);
    if (timestamp)
        entry.timestamp = QString::fromLatin1(timestamp);
    if (withChecksum)
        entry.sha256 = QStringLiteral("9f2c4e1a");
    return entry;
}

// qint64(48) << 20 is 48 × 1,048,576 = 50,331,648 bytes. The shift is done in 64 bits, and the
// same backup is used by the drawer scenes that show one and by every restore sheet that has one.
BackupRecord availableBackup()
{
    BackupRecord backup;
    backup.available = true;
    backup.timestamp = QStringLiteral("20261120-084107");
    backup.bytes = qint64(48) << 20;
    return backup;
}

// The drawer of one app of the library, in a given load state, laid over a
// plain window background as the Workshop window lays it.
QWidget *drawerScene(int index, const ProvenanceDrawerView::LoadState &state)
{
    // The model is created without a parent and only reparented to the drawer once the drawer
    // exists, so it is deleted with the scene. Incidents are reconciled against the model's own
    // apps before the drawer is constructed from it.
    auto *model = new AppModel(ScreenshotLibrary::quietServices());
    model->setApps(drawerLibrary());
    model->reconcileIncidents(model->apps(), model->incidentEventSeq());
    // index must lie in 0..4, the size of drawerLibrary(); at() on a larger index is out of range.
    auto *drawer = new ProvenanceDrawerView(
        model, model->apps().at(index), [] {}, nullptr, false);
    model->setParent(drawer);
    // The preview state replaces whatever the drawer would load itself; the default-constructed
    // LoadState passed by drawer-loading is what its check expects to read as loading.
    drawer->setLoadStateForPreview(state);
    return drawer;
}

// A loaded drawer with the app's own version history, newest first (the
// newest is the version installed now, from the first of `dates`), the last
// entry without a date.
ProvenanceDrawerView::LoadState withHistory(const QList<const char *> &versions, bool backup,
                                            std::array<const char *, 2> dates = {"2026-11-20T08:41:07Z",
                                                                                 "2026-10-02T18:15:44Z"})
{
    ProvenanceDrawerView::LoadState state;
    state.isLoading = false;
    for (qsizetype i = 0; i < versions.size(); ++i) {
        // An entry counts as last only when there are more than two versions, so a two-version
        // history keeps dates and checksums on both entries.
        const bool last = i + 1 == versions.size() && versions.size() > 2;
        // Entries past the second reuse dates[1] through qMin. For {"3.2.1","3.1.0","3.0"}: i=0
        // takes dates[0] with a checksum, i=1 takes dates[1] with a checksum, and i=2 is last, so
        // it has no date and no checksum. For {"2024.01","2023.12"}: i=0 takes dates[0] and i=1
        // takes dates[1].
        state.provenance.append(historyEntry(versions.at(i), last ? nullptr : dates[qMin<qsizetype>(i, 1)], !last));
    }
    // Without a backup the state's backup is left as default, which is what the Driftwood scene
    // relies on to hide the restore button.
    if (backup)
        state.backup = availableBackup();
    return state;
}

QWidget *sheetScene(const RestoreSheet::State &state)
{
    auto *model = new AppModel(ScreenshotLibrary::quietServices());
    model->setApps(drawerLibrary());
    // Every sheet is for app 0, Inkwell, which is the app the restore-error message names. Unlike
    // drawerScene, no incidents are reconciled here.
    auto *sheet = new RestoreSheet(model, model->apps().at(0));
    model->setParent(sheet);
    sheet->setStateForPreview(state);
    return sheet;
}

// The drawer has loaded (or not), shows its app and, with `also`, the rest.
std::function<void(ScreenshotCheck &)>
drawerShows(bool loading, const char *appName,
            std::function<void(ScreenshotCheck &, const ProvenanceDrawerView &)> also = {})
{
    // Everything is captured by value, so the check can run long after drawerShows has returned.
    return [loading, appName, also](ScreenshotCheck &check) {
        const ProvenanceDrawerView *drawer = check.find<ProvenanceDrawerView>();
        // A missing drawer fails this expectation, and every later use of the drawer is guarded,
        // so one failure is reported instead of a crash.
        check.expect(drawer && drawer->loadState().isLoading == loading,
                     loading ? QStringLiteral("the drawer loading") : QStringLiteral("the drawer loaded"));
        // A history is the app's own: its newest entry is the version installed.
        if (drawer && !drawer->loadState().provenance.isEmpty())
            check.expect(drawer->loadState().provenance.first().to_version == drawer->app().current_version,
                         QStringLiteral("the app's own history, ending at its installed version"));
        // The app's name is expected as text in the scene whether or not the drawer was found.
        check.expectText(QString::fromLatin1(appName));
        // The extra checks run only with a drawer present, so they may dereference its parts
        // without testing for null.
        if (drawer && also)
            also(check, *drawer);
    };
}

void expectVisible(ScreenshotCheck &check, const QWidget *widget, bool visible, const QString &what)
{
    // Visibility is judged relative to the scene's root widget, so the check holds before the
    // scene is on screen. A null widget fails in both directions, and the message gains "no " when
    // the widget should be hidden.
    check.expect(widget && widget->isVisibleTo(check.scene()) == visible, visible ? what : QStringLiteral("no ") + what);
}

// The restore sheet in a state, saying `text`.
std::function<void(ScreenshotCheck &)> restoreShows(std::function<bool(const RestoreSheet::State &)> state,
                                                    const char *what, const QString &text)
{
    return [state, what, text](ScreenshotCheck &check) {
        const RestoreSheet *sheet = check.find<RestoreSheet>();
        // The state predicate decides which sheet state is meant. what only names it in the
        // message, e.g. "the restore sheet loading".
        check.expect(sheet && state(sheet->state()), QStringLiteral("the restore sheet %1").arg(QLatin1String(what)));
        check.expectText(text);
    };
}

} // namespace

void registerProvenanceScreenshotScenes(ScreenshotRegistry &registry)
{
    // The drawer scenes share one size.
    const QSize drawerSize(900, 1180);
    // A default LoadState stands for a drawer still loading, which is what drawerShows(true, …)
    // expects.
    registry.add({QStringLiteral("drawer-loading"), drawerSize, [] { return drawerScene(0, {}); },
                  drawerShows(true, "Inkwell")});
    registry.add({QStringLiteral("drawer-cask-seal-history"), drawerSize,
                  [] {
                      // With a backup present, the restore button must show. The three-entry
                      // history follows the dating rule in withHistory.
                      return drawerScene(0, withHistory({"3.2.1", "3.1.0", "3.0"}, true));
                  },
                  drawerShows(false, "Inkwell", [](ScreenshotCheck &check, const ProvenanceDrawerView &drawer) {
                      check.expect(drawer.loadState().provenance.size() == 3,
                                   QStringLiteral("three versions of history"));
                      expectVisible(check, drawer.restoreButton(), true, QStringLiteral("the restore button"));
                  })});
    registry.add({QStringLiteral("drawer-sparkle-verified-path"), drawerSize,
                  [] {
                      // Driftwood's last update as the demo library dates it.
                      return drawerScene(1,
                                         withHistory({"7.0.0", "6.9.1", "6.8"}, false,
                                                     {"2026-11-11T07:55:19Z", "2026-09-14T10:02:40Z"}));
                  },
                  drawerShows(false, "Driftwood", [](ScreenshotCheck &check, const ProvenanceDrawerView &drawer) {
                      check.expect(drawer.loadState().provenance.size() == 3,
                                   QStringLiteral("three versions of history"));
                      expectVisible(check, drawer.restoreButton(), false, QStringLiteral("restore button"));
                      check.expectText(QStringLiteral("Locally verified"));
                  })});
    registry.add({QStringLiteral("drawer-mas-outdated-empty"), drawerSize,
                  [] {
                      // A loaded state with no provenance at all, for an app the checks require to
                      // be outdated, so the drawer must offer the plain Update button.
                      ProvenanceDrawerView::LoadState state;
                      state.isLoading = false;
                      return drawerScene(2, state);
                  },
                  drawerShows(false, "Harborlight", [](ScreenshotCheck &check, const ProvenanceDrawerView &drawer) {
                      check.expect(drawer.loadState().provenance.isEmpty() && drawer.app().isOutdated(),
                                   QStringLiteral("an outdated app without history"));
                      expectVisible(check, drawer.updateButton(), true, QStringLiteral("the Update button"));
                      check.expect(drawer.updateButton()->text() == QStringLiteral("Update"), QStringLiteral("Update"));
                  })});
    registry.add({QStringLiteral("drawer-self-updating"), drawerSize,
                  [] {
                      // The self-updating app gets a two-entry history, and its update button must
                      // read "Check for Update in App" rather than "Update".
                      return drawerScene(3, withHistory({"2024.01", "2023.12"}, false));
                  },
                  drawerShows(false, "Ferrous IDE", [](ScreenshotCheck &check, const ProvenanceDrawerView &drawer) {
                      expectVisible(check, drawer.updateButton(), true, QStringLiteral("the in-app update button"));
                      check.expect(drawer.updateButton()->text() == QStringLiteral("Check for Update in App"),
                                   QStringLiteral("Check for Update in App"));
                  })});
    registry.add({QStringLiteral("drawer-failed-error"), drawerSize,
                  [] {
                      ProvenanceDrawerView::LoadState state;
                      state.isLoading = false;
                      // The error text passed here is what the failure banner must show, and the
                      // check looks for it verbatim.
                      state.loadError = VARNOError::describeProcessFailure(
                          1, QStringLiteral("The provenance store is locked by another process."));
                      return drawerScene(4, state);
                  },
                  drawerShows(false, "Quarry", [](ScreenshotCheck &check, const ProvenanceDrawerView &drawer) {
                      expectVisible(check, drawer.failureBanner(), true, QStringLiteral("the failure banner"));
                      expectVisible(check, drawer.tryAgainButton(), true, QStringLiteral("Try again"));
                      check.expectText(QStringLiteral("The provenance store is locked by another process."));
                  })});

    // Sheets take their width from the sheet's own constant, so every restore scene has the same
    // width.
    const QSize sheetSize(RestoreSheet::kWidth, 10);
    // As with the drawer, a default State is the loading state.
    registry.add({QStringLiteral("restore-loading"), sheetSize, [] { return sheetScene({}); },
                  restoreShows([](const RestoreSheet::State &s) { return s.isLoading; }, "loading",
                               QStringLiteral("Checking backups…"))});
    registry.add({QStringLiteral("restore-ready"), sheetSize,
                  [] {
                      RestoreSheet::State state;
                      state.isLoading = false;
                      state.backup = availableBackup();
                      return sheetScene(state);
                  },
                  restoreShows([](const RestoreSheet::State
                                      &s) { return !s.isLoading && !s.isRestoring && !s.restored && !s.error; },
                               "ready", QStringLiteral(" is available."))});
    registry.add({QStringLiteral("restore-restoring"), sheetSize,
                  [] {
                      RestoreSheet::State state;
                      state.isLoading = false;
                      state.isRestoring = true;
                      state.backup = availableBackup();
                      return sheetScene(state);
                  },
                  restoreShows([](const RestoreSheet::State &s) { return s.isRestoring; }, "restoring",
                               QStringLiteral("Restoring…"))});
    registry.add({QStringLiteral("restore-restored"), sheetSize,
                  [] {
                      RestoreSheet::State state;
                      state.isLoading = false;
                      state.restored = true;
                      state.backup = availableBackup();
                      return sheetScene(state);
                  },
                  restoreShows([](const RestoreSheet::State &s) { return s.restored; }, "done",
                               QStringLiteral("Restored successfully"))});
    registry.add(
        {QStringLiteral("restore-error"), sheetSize,
         [] {
             RestoreSheet::State state;
             state.isLoading = false;
             state.backup = availableBackup();
             state.error = VARNOError::describeProcessFailure(1,
                                                              QStringLiteral(
                                                                  "Inkwell is running; quit it before restoring it."));
             return sheetScene(state);
         },
         restoreShows([](const RestoreSheet::State &s) { return s.error.has_value(); }, "failed",
                      QStringLiteral("Inkwell is running; quit it before restoring it."))});
    registry.add({QStringLiteral("restore-no-backup"), sheetSize,
                  [] {
                      RestoreSheet::State state;
                      state.isLoading = false;
                      // A default BackupRecord with only a reason set; the predicate requires a
                      // backup whose available flag is false, not an absent backup.
                      BackupRecord none;
                      none.reason = QStringLiteral("backup expired");
                      state.backup = none;
                      state.retentionDays = 30;
                      return sheetScene(state);
                  },
                  restoreShows([](const RestoreSheet::State &s) { return s.backup && !s.backup->available; },
                               "without backup", QStringLiteral("No backup available"))});
}

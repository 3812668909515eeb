#pragma once

#include "kit/FocusHandback.h"
#include "menubar/MenuBarPanelState.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class BruskView;
class ElidedLabel;
class LineLimitedLabel;
class PanelProgressBar;
class PanelStatCell;
class QBoxLayout;
class QLabel;
class SparkleUpdater;
class StyledButton;
class SymbolView;

// The menu-bar extra's panel: 320 pixels wide, its height following its
// content. A header (wordmark, version, and the library's posture or the
// detection banner), one body chosen by the state rule, and a footer of
// links. It keeps no state of its own: everything is redrawn from the model
// whenever the model changes. Tab reads it top to bottom; a control of the
// body that goes or greys under the focus leaves it on the bodies, where a
// key starts nothing, never on a control that starts a run or a scan.
class MenuBarPanel : public QWidget {
    Q_OBJECT

public:
    explicit MenuBarPanel(AppModel *model, QWidget *parent = nullptr);
    ~MenuBarPanel() override;

    static constexpr int kWidth = 320;

    // The self-updater behind "Update VARNO" (at first the app's registered
    // one); without one the link is disabled.
    void setUpdater(SparkleUpdater *updater);

    // What the Quit link does; the default quits the application.
    static void setQuitAction(std::function<void()> action);
    // Where the banner's interface events go; the default tells the engine
    // (ExperimentRecorder::record). An empty function restores it.
    static void setEventRecorderForTesting(std::function<void(const QString &event)> recorder);

    PanelState state() const { return m_state; }
    const PanelSnapshot &snapshot() const { return m_snapshot; }

    // Draws a fixed snapshot in place of the model's state (screenshots of
    // states the model only reaches with a running engine); nothing returns
    // to the model. Buttons still act on the model.
    void setSnapshotOverride(std::optional<PanelSnapshot> snapshot);

    // Redraws from the model (done on every change of it).
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildHeader(QBoxLayout *layout);
    void buildBodies(QBoxLayout *layout);
    void buildFooter(QBoxLayout *layout);
    QWidget *buildPersonaBody(BruskView **artwork, QLabel **headline, LineLimitedLabel **detail, StyledButton **button,
                              const QString &buttonText);
    void updateHeader();
    void updateBodies();
    // A button that starts what the model may hold back: offered when the
    // model would start it, its help saying why not meanwhile.
    // Disabled under the focus, it leaves the focus on the bodies; enabled
    // again, it takes it back as `takeBack` says.
    void offerUnlessHeld(QWidget *button, const std::optional<QString> &hold, FocusHandback::TakeBack takeBack);
    static void setHeldHelp(QWidget *button, const std::optional<QString> &hold);
    void updateBannerRecording();
    void fitHeight();

    void togglePause();
    void sendControl(const QString &word);
    // Skips the app Skip was shown for, once: a second press before another
    // app shows would skip one the person never saw.
    void skipShownApp();
    void updateSkip();
    void startUpdateAll();
    void startUpdateUrgent();
    void startScan();
    void reload();
    // The library body's button: Diagnostics for an engine that could not
    // start (reloading cannot help), else a reload.
    void runLibraryAction();
    void openWorkshop();
    void runDiagnostics();
    void checkForAppUpdates();

    QPointer<AppModel> m_model;
    QPointer<SparkleUpdater> m_updater;
    std::optional<PanelSnapshot> m_override;
    PanelSnapshot m_snapshot;
    PanelState m_state = PanelState::needsScan;
    bool m_bannerRecorded = false;

    // Header
    QLabel *m_version = nullptr;
    QWidget *m_posture = nullptr;
    SymbolView *m_toneIcon = nullptr;
    BruskView *m_postureBrusk = nullptr;
    ElidedLabel *m_postureTitle = nullptr;
    QWidget *m_banner = nullptr;
    StyledButton *m_runDiagnostics = nullptr;

    // Bodies, one per state
    QWidget *m_bodies = nullptr;
    // Where the focus went when a change of state took it from the body (the
    // body had no control to offer then); it comes back to the body, unless
    // the user moves it meanwhile.
    QPointer<QWidget> m_focusPushedOut;
    QWidget *m_running = nullptr;
    ElidedLabel *m_headline = nullptr;
    QLabel *m_counter = nullptr;
    PanelProgressBar *m_progress = nullptr;
    StyledButton *m_pauseResume = nullptr;
    StyledButton *m_skip = nullptr;
    QString m_skipShownFor; // the app running as Skip was last drawn
    QString m_skippedFor;   // the app a Skip went out for
    StyledButton *m_stop = nullptr;

    QWidget *m_error = nullptr;
    StyledButton *m_openDiagnostics = nullptr;

    // What happened to a library with no list read: being read, the engine
    // that could not start, or the list that failed.
    QWidget *m_loadFailed = nullptr;
    QLabel *m_loadFailedHeadline = nullptr;
    LineLimitedLabel *m_loadFailedDetail = nullptr;
    StyledButton *m_reload = nullptr;

    QWidget *m_needsScan = nullptr;
    StyledButton *m_scanNowFirst = nullptr;

    QWidget *m_pending = nullptr;
    PanelStatCell *m_pendingStat = nullptr;
    PanelStatCell *m_atRiskStat = nullptr;
    StyledButton *m_updateAll = nullptr;
    StyledButton *m_urgentOnly = nullptr;

    QWidget *m_clean = nullptr;
    QLabel *m_cleanHeadline = nullptr;
    LineLimitedLabel *m_cleanDetail = nullptr;
    StyledButton *m_scanNow = nullptr;

    QWidget *m_unmeasured = nullptr;
    QLabel *m_unmeasuredHeadline = nullptr;
    LineLimitedLabel *m_unmeasuredDetail = nullptr;
    StyledButton *m_openWorkshopBody = nullptr;

    // Footer
    QWidget *m_footer = nullptr;
    StyledButton *m_footerOpenWorkshop = nullptr;
    StyledButton *m_footerScan = nullptr;
    StyledButton *m_footerUpdate = nullptr;
    StyledButton *m_footerQuit = nullptr;
};

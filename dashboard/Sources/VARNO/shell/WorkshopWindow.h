#pragma once

#include "records/AppRecord.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <optional>

class Announcer;
class AppModel;
class QAction;
class QDialog;
class QLineEdit;
class QMessageBox;
class QPropertyAnimation;
class ProvenanceDrawerView;

class GhostBannerView;
class ShelfView;
class SidebarView;
class StatusBarView;
class ToolbarAreaView;

class OnboardingView;

// The window's sheets.
enum class WorkshopSheet { updateFlow, environment, diagnostics, ghosts };

// The main window, titled "VARNO Workshop": the sidebar of filters beside the
// detail column (toolbar strip, ghost banner, shelf, status strip), with the
// provenance drawer and the first-run onboarding laid over them, four sheets,
// the error alert and the hidden Ctrl+/ layout switch. It owns the window's
// presentation state; everything else it reads from the model. It receives
// the app's in-process signals for as long as it exists.
//
// An overlay owns the keyboard while it shows. Under onboarding the window's
// parts are disabled, so that nothing it covers takes the focus, a key or a
// click, and are given back as they were when it ends. The drawer keeps Tab
// among its own controls, and when it closes the focus goes back to the card
// it was opened from (else to the shelf).
class WorkshopWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit WorkshopWindow(AppModel *model, QWidget *parent = nullptr);
    ~WorkshopWindow() override;

    static constexpr int kMinimumWidth = 860;
    static constexpr int kMinimumHeight = 560;
    static constexpr int kSidebarMinimumWidth = 188;
    static constexpr int kSidebarMaximumWidth = 220;
    static constexpr int kDrawerWidth = 380;
    static constexpr int kDrawerAnimationMs = 220;
    static QString alertTitle(); // "Something's not right."
    // What a listener hears of a layout switch: "Details layout." or "Simple layout."
    static QString layoutAnnouncement(bool detailsMode);

    // --- Presentation state (children only ever set a sheet flag to true) ---
    bool isSheetShown(WorkshopSheet sheet) const;
    // True opens the sheet (a fresh one); false closes it.
    void setSheetShown(WorkshopSheet sheet, bool shown);
    // An item of the app's menu whose keys work in the window's sheets too
    // (Quit): the menu's keys reach only the window that holds it, and a
    // sheet is a window of its own.
    void shareWithSheets(QAction *action);
    // The record whose drawer is open, a copy of the model's record.
    const std::optional<AppRecord> &showProvenance() const { return m_showProvenance; }
    void setShowProvenance(std::optional<AppRecord> record);
    QString searchText() const;
    void setSearchText(const QString &text);

    // --- The window's parts (for the shell and tests) ---
    SidebarView *sidebar() const { return m_sidebar; }
    ToolbarAreaView *toolbar() const { return m_toolbar; }
    GhostBannerView *ghostBanner() const { return m_ghostBanner; }
    ShelfView *shelf() const { return m_shelf; }
    StatusBarView *statusBar() const { return m_statusBar; }
    QLineEdit *searchField() const { return m_searchField; }
    // The open drawer and onboarding overlay, when shown.
    ProvenanceDrawerView *drawer() const;
    QWidget *onboarding() const;
    // What the window says to a screen reader without moving the focus.
    Announcer *announcer() const { return m_announcer; }
    QDialog *sheet(WorkshopSheet sheet) const;
    QMessageBox *errorAlert() const;
    // What the window says, once, when a layout chosen in it can't be kept
    // (the settings set aside): nothing while it doesn't show.
    QMessageBox *choiceNotKeptAlert() const;

Q_SIGNALS:
    void presentationChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showProvenanceFor(const QString &bundleId);
    void layOutOverlays();
    void updateGhostBanner();
    void updateOnboarding();
    void updateAlert();
    void sayChoiceNotKept();
    void closeDrawer();
    void crossFadeDrawer();
    // Disables the window's parts under onboarding (true), or gives back
    // those it disabled (false).
    void coverContent(bool covered);
    // Disables (or enables again) what an open drawer covers.
    void coverForDrawer(bool covered);
    // The content under an open sheet: covered (kept enabled) while any is.
    void coverForSheets();
    // After the drawer closed: the card it was opened from, else the shelf.
    void returnFocusFromDrawer();

    QPointer<AppModel> m_model;
    QWidget *m_content = nullptr;
    Announcer *m_announcer = nullptr;
    SidebarView *m_sidebar = nullptr;
    ToolbarAreaView *m_toolbar = nullptr;
    GhostBannerView *m_ghostBanner = nullptr;
    ShelfView *m_shelf = nullptr;
    StatusBarView *m_statusBar = nullptr;
    QLineEdit *m_searchField = nullptr;
    QPointer<ProvenanceDrawerView> m_drawer;
    QPointer<OnboardingView> m_onboarding;
    QPointer<QDialog> m_alert;
    QPointer<QMessageBox> m_choiceNotKeptAlert;
    bool m_choiceNotKeptSaid = false;
    QPointer<QPropertyAnimation> m_bannerAnimation;
    std::array<QPointer<QDialog>, 4> m_sheets;
    QList<QPointer<QAction>> m_sheetActions; // see shareWithSheets()
    std::optional<AppRecord> m_showProvenance;
    // The parts disabled under onboarding, and where the focus was before it.
    QList<QPointer<QWidget>> m_covered;
    // What an open drawer covers, disabled while it is open.
    QList<QPointer<QWidget>> m_coveredByDrawer;
    QPointer<QWidget> m_focusBeforeOnboarding;
    // The app of the card the drawer was opened from (empty: none).
    QString m_drawerOpener;
};

#pragma once

#include "model/UpdateState.h"
#include "records/AppRecord.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <array>
#include <memory>

class Announcer;
class AppModel;
class BruskView;
class QLabel;
class QScrollArea;
class QVariantAnimation;
class StyledButton;
class UpdateRowView;

// The update-run sheet: one update run of the library as it happens. Brusk
// and a one-line status over a row per app taking part (running first, then
// problems, the queue, skipped and done), the apps waiting for the user's OK,
// a closing line once every app is through, and Done. A read-only view over
// the model: it starts, pauses, skips and stops nothing, and closing it
// (close button, Done or Esc) leaves the run going.
//
// It keeps up with a run however fast its events come, and however many apps
// take part: the model's changes are gathered and drawn once per turn of the
// event loop, and a change of one app's state costs the same whatever the
// size of the run. The sheet keeps each app's place in the display order
// (rank, then library order) in a tree of row heights, updates only the apps
// the model says changed, and builds and places rows only in and near the
// visible part of the list; a row with a remedy button is built wherever it
// is, and kept shown out of sight, so that Tab reaches every remedy (the row
// that takes the focus is scrolled into view). A row once built is kept and
// updated in place.
class UpdateFlowView : public QDialog {
    Q_OBJECT

public:
    explicit UpdateFlowView(AppModel *model, QWidget *parent = nullptr);
    ~UpdateFlowView() override;

    static constexpr int kWidth = 520;
    static constexpr int kMaximumListHeight = 380;
    // Room between the hairline under a cut list and what follows it.
    static constexpr int kListEdgeRoom = 16;

    // --- Rules, each a pure function ---
    // How many apps are in each state. The header's rules read only these
    // counts: the sheet keeps two of them up to date as a run goes on (the
    // apps of its main list, and every entry of the update map), and the
    // forms over lists below count theirs; either way one rule decides.
    class StateCounts {
    public:
        void add(UpdateState::Kind kind, int delta = 1) { m_counts[std::size_t(kind)] += delta; }
        int of(UpdateState::Kind kind) const { return m_counts[std::size_t(kind)]; }
        int total() const;
        // Each app's state in the map, idle for an app without an entry.
        static StateCounts of(const QList<AppRecord> &apps, const QHash<QString, UpdateState> &updateProgress);
        static StateCounts of(const QHash<QString, UpdateState> &updateProgress);

    private:
        std::array<int, 7> m_counts{};
    };
    // How the run's counts take an app's state in the run's map: as the
    // model's record of the run says (AppModel::RunOutcome::counted: an
    // adoption whose update is still to come was not updated).
    static UpdateState::Kind countedKind(const AppModel &model, const QString &bundleId, const UpdateState &state);
    // Every entry of the model's run, counted so.
    static StateCounts runCounts(const AppModel &model);
    // The names of the run's apps its closing line counts as not updated
    // (failed, skipped or not let quit), in library order.
    static QStringList problemAppNames(const AppModel &model);
    // The update map is non-empty and every state in it is terminal.
    static bool isTerminal(const QList<AppRecord> &outdatedApps, const QHash<QString, UpdateState> &updateProgress);
    static bool isTerminal(const StateCounts &progress);
    static QString headerSubtitle(const QList<AppRecord> &activeApps, const QHash<QString, UpdateState> &updateProgress,
                                  bool isPaused, bool allTerminal);
    // `active`: the states of the apps taking part.
    static QString headerSubtitle(const StateCounts &active, bool isPaused, bool allTerminal);
    // The closing line as the run's counts give it: what came of the run,
    // and whether it sends the reader to the rows for the details (some app
    // couldn't be updated), which the sheet shows as " — see details
    // above." after the words. Whoever says the line elsewhere reads the
    // same record.
    struct Closing {
        QString words;
        bool pointsToRows = false;
        // As the sheet shows it.
        QString text() const;
        bool isEmpty() const { return words.isEmpty(); }
        friend bool operator==(const Closing &, const Closing &) = default;
    };
    // From the states of the apps taking part, or, with none, from every
    // state of the map (`progress`); nothing until the run is through.
    // `awaitingUpdate`: how many of the library's outdated apps the run has
    // not updated (AppModel::appsAwaitingUpdate()). The library is in order
    // only when none is left; else a run without a problem says what it did.
    static Closing closing(const StateCounts &active, const StateCounts &progress, bool allTerminal,
                           qsizetype awaitingUpdate = 0);
    // closing(…).text() over the apps taking part and the whole map.
    static QString completionMessage(const QList<AppRecord> &activeApps,
                                     const QHash<QString, UpdateState> &updateProgress, bool allTerminal,
                                     qsizetype awaitingUpdate = 0);
    static QString completionMessage(const StateCounts &active, const StateCounts &progress, bool allTerminal,
                                     qsizetype awaitingUpdate = 0);
    // running 0; failed and quitDenied 1; queued 2; skipped 3; done 4; idle 5.
    static int stateSortRank(const UpdateState &state) { return stateSortRank(state.kind()); }
    static int stateSortRank(UpdateState::Kind kind);
    // Where the sheet shows a record. It shows one row per bundle id, for the
    // library's first record of that id.
    enum class Section { none, main, waiting };
    // The main list while the record takes part in the run (while the map is
    // empty, when it is outdated; else when the map has its bundle id), else
    // the waiting section while it waits for the user's approval.
    static Section sectionOf(const AppRecord &app, const QHash<QString, UpdateState> &updateProgress,
                             bool waitsForApproval);

    // Draws the model's state now (the sheet does so by itself once per
    // turn of the event loop after a change).
    void refresh();
    bool hasPendingRefresh() const { return m_pending.isActive(); }
    int refreshCount() const { return m_refreshes; }

    // What is shown, for tests and scenes.
    bool allTerminal() const { return m_allTerminal; }
    QString subtitle() const;
    QString completionText() const;
    // The closing line shown, as its record (empty while none shows).
    Closing closingShown() const;
    // The rows laid out now (in and near the visible part of the list, and
    // those with a remedy), main list and waiting section, in display order.
    QList<UpdateRowView *> rows() const { return laidOutRows(false); }
    QList<UpdateRowView *> waitingRows() const { return laidOutRows(true); }
    // The apps of the main list and of the waiting section.
    int rowCount() const;
    // How many rows the last refresh updated from the model, and how many
    // row widgets were built so far (what one change costs, for tests and
    // the benchmark).
    int rowsUpdatedByLastRefresh() const { return m_rowsUpdated; }
    int rowsBuilt() const { return m_rowsBuilt; }
    QLabel *waitingHeading() const { return m_waitingHeading; }
    BruskView *mascot() const { return m_brusk; }
    StyledButton *doneButton() const { return m_done; }
    StyledButton *closeButton() const { return m_close; }
    QLabel *escapeLine() const { return m_escLine; }
    QLabel *completionLabel() const { return m_completion; }
    // The hairline under a list that is longer than its area (hidden while
    // the whole list shows).
    QWidget *listEdge() const { return m_listEdge; }
    QScrollArea *list() const { return m_scroll; }
    // The list's name: "Apps in this run, 12 apps".
    static QString listName(int apps);
    // What the sheet says to a screen reader without the focus moving: what
    // a remedy pressed in a row changed.
    Announcer *announcer() const { return m_announcer; }

protected:
    // Up, Down, Home and End in the list move the focus from row to row.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Entry;
    class Heights;

    // The Tab stop after a row the focus is on (before it, going back).
    QWidget *stopAfterRow(UpdateRowView *row, bool forward) const;
    // The row the focus is on or in, or none.
    UpdateRowView *focusedRow() const;
    // Moves the focus to the row a key leads to from the focused one (from
    // the list itself, Down and Home lead to the first row, Up and End to
    // the last); false when the key leads nowhere.
    bool moveInList(int key);
    // The row at a place of the order, built and placed in view.
    UpdateRowView *showRowAt(int bucket, int position);

    void scheduleRefresh();
    void noteWholeMapChange();
    void rebuild();
    void update(const QString &bundleId);
    // The bucket of a bundle id's first record by sectionOf(): its rank in
    // the main list, the waiting section, or -1 for neither.
    int bucketOf(const AppRecord &app) const;
    void place(const QString &bundleId, Entry &entry, int bucket);
    void unplace(Entry &entry);
    UpdateRowView *buildRow(const QString &bundleId, Entry &entry);
    void measure(Entry &entry);
    void count(const Entry &entry, int delta);
    void countState(const QString &bundleId);
    void showHeader();
    void layOutRows();
    void showRowsInView();
    void scrollToRow(UpdateRowView *row);
    int bucketTop(int bucket) const;
    int contentHeight() const;
    QList<UpdateRowView *> laidOutRows(bool waiting) const;
    void setFinished(bool finished);
    void setCompletionOpacity(qreal opacity);
    void orderFocus();
    void orderForReading();
    QString remedyOutcome(const QHash<QString, UpdateState> &before, const Closing &completionBefore) const;
    // The apps whose remedy has a sheet of its own open that says its
    // outcome.
    QSet<QString> appsWithOutcomeSheets() const;

    // A remedy under way: the run's states and the closing line before it.
    struct Remedy {
        QHash<QString, UpdateState> progress;
        Closing completion;
        bool running = false;
        bool ended = false; // said at the next redraw
        // Pressed once the run was over: while it works the sheet still
        // shows that finished run (its closing line as it stood), not a
        // queue that runs again.
        bool afterRun = false;
        // The apps whose remedy says its outcome in a sheet of its own (an
        // adoption): their rows are not said again.
        QSet<QString> saidElsewhere;
    };

    QPointer<AppModel> m_model;
    Announcer *m_announcer = nullptr;
    Remedy m_remedy;
    QPointer<QVariantAnimation> m_completionFade;
    QTimer m_pending;
    int m_refreshes = 0;
    bool m_allTerminal = false;
    Closing m_closing; // the closing line shown, while the run is through
    bool m_finishedShown = false;
    bool m_recordsChanged = false;
    // What the next refresh must bring up to date: everything, or the apps
    // the model named.
    bool m_rebuild = true;
    QSet<QString> m_changed;
    quint64 m_wholeMapChanges = 0;
    bool m_progressWasEmpty = true;
    int m_rowsUpdated = 0;
    int m_rowsBuilt = 0;
    bool m_layingOut = false;

    BruskView *m_brusk = nullptr;
    QLabel *m_subtitle = nullptr;
    StyledButton *m_close = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_listEdge = nullptr;
    QWidget *m_rowsHost = nullptr;
    QLabel *m_waitingHeading = nullptr;
    QLabel *m_completion = nullptr;
    StyledButton *m_done = nullptr;
    QLabel *m_escLine = nullptr;

    // Each app of the main list or the waiting section, by bundle id; the
    // first record of each bundle id in the library, by position.
    QHash<QString, Entry> m_entries;
    QHash<QString, int> m_positions;
    std::unique_ptr<Heights> m_heights;
    // The state of every entry of the model's updateProgress, and how many
    // entries of the main list and of updateProgress are in each state.
    QHash<QString, UpdateState::Kind> m_kinds;
    StateCounts m_progressKinds;
    StateCounts m_activeKinds;
    int m_estimatedHeight = 0;
    // The rows placed in the visible part of the list and near it.
    QList<UpdateRowView *> m_placed;
};

#include "sheets/UpdateFlowView.h"

#include "kit/AccessibleText.h"
#include "kit/Announcer.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/Labels.h"
#include "kit/QuietParts.h"
#include "kit/ScrollStopRing.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "platform/PlainText.h"
#include "sheets/UpdateRowView.h"
#include "sheets/UpdateRunAnnouncer.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/SheetFrame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// The run's list as assistive technology meets it: a list (a scroll area is
// a filler to a screen reader), whose name says how many apps it holds; its
// rows are built only near the part in view, so a count of its children
// would not.
class RunList : public QScrollArea {
    Q_OBJECT

public:
    using QScrollArea::QScrollArea;
};

class RunListAccessible : public QAccessibleWidget {
public:
    explicit RunListAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::List)
    {
    }
};

// A row of the list, as the arrow keys reach it: an item of the list.
class RunRowAccessible : public QAccessibleWidget {
public:
    explicit RunRowAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::ListItem)
    {
    }
};

QAccessibleInterface *runListAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("RunList") && object && object->isWidgetType())
        return new RunListAccessible(static_cast<QWidget *>(object));
    if (className == QLatin1String("UpdateRowView") && object && object->isWidgetType())
        return new RunRowAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

namespace {

constexpr int kListSideMargin = 32;
constexpr int kListVerticalMargin = 24;
constexpr int kRowSpacing = 6;

QString appsWord(qsizetype count)
{
    return count == 1 ? QStringLiteral("app") : QStringLiteral("apps");
}

ButtonStyle doneStyle(bool finished)
{
    ButtonStyle style;
    style.face = ButtonStyle::Face{13, QFont::Medium};
    style.text = finished ? VarnoColor::background() : VarnoColor::textSecondary();
    style.fill = finished ? VarnoColor::accent() : VarnoColor::surface();
    style.fillHoveredOpacity = finished ? 0.9 : 1.0;
    style.pressedOpacity = 0.8;
    style.cornerRadius = 8;
    style.horizontalPadding = 14;
    style.verticalPadding = 10;
    style.fillsWidth = true;
    return style;
}

ButtonStyle closeStyle()
{
    ButtonStyle style;
    style.face = ButtonStyle::Face{12, QFont::Medium};
    style.text = VarnoColor::textSecondary();
    style.textHovered = VarnoColor::textPrimary();
    style.fill = VarnoColor::surface();
    style.pressedOpacity = 0.8;
    style.cornerRadius = 14; // a circle around the padded symbol
    style.horizontalPadding = 8;
    style.verticalPadding = 8;
    style.tracksHover = true;
    return style;
}

} // namespace

// --- Rules -----------------------------------------------------------------------------------

static_assert(std::size_t(UpdateState::Kind::done) == 6 && std::size_t(UpdateState::Kind::queued) == 0,
              "StateCounts holds one count for each kind of state");

int UpdateFlowView::StateCounts::total() const
{
    int sum = 0;
    for (const int count : m_counts)
        sum += count;
    return sum;
}

UpdateFlowView::StateCounts UpdateFlowView::StateCounts::of(const QList<AppRecord> &apps,
                                                            const QHash<QString, UpdateState> &updateProgress)
{
    StateCounts counts;
    for (const AppRecord &app : apps)
        counts.add(UpdateState::of(updateProgress, app.bundle_id).kind());
    return counts;
}

UpdateFlowView::StateCounts UpdateFlowView::StateCounts::of(const QHash<QString, UpdateState> &updateProgress)
{
    StateCounts counts;
    for (const UpdateState &state : updateProgress)
        counts.add(state.kind());
    return counts;
}

bool UpdateFlowView::isTerminal(const QList<AppRecord> &, const QHash<QString, UpdateState> &updateProgress)
{
    return isTerminal(StateCounts::of(updateProgress));
}

bool UpdateFlowView::isTerminal(const StateCounts &progress)
{
    using Kind = UpdateState::Kind;
    return progress.total() > 0 && progress.of(Kind::queued) + progress.of(Kind::running) + progress.of(Kind::idle) == 0;
}

QString UpdateFlowView::headerSubtitle(const QList<AppRecord> &activeApps,
                                       const QHash<QString, UpdateState> &updateProgress, bool isPaused, bool allTerminal)
{
    return headerSubtitle(StateCounts::of(activeApps, updateProgress), isPaused, allTerminal);
}

QString UpdateFlowView::headerSubtitle(const StateCounts &active, bool isPaused, bool allTerminal)
{
    if (allTerminal)
        return QStringLiteral("All done.");
    if (isPaused)
        return QStringLiteral("Queue paused.");
    if (active.of(UpdateState::Kind::running) > 0)
        return QStringLiteral("Running your update queue...");
    if (active.of(UpdateState::Kind::queued) > 0)
        return QStringLiteral("Up next in the queue...");
    return QStringLiteral("Waiting to start...");
}

QString UpdateFlowView::completionMessage(const QList<AppRecord> &activeApps,
                                          const QHash<QString, UpdateState> &updateProgress, bool allTerminal,
                                          qsizetype awaitingUpdate)
{
    return completionMessage(StateCounts::of(activeApps, updateProgress), StateCounts::of(updateProgress), allTerminal,
                             awaitingUpdate);
}

QString UpdateFlowView::Closing::text() const
{
    return pointsToRows ? words + QStringLiteral(" — see details above.") : words;
}

QString UpdateFlowView::completionMessage(const StateCounts &active, const StateCounts &progress, bool allTerminal,
                                          qsizetype awaitingUpdate)
{
    return closing(active, progress, allTerminal, awaitingUpdate).text();
}

UpdateFlowView::Closing UpdateFlowView::closing(const StateCounts &active, const StateCounts &progress,
                                                bool allTerminal, qsizetype awaitingUpdate)
{
    if (!allTerminal)
        return {};
    const StateCounts &counts = active.total() > 0 ? active : progress;
    const int failed = counts.of(UpdateState::Kind::failed);
    const int skipped = counts.of(UpdateState::Kind::skipped) + counts.of(UpdateState::Kind::quitDenied);
    if (failed == 0 && skipped == 0 && awaitingUpdate > 0) {
        // A run over part of the library (urgent apps only): what it did,
        // and what it left.
        const int updated = counts.of(UpdateState::Kind::done);
        return {QStringLiteral("%1 %2 updated; %3 %4 still waiting for an update.")
                    .arg(updated)
                    .arg(appsWord(updated))
                    .arg(awaitingUpdate)
                    .arg(awaitingUpdate == 1 ? QStringLiteral("is") : QStringLiteral("are"))};
    }
    if (failed == 0 && skipped == 0)
        return {QStringLiteral("The library is in order.")};
    if (failed == 0)
        return {QStringLiteral("%1 %2 skipped.").arg(skipped).arg(appsWord(skipped))};
    // The rows say what went wrong with each.
    if (skipped > 0)
        return {QStringLiteral("%1 %2 couldn't be updated and %3 skipped").arg(failed).arg(appsWord(failed)).arg(skipped),
                true};
    return {QStringLiteral("%1 %2 couldn't be updated").arg(failed).arg(appsWord(failed)), true};
}

UpdateState::Kind UpdateFlowView::countedKind(const AppModel &model, const QString &bundleId, const UpdateState &state)
{
    if (state.kind() != UpdateState::Kind::done)
        return state.kind();
    return model.runOutcome(bundleId).counted;
}

UpdateFlowView::StateCounts UpdateFlowView::runCounts(const AppModel &model)
{
    StateCounts counts;
    const QHash<QString, UpdateState> &progress = model.runProgress();
    for (auto it = progress.cbegin(); it != progress.cend(); ++it)
        counts.add(countedKind(model, it.key(), it.value()));
    return counts;
}

QStringList UpdateFlowView::problemAppNames(const AppModel &model)
{
    const QHash<QString, UpdateState> &progress = model.runProgress();
    QStringList names;
    QSet<QString> seen;
    for (const AppRecord &app : model.apps()) {
        const auto state = progress.constFind(app.bundle_id);
        if (state == progress.cend() || seen.contains(app.bundle_id))
            continue;
        seen.insert(app.bundle_id);
        const UpdateState::Kind kind = countedKind(model, app.bundle_id, *state);
        if (kind == UpdateState::Kind::failed || kind == UpdateState::Kind::skipped
            || kind == UpdateState::Kind::quitDenied)
            names.append(PlainText::forField(app.app_name));
    }
    return names;
}

int UpdateFlowView::stateSortRank(UpdateState::Kind kind)
{
    switch (kind) {
    case UpdateState::Kind::running:
        return 0;
    case UpdateState::Kind::failed:
    case UpdateState::Kind::quitDenied:
        return 1;
    case UpdateState::Kind::queued:
        return 2;
    case UpdateState::Kind::skipped:
        return 3;
    case UpdateState::Kind::done:
        return 4;
    case UpdateState::Kind::idle:
        break;
    }
    return 5;
}

UpdateFlowView::Section UpdateFlowView::sectionOf(const AppRecord &app, const QHash<QString, UpdateState> &updateProgress,
                                                  bool waitsForApproval)
{
    if (updateProgress.isEmpty() ? app.isOutdated() : updateProgress.contains(app.bundle_id))
        return Section::main;
    return waitsForApproval ? Section::waiting : Section::none;
}

// --- The sheet -------------------------------------------------------------------------------

UpdateFlowView::UpdateFlowView(AppModel *model, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    if (!model)
        qFatal("UpdateFlowView needs the app's model");
    setObjectName(QStringLiteral("update-flow"));
    setWindowTitle(QStringLiteral("Update run"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    VarnoColor::bindBackground(this, VarnoColor::backgroundRaised());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetFixedSize);

    // 1. Header: Brusk, the title and the status, with the close button in
    //    the top trailing corner.
    auto *header = new QWidget(this);
    header->setFixedWidth(kWidth);
    auto *headerGrid = new QGridLayout(header);
    headerGrid->setContentsMargins(0, 0, 0, 0);
    auto *block = new QWidget(header);
    auto *blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 28, 0, 8);
    blockColumn->setSpacing(6);
    m_brusk = new BruskView(80, BruskVariant::craftsman, block);
    m_brusk->setFixedSize(80, 84); // 4 points of room below
    blockColumn->addWidget(m_brusk, 0, Qt::AlignHCenter);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(0);
    titleRow->addStretch(1);
    QLabel *lead = Labels::plain(QStringLiteral("Brusk is "), VarnoFont::brusk(26, QFont::Light),
                                 VarnoColor::textPrimary(), block);
    QLabel *tail = Labels::plain(QStringLiteral("on it."), VarnoFont::italicBrusk(26), VarnoColor::accent(), block);
    titleRow->addWidget(lead, 0, Qt::AlignBaseline);
    titleRow->addWidget(tail, 0, Qt::AlignBaseline);
    titleRow->addStretch(1);
    blockColumn->addLayout(titleRow);
    AccessibleText::setName(block, QStringLiteral("Brusk is on it."));
    m_subtitle = Labels::plain(QString(), VarnoFont::ui(13), VarnoColor::textSecondary(), block);
    m_subtitle->setObjectName(QStringLiteral("update-flow-subtitle"));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    blockColumn->addWidget(m_subtitle);
    headerGrid->addWidget(block, 0, 0);
    auto *corner = new QWidget(header);
    auto *cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 16, 20, 0);
    m_close = new StyledButton(closeStyle(), corner);
    m_close->setObjectName(QStringLiteral("update-flow-close"));
    m_close->setSymbol(QStringLiteral("xmark"));
    AccessibleText::setName(m_close, QStringLiteral("Close update sheet"));
    cornerLayout->addWidget(m_close);
    headerGrid->addWidget(corner, 0, 0, Qt::AlignTop | Qt::AlignRight);
    column->addWidget(header);

    m_announcer = new Announcer(this);

    // 2. The rows, placed by layOutRows().
    static const bool runListFactoryInstalled = [] {
        QAccessible::installFactory(runListAccessible);
        return true;
    }();
    Q_UNUSED(runListFactoryInstalled);
    m_scroll = new RunList(this);
    m_scroll->setObjectName(QStringLiteral("update-flow-list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A stop of its own (its rows are no Tab stops: Up, Down, Home and End
    // take the focus from row to row, where a screen reader reads each; the
    // page keys scroll it), a list named with how many apps it holds,
    // showing its focus.
    AccessibleText::setName(m_scroll, listName(0));
    m_scroll->installEventFilter(this);
    ScrollStopRing::install(m_scroll);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(false);
    m_scroll->setFixedWidth(kWidth);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost = new QWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &UpdateFlowView::layOutRows);
    m_rowsHost->setAutoFillBackground(false);
    m_scroll->setWidget(m_rowsHost);
    m_waitingHeading = Labels::plain(QStringLiteral("Waiting for your OK"), VarnoFont::ui(11, QFont::Medium),
                                     VarnoColor::textSecondary(), m_rowsHost);
    m_waitingHeading->setObjectName(QStringLiteral("waiting-heading"));
    AccessibleText::setDescription(m_waitingHeading, QStringLiteral("heading"));
    m_waitingHeading->hide();
    column->addWidget(m_scroll);
    // Under a list longer than its area: a hairline and room below it, so
    // that the row its lower edge cuts never runs into the closing line or
    // the Done button.
    m_listEdge = new QWidget(this);
    m_listEdge->setObjectName(QStringLiteral("update-flow-list-edge"));
    m_listEdge->setFixedWidth(kWidth);
    auto *edgeLayout = new QVBoxLayout(m_listEdge);
    edgeLayout->setContentsMargins(32, kListEdgeRoom / 2, 32, kListEdgeRoom);
    edgeLayout->addWidget(SheetParts::divider(m_listEdge));
    m_listEdge->hide();
    column->addWidget(m_listEdge);

    // 3. The closing line, once every app is through.
    m_completion = Labels::plain(QString(), VarnoFont::italicBrusk(15), VarnoColor::textSecondary(), this);
    m_completion->setObjectName(QStringLiteral("update-flow-completion"));
    m_completion->setAlignment(Qt::AlignHCenter);
    m_completion->setWordWrap(true);
    m_completion->setContentsMargins(32, 0, 32, 16);
    m_completion->setFixedWidth(kWidth);
    m_completion->hide();
    column->addWidget(m_completion);

    // 4. Footer: Done, and the Esc line while the run goes on.
    auto *footer = new QWidget(this);
    footer->setFixedWidth(kWidth);
    auto *footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(32, 0, 32, 28);
    footerColumn->setSpacing(6);
    m_done = new StyledButton(QStringLiteral("Working..."), doneStyle(false), footer);
    m_done->setObjectName(QStringLiteral("update-flow-done"));
    footerColumn->addWidget(m_done);
    m_escLine = Labels::plain(QStringLiteral("Press Esc to close. The queue keeps running."),
                              VarnoFont::italicBrusk(11), VarnoColor::textTertiary(), footer);
    m_escLine->setAlignment(Qt::AlignHCenter);
    footerColumn->addWidget(m_escLine);
    column->addWidget(footer);

    // Both buttons only close the sheet (as Esc does); the run goes on.
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);

    // Changes are gathered and drawn once per turn of the event loop: the
    // apps the model names, or everything after a whole map or the library
    // changed.
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &UpdateFlowView::refresh);
    connect(model, &AppModel::appsChanged, this, [this] {
        m_recordsChanged = true;
        m_rebuild = true;
        scheduleRefresh();
    });
    for (const auto changed : {&AppModel::updateStateChanged, &AppModel::incidentChanged})
        connect(model, changed, this, [this](const QString &bundleId) {
            if (!m_rebuild)
                m_changed.insert(bundleId);
            scheduleRefresh();
        });
    for (const auto changed : {&AppModel::updateProgressChanged, &AppModel::isPausedChanged, &AppModel::incidentsChanged})
        connect(model, changed, this, &UpdateFlowView::scheduleRefresh);
    // A remedy pressed in a row (Fix It, an approval) changes its row and
    // perhaps the closing line, with the focus left where it was: once it
    // has ended, the redraw says what changed.
    connect(model, &AppModel::isFixingChanged, this, [this] {
        if (m_model->isFixing()) {
            // An adoption's sheet, open over this one as it starts, says
            // what came of it (its row's button goes while it works).
            m_remedy = Remedy{m_model->updateProgress(),
                              closingShown(),
                              true,
                              false,
                              m_allTerminal && !m_model->isUpdating(),
                              appsWithOutcomeSheets()};
            return;
        }
        if (!m_remedy.running)
            return;
        m_remedy.running = false;
        m_remedy.ended = true;
        scheduleRefresh();
    });
    // A row that takes the keyboard focus is scrolled into view (and placed).
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        for (QWidget *widget = now; widget && widget != m_rowsHost; widget = widget->parentWidget()) {
            if (auto *row = qobject_cast<UpdateRowView *>(widget)) {
                if (row->parentWidget() == m_rowsHost)
                    scrollToRow(row);
                return;
            }
        }
    });
    refresh();
}

UpdateFlowView::~UpdateFlowView() = default;

void UpdateFlowView::scheduleRefresh()
{
    if (!m_pending.isActive())
        m_pending.start();
}

QString UpdateFlowView::subtitle() const
{
    return m_subtitle->text();
}

QString UpdateFlowView::listName(int apps)
{
    return QStringLiteral("Apps in this run, %1 %2").arg(apps).arg(apps == 1 ? QStringLiteral("app") : QStringLiteral("apps"));
}

QString UpdateFlowView::completionText() const
{
    return m_completion->isVisibleTo(this) ? m_completion->text() : QString();
}

UpdateFlowView::Closing UpdateFlowView::closingShown() const
{
    return m_completion->isVisibleTo(this) ? m_closing : Closing();
}

// --- Display order ---------------------------------------------------------------------------

namespace {

// The six ranks of the main list (stateSortRank), then the waiting section.
constexpr int kWaitingBucket = 6;
constexpr int kBuckets = 7;
constexpr int kRowWidth = UpdateFlowView::kWidth - 2 * kListSideMargin;
// Where a row with a remedy waits while it is far from the visible part of
// the list: shown (Tab reaches it), above the list's content, out of sight.
constexpr int kParkedY = -100000;

// Sums over the library's positions (a Fenwick tree): what the positions
// before one hold, and the position at a running sum, in O(log n).
class PositionSums {
public:
    void reset(int size)
    {
        m_tree.assign(std::size_t(size) + 1, 0);
        m_total = 0;
        m_step = 1;
        while (m_step * 2 <= size)
            m_step *= 2;
    }
    int size() const { return int(m_tree.size()) - 1; }
    void add(int position, qint64 delta)
    {
        m_total += delta;
        for (int i = position + 1; i < int(m_tree.size()); i += i & -i)
            m_tree[std::size_t(i)] += delta;
    }
    qint64 before(int position) const
    {
        qint64 sum = 0;
        for (int i = position; i > 0; i -= i & -i)
            sum += m_tree[std::size_t(i)];
        return sum;
    }
    qint64 total() const { return m_total; }
    // The first position whose running sum passes `offset`; size() when none does.
    int at(qint64 offset) const
    {
        int position = 0;
        for (int step = m_step; step > 0; step /= 2) {
            if (position + step < int(m_tree.size()) && m_tree[std::size_t(position + step)] <= offset) {
                position += step;
                offset -= m_tree[std::size_t(position)];
            }
        }
        return position;
    }

private:
    std::vector<qint64> m_tree{0};
    qint64 m_total = 0;
    int m_step = 1;
};

} // namespace

struct UpdateFlowView::Entry {
    int position = -1; // of the app's first record in the library
    int bucket = -1;   // its rank in the main list, or the waiting section; -1 while nowhere
    int height = 0;    // as counted in the order: the row's height and the spacing below it
    UpdateState::Kind kind = UpdateState::Kind::idle;
    bool remedy = false; // the row shows a remedy button
    bool stale = false;  // the row has not yet been told of the model's latest state
    UpdateRowView *row = nullptr;
};

// The rows' heights in display order: per bucket, over the library's
// positions, with the number of rows placed.
class UpdateFlowView::Heights {
public:
    explicit Heights(int size)
    {
        for (int bucket = 0; bucket < kBuckets; ++bucket) {
            m_heights[bucket].reset(size);
            m_counts[bucket].reset(size);
        }
    }
    int size() const { return m_heights[0].size(); }
    void put(int bucket, int position, int height)
    {
        m_heights[bucket].add(position, height);
        m_counts[bucket].add(position, 1);
    }
    void take(int bucket, int position, int height)
    {
        m_heights[bucket].add(position, -height);
        m_counts[bucket].add(position, -1);
    }
    void resize(int bucket, int position, int delta) { m_heights[bucket].add(position, delta); }
    qint64 total(int bucket) const { return m_heights[bucket].total(); }
    int count(int bucket) const { return int(m_counts[bucket].total()); }
    qint64 before(int bucket, int position) const { return m_heights[bucket].before(position); }
    // The row placed at an offset from the bucket's top, or the first one after it.
    int at(int bucket, qint64 offset) const { return m_heights[bucket].at(offset); }
    // The next position with a row after `position` (-1: the first); size() when none.
    int next(int bucket, int position) const { return m_counts[bucket].at(m_counts[bucket].before(position + 1)); }

private:
    std::array<PositionSums, kBuckets> m_heights;
    std::array<PositionSums, kBuckets> m_counts;
};

namespace {

UpdateState::Kind progressKindOf(const AppModel &model, const QString &bundleId)
{
    const QHash<QString, UpdateState> &progress = model.runProgress();
    const auto it = progress.constFind(bundleId);
    return it == progress.cend() ? UpdateState::Kind::idle : UpdateFlowView::countedKind(model, bundleId, *it);
}

} // namespace

int UpdateFlowView::bucketOf(const AppRecord &app) const
{
    const QHash<QString, UpdateState> &progress = m_model->runProgress();
    // Before a run has taken an app in, the sheet lists what it would take:
    // an app another action is changing now (its restore, its own updater)
    // is none of it.
    if (progress.isEmpty() && m_model->isActingOn(app.bundle_id))
        return -1;
    switch (sectionOf(app, progress, m_model->waitsForApproval(app.bundle_id))) {
    case Section::main:
        return stateSortRank(progressKindOf(*m_model, app.bundle_id));
    case Section::waiting:
        return kWaitingBucket;
    case Section::none:
        break;
    }
    return -1;
}

QSet<QString> UpdateFlowView::appsWithOutcomeSheets() const
{
    // An adoption's sheet, still open over this one, says what came of it
    // as it shows it.
    QSet<QString> apps;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->row && it->row->incidentButton() && it->row->incidentButton()->adoptSheet())
            apps.insert(it.key());
    }
    return apps;
}

int UpdateFlowView::rowCount() const
{
    return int(m_entries.size());
}

int UpdateFlowView::bucketTop(int bucket) const
{
    qint64 y = kListVerticalMargin;
    for (int b = 0; b < qMin(bucket, kWaitingBucket); ++b)
        y += m_heights->total(b);
    if (bucket == kWaitingBucket)
        y += 12 + m_waitingHeading->sizeHint().height() + kRowSpacing;
    return int(y);
}

int UpdateFlowView::contentHeight() const
{
    if (m_heights->count(kWaitingBucket) > 0)
        return bucketTop(kWaitingBucket) + int(m_heights->total(kWaitingBucket)) - kRowSpacing + kListVerticalMargin;
    const int main = bucketTop(kWaitingBucket - 1) + int(m_heights->total(kWaitingBucket - 1)) - kListVerticalMargin;
    return main > 0 ? kListVerticalMargin + main - kRowSpacing + kListVerticalMargin : 2 * kListVerticalMargin;
}

void UpdateFlowView::count(const Entry &entry, int delta)
{
    if (entry.bucket >= 0 && entry.bucket < kWaitingBucket)
        m_activeKinds.add(entry.kind, delta);
}

void UpdateFlowView::countState(const QString &bundleId)
{
    const QHash<QString, UpdateState> &progress = m_model->runProgress();
    const auto now = progress.constFind(bundleId);
    const auto before = m_kinds.find(bundleId);
    const UpdateState::Kind kind = now == progress.cend() ? UpdateState::Kind::idle
                                                          : countedKind(*m_model, bundleId, *now);
    if (before != m_kinds.end()) {
        m_progressKinds.add(*before, -1);
        if (now == progress.cend())
            m_kinds.erase(before);
        else
            *before = kind;
    } else if (now != progress.cend()) {
        m_kinds.insert(bundleId, kind);
    }
    if (now != progress.cend())
        m_progressKinds.add(kind);
}

void UpdateFlowView::place(const QString &, Entry &entry, int bucket)
{
    if (entry.bucket == bucket)
        return;
    unplace(entry);
    if (entry.height <= 0)
        entry.height = (m_estimatedHeight > 0 ? m_estimatedHeight : 56) + kRowSpacing;
    entry.bucket = bucket;
    m_heights->put(bucket, entry.position, entry.height);
}

void UpdateFlowView::unplace(Entry &entry)
{
    if (entry.bucket < 0)
        return;
    m_heights->take(entry.bucket, entry.position, entry.height);
    entry.bucket = -1;
}

UpdateRowView *UpdateFlowView::buildRow(const QString &, Entry &entry)
{
    entry.row = new UpdateRowView(m_model, m_model->apps().at(entry.position), m_rowsHost);
    // Tab from the row itself, once the arrow keys took the focus there.
    entry.row->installEventFilter(this);
    entry.stale = false;
    ++m_rowsBuilt;
    measure(entry);
    return entry.row;
}

void UpdateFlowView::measure(Entry &entry)
{
    const int height = entry.row->heightForWidth(kRowWidth);
    if (m_estimatedHeight <= 0 && !entry.remedy)
        m_estimatedHeight = height;
    if (height + kRowSpacing == entry.height)
        return;
    if (entry.bucket >= 0)
        m_heights->resize(entry.bucket, entry.position, height + kRowSpacing - entry.height);
    entry.height = height + kRowSpacing;
}

// A row out of the placed part of the list: a row with a remedy waits out of
// sight, shown; any other is hidden.
namespace {

void putRowAside(UpdateRowView *row, bool remedy)
{
    if (remedy) {
        const QRect parked(kListSideMargin, kParkedY, kRowWidth, row->height() > 0 ? row->height() : 1);
        if (row->geometry() != parked)
            row->setGeometry(parked);
        // Nothing of it is drawn out there: a change of its state or of its
        // button marks nothing of the window to be redrawn, so a run's end
        // that changes a thousand such rows costs the window's paint
        // nothing.
        if (row->updatesEnabled())
            row->setUpdatesEnabled(false);
        if (!row->isVisible())
            row->show();
    } else if (!row->isHidden()) {
        row->hide();
    }
}

} // namespace

void UpdateFlowView::rebuild()
{
    const AppModel &model = *m_model;
    const QList<AppRecord> &apps = model.apps();
    const QHash<QString, UpdateState> &progress = model.runProgress();
    if (m_recordsChanged || !m_heights) {
        // The library's first record of each bundle id.
        m_positions.clear();
        m_positions.reserve(apps.size());
        for (int position = int(apps.size()) - 1; position >= 0; --position)
            m_positions.insert(apps.at(position).bundle_id, position);
    }
    m_heights = std::make_unique<Heights>(int(apps.size()));
    m_kinds.clear();
    m_progressKinds = {};
    m_activeKinds = {};
    for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
        const UpdateState::Kind kind = countedKind(model, it.key(), it.value());
        m_kinds.insert(it.key(), kind);
        m_progressKinds.add(kind);
    }
    m_progressWasEmpty = progress.isEmpty();

    // Every entry afresh; the rows are kept by bundle id.
    QHash<QString, Entry> previous = std::exchange(m_entries, {});
    m_entries.reserve(progress.isEmpty() ? apps.size() / 4 : progress.size());
    for (int position = 0; position < int(apps.size()); ++position) {
        const AppRecord &app = apps.at(position);
        const QString &bundleId = app.bundle_id;
        const int bucket = bucketOf(app);
        if (bucket < 0 || m_positions.value(bundleId) != position)
            continue;
        const auto state = progress.constFind(bundleId);
        const bool inProgress = state != progress.cend();
        Entry entry;
        entry.position = position;
        entry.kind = progressKindOf(model, bundleId);
        entry.remedy = UpdateRowView::showsIncidentAction(inProgress ? *state : UpdateState(),
                                                          model.runOutcome(bundleId).incident);
        if (const auto kept = previous.find(bundleId); kept != previous.end() && kept->row) {
            entry.row = std::exchange(kept->row, nullptr);
            entry.height = kept->height;
            entry.stale = true;
        }
        Entry &placed = m_entries.insert(bundleId, entry).value();
        place(bundleId, placed, bucket);
        count(placed, +1);
    }
    for (const Entry &gone : std::as_const(previous)) {
        if (gone.row) {
            m_placed.removeAll(gone.row);
            gone.row->hide();
            gone.row->deleteLater();
        }
    }
    // Every row is told once it is placed. A row with a remedy is shown
    // wherever it is, so one that gains its button is told now (one that
    // keeps it is told when it is placed, as when it takes the focus; one
    // that loses it is hidden until then).
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->remedy && !it->row) {
            buildRow(it.key(), *it);
            ++m_rowsUpdated;
        } else if (it->row && it->remedy && !it->row->incidentButton()) {
            it->row->setApp(apps.at(it->position));
            it->row->refresh();
            it->stale = false;
            measure(*it);
            ++m_rowsUpdated;
        }
        if (it->row && !m_placed.contains(it->row))
            putRowAside(it->row, it->remedy);
    }
    m_recordsChanged = false;
    m_rebuild = false;
    m_changed.clear();
    m_wholeMapChanges = model.wholeMapChanges();
}

void UpdateFlowView::update(const QString &bundleId)
{
    const AppModel &model = *m_model;
    const QHash<QString, UpdateState> &progress = model.runProgress();
    countState(bundleId);
    const auto position = m_positions.constFind(bundleId);
    const int bucket = position == m_positions.cend() ? -1 : bucketOf(model.apps().at(*position));
    auto it = m_entries.find(bundleId);
    if (bucket < 0) {
        // Out of both lists.
        if (it == m_entries.end())
            return;
        count(*it, -1);
        unplace(*it);
        if (it->row) {
            m_placed.removeAll(it->row);
            it->row->hide();
            it->row->deleteLater();
        }
        m_entries.erase(it);
        return;
    }
    if (it == m_entries.end()) {
        Entry entry;
        entry.position = *position;
        it = m_entries.insert(bundleId, entry);
    }
    Entry &entry = *it;
    count(entry, -1);
    entry.kind = progressKindOf(model, bundleId);
    place(bundleId, entry, bucket);
    count(entry, +1);
    entry.remedy = UpdateRowView::showsIncidentAction(UpdateState::of(progress, bundleId),
                                                      model.runOutcome(bundleId).incident);
    ++m_rowsUpdated;
    const bool placed = entry.row && m_placed.contains(entry.row);
    if (!entry.row) {
        if (entry.remedy)
            putRowAside(buildRow(bundleId, entry), true);
        return;
    }
    if (placed || entry.remedy) {
        entry.row->refresh();
        entry.stale = false;
        measure(entry);
    } else {
        entry.stale = true;
    }
    if (!placed)
        putRowAside(entry.row, entry.remedy);
}

void UpdateFlowView::refresh()
{
    m_pending.stop();
    if (!m_model)
        return;
    ++m_refreshes;
    m_rowsUpdated = 0;
    const AppModel &model = *m_model;
    const QHash<QString, UpdateState> &progress = model.runProgress();
    if (m_rebuild || model.wholeMapChanges() != m_wholeMapChanges || progress.isEmpty() != m_progressWasEmpty) {
        rebuild();
    } else {
        const QSet<QString> changed = std::exchange(m_changed, {});
        for (const QString &bundleId : changed)
            update(bundleId);
    }
    showHeader();
    layOutRows();
    orderFocus();
    orderForReading();
    AccessibleText::setName(m_scroll, listName(rowCount()));
    if (m_remedy.ended) {
        m_remedy.ended = false;
        m_announcer->announce(remedyOutcome(m_remedy.progress, m_remedy.completion));
    }
}

QString UpdateFlowView::remedyOutcome(const QHash<QString, UpdateState> &before, const Closing &completionBefore) const
{
    // Each row whose state the remedy changed, "<app>, <what the row says>",
    // then the closing line when it changed with them.
    QStringList said;
    QSet<QString> seen;
    const QHash<QString, UpdateState> &now = m_model->updateProgress();
    for (const AppRecord &app : m_model->apps()) {
        // The rows the sheet shows: the first record of each of its apps.
        if (!m_entries.contains(app.bundle_id) || seen.contains(app.bundle_id))
            continue;
        seen.insert(app.bundle_id);
        const bool changed = before.contains(app.bundle_id) != now.contains(app.bundle_id)
            || before.value(app.bundle_id) != now.value(app.bundle_id);
        if (!changed || m_remedy.saidElsewhere.contains(app.bundle_id))
            continue;
        const AppModel::RunOutcome outcome = m_model->runOutcome(app.bundle_id);
        const QString line = UpdateRowView::contentFor(app, now.value(app.bundle_id), outcome.incident,
                                                       outcome.adoptedAwaitingUpdate)
                                 .primaryLine;
        QString sentence = UpdateRowView::accessibilityLabel(app, line);
        if (!sentence.endsWith(QLatin1Char('.')) && !sentence.endsWith(QChar(0x2026)))
            sentence += QLatin1Char('.');
        said.append(sentence);
    }
    const Closing completion = closingShown();
    if (!completion.isEmpty() && completion != completionBefore)
        said.append(UpdateRunAnnouncer::shownCompletionText(completion));
    return said.join(QLatin1Char(' '));
}

void UpdateFlowView::orderFocus()
{
    // Tab reads the sheet top to bottom: the close button, the list, each
    // remedy in its row's place, Done last. A remedy made during the run
    // joins the window's chain at its end, after Done, until it is put in its
    // place here.
    QList<QWidget *> remedies;
    for (const bool waiting : {false, true}) {
        for (UpdateRowView *row : laidOutRows(waiting)) {
            if (row->incidentButton())
                remedies.append(row);
        }
    }
    QWidget *last = FocusChain::order({m_close});
    if (m_scroll->focusPolicy() != Qt::NoFocus) {
        QWidget::setTabOrder(last, m_scroll);
        last = m_scroll;
    }
    last = FocusChain::order(remedies, last);
    FocusChain::order({m_done}, last);
}

void UpdateFlowView::orderForReading()
{
    // Assistive technology reads the list's rows in the order of their
    // widgets, which is the order they were made in: the rows laid out now
    // (and the waiting heading between the sections) are put in the order
    // they show in, from the top. Nothing moves when they already are.
    QList<QWidget *> shown;
    for (UpdateRowView *row : laidOutRows(false))
        shown.append(row);
    if (m_waitingHeading->isVisibleTo(m_rowsHost))
        shown.append(m_waitingHeading);
    for (UpdateRowView *row : laidOutRows(true))
        shown.append(row);
    QList<QWidget *> current;
    for (QObject *child : m_rowsHost->children()) {
        if (child->isWidgetType() && shown.contains(static_cast<QWidget *>(child)))
            current.append(static_cast<QWidget *>(child));
    }
    if (current == shown)
        return;
    // Raising each in turn leaves them last among the host's children, in
    // this order; the rows do not overlap, so nothing on screen changes.
    for (QWidget *widget : std::as_const(shown))
        widget->raise();
    QAccessibleEvent reordered(m_rowsHost, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&reordered);
}

void UpdateFlowView::showHeader()
{
    // A remedy pressed in a finished sheet works on its own row: the run is
    // still over, and its closing line stands until the remedy has ended.
    const bool remedyAfterRun = m_remedy.running && m_remedy.afterRun;
    m_allTerminal = remedyAfterRun || isTerminal(m_progressKinds);
    const QString subtitle = headerSubtitle(m_activeKinds, m_model->isPaused(), m_allTerminal);
    if (m_subtitle->text() != subtitle)
        m_subtitle->setText(subtitle);
    setFinished(m_allTerminal);
    if (m_allTerminal) {
        m_closing = remedyAfterRun
            ? m_remedy.completion
            : closing(m_activeKinds, m_progressKinds, m_allTerminal, m_model->appsAwaitingUpdate());
        const QString completion = m_closing.text();
        if (m_completion->text() != completion)
            m_completion->setText(completion);
    }
}

void UpdateFlowView::setFinished(bool finished)
{
    const bool first = m_refreshes == 1;
    if (finished == m_finishedShown && !first)
        return;
    m_finishedShown = finished;
    m_brusk->setVariant(finished ? BruskVariant::curator : BruskVariant::craftsman);
    // Its name is its text: a change of the text is one change of the name.
    m_done->setText(finished ? QStringLiteral("Done") : QStringLiteral("Working..."));
    m_done->setButtonStyle(doneStyle(finished));
    m_done->setEnabled(finished);
    m_escLine->setVisible(!finished);
    // Once the run is over no queue runs on behind the closed sheet.
    m_close->setToolTip(finished ? QStringLiteral("Close")
                                 : QStringLiteral("Close — the queue keeps running in the background"));
    AccessibleText::setDescription(m_close,
                                   finished ? QStringLiteral("Closes the window")
                                            : QStringLiteral("Closes the window; the queue keeps running"));
    if (m_completionFade)
        m_completionFade->stop();
    setCompletionOpacity(1.0);
    if (!finished) {
        m_completion->hide();
        return;
    }
    m_completion->show();
    // The closing line fades in (at once under Reduce Motion). Its text's
    // colour fades, not the label through a graphics effect: an effect draws
    // its widget through QWidget::render, which first walks every widget of
    // the window (each row the list has built) on every frame.
    if (!first && !Appearance::instance().reduceMotion()) {
        auto *fade = new QVariantAnimation(m_completion);
        fade->setDuration(250);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        connect(fade, &QVariantAnimation::valueChanged, m_completion,
                [this](const QVariant &value) { setCompletionOpacity(value.toReal()); });
        connect(fade, &QAbstractAnimation::finished, m_completion, [this] { setCompletionOpacity(1.0); });
        m_completionFade = fade;
        setCompletionOpacity(0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void UpdateFlowView::setCompletionOpacity(qreal opacity)
{
    const QColor color = VarnoColor::textSecondary().resolved(opacity);
    if (m_completion->palette().color(QPalette::WindowText) == color)
        return;
    QPalette palette = m_completion->palette();
    palette.setColor(QPalette::WindowText, color);
    m_completion->setPalette(palette);
}

void UpdateFlowView::layOutRows()
{
    if (m_layingOut)
        return;
    m_layingOut = true;
    // The list's length first: its scroll bar decides which rows are near
    // the visible part. Placing rows measures them, which may change it.
    for (int pass = 0; pass < 2; ++pass) {
        const int height = contentHeight();
        if (m_rowsHost->size() != QSize(kWidth, height))
            m_rowsHost->resize(kWidth, height);
        const int listHeight = qMin(height, kMaximumListHeight);
        if (m_scroll->height() != listHeight || m_scroll->minimumHeight() != listHeight)
            m_scroll->setFixedHeight(listHeight);
        m_listEdge->setVisible(height > kMaximumListHeight);
        showRowsInView();
        if (contentHeight() == height)
            break;
    }
    m_layingOut = false;
}

void UpdateFlowView::showRowsInView()
{
    if (!m_heights || !m_model)
        return;
    // Rows far from the visible part of the list are not placed, so that
    // moving them as the order changes costs nothing; one that enters is
    // brought up to date and measured as it is placed.
    const QList<AppRecord> &apps = m_model->apps();
    const int top = m_scroll->verticalScrollBar()->value();
    const qint64 bandTop = qint64(top) - kMaximumListHeight;
    const qint64 bandBottom = qint64(top) + 2 * kMaximumListHeight;
    QList<UpdateRowView *> placed;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        if (m_heights->count(bucket) == 0)
            continue;
        const qint64 base = bucketTop(bucket);
        if (base >= bandBottom)
            break;
        if (base + m_heights->total(bucket) <= bandTop)
            continue;
        for (int position = m_heights->at(bucket, qMax<qint64>(0, bandTop - base)); position < m_heights->size();
             position = m_heights->next(bucket, position)) {
            const qint64 y = base + m_heights->before(bucket, position);
            if (y >= bandBottom)
                break;
            const QString &bundleId = apps.at(position).bundle_id;
            const auto found = m_entries.find(bundleId);
            if (found == m_entries.end())
                break; // never: each placed position has its entry
            Entry &entry = *found;
            if (!entry.row) {
                buildRow(bundleId, entry);
            } else if (entry.stale) {
                entry.row->setApp(apps.at(position));
                entry.row->refresh();
                entry.stale = false;
                ++m_rowsUpdated;
                measure(entry);
            }
            const QRect geometry(kListSideMargin, int(y), kRowWidth, entry.height - kRowSpacing);
            if (entry.row->geometry() != geometry)
                entry.row->setGeometry(geometry);
            if (!entry.row->updatesEnabled())
                entry.row->setUpdatesEnabled(true);
            if (entry.row->isHidden())
                entry.row->show();
            placed.append(entry.row);
        }
    }
    if (m_heights->count(kWaitingBucket) > 0) {
        const int headingHeight = m_waitingHeading->sizeHint().height();
        m_waitingHeading->setGeometry(kListSideMargin, bucketTop(kWaitingBucket) - kRowSpacing - headingHeight,
                                      kRowWidth, headingHeight);
        m_waitingHeading->show();
    } else {
        m_waitingHeading->hide();
    }
    // The rows placed before and not now: out of sight.
    const QSet<UpdateRowView *> now(placed.cbegin(), placed.cend());
    for (UpdateRowView *row : std::as_const(m_placed)) {
        if (!now.contains(row)) {
            const auto entry = m_entries.constFind(row->app().bundle_id);
            putRowAside(row, entry != m_entries.cend() && entry->remedy);
        }
    }
    m_placed = std::move(placed);
}

void UpdateFlowView::scrollToRow(UpdateRowView *row)
{
    const auto entry = m_entries.constFind(row->app().bundle_id);
    if (entry == m_entries.cend() || entry->bucket < 0)
        return;
    const int y = bucketTop(entry->bucket) + int(m_heights->before(entry->bucket, entry->position));
    QScrollBar *bar = m_scroll->verticalScrollBar();
    const int visible = m_scroll->viewport()->height();
    if (y < bar->value())
        bar->setValue(y);
    else if (y + entry->height - kRowSpacing > bar->value() + visible)
        bar->setValue(y + entry->height - kRowSpacing - visible);
    else if (!m_placed.contains(row))
        showRowsInView();
}

bool UpdateFlowView::eventFilter(QObject *watched, QEvent *event)
{
    // Keys reach the list from it and from the rows in it (a row, or its
    // remedy button, lets the arrow keys through to its parents).
    if (event->type() == QEvent::KeyPress && watched != m_scroll) {
        auto *row = qobject_cast<UpdateRowView *>(watched);
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (row && row->hasFocus() && (key == Qt::Key_Tab || key == Qt::Key_Backtab)) {
            if (QWidget *stop = stopAfterRow(row, key == Qt::Key_Tab)) {
                stop->setFocus(key == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool plain = modifiers == Qt::NoModifier
            || (modifiers == Qt::ControlModifier && (key->key() == Qt::Key_Home || key->key() == Qt::Key_End));
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Home:
        case Qt::Key_End:
            if (plain && moveInList(key->key()))
                return true;
            // At either end the focus stays where it is, and says nothing more.
            if (plain && focusedRow())
                return true;
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QWidget *UpdateFlowView::stopAfterRow(UpdateRowView *row, bool forward) const
{
    // As the sheet is read: the rows' remedies in their rows' order, the
    // list before them and Done after them.
    QList<UpdateRowView *> rows = laidOutRows(false) + laidOutRows(true);
    const qsizetype at = rows.indexOf(row);
    if (at < 0)
        return nullptr;
    const auto remedyOf = [](const UpdateRowView *of) -> QWidget * {
        QWidget *button = of->incidentButton() ? of->incidentButton()->button() : nullptr;
        return button && FocusChain::isTabStop(button) ? button : nullptr;
    };
    if (forward) {
        for (qsizetype i = at; i < rows.size(); ++i) {
            if (QWidget *button = remedyOf(rows.at(i)))
                return button;
        }
        return FocusChain::isTabStop(m_done) ? m_done : nullptr;
    }
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (QWidget *button = remedyOf(rows.at(i)))
            return button;
    }
    return m_scroll;
}

UpdateRowView *UpdateFlowView::focusedRow() const
{
    for (QWidget *widget = QApplication::focusWidget(); widget && widget != m_rowsHost; widget = widget->parentWidget()) {
        if (auto *row = qobject_cast<UpdateRowView *>(widget))
            return row->parentWidget() == m_rowsHost ? row : nullptr;
    }
    return nullptr;
}

bool UpdateFlowView::moveInList(int key)
{
    if (!m_heights || !m_model)
        return false;
    const int size = m_heights->size();
    // The first and the last place of the order.
    const auto first = [this, size]() -> std::pair<int, int> {
        for (int bucket = 0; bucket < kBuckets; ++bucket) {
            if (m_heights->count(bucket) > 0)
                return {bucket, m_heights->next(bucket, -1)};
        }
        return {-1, size};
    };
    const auto lastBefore = [this, size](int end) -> std::pair<int, int> {
        for (int bucket = end - 1; bucket >= 0; --bucket) {
            if (m_heights->count(bucket) > 0)
                return {bucket, m_heights->at(bucket, m_heights->total(bucket) - 1)};
        }
        return {-1, size};
    };
    std::pair<int, int> target{-1, size};
    const UpdateRowView *row = focusedRow();
    const auto entry = row ? m_entries.constFind(row->app().bundle_id) : m_entries.cend();
    const bool onRow = entry != m_entries.cend() && entry->bucket >= 0;
    if (key == Qt::Key_Home || (key == Qt::Key_Down && !onRow)) {
        target = first();
    } else if (key == Qt::Key_End || (key == Qt::Key_Up && !onRow)) {
        target = lastBefore(kBuckets);
    } else if (key == Qt::Key_Down) {
        const int next = m_heights->next(entry->bucket, entry->position);
        if (next < size) {
            target = {entry->bucket, next};
        } else {
            for (int bucket = entry->bucket + 1; bucket < kBuckets && target.first < 0; ++bucket) {
                if (m_heights->count(bucket) > 0)
                    target = {bucket, m_heights->next(bucket, -1)};
            }
        }
    } else if (key == Qt::Key_Up) {
        const qint64 before = m_heights->before(entry->bucket, entry->position);
        target = before > 0 ? std::pair<int, int>{entry->bucket, m_heights->at(entry->bucket, before - 1)}
                            : lastBefore(entry->bucket);
    }
    if (target.first < 0 || target.second >= size)
        return false;
    UpdateRowView *to = showRowAt(target.first, target.second);
    if (!to || to == row)
        return false;
    to->setFocus(Qt::OtherFocusReason);
    return true;
}

UpdateRowView *UpdateFlowView::showRowAt(int bucket, int position)
{
    const QList<AppRecord> &apps = m_model->apps();
    if (position < 0 || position >= apps.size())
        return nullptr;
    const auto found = m_entries.constFind(apps.at(position).bundle_id);
    if (found == m_entries.cend() || found->bucket != bucket)
        return nullptr;
    // Scrolled to, which places it and the rows around it. Rows measured
    // as they are placed may move it: scrolled to again then.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    for (int pass = 0; pass < 3; ++pass) {
        const Entry &entry = *m_entries.constFind(apps.at(position).bundle_id);
        layOutRows();
        const int y = bucketTop(bucket) + int(m_heights->before(bucket, position));
        const int visible = m_scroll->viewport()->height();
        if (y < bar->value())
            bar->setValue(y);
        else if (y + entry.height - kRowSpacing > bar->value() + visible)
            bar->setValue(y + entry.height - kRowSpacing - visible);
        layOutRows();
        if (entry.row && m_placed.contains(entry.row) && !entry.row->isHidden())
            return entry.row;
    }
    return nullptr;
}

QList<UpdateRowView *> UpdateFlowView::laidOutRows(bool waiting) const
{
    QList<std::pair<std::pair<int, int>, UpdateRowView *>> rows;
    for (const Entry &entry : m_entries) {
        if (!entry.row || (entry.bucket == kWaitingBucket) != waiting)
            continue;
        if (entry.remedy || m_placed.contains(entry.row))
            rows.append({{entry.bucket, entry.position}, entry.row});
    }
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<UpdateRowView *> ordered;
    ordered.reserve(rows.size());
    for (const auto &[key, row] : rows)
        ordered.append(row);
    return ordered;
}

#include "UpdateFlowView.moc"

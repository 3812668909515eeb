#include "workshop/ToolbarAreaView.h"

#include "base/Async.h"
#include "kit/AccessibleText.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/FocusHandback.h"
#include "kit/FocusRing.h"
#include "kit/Labels.h"
#include "kit/SegmentedStyle.h"
#include "kit/SettingsButton.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "model/ModelChanges.h"
#include "model/UpdateState.h"
#include "widgets/TextLabels.h"
#include "workshop/LibraryFilters.h"
#include "workshop/ToolbarRules.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPainter>
#include <QVBoxLayout>

namespace {

StyledButton *iconButton(const ToolbarRules::ButtonTexts &texts, QWidget *parent)
{
    auto *button = new StyledButton(GhostButtonStyle(), parent);
    button->setFont(VarnoFont::ui(12, QFont::Medium));
    button->setSymbol(texts.symbol);
    button->setToolTip(texts.help);
    AccessibleText::setName(button, texts.label);
    AccessibleText::setDescription(button, texts.hint);
    if (!texts.identifier.isEmpty())
        button->setObjectName(texts.identifier);
    return button;
}

// The outdated badge: the count in amber on a warning-tinted capsule.
class OutdatedBadge : public QLabel {
public:
    explicit OutdatedBadge(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(VarnoFont::mono(11, QFont::Medium));
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        VarnoColor::bindForeground(this, VarnoColor::attention());
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(VarnoColor::warning().resolved(0.12));
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        QLabel::paintEvent(event);
    }
};

// The Simple/Details switch: the two pills on the track every segmented
// picker of the app is drawn with.
class ModeSwitch : public QWidget {
public:
    explicit ModeSwitch(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        SegmentedStyle::paintTrack(painter, *this);
    }
};

} // namespace

// --- ModePillButton ----------------------------------------------------------------------

ModePillButton::ModePillButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    // Named by its text.
    setText(title);
    setFont(VarnoFont::ui(11, QFont::Medium));
    // A radio group is one stop of Tab, the checked pill (see setActive());
    // either pill takes the focus on a click.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::PointingHandCursor);
    // Two exclusive checkable pills, so that assistive technology meets them
    // as radio buttons and can tell which one is chosen; the model decides
    // that, through setActive().
    setCheckable(true);
    setAutoExclusive(true);
    connect(this, &QAbstractButton::clicked, this, &ModePillButton::chosen);
    // Assistive technology's Toggle checks the pill without a click; a pill
    // checked that way asks for its mode as a click does (one the model made
    // active is checked through setActive()).
    connect(this, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked && !m_active)
            Q_EMIT chosen();
    });
    VarnoColor::repaintOnAppearanceChange(this);
}

void ModePillButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    setChecked(active);
    // Tab and Shift+Tab land on the checked pill, whichever was focused
    // last; the arrow keys move between the two.
    setFocusPolicy(active ? Qt::StrongFocus : Qt::ClickFocus);
    update();
}

void ModePillButton::nextCheckState()
{
    // A click asks the model for this mode; it does not toggle the pill.
}

QSize ModePillButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2 * SegmentedStyle::kLabelPadding,
                 metrics.height() + 2 * SegmentedStyle::kLabelMargin);
}

void ModePillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    SegmentedStyle::paintSegment(painter, *this, m_active);
}

// --- ToolbarAreaView ---------------------------------------------------------------------

ToolbarAreaView::ToolbarAreaView(AppModel *model, QLineEdit *searchField, std::function<void()> showUpdateFlow,
                                 std::function<void()> showEnvironment, std::function<void()> showDiagnostics,
                                 QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_showUpdateFlow(std::move(showUpdateFlow))
{
    using namespace ToolbarRules;
    setObjectName(QStringLiteral("toolbarArea"));
    VarnoColor::repaintOnAppearanceChange(this);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // Two lines. The first holds the title and, at its trailing end, the
    // window's search field (where a window's toolbar carries it); the
    // second the scanning indicator and the controls, so that it has room
    // for the whole indicator beside the queue's controls or Update All.
    auto *titleLine = new QHBoxLayout();
    titleLine->setContentsMargins(16, 12, 16, 0);
    titleLine->setSpacing(10);
    rows->addLayout(titleLine);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(10);
    rows->addLayout(row);

    // Title and outdated badge.
    auto *title = new QHBoxLayout();
    title->setSpacing(6);
    QFont titleFont = VarnoFont::brusk(17, QFont::Light);
    titleFont.setItalic(true);
    QLabel *library = Labels::plain(QStringLiteral("your library"), titleFont, VarnoColor::textPrimary(), this);
    library->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    title->addWidget(library);
    m_badge = new OutdatedBadge(this);
    title->addWidget(m_badge);
    titleLine->addLayout(title);
    titleLine->addStretch(1);

    // The window's search field.
    m_search = searchField;
    if (searchField) {
        searchField->setParent(this);
        searchField->setMinimumWidth(120);
        searchField->setMaximumWidth(220);
        searchField->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        titleLine->addWidget(searchField, 1);
        // The field's own clear button says what it does.
        for (QAbstractButton *clear : searchField->findChildren<QAbstractButton *>())
            AccessibleText::setName(clear, QStringLiteral("Clear search"));
    }

    row->addStretch(1);

    // The scanning indicator: spinner, "Scanning..." and its explanation.
    m_scanning = new QWidget(this);
    auto *scanning = new QHBoxLayout(m_scanning);
    scanning->setContentsMargins(0, 0, 0, 0);
    scanning->setSpacing(10);
    scanning->addWidget(new SpinnerView(14, m_scanning));
    scanning->addWidget(Labels::plain(scanningText(), VarnoFont::mono(11), VarnoColor::textSecondary(), m_scanning));
    // The explanation is shown whole; only a window narrower than the one a
    // new window opens at cuts it.
    // It asks for its whole width and gives way, cut with "…", only where the
    // strip is narrower than everything it holds.
    auto *hint = new ElidedLabel(VarnoFont::mono(11), VarnoColor::textSecondary(), Qt::ElideRight, m_scanning);
    hint->setText(scanningHint());
    hint->setToolTip(Labels::toolTip(scanningHint()));
    scanning->addWidget(hint, 1);
    m_scanningHint = hint;
    m_scanning->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_scanning);

    // Simple / Details.
    auto *modes = new ModeSwitch(this);
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(0, 0, 0, 0);
    modeRow->setSpacing(2);
    m_simple = new ModePillButton(QStringLiteral("Simple"), modes);
    m_details = new ModePillButton(QStringLiteral("Details"), modes);
    modeRow->addWidget(m_simple);
    modeRow->addWidget(m_details);
    row->addWidget(modes);
    connect(m_simple, &ModePillButton::chosen, this, [this] {
        if (m_model)
            m_model->setDetailsMode(false);
    });
    connect(m_details, &ModePillButton::chosen, this, [this] {
        if (m_model)
            m_model->setDetailsMode(true);
    });

    m_workshop = iconButton(ToolbarRules::workshopButton(), this);
    connect(m_workshop, &QAbstractButton::clicked, this, [showEnvironment] {
        if (showEnvironment)
            showEnvironment();
    });
    row->addWidget(m_workshop);
    m_settings = new SettingsButton(this);
    // The size of the icon buttons beside it.
    m_settings->setFont(VarnoFont::ui(12, QFont::Medium));
    row->addWidget(m_settings);
    m_diagnostics = iconButton(ToolbarRules::diagnosticsButton(), this);
    connect(m_diagnostics, &QAbstractButton::clicked, this, [showDiagnostics] {
        if (showDiagnostics)
            showDiagnostics();
    });
    row->addWidget(m_diagnostics);

    m_scan = new StyledButton(GhostButtonStyle(), this);
    m_scan->setFont(VarnoFont::ui(12, QFont::Medium));
    m_scan->setSymbol(QStringLiteral("arrow.clockwise"));
    // Named by its text, which stays while the title is hidden.
    m_scan->setText(QStringLiteral("Scan"));
    m_scan->setObjectName(QStringLiteral("toolbar-scan"));
    connect(m_scan, &QAbstractButton::clicked, this, &ToolbarAreaView::startScan);
    row->addWidget(m_scan);

    // The queue's controls, or Update All.
    m_progress = iconButton(ToolbarRules::progressButton(), this);
    connect(m_progress, &QAbstractButton::clicked, this, [this] {
        if (m_showUpdateFlow)
            m_showUpdateFlow();
    });
    row->addWidget(m_progress);
    m_pause = iconButton(ButtonTexts{pauseSymbol(false), pauseHelp(false), pauseLabel(false), QString(), pauseHint(false)},
                         this);
    connect(m_pause, &QAbstractButton::clicked, this, &ToolbarAreaView::togglePause);
    row->addWidget(m_pause);
    m_skip = iconButton(ToolbarRules::skipButton(), this);
    connect(m_skip, &QAbstractButton::clicked, this, &ToolbarAreaView::skipRunningApp);
    row->addWidget(m_skip);
    m_stop = iconButton(ToolbarRules::stopButton(), this);
    connect(m_stop, &QAbstractButton::clicked, this, [this] { sendQueueCommand(QStringLiteral("abort")); });
    row->addWidget(m_stop);

    ButtonStyle primary = PrimaryButtonStyle();
    m_updateAll = new StyledButton(QStringLiteral("Update All"), primary, this);
    m_updateAll->setFont(VarnoFont::ui(12, QFont::Medium));
    m_updateAll->setSymbol(QStringLiteral("arrow.down.circle.fill"));
    m_updateAll->setObjectName(QStringLiteral("toolbar-update-all"));
    connect(m_updateAll, &QAbstractButton::clicked, this, &ToolbarAreaView::startUpdateAll);
    row->addWidget(m_updateAll);

    // The queue's controls and Update All take turns at the right end: when
    // the one with the focus goes, the focus stays in the strip, on the one
    // that takes its place, else on Scan, else on the nearest control before
    // them (never on what follows the strip: a banner or a card).
    FocusHandback::setStandIn(this, [this](const QWidget *gone) { return standIn(gone); });

    if (m_model) {
        using F = ModelChanges::Field;
        ModelChanges::follow(m_model, this,
                             F::apps | F::isScanning | F::isUpdating | F::isPaused | F::singleUpdateToken
                                 | F::detailsMode | F::isFixing | F::appActions,
                             [this] { refresh(); });
        ModelChanges::follow(m_model, this, F::updateProgress, [this] { updateSkip(); });
    }
    refresh();
}

void ToolbarAreaView::refresh()
{
    using namespace ToolbarRules;
    if (!m_model)
        return;
    Inputs in;
    in.isScanning = m_model->isScanning();
    in.isUpdating = m_model->isUpdating();
    in.isPaused = m_model->isPaused();
    // The library's counts are kept per library and shared with the sidebar.
    in.outdatedCount = LibraryFilters::counts(*m_model).outdated;
    in.updateRunHold = m_model->updateRunHold();
    in.scanHold = m_model->scanHold();

    const QString badge = badgeText(in);
    m_badge->setText(badge);
    m_badge->setVisible(!badge.isEmpty());
    m_scanning->setVisible(face(in) == Face::scanning);

    m_simple->setActive(!m_model->detailsMode());
    m_details->setActive(m_model->detailsMode());

    m_scan->setTitleShown(scanShowsTitle(in));
    m_scan->setToolTip(Labels::toolTip(scanHelp(in)));
    AccessibleText::setDescription(m_scan, scanHint(in));

    const RightEnd end = rightEnd(in);
    const bool queue = end == RightEnd::queueControls;
    m_pause->setSymbol(pauseSymbol(in.isPaused));
    m_pause->setToolTip(pauseHelp(in.isPaused));
    AccessibleText::setName(m_pause, pauseLabel(in.isPaused));
    AccessibleText::setDescription(m_pause, pauseHint(in.isPaused));
    m_updateAll->setToolTip(Labels::toolTip(updateAllHelp(in)));
    AccessibleText::setDescription(m_updateAll, updateAllHelp(in));

    // What comes first, then what goes: a control that goes with the focus
    // hands it to one that is already there.
    const QList<StyledButton *> queueControls{m_progress, m_pause, m_skip, m_stop};
    const bool updateAllShows = end == RightEnd::updateAll;
    if (queue) {
        for (StyledButton *button : queueControls)
            button->setVisible(true);
    }
    if (updateAllShows)
        m_updateAll->setVisible(true);
    // Update All, enabled again as the work that held it ends, leaves the
    // focus where it waits (Progress, say, in a run's last moments): a Space
    // meant for that control would start a whole new run.
    FocusHandback::setEnabled(m_updateAll, !updateAllDisabled(in), nullptr, FocusHandback::TakeBack::no);
    FocusHandback::setEnabled(m_scan, !scanDisabled(in));
    if (!updateAllShows)
        FocusHandback::setVisible(m_updateAll, false);
    if (!queue) {
        for (StyledButton *button : queueControls)
            FocusHandback::setVisible(button, false);
    }
    updateSkip();
}

void ToolbarAreaView::updateSkip()
{
    if (!m_model)
        return;
    // The app the run shows running, as the menu-bar panel reads it.
    m_skipShownFor.clear();
    if (m_model->isUpdating()) {
        const QHash<QString, UpdateState> &progress = m_model->updateProgress();
        for (auto it = progress.cbegin(); it != progress.cend(); ++it) {
            if (it->kind() == UpdateState::Kind::running) {
                m_skipShownFor = it.key();
                break;
            }
        }
    } else {
        m_skippedFor.clear();
    }
    // Pressed, Skip greys until another app runs: the focus goes to the
    // layout already chosen, where a second Space meant for Skip changes
    // nothing (the engine would skip the next app with it).
    const bool skipping = !m_skipShownFor.isEmpty() && m_skipShownFor == m_skippedFor;
    FocusHandback::setEnabled(m_skip, !skipping, nullptr, FocusHandback::TakeBack::no);
}

QWidget *ToolbarAreaView::standIn(const QWidget *gone) const
{
    // A control that goes or greys under the focus hands it to one whose
    // press starts nothing, so that a Space meant for it starts no run and
    // opens no sheet: Update All, gone as its run starts, to the run's
    // Progress; the queue's controls, gone as the run ends, and Scan, greyed
    // while its scan runs (it takes the focus back after), to the layout
    // already chosen. Not to the search field: a Space meant for Pause, Stop
    // or Scan would type into it and filter the shelf.
    QList<QWidget *> candidates;
    if (gone == m_updateAll)
        candidates.append(m_progress);
    else if (gone != m_progress && gone != m_pause && gone != m_skip && gone != m_stop && gone != m_scan)
        return nullptr;
    candidates.append(m_details->isActive() ? m_details : m_simple);
    for (QWidget *candidate : std::as_const(candidates)) {
        if (candidate != gone && FocusChain::isTabStop(candidate))
            return candidate;
    }
    return nullptr;
}

void ToolbarAreaView::startScan()
{
    // The model guards itself against running while busy.
    if (m_model)
        Async::detach(m_model->scan());
}

void ToolbarAreaView::togglePause()
{
    if (!m_model)
        return;
    // The model sets isPaused when the engine reports it; the icon follows.
    m_model->sendQueueControl(ToolbarRules::pauseWord(m_model->isPaused()));
}

void ToolbarAreaView::sendQueueCommand(const QString &word)
{
    if (m_model)
        m_model->sendQueueControl(word);
}

void ToolbarAreaView::skipRunningApp()
{
    if (m_skipShownFor.isEmpty() || m_skipShownFor == m_skippedFor)
        return;
    m_skippedFor = m_skipShownFor;
    sendQueueCommand(QStringLiteral("skip"));
    updateSkip();
}

void ToolbarAreaView::startUpdateAll()
{
    // No sheet for a run that would not start.
    if (!m_model || !m_model->mayStartUpdateRun())
        return;
    // The sheet opens on an empty progress, before the queue starts.
    VarnoSignals::postUpdateRunRequested();
    m_model->clearUpdateProgress();
    if (m_showUpdateFlow)
        m_showUpdateFlow();
    Async::detach(m_model->updateAll());
}

void ToolbarAreaView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), VarnoColor::backgroundRaised().resolved());
    painter.fillRect(QRect(0, height() - 1, width(), 1), VarnoColor::border().resolved());
}

StyledButton *ToolbarAreaView::settingsButton() const
{
    return m_settings;
}

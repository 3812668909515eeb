#include "menubar/MenuBarPanel.h"

#include "base/Async.h"
#include "engine/ExperimentRecorder.h"
#include "kit/AccessibleText.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/FocusChain.h"
#include "kit/FocusHandback.h"
#include "kit/FocusRing.h"
#include "kit/KeyboardConventions.h"
#include "kit/Labels.h"
#include "kit/QuietParts.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "kit/VarnoSignals.h"
#include "kit/WindowRegistry.h"
#include "menubar/MenuBarPanelParts.h"
#include "model/AppModel.h"
#include "model/ModelChanges.h"
#include "platform/Appearance.h"
#include "platform/Clock.h"
#include "services/AppMetadata.h"
#include "services/SparkleUpdater.h"
#include "widgets/SymbolView.h"
#include "widgets/TextLabels.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// A part of the panel that holds the keyboard focus for a control that went
// or greyed under it: a key that presses a control (Space, Return, Enter,
// Select) presses nothing here, nor the panel's default action ("Update
// all"), and the part repaints its ring as the focus comes and goes.
class FocusHolder : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Select:
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }
};

// The footer's links in a row. While a link is disabled under the keyboard
// focus (Scan, while the panel's own scan runs) the footer holds the focus
// for it, and draws the ring around it, so that the focus stays in sight
// where it was.
class PanelFooter : public FocusHolder {
public:
    using FocusHolder::FocusHolder;

    // The link the footer holds the focus for, or none.
    void setHeld(QWidget *link)
    {
        if (m_held == link)
            return;
        m_held = link;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!m_held || !hasFocus() || !FocusRing::shows(this) || !m_held->isVisibleTo(this))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF around = QRectF(m_held->geometry())
                                  .adjusted(-FocusRing::kOutset, -FocusRing::kOutset, FocusRing::kOutset,
                                            FocusRing::kOutset);
        FocusRing::paint(painter, around, 6);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        FocusHolder::focusOutEvent(event);
        // Held on while the panel is only inactive; given up once the
        // focus moves on inside it.
        if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
            setHeld(nullptr);
    }

private:
    QPointer<QWidget> m_held;
};

// The bodies, one of which shows. A control of the body that goes or greys
// under the keyboard focus (the run's Pause, Skip and Stop as the run ends,
// Scan now while it scans, Update all as other work holds it) leaves the
// focus here, where a key starts nothing: the body that shows next offers
// "Update all" or "Scan now" first, and a Space or Return meant for the
// control that went would start a run or a scan. Tab goes on into the body;
// the ring goes round the body that shows meanwhile.
class PanelBodies : public FocusHolder {
public:
    using FocusHolder::FocusHolder;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus() || !FocusRing::shows(this))
            return;
        QRect body;
        for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisibleTo(this))
                body = body.united(child->geometry());
        }
        if (body.isEmpty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        FocusRing::paint(painter,
                         QRectF(body).adjusted(-FocusRing::kOutset, -FocusRing::kOutset, FocusRing::kOutset,
                                               FocusRing::kOutset),
                         6);
    }
};

std::function<void()> &quitAction()
{
    static std::function<void()> action = [] { QCoreApplication::quit(); };
    return action;
}

std::function<void(const QString &)> &eventRecorder()
{
    static std::function<void(const QString &)> recorder = [](const QString &event) {
        ExperimentRecorder::record(event);
    };
    return recorder;
}

QLabel *makeLabel(const QFont &font, const ColorPair &color, QWidget *parent, const QString &text = QString())
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    VarnoColor::bindForeground(label, color);
    return label;
}

} // namespace

MenuBarPanel::MenuBarPanel(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    // Made at launch and brought up to date while hidden: a screen reader
    // hears of it only while it shows.
    QuietParts::quietWhileHidden(this);
    QuietParts::quietUntilShown();
    setObjectName(QStringLiteral("menuBarPanel"));
    setFixedWidth(kWidth);
    VarnoColor::bindBackground(this, VarnoColor::background());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->setSizeConstraint(QLayout::SetNoConstraint);
    buildHeader(column);
    column->addWidget(new PanelDivider(Qt::Horizontal, 0, this));
    buildBodies(column);
    column->addWidget(new PanelDivider(Qt::Horizontal, 0, this));
    buildFooter(column);

    if (m_model) {
        using F = ModelChanges::Field;
        ModelChanges::follow(m_model, this,
                             F::apps | F::isScanning | F::isUpdating | F::isPaused | F::lastScanDate | F::error
                                 | F::updateProgress | F::hasEverScanned | F::isFixing | F::singleUpdateToken
                                 | F::libraryReadFailed | F::appActions,
                             [this] { refresh(); });
    }
    connect(&Appearance::instance(), &Appearance::changed, this, [this] { refresh(); });
    setUpdater(SparkleUpdater::shared());
}

MenuBarPanel::~MenuBarPanel() = default;

void MenuBarPanel::setUpdater(SparkleUpdater *updater)
{
    if (m_updater)
        disconnect(m_updater, nullptr, this, nullptr);
    m_updater = updater;
    if (m_updater)
        connect(m_updater, &SparkleUpdater::canCheckForUpdatesChanged, this, [this] { refresh(); });
    refresh();
}

void MenuBarPanel::setQuitAction(std::function<void()> action)
{
    quitAction() = action ? std::move(action) : [] { QCoreApplication::quit(); };
}

void MenuBarPanel::setEventRecorderForTesting(std::function<void(const QString &)> recorder)
{
    eventRecorder() = recorder ? std::move(recorder) : [](const QString &event) { ExperimentRecorder::record(event); };
}

void MenuBarPanel::setSnapshotOverride(std::optional<PanelSnapshot> snapshot)
{
    m_override = std::move(snapshot);
    refresh();
}

// --- Building ------------------------------------------------------------------

void MenuBarPanel::buildHeader(QBoxLayout *column)
{
    auto *header = new QWidget(this);
    // The wordmark row; the detection banner, which needs the whole width to
    // show its text and button whole, takes a row of its own below it.
    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(16, 12, 16, 12);
    rows->setSpacing(8);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    rows->addLayout(row);
    row->addWidget(new BrandWordmarkView(16, header), 0, Qt::AlignVCenter);
    m_version = makeLabel(VarnoFont::mono(10), VarnoColor::textTertiary(), header, AppMetadata::shortVersionLabel());
    row->addWidget(m_version, 0, Qt::AlignVCenter);
    row->addStretch(1);

    // The posture indicator.
    m_posture = new QWidget(header);
    auto *posture = new QHBoxLayout(m_posture);
    posture->setContentsMargins(0, 0, 0, 0);
    posture->setSpacing(6);
    m_toneIcon = new SymbolView(QString(), ColorPair(), 11, m_posture);
    m_toneIcon->setGlow(true);
    m_postureBrusk = new BruskView(20, BruskVariant::sentry, m_posture);
    m_postureTitle = new ElidedLabel(VarnoFont::italicBrusk(13), VarnoColor::textSecondary(), Qt::ElideRight, m_posture);
    posture->addWidget(m_toneIcon, 0, Qt::AlignVCenter);
    posture->addWidget(m_postureBrusk, 0, Qt::AlignVCenter);
    posture->addWidget(m_postureTitle, 0, Qt::AlignVCenter);
    posture->setStretch(2, 1);
    row->addWidget(m_posture, 0, Qt::AlignVCenter);

    // The detection banner, in its place while detection is incomplete.
    m_banner = new QWidget(header);
    AccessibleText::setName(m_banner, QStringLiteral("Attention needed. Detection incomplete. Run diagnostics."));
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(6);
    auto *bannerMark = new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), VarnoColor::warning(), 11,
                                      m_banner);
    bannerMark->setGlow(true);
    banner->addWidget(bannerMark, 0, Qt::AlignVCenter);
    banner->addWidget(new BruskView(20, BruskVariant::sentry, m_banner), 0, Qt::AlignVCenter);
    // One line, never elided: the label asks for its whole text's width.
    auto *bannerText = makeLabel(VarnoFont::italicBrusk(13), VarnoColor::attention(), m_banner,
                                 QStringLiteral("Detection incomplete"));
    bannerText->setObjectName(QStringLiteral("panel-banner-text"));
    bannerText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    bannerText->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    {
        // Italic glyphs reach past their advance: the wider of the two.
        const QFontMetrics metrics(bannerText->font());
        bannerText->setMinimumWidth(
            qMax(metrics.horizontalAdvance(bannerText->text()), metrics.boundingRect(bannerText->text()).width()) + 2);
    }
    banner->addWidget(bannerText, 0, Qt::AlignVCenter);
    banner->addStretch(1);
    m_runDiagnostics = new StyledButton(QStringLiteral("Run diagnostics"), PanelCompactWarningButton(), m_banner);
    connect(m_runDiagnostics, &QPushButton::clicked, this, &MenuBarPanel::runDiagnostics);
    banner->addWidget(m_runDiagnostics, 0, Qt::AlignVCenter);
    rows->addWidget(m_banner);

    column->addWidget(header);
}

QWidget *MenuBarPanel::buildPersonaBody(BruskView **artwork, QLabel **headline, LineLimitedLabel **detail,
                                        StyledButton **button, const QString &buttonText)
{
    auto *body = new QWidget(this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    *artwork = new BruskView(28, BruskVariant::main, body);
    row->addWidget(*artwork, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    *headline = makeLabel(VarnoFont::italicBrusk(14), VarnoColor::textSecondary(), body);
    // The detail wraps to at most two lines, ending in "…" only when even
    // those are too few.
    *detail = new LineLimitedLabel(VarnoFont::mono(10), VarnoColor::textTertiary(), 2, body);
    (*detail)->setHintWidthLimit(240);
    (*detail)->setLineHeight((*detail)->fontMetrics().lineSpacing());
    QSizePolicy detailPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    detailPolicy.setHeightForWidth(true);
    (*detail)->setSizePolicy(detailPolicy);
    (*headline)->setWordWrap(true);
    // The headline shares its row with the button; the detail runs on under
    // the button, so that its two lines have the body's whole width.
    auto *top = new QHBoxLayout();
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    top->addWidget(*headline, 1, Qt::AlignVCenter);
    *button = new StyledButton(buttonText, PanelSecondaryButton(), body);
    (*button)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    (*button)->setMinimumWidth((*button)->sizeHint().width() + 24);
    top->addWidget(*button, 0, Qt::AlignVCenter);
    texts->addLayout(top);
    texts->addWidget(*detail);
    row->addLayout(texts, 1);
    return body;
}

void MenuBarPanel::buildBodies(QBoxLayout *column)
{
    auto *content = new PanelBodies(this);
    content->setObjectName(QStringLiteral("panel-bodies"));
    m_bodies = content;
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(0);

    // Running: headline and counter, the bar, the controls.
    m_running = new QWidget(content);
    {
        auto *body = new QVBoxLayout(m_running);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(8);
        auto *top = new QHBoxLayout();
        // One line, elided with "…" at whatever room the counter leaves.
        m_headline = new ElidedLabel(VarnoFont::ui(12, QFont::Medium), VarnoColor::textPrimary(), Qt::ElideRight,
                                     m_running);
        m_headline->setObjectName(QStringLiteral("panel-running-headline"));
        m_headline->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_counter = makeLabel(VarnoFont::mono(11), VarnoColor::textSecondary(), m_running);
        top->addWidget(m_headline, 1);
        top->addWidget(m_counter, 0);
        body->addLayout(top);
        m_progress = new PanelProgressBar(m_running);
        body->addWidget(m_progress);
        auto *controls = new QHBoxLayout();
        controls->setSpacing(8);
        m_pauseResume = new StyledButton(QStringLiteral("Pause"), PanelGhostButton(), m_running);
        m_skip = new StyledButton(QStringLiteral("Skip"), PanelGhostButton(), m_running);
        m_stop = new StyledButton(QStringLiteral("Stop"), PanelDangerGhostButton(), m_running);
        controls->addWidget(m_pauseResume);
        controls->addWidget(m_skip);
        controls->addStretch(1);
        controls->addWidget(m_stop);
        body->addLayout(controls);
        connect(m_pauseResume, &QPushButton::clicked, this, &MenuBarPanel::togglePause);
        connect(m_skip, &QPushButton::clicked, this, &MenuBarPanel::skipShownApp);
        connect(m_stop, &QPushButton::clicked, this, [this] { sendControl(QStringLiteral("abort")); });
    }
    stack->addWidget(m_running);

    // Error: a line and the way to Diagnostics; the error text itself is the
    // Workshop's to show.
    m_error = new QWidget(content);
    {
        auto *body = new QVBoxLayout(m_error);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(8);
        auto *line = new QHBoxLayout();
        line->setSpacing(8);
        line->addWidget(
            new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), VarnoColor::warning(), 14, m_error));
        line->addWidget(makeLabel(VarnoFont::ui(12, QFont::Medium), VarnoColor::textPrimary(), m_error,
                                  QStringLiteral("Something's not right.")));
        line->addStretch(1);
        body->addLayout(line);
        m_openDiagnostics = new StyledButton(QStringLiteral("Open Diagnostics"), PanelPrimaryButton(), m_error);
        body->addWidget(m_openDiagnostics);
        connect(m_openDiagnostics, &QPushButton::clicked, this, [] { WindowRegistry::requestDiagnostics(); });
    }
    stack->addWidget(m_error);

    BruskView *artwork = nullptr;
    QLabel *headline = nullptr;
    LineLimitedLabel *detail = nullptr;

    m_loadFailed = buildPersonaBody(&artwork, &m_loadFailedHeadline, &m_loadFailedDetail, &m_reload,
                                    QStringLiteral("Reload"));
    connect(m_reload, &QPushButton::clicked, this, &MenuBarPanel::runLibraryAction);
    stack->addWidget(m_loadFailed);

    m_needsScan = buildPersonaBody(&artwork, &headline, &detail, &m_scanNowFirst, QStringLiteral("Scan now"));
    headline->setText(QStringLiteral("Nothing scanned yet."));
    detail->setText(QStringLiteral("Run a scan so Brusk can see your apps."));
    connect(m_scanNowFirst, &QPushButton::clicked, this, &MenuBarPanel::startScan);
    stack->addWidget(m_needsScan);

    // Pending: the two figures and the update buttons.
    m_pending = new QWidget(content);
    {
        auto *body = new QVBoxLayout(m_pending);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSpacing(12);
        auto *stats = new QHBoxLayout();
        stats->setContentsMargins(0, 4, 0, 4);
        stats->setSpacing(0);
        m_pendingStat = new PanelStatCell(QStringLiteral("pending"), m_pending);
        m_atRiskStat = new PanelStatCell(QStringLiteral("at risk"), m_pending);
        stats->addWidget(m_pendingStat, 1);
        stats->addWidget(new PanelDivider(Qt::Vertical, 32, m_pending), 0, Qt::AlignVCenter);
        stats->addWidget(m_atRiskStat, 1);
        body->addLayout(stats);
        m_updateAll = new StyledButton(QString(), PanelPrimaryButton(), m_pending);
        m_urgentOnly = new StyledButton(QString(), PanelSecondaryButton(), m_pending);
        body->addWidget(m_updateAll);
        body->addWidget(m_urgentOnly);
        connect(m_updateAll, &QPushButton::clicked, this, &MenuBarPanel::startUpdateAll);
        connect(m_urgentOnly, &QPushButton::clicked, this, &MenuBarPanel::startUpdateUrgent);
    }
    stack->addWidget(m_pending);

    m_clean = buildPersonaBody(&artwork, &m_cleanHeadline, &m_cleanDetail, &m_scanNow, QStringLiteral("Scan now"));
    m_clean->layout()->setContentsMargins(0, 4, 0, 4);
    connect(m_scanNow, &QPushButton::clicked, this, &MenuBarPanel::startScan);
    stack->addWidget(m_clean);

    m_unmeasured = buildPersonaBody(&artwork, &m_unmeasuredHeadline, &m_unmeasuredDetail, &m_openWorkshopBody,
                                    QStringLiteral("Open Workshop"));
    m_unmeasured->layout()->setContentsMargins(0, 4, 0, 4);
    connect(m_openWorkshopBody, &QPushButton::clicked, this, &MenuBarPanel::openWorkshop);
    stack->addWidget(m_unmeasured);
    // One body shows at a time; the others are brought up to date unseen (a
    // run's start and end enable and disable every body's buttons), and tell
    // a screen reader nothing of it: the body that shows tells what differs
    // since it last showed. So does Urgent only, hidden while nothing is
    // urgent.
    for (QWidget *body : {m_running, m_error, m_loadFailed, m_needsScan, m_pending, m_clean, m_unmeasured,
                          static_cast<QWidget *>(m_urgentOnly)})
        QuietParts::quietWhileHidden(body);

    column->addWidget(content);
}

void MenuBarPanel::buildFooter(QBoxLayout *column)
{
    auto *footer = new PanelFooter(this);
    m_footer = footer;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    m_footerOpenWorkshop = new StyledButton(QStringLiteral("Open Workshop"), PanelLinkButton(), footer);
    m_footerScan = new StyledButton(QStringLiteral("Scan"), PanelLinkButton(), footer);
    m_footerUpdate = new StyledButton(QStringLiteral("Update VARNO"), PanelLinkButton(), footer);
    m_footerQuit = new StyledButton(QStringLiteral("Quit"), PanelLinkButton(), footer);
    row->addWidget(m_footerOpenWorkshop);
    row->addWidget(m_footerScan);
    row->addWidget(m_footerUpdate);
    row->addStretch(1);
    row->addWidget(m_footerQuit);
    connect(m_footerOpenWorkshop, &QPushButton::clicked, this, &MenuBarPanel::openWorkshop);
    connect(m_footerScan, &QPushButton::clicked, this, &MenuBarPanel::startScan);
    connect(m_footerUpdate, &QPushButton::clicked, this, &MenuBarPanel::checkForAppUpdates);
    connect(m_footerQuit, &QPushButton::clicked, this, [] { quitAction()(); });

    // The links' keys, while the panel has the focus; a key does what a click
    // does, and nothing while its link is disabled.
    const struct {
        QKeySequence keys;
        StyledButton *button;
    } shortcuts[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_0), m_footerOpenWorkshop},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), m_footerScan},
        {QKeySequence(Qt::CTRL | Qt::Key_Q), m_footerQuit},
    };
    for (const auto &entry : shortcuts) {
        auto *shortcut = new QShortcut(entry.keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        StyledButton *button = entry.button;
        connect(shortcut, &QShortcut::activated, this, [button] {
            if (button->isEnabled())
                button->click();
        });
    }
    column->addWidget(footer);
}

// --- Drawing from the model ------------------------------------------------------

void MenuBarPanel::refresh()
{
    if (m_override)
        m_snapshot = *m_override;
    else if (m_model)
        m_snapshot = PanelSnapshot::of(*m_model);
    else
        m_snapshot = PanelSnapshot();
    m_state = MenuBarPanelText::state(m_snapshot);
    updateHeader();
    updateBodies();
    updateBannerRecording();
    fitHeight();
}

void MenuBarPanel::fitHeight()
{
    // The height follows the content at the panel's fixed width, wrapped
    // texts included. A body shown or hidden, or a text changed, leaves the
    // size hints of the containers around it as they were until their own
    // layouts run on a later turn of the event loop: they are dropped first,
    // so that the height is that of what shows now.
    for (QWidget *container : findChildren<QWidget *>()) {
        if (QLayout *inner = container->layout()) {
            inner->invalidate();
            container->updateGeometry();
        }
    }
    QLayout *column = layout();
    column->invalidate();
    column->activate();
    const int height = column->hasHeightForWidth() ? column->heightForWidth(kWidth) : column->sizeHint().height();
    setFixedHeight(qMax(height, column->minimumSize().height()));
}

void MenuBarPanel::updateHeader()
{
    const PanelSnapshot &s = m_snapshot;
    // A library that was never read (not yet, or it could not be) tells
    // nothing about detection.
    const bool detectionIncomplete = s.hasDetectionFailure && s.hasLibrary;
    m_posture->setVisible(!detectionIncomplete);
    m_banner->setVisible(detectionIncomplete);
    m_toneIcon->setSymbol(MenuBarPanelText::toneSymbol(s.posture.tone),
                          VarnoColor::tone(PosturePresenter::tone(s.posture.tone)));
    m_postureBrusk->setVariant(s.isUpdating ? BruskVariant::craftsman : BruskVariant::sentry);
    m_postureTitle->setText(s.posture.title);
    // Only a change is told to assistive technology (each call is, and a run
    // brings the panel up to date many times a second).
    if (const QString name = MenuBarPanelText::postureAccessibleLabel(s.posture); m_posture->accessibleName() != name) {
        AccessibleText::setName(m_posture, name);
        // The bodies, when they hold the focus, are heard as what the panel
        // says of the library.
        AccessibleText::setName(m_bodies, name);
    }
}

void MenuBarPanel::setHeldHelp(QWidget *button, const std::optional<QString> &hold)
{
    // The reason names an app, whose name may hold markup.
    const QString held = hold.value_or(QString());
    if (const QString tip = Labels::toolTip(held); button->toolTip() != tip)
        button->setToolTip(tip);
    AccessibleText::setDescription(button, held);
}

void MenuBarPanel::offerUnlessHeld(QWidget *button, const std::optional<QString> &hold, FocusHandback::TakeBack takeBack)
{
    FocusHandback::setEnabled(button, !hold, m_bodies, takeBack);
    setHeldHelp(button, hold);
}

void MenuBarPanel::updateBodies()
{
    const PanelSnapshot &s = m_snapshot;
    const bool busy = s.isScanning || s.isUpdating;
    // A body hidden or disabled under the focus hands it on down the chain
    // (to the footer); the body shown now takes it back below.
    QWidget *focused = focusWidget();
    const bool bodyHadFocus = focused && (m_bodies->isAncestorOf(focused) || focused == m_focusPushedOut);

    const bool libraryBody = m_state == PanelState::loadFailed || m_state == PanelState::engineUnavailable
        || m_state == PanelState::reading;
    const struct {
        QWidget *body;
        bool shows;
    } bodies[] = {
        {m_running, m_state == PanelState::running},
        {m_error, m_state == PanelState::error},
        {m_loadFailed, libraryBody},
        {m_needsScan, m_state == PanelState::needsScan},
        {m_pending, m_state == PanelState::pending},
        {m_clean, m_state == PanelState::clean},
        {m_unmeasured, m_state == PanelState::unmeasured},
    };
    // The body that shows comes first, then the others go. A body that goes
    // under the focus leaves it on the bodies, where a key starts nothing:
    // "Update all" or "Urgent only" too, gone as the run they started
    // begins, where a second Space meant for them would pause the new run.
    for (const auto &entry : bodies) {
        if (entry.shows)
            entry.body->setVisible(true);
    }
    for (const auto &entry : bodies) {
        if (!entry.shows)
            FocusHandback::setVisible(entry.body, false, m_bodies);
    }

    // Running
    // States written into a snapshot by hand count over where the model stood.
    const PanelProgress progress = s.progress && s.updateProgress.isEmpty()
        ? *s.progress
        : MenuBarPanelText::progressOf(s.updateProgress, s.apps);
    const QString headline = MenuBarPanelText::progressHeadline(progress, s.isPaused);
    m_headline->setText(headline);
    m_headline->setToolTip(Labels::toolTip(headline));
    if (m_headline->accessibleName() != headline)
        AccessibleText::setName(m_headline, headline);
    m_counter->setText(MenuBarPanelText::progressCounter(progress));
    m_progress->setFraction(MenuBarPanelText::progressFraction(progress));
    m_pauseResume->setText(s.isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_skipShownFor = progress.running && s.isUpdating ? progress.runningId : QString();
    AccessibleText::setDescription(m_skip, MenuBarPanelText::skipDescription(progress));
    updateSkip();

    // Reading, engine unavailable, load failed; needs scan, clean
    const MenuBarPanelText::LibraryBody library = MenuBarPanelText::libraryBody(libraryBody ? m_state
                                                                                            : PanelState::loadFailed);
    m_loadFailedHeadline->setText(library.headline);
    m_loadFailedDetail->setText(library.detail);
    if (m_reload->text() != library.button) {
        m_reload->setText(library.button);
        m_reload->setMinimumWidth(0);
        m_reload->setMinimumWidth(m_reload->sizeHint().width() + 24);
    }
    FocusHandback::setEnabled(m_reload, !busy && library.actionable, m_bodies);
    // Scan now, greyed while its scan runs, takes the focus back after.
    for (StyledButton *scan : {m_scanNowFirst, m_scanNow})
        offerUnlessHeld(scan, s.scanHold, FocusHandback::TakeBack::yes);
    m_cleanHeadline->setText(MenuBarPanelText::cleanHeadline(s.library));
    m_cleanDetail->setText(MenuBarPanelText::lastScanLabel(s.lastScanDate, Clock::now()));

    // Pending
    m_pendingStat->setValue(QString::number(s.outdatedCount), StatTone::primary);
    m_atRiskStat->setValue(QString::number(s.atRiskCount), s.atRiskCount != 0 ? StatTone::alert : StatTone::secondary);
    m_updateAll->setText(MenuBarPanelText::updateAllLabel(s.outdatedCount));
    m_urgentOnly->setText(MenuBarPanelText::urgentOnlyLabel(s.urgentCount));
    FocusHandback::setVisible(m_urgentOnly, MenuBarPanelText::shouldShowUrgentOnly(s.urgentCount, s.outdatedCount),
                              m_bodies);
    // Both start a run: offered only when the model would start one, and
    // saying why not meanwhile.
    // Enabled again as the work that held them ends, they take back no
    // focus: a key meant for the control that had it would start a run.
    for (StyledButton *start : {m_updateAll, m_urgentOnly})
        offerUnlessHeld(start, s.updateRunHold, FocusHandback::TakeBack::no);

    // Unmeasured
    m_unmeasuredHeadline->setText(MenuBarPanelText::unmeasuredHeadline(s.sensingGapCount));
    m_unmeasuredDetail->setText(MenuBarPanelText::unmeasuredDetail(s.unmeasuredCount));
    if (const QString name = MenuBarPanelText::unmeasuredAccessibleLabel(s.sensingGapCount);
        m_unmeasured->accessibleName() != name)
        AccessibleText::setName(m_unmeasured, name);

    // Footer
    // A link disabled under the focus leaves it on the footer, never on the
    // link after it (Quit), and takes it back once enabled again.
    QWidget *linkFocused = focusWidget();
    FocusHandback::setEnabled(m_footerScan, !s.scanHold, m_footer);
    setHeldHelp(m_footerScan, s.scanHold);
    FocusHandback::setEnabled(m_footerUpdate, m_updater && m_updater->canCheckForUpdates(), m_footer);
    if (focusWidget() == m_footer && (linkFocused == m_footerScan || linkFocused == m_footerUpdate))
        static_cast<PanelFooter *>(m_footer)->setHeld(linkFocused);

    if (bodyHadFocus && isVisible()) {
        QWidget *now = focusWidget();
        // The bodies hold the focus for a control that went: it stays there
        // until the person moves it.
        if (now == m_bodies || (now && m_bodies->isAncestorOf(now) && FocusChain::isTabStop(now))) {
            m_focusPushedOut = nullptr;
        } else if (QWidget *first = FocusChain::first(m_bodies)) {
            first->setFocus(Qt::OtherFocusReason);
            m_focusPushedOut = nullptr;
        } else {
            m_focusPushedOut = now;
        }
    }
}

void MenuBarPanel::updateBannerRecording()
{
    // One "shown" event per appearance of the banner: each time the panel is
    // shown with detection incomplete, and each time detection turns
    // incomplete while it is shown; never per redraw.
    // A library that was never read tells nothing about detection.
    const bool bannerShown = isVisible() && m_snapshot.hasDetectionFailure && m_snapshot.hasLibrary;
    if (bannerShown && !m_bannerRecorded)
        eventRecorder()(ExperimentRecorder::detectionFailureBannerShown);
    m_bannerRecorded = bannerShown;
}

void MenuBarPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void MenuBarPanel::keyPressEvent(QKeyEvent *event)
{
    // Return that no focused control took: the panel's default action,
    // "Update all", while it is shown and enabled. A focused button presses
    // itself on Return and never gets here.
    const bool taken = KeyboardConventions::handleActivation(event, KeyboardConventions::ActivationKeys::returnAndEnter,
                                                             [this] {
                                                                 if (m_updateAll->isVisibleTo(this)
                                                                     && m_updateAll->isEnabled())
                                                                     m_updateAll->click();
                                                             });
    if (!taken)
        QWidget::keyPressEvent(event);
}

void MenuBarPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_bannerRecorded = false;
}

// --- Actions -------------------------------------------------------------------------

void MenuBarPanel::togglePause()
{
    // The word follows the paused flag at the moment of the click; the label
    // changes only when the engine confirms.
    if (!m_model)
        return;
    sendControl(m_model->isPaused() ? QStringLiteral("resume") : QStringLiteral("pause"));
}

void MenuBarPanel::skipShownApp()
{
    if (m_skipShownFor.isEmpty() || m_skipShownFor == m_skippedFor)
        return;
    m_skippedFor = m_skipShownFor;
    sendControl(QStringLiteral("skip"));
    updateSkip();
}

void MenuBarPanel::updateSkip()
{
    // Greyed once pressed, until another app shows: the focus waits on the
    // bodies, where a key starts nothing, and comes back to Skip only when
    // the person takes it there and hears which app it skips.
    if (!m_snapshot.isUpdating)
        m_skippedFor.clear();
    const bool skipping = !m_skipShownFor.isEmpty() && m_skipShownFor == m_skippedFor;
    FocusHandback::setEnabled(m_skip, !skipping, m_bodies, FocusHandback::TakeBack::no);
}

void MenuBarPanel::sendControl(const QString &word)
{
    if (m_model)
        m_model->sendQueueControl(word);
}

// The model's actions run on by themselves: the model guards itself against a
// second run and reports failures in its error.
void MenuBarPanel::startUpdateAll()
{
    if (m_model && m_model->mayStartUpdateRun())
        Async::detach(m_model->updateAll());
}

void MenuBarPanel::startUpdateUrgent()
{
    if (m_model && m_model->mayStartUpdateRun())
        Async::detach(m_model->updateUrgent());
}

void MenuBarPanel::startScan()
{
    if (m_model)
        Async::detach(m_model->scan());
}

void MenuBarPanel::reload()
{
    if (!m_model)
        return;
    m_model->setError(std::nullopt);
    Async::detach(m_model->load());
}

void MenuBarPanel::runLibraryAction()
{
    if (MenuBarPanelText::libraryBody(m_state).opensDiagnostics)
        WindowRegistry::requestDiagnostics();
    else
        reload();
}

void MenuBarPanel::openWorkshop()
{
    WindowRegistry::openWorkshop();
    WindowRegistry::activate();
}

void MenuBarPanel::runDiagnostics()
{
    eventRecorder()(ExperimentRecorder::detectionFailureBannerCtaClicked);
    WindowRegistry::requestDiagnostics();
}

void MenuBarPanel::checkForAppUpdates()
{
    if (m_updater && m_updater->canCheckForUpdates())
        m_updater->checkForUpdates();
}

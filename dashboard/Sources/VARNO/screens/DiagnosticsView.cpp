/*
 * Shows the Diagnostics sheet: a posture headline, a monospace support report, and result blocks
 * for repair, health check and scan, with buttons that run each action. The four actions are
 * asynchronous tasks held in DiagnosticsOperations; the real engine calls come from system(), and
 * tests can swap them out through an override. Each coroutine sets a running flag, calls render(),
 * awaits its task, then checks a QPointer so that nothing is touched if the dialog was destroyed
 * meanwhile. render() rebuilds every visible widget from the member state and emits stateChanged.
 * refresh() gathers the report when the sheet first shows and again after each repair and forced
 * scan, and it moves the focus carefully while the skeleton stands in for the content.
 */
#include "screens/DiagnosticsView.h"

#include "base/Async.h"
#include "base/Logging.h"
#include "engine/CLIBootstrap.h"
#include "engine/VARNOProcess.h"
#include "kit/AccessibleText.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/FocusChain.h"
#include "kit/FocusRing.h"
#include "kit/QuietParts.h"
#include "kit/ReportTextView.h"
#include "kit/SpinnerView.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "platform/ServiceOverride.h"
#include "platform/VarnoPaths.h"
#include "platform/Workspace.h"
#include "screens/DiagnosticsRules.h"
#include "screens/PanelParts.h"
#include "widgets/Skeleton.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFuture>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

namespace {

// current() reads this; when no override is set it falls back to system().
ServiceOverride<DiagnosticsOperations> diagnosticsOverride;

// Eats the keys that press a control, so that they reach no default button.
class PressesNothing : public QObject {
public:
    using QObject::QObject;

protected:
    // Both the press and the release of Return, Enter and Space are swallowed; every other event
    // goes through normally.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

QString engineScript()
{
    return QDir::homePath() + QStringLiteral("/.varno/varno.py");
}

QString engineFolder()
{
    return QDir::homePath() + QStringLiteral("/.varno");
}

QCoro::Task<QString> gatherReport()
{
    co_return co_await DiagnosticsReport::gatherAsync();
}

QCoro::Task<DiagnosticsReport::ShellOutcome> runDoctor()
{
    // Runs "python3 varno.py doctor" with the engine folder passed along. The outcome carries a
    // success flag as well as the text.
    const QString python = VARNOProcess::python3();
    const QStringList arguments{engineScript(), QStringLiteral("doctor")};
    const std::optional<QString> folder = engineFolder();
    QCoro::Task<DiagnosticsReport::ShellOutcome> running = DiagnosticsReport::runShellOutcomeAsync(python, arguments,
                                                                                                   folder);
    co_return co_await std::move(running);
}

QCoro::Task<QString> runVerboseScan()
{
    // Unlike the doctor run, only the transcript text comes back.
    const QString python = VARNOProcess::python3();
    const QStringList arguments{engineScript(), QStringLiteral("scan"), QStringLiteral("--verbose")};
    const std::optional<QString> folder = engineFolder();
    QCoro::Task<QString> running = DiagnosticsReport::runShellAsync(python, arguments, folder);
    co_return co_await std::move(running);
}

// These are facts recorded before the bootstrap runs, so that repairEngine can compare what
// changed afterwards.
struct RepairPreparation {
    bool engineBundled = false;
    bool scanLogPresent = false;
};

// Off the GUI thread: what is there before the reinstall, and the version
// file deleted when there is an engine to reinstall.
RepairPreparation prepareRepair()
{
    RepairPreparation preparation;
    const auto bundled = CLIBootstrap::bundledCLI();
    // A bundled path counts only if it exists and is a directory.
    preparation.engineBundled = bundled && QFileInfo(*bundled).isDir();
    // This is recorded before the bootstrap, because a .prev log only shows that a rotation
    // happened if a log was there beforehand.
    preparation.scanLogPresent = QFileInfo::exists(CLIBootstrap::varnoDir() + QStringLiteral("/logs/scan.err"));
    // Without a shipped engine the installed one stays exactly as it is.
    if (preparation.engineBundled)
        QFile::remove(CLIBootstrap::varnoDir() + QStringLiteral("/.cli_version"));
    return preparation;
}

QString describeFailure(std::exception_ptr error)
{
    // A std::exception gets the bootstrap's own message; anything else gets the generic text
    // below.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return CLIBootstrap::failureMessage(e);
    } catch (...) {
    }
    return QStringLiteral("The engine could not be installed.");
}

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    return PanelParts::label(text, PanelParts::trackedFont(11, QFont::DemiBold, 1.5), VarnoColor::textTertiary(), false,
                             parent);
}

// Verbatim, selectable text, which assistive technology reads line by line
// under its block's title.
ReportTextView *reportLabel(QWidget *parent)
{
    auto *label = new ReportTextView(parent);
    // The system fixed-width font at 13 pixels keeps report columns aligned.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(13);
    label->setFont(font);
    return label;
}

} // namespace

QCoro::Task<QString> repairEngine()
{
    // The file checks and the deletion run first and off the GUI thread. Deleting the version file
    // is what makes the bootstrap reinstall.
    Async::Work<RepairPreparation> preparing = Async::offThread(nullptr, prepareRepair);
    const RepairPreparation preparation = co_await preparing;
    std::optional<QString> failure;
    try {
        // Any exception from the bootstrap is turned into failure text, so this task itself always
        // completes with text.
        co_await CLIBootstrap::bootstrap();
    } catch (...) {
        failure = describeFailure(std::current_exception());
    }
    // The bootstrap moves the old scan log aside when there is one.
    const bool rotated = !failure && preparation.scanLogPresent
        && QFileInfo::exists(CLIBootstrap::varnoDir() + QStringLiteral("/logs/scan.err.prev"));
    // repairText builds the shown result from the failure, if any, and from whether the log was
    // rotated.
    co_return DiagnosticsRules::repairText(failure, rotated);
}

// Each of the four slots is wired to the matching engine call in this file.
DiagnosticsOperations DiagnosticsOperations::system()
{
    DiagnosticsOperations operations;
    operations.gather = gatherReport;
    operations.healthCheck = runDoctor;
    operations.forceScan = runVerboseScan;
    operations.repair = repairEngine;
    return operations;
}

DiagnosticsOperations DiagnosticsOperations::current()
{
    return diagnosticsOverride.current(&DiagnosticsOperations::system);
}

void DiagnosticsOperations::setOverrideForTesting(std::optional<DiagnosticsOperations> operations)
{
    diagnosticsOverride.set(std::move(operations));
}

// --- DiagnosticsActionButton ---------------------------------------------------------

DiagnosticsActionButton::DiagnosticsActionButton(const QString &symbol, const QString &text, const QString &runningText,
                                                 QWidget *parent)
    : QPushButton(parent)
    , m_symbol(symbol)
    , m_text(text)
    , m_runningText(runningText)
    , m_turn(new SpinnerTurn(this))
{
    setText(text);
    AccessibleText::setName(this, text);
    // With autoDefault off, a focused action button never becomes the default, so Return keeps
    // going to Done.
    setAutoDefault(false);
    setFont(VarnoFont::ui(12));
    setCursor(Qt::PointingHandCursor);
    VarnoColor::repaintOnAppearanceChange(this);
}

void DiagnosticsActionButton::setRunning(bool running)
{
    // Calling with the current state does nothing. Otherwise the button is disabled while running,
    // its text and accessible name switch, and the spinner starts or stops.
    if (m_running == running)
        return;
    m_running = running;
    setEnabled(!running);
    setText(shownText());
    AccessibleText::setName(this, shownText());
    m_turn->setTurning(running);
    // The size hint already covers both texts, but the geometry is updated anyway when the text
    // changes.
    updateGeometry();
    update();
}

bool DiagnosticsActionButton::isTurning() const
{
    return m_turn->isTurning();
}

QSize DiagnosticsActionButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int textWidth = std::max(metrics.horizontalAdvance(m_text), metrics.horizontalAdvance(m_runningText));
    // The width adds 8 of left padding, a 13-wide mark, a 5 gap, the text and 8 of right padding.
    // It uses the wider of the idle and running texts so the button does not resize when the text
    // swaps; an 80-pixel text gives 114. The height is at least 28.
    return QSize(8 + 13 + 5 + textWidth + 8, std::max(28, metrics.height() + 12));
}

void DiagnosticsActionButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    m_hovered = true;
    update();
}

void DiagnosticsActionButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void DiagnosticsActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is inset by half a pixel so the 1-pixel stroke falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 6, 6);
    const bool pressed = isDown();
    // Hover lightens the button only while it is enabled, but a press always does.
    painter.fillPath(path,
                     (m_hovered && isEnabled()) || pressed ? VarnoColor::surfaceHover().resolved()
                                                           : VarnoColor::surface().resolved());
    painter.setPen(QPen(VarnoColor::border().resolved(), 1));
    painter.drawPath(path);
    if (FocusRing::shows(this))
        FocusRing::paint(painter, QRectF(rect()), 6.5);

    const QColor ink = m_running ? VarnoColor::textSecondary().resolved() : VarnoColor::textPrimary().resolved();
    // The 13-by-13 mark sits 8 pixels in and is centred vertically; while running, the spinner
    // replaces the symbol.
    const QRectF mark(8, (height() - 13) / 2.0, 13, 13);
    if (m_running) {
        SpinnerView::paint(painter, mark, m_turn->angle());
    } else {
        SymbolIcons::shared().paint(painter, mark, m_symbol, ink);
    }
    painter.setPen(ink);
    painter.setFont(font());
    // The text starts 5 pixels after the mark, at x 26, and stops 8 pixels before the right edge.
    painter.drawText(QRectF(mark.right() + 5, 0, width() - mark.right() - 5 - 8, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// --- DiagnosticsView -----------------------------------------------------------------

DiagnosticsView::DiagnosticsView(AppModel *model, QWidget *parent)
    : DiagnosticsView(model, DiagnosticsOperations::current(), parent)
{
}

DiagnosticsView::DiagnosticsView(AppModel *model, DiagnosticsOperations operations, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_operations(std::move(operations))
    , m_report(DiagnosticsRules::loadingReport)
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    // Each empty slot is filled from system() on its own, so an override can replace just some of
    // the actions.
    const DiagnosticsOperations fallback = DiagnosticsOperations::system();
    if (!m_operations.gather)
        m_operations.gather = fallback.gather;
    if (!m_operations.healthCheck)
        m_operations.healthCheck = fallback.healthCheck;
    if (!m_operations.forceScan)
        m_operations.forceScan = fallback.forceScan;
    if (!m_operations.repair)
        m_operations.repair = fallback.repair;

    setWindowTitle(QStringLiteral("Diagnostics"));
    setObjectName(QStringLiteral("diagnostics"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, 680);
    VarnoColor::bindWindowPalette(this, VarnoColor::background());
    build();

    // The health-check request reaches the sheet only while it exists.
    connect(&VarnoSignals::instance(), &VarnoSignals::varnoRunHealthCheck, this,
            [this] { Async::detach(runHealthCheck()); });
    if (m_model) {
        // Model changes feed the posture headline, so each one triggers a full render.
        connect(m_model, &AppModel::errorChanged, this, &DiagnosticsView::render);
        connect(m_model, &AppModel::hasEverScannedChanged, this, &DiagnosticsView::render);
        connect(m_model, &AppModel::libraryReadFailedChanged, this, &DiagnosticsView::render);
    }
    // The first render shows the skeleton, since m_report starts as the loading report and the
    // gathering begins only when the sheet shows.
    render();
}

void DiagnosticsView::build()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->setSpacing(8);
    headerRow->addWidget(PanelParts::label(QStringLiteral("Diagnostics"), VarnoFont::brusk(24),
                                           VarnoColor::textPrimary(), false, header));
    headerRow->addStretch(1);
    // The app's button styles: Done, the sheet's default action, gold.
    m_copyButton = new StyledButton(QStringLiteral("Copy"), SecondaryButtonStyle(), header);
    connect(m_copyButton, &QPushButton::clicked, this, &DiagnosticsView::copyToClipboard);
    headerRow->addWidget(m_copyButton);
    m_doneButton = new StyledButton(QStringLiteral("Done"), PrimaryButtonStyle(), header);
    m_doneButton->setDefault(true);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(m_doneButton);
    outer->addWidget(header);
    outer->addWidget(PanelParts::divider(this));

    auto *scroll = ContentScroll::create(this);
    // Page Up and Page Down scroll it from every control around it too.
    ContentScroll::takePageKeys(scroll, this);
    VarnoColor::bindBackground(scroll->viewport(), VarnoColor::background());
    auto *body = new QWidget();
    VarnoColor::bindBackground(body, VarnoColor::background());
    auto *bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(16, 16, 16, 16);
    bodyColumn->setSpacing(16);

    // The skeleton and the content share one column; render() shows exactly one of them according
    // to m_loading.
    m_skeleton = buildSkeleton();
    m_skeleton->setParent(body);
    bodyColumn->addWidget(m_skeleton);

    m_content = new QWidget(body);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    // The posture section.
    auto *posture = new QWidget(m_content);
    auto *postureColumn = new QVBoxLayout(posture);
    postureColumn->setContentsMargins(0, 0, 0, 0);
    postureColumn->setSpacing(8);
    postureColumn->addWidget(sectionLabel(QStringLiteral("SYSTEM POSTURE"), posture));
    auto *postureRow = new QHBoxLayout();
    postureRow->setSpacing(12);
    m_postureDot = new PanelsStatusDot(8, 4, posture);
    postureRow->addWidget(m_postureDot, 0, Qt::AlignTop);
    auto *postureText = new QVBoxLayout();
    postureText->setSpacing(2);
    m_postureTitle = PanelParts::label(QString(), VarnoFont::ui(14, QFont::Medium), VarnoColor::textPrimary(), true,
                                       posture);
    m_postureDetail = PanelParts::label(QString(), VarnoFont::ui(12), VarnoColor::textSecondary(), true, posture);
    postureText->addWidget(m_postureTitle);
    postureText->addWidget(m_postureDetail);
    postureRow->addLayout(postureText, 1);
    postureColumn->addLayout(postureRow);
    column->addWidget(posture);

    column->addWidget(buildActions());
    column->addWidget(PanelParts::divider(m_content));
    m_reportLabel = reportLabel(m_content);
    AccessibleText::setName(m_reportLabel, QStringLiteral("Support report"));
    column->addWidget(m_reportLabel);

    // Each block gets a divider, a title and a report view named for assistive technology after
    // its title. render() hides any block whose text is empty.
    const auto block = [this, column](const QString &title, Block &into) {
        into.container = new QWidget(m_content);
        auto *blockColumn = new QVBoxLayout(into.container);
        blockColumn->setContentsMargins(0, 0, 0, 0);
        blockColumn->setSpacing(16);
        blockColumn->addWidget(PanelParts::divider(into.container));
        blockColumn->addWidget(sectionLabel(title, into.container));
        into.text = reportLabel(into.container);
        AccessibleText::setName(into.text, title);
        blockColumn->addWidget(into.text);
        column->addWidget(into.container);
    };
    block(QStringLiteral("Repair Result"), m_repairBlock);
    block(QStringLiteral("Health Check"), m_healthBlock);
    block(QStringLiteral("Scan Output"), m_scanBlock);
    bodyColumn->addWidget(m_content);
    bodyColumn->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
}

QWidget *DiagnosticsView::buildSkeleton()
{
    auto *skeletonView = new QWidget();
    // It holds the focus while the report is gathered: a key meant for the
    // control that had it presses nothing (not the sheet's Done).
    skeletonView->installEventFilter(new PressesNothing(skeletonView));
    AccessibleText::setName(skeletonView, QStringLiteral("Gathering diagnostic data"));
    auto *column = new QVBoxLayout(skeletonView);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    auto *dot = new Skeleton(4, skeletonView);
    dot->setFixedSize(8, 8);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, 8, 8));
    dot->setShape(circle);
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto *bars = new QVBoxLayout();
    bars->setSpacing(4);
    bars->addWidget(skeleton(QSize(160, 14), 4, skeletonView));
    bars->addWidget(skeleton(QSize(220, 12), 4, skeletonView));
    row->addLayout(bars);
    row->addStretch(1);
    column->addLayout(row);
    auto *lines = new QVBoxLayout();
    lines->setSpacing(8);
    // Seven bars of uneven width stand in for report lines.
    for (const int width : {260, 340, 180, 420, 300, 380, 240})
        lines->addWidget(skeleton(QSize(width, 11), 4, skeletonView));
    column->addLayout(lines);
    // One element for assistive technology; its shapes say nothing.
    for (QWidget *child : skeletonView->findChildren<QWidget *>())
        AccessibleText::setName(child, QString());
    return skeletonView;
}

QWidget *DiagnosticsView::buildActions()
{
    auto *actions = new QWidget(m_content);
    auto *row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_healthButton = new DiagnosticsActionButton(QStringLiteral("heart.text.square"), QStringLiteral("Health Check"),
                                                 QStringLiteral("Checking…"), actions);
    connect(m_healthButton, &QPushButton::clicked, this, [this] { Async::detach(runHealthCheck()); });
    m_repairButton = new DiagnosticsActionButton(QStringLiteral("wrench.adjustable"), QStringLiteral("Repair CLI"),
                                                 QStringLiteral("Repairing…"), actions);
    m_repairButton->setToolTip(QStringLiteral("Force-reinstall the bundled CLI from the app. Fixes stale ~/.varno files "
                                              "left behind by an interrupted earlier install."));
    connect(m_repairButton, &QPushButton::clicked, this, [this] { Async::detach(runRepair()); });
    m_scanButton = new DiagnosticsActionButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Force Scan"),
                                               QStringLiteral("Scanning…"), actions);
    connect(m_scanButton, &QPushButton::clicked, this, [this] { Async::detach(runForceScan()); });
    m_dataButton = new DiagnosticsActionButton(QStringLiteral("folder"), QStringLiteral("Open Data Folder"), QString(),
                                               actions);
    connect(m_dataButton, &QPushButton::clicked, this,
            [this] { openFolder(QStringLiteral("/Library/Application Support/VARNO")); });
    m_logsButton = new DiagnosticsActionButton(QStringLiteral("doc.text"), QStringLiteral("Open Logs"), QString(),
                                               actions);
    connect(m_logsButton, &QPushButton::clicked, this, [this] { openFolder(QStringLiteral("/Library/Logs/VARNO")); });
    m_refreshButton = new DiagnosticsActionButton(QStringLiteral("arrow.triangle.2.circlepath"),
                                                  QStringLiteral("Refresh"), QString(), actions);
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { Async::detach(refresh()); });
    for (QWidget *button : {static_cast<QWidget *>(m_healthButton), static_cast<QWidget *>(m_repairButton),
                            static_cast<QWidget *>(m_scanButton), static_cast<QWidget *>(m_dataButton),
                            static_cast<QWidget *>(m_logsButton)})
        row->addWidget(button);
    // The stretch pushes Refresh to the far right, away from the five actions.
    row->addStretch(1);
    row->addWidget(m_refreshButton);
    return actions;
}

QPushButton *DiagnosticsView::actionButton(Action action) const
{
    // Refresh, and any value outside the enum, fall through to the Refresh button.
    switch (action) {
    case Action::healthCheck:
        return m_healthButton;
    case Action::repair:
        return m_repairButton;
    case Action::forceScan:
        return m_scanButton;
    case Action::openDataFolder:
        return m_dataButton;
    case Action::openLogs:
        return m_logsButton;
    case Action::refresh:
        break;
    }
    return m_refreshButton;
}

void DiagnosticsView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // One report per presentation.
    if (!m_presented) {
        m_presented = true;
        Async::detach(refresh());
    }
}

PosturePresentation DiagnosticsView::posture() const
{
    // Without a model the posture is computed from a default snapshot.
    const PostureSnapshot snapshot = m_model ? m_model->postureSnapshot() : PostureSnapshot();
    return PosturePresenter::diagnostics(snapshot, m_healthFailed, m_repairResult);
}

void DiagnosticsView::render()
{
    // render() only reads state, so it can be called after any change; m_loading decides whether
    // the skeleton or the report shows.
    m_skeleton->setVisible(m_loading);
    m_content->setVisible(!m_loading);

    const PosturePresentation headline = posture();
    m_postureDot->setColor(VarnoColor::tone(PosturePresenter::tone(headline.tone)));
    m_postureTitle->setText(headline.title);
    m_postureDetail->setText(headline.detail.value_or(QString()));

    m_healthButton->setRunning(m_healthRunning);
    m_repairButton->setRunning(m_repairRunning);
    m_scanButton->setRunning(m_scanRunning);

    m_reportLabel->setText(DiagnosticsRules::shownText(m_report));
    const auto showBlock = [](Block &block, const QString &text) {
        // An empty text hides the whole block, title included.
        block.container->setVisible(!text.isEmpty());
        block.text->setText(DiagnosticsRules::shownText(text));
    };
    showBlock(m_repairBlock, m_repairResult);
    showBlock(m_healthBlock, m_healthReport);
    showBlock(m_scanBlock, m_scanLog);
    Q_EMIT stateChanged();
}

QCoro::Task<void> DiagnosticsView::refresh()
{
    const QPointer<DiagnosticsView> self(this);
    // The report's controls make way for the skeleton while it is gathered,
    // and Qt hands the focus on to Copy at the top of the sheet: the control
    // that had it (Refresh, or an action that refreshes as it ends) takes it
    // back once they show again, unless the person has moved it meanwhile.
    QWidget *focused = focusWidget();
    // Only a focus inside the content, which is about to hide, is remembered; a focus on Copy or
    // Done is left alone.
    const QPointer<QWidget> actedOn = focused && m_content->isAncestorOf(focused) ? focused : nullptr;
    m_loading = true;
    // Meanwhile the skeleton, which says what is going on, holds the focus
    // where the report's controls were: left to Qt, it would go on to Copy,
    // which a screen reader would name before the control acted on again.
    if (actedOn) {
        m_skeleton->setVisible(true);
        m_skeleton->setFocus(Qt::OtherFocusReason);
    }
    render();
    // Whatever holds the focus right after the skeleton shows is noted here. If it is different
    // once gathering ends, the person has moved the focus and it is not taken back.
    const QPointer<QWidget> standIn = actedOn ? focusWidget() : nullptr;
    // The callable is copied into the frame so the awaited call does not rely on a member of a
    // view that may be gone.
    const auto gather = m_operations.gather;
    const QString report = co_await gather();
    // If the dialog was destroyed during the wait, no member is touched.
    if (!self)
        co_return;
    m_report = report;
    m_loading = false;
    // The control that had the focus takes it back from the skeleton before
    // the skeleton goes, which would hand it on to Copy first.
    if (actedOn && focusWidget() == standIn) {
        // The content is shown before setFocus, because a hidden widget cannot take the focus.
        m_content->setVisible(true);
        if (FocusChain::isTabStop(actedOn))
            actedOn->setFocus(Qt::OtherFocusReason);
    }
    render();
}

QCoro::Task<void> DiagnosticsView::runHealthCheck()
{
    // This also covers the request from VarnoSignals, which can arrive while the button is
    // disabled.
    if (m_healthRunning)
        co_return;
    const QPointer<DiagnosticsView> self(this);
    m_healthRunning = true;
    render();
    const auto healthCheck = m_operations.healthCheck;
    const DiagnosticsReport::ShellOutcome outcome = co_await healthCheck();
    // The outcome is logged before the QPointer check, so it is logged even if the dialog has
    // gone.
    qCInfo(lcVarno).noquote() << "Health check" << (outcome.succeeded ? "ran" : "did not run cleanly") << ":"
                              << outcome.text;
    if (!self)
        co_return;
    m_healthReport = outcome.text;
    // Failure is judged from both the text and the success flag; the posture headline reads
    // m_healthFailed.
    m_healthFailed = PosturePresenter::healthCheckFailed(outcome.text, outcome.succeeded);
    m_healthRunning = false;
    render();
}

QCoro::Task<void> DiagnosticsView::runRepair()
{
    const QPointer<DiagnosticsView> self(this);
    m_repairRunning = true;
    // The Repair Result block shows the in-progress text while the repair runs.
    m_repairResult = DiagnosticsRules::repairingText;
    render();
    const auto repair = m_operations.repair;
    const QString result = co_await repair();
    qCInfo(lcVarno).noquote() << "Engine repair:" << result;
    if (!self)
        co_return;
    m_repairResult = result;
    m_repairRunning = false;
    render();
    // The report is gathered again after the repair so it reflects the reinstalled engine.
    co_await refresh();
}

QCoro::Task<void> DiagnosticsView::runForceScan()
{
    const QPointer<DiagnosticsView> self(this);
    m_scanRunning = true;
    // The scan block starts with the header, and the transcript is appended to it once the scan
    // finishes.
    m_scanLog = DiagnosticsRules::scanHeader;
    render();
    const auto forceScan = m_operations.forceScan;
    const QString transcript = co_await forceScan();
    qCInfo(lcVarno).noquote() << "Verbose scan:" << transcript;
    if (!self)
        co_return;
    m_scanLog += transcript;
    m_scanRunning = false;
    render();
    co_await refresh();
}

void DiagnosticsView::copyToClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // clipboardText combines the support report with the scan log.
    clipboard->setText(DiagnosticsRules::clipboardText(m_report, m_scanLog));
}

void DiagnosticsView::openFolder(const QString &relative)
{
    // Not created when missing; the outcome is not reported.
    Workspace::shared()->open(QUrl::fromLocalFile(QDir::homePath() + relative));
}

QString DiagnosticsView::postureTitleText() const
{
    // These accessors return the text as displayed by the widgets, after render() has formatted
    // it.
    return m_postureTitle->text();
}

QString DiagnosticsView::postureDetailText() const
{
    return m_postureDetail->text();
}

QString DiagnosticsView::reportText() const
{
    return m_reportLabel->text();
}

std::optional<QString> DiagnosticsView::blockText(const QString &label) const
{
    const Block *block = nullptr;
    if (label == QLatin1String("Repair Result"))
        block = &m_repairBlock;
    else if (label == QLatin1String("Health Check"))
        block = &m_healthBlock;
    else if (label == QLatin1String("Scan Output"))
        block = &m_scanBlock;
    // Nothing is returned for an unknown title or for a block hidden because its text is empty.
    if (!block || block->container->isHidden())
        return std::nullopt;
    return block->text->text();
}

/*
 * Builds the Workshop Environment sheet and keeps it in step with the system and the app model.
 * Every system reading goes through an EnvironmentServices set of callables; the system set is the
 * default, and any callable a caller leaves empty is filled from it. On the first show, refresh
 * reads permission and registration statuses off the GUI thread, then probes extensions, then asks
 * the engine for reclaimable storage, calling render after each stage. render recomputes every
 * label, dot and visibility from m_snapshot, m_eses, m_loading and m_statusesRead through
 * EnvironmentRules. The detection-failure banner follows the model's signals, and the login switch
 * writes its setting off-thread, numbered so that only the newest answer is kept.
 */
#include "screens/EnvironmentView.h"

#include "base/Async.h"
#include "engine/EngineSettingsCommands.h"
#include "engine/ExperimentRecorder.h"
#include "kit/AccessibleText.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/Labels.h"
#include "kit/QuietParts.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "kit/VarnoSignals.h"
#include "model/AppModel.h"
#include "platform/MainBundle.h"
#include "platform/ServiceManagement.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "screens/PanelParts.h"
#include "services/LaunchAgentManager.h"
#include "services/SparkleUpdater.h"

#include <QFontMetrics>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

namespace {

// Wraps the probe in a plain function so system() can store it as a service without a capture.
QCoro::Task<QList<ESE>> probeSystemExtensions()
{
    co_return co_await ESEProbe::probe();
}

// An exception from the engine call propagates to refresh, which catches it and leaves storage
// out.
QCoro::Task<RetentionStatus> engineRetentionStatus()
{
    co_return co_await EngineSettingsCommands::retentionStatus();
}

// The four readings taken together off the GUI thread. They are copied into the snapshot only
// after the read returns; the defaults match Snapshot's.
struct Statuses {
    bool fda = true;
    bool receiptsFolderExists = true;
    int agent = 0;
    int loginItem = 0;
};

// The banner's row: a warning-orange wash with a stronger line at its foot.
class BannerView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A 10% wash over the whole row, then a one-pixel line at 35% along its bottom edge.
        QPainter painter(this);
        painter.fillRect(rect(), VarnoColor::warning().resolved(0.1));
        painter.fillRect(QRect(0, height() - 1, width(), 1), VarnoColor::warning().resolved(0.35));
    }
};

// A row's status dot: its diameter and its room above. A spinner stands
// there while the statuses are read.
constexpr int kDotDiameter = 8;
constexpr int kDotTopInset = 6;
constexpr int kReadingSpinnerSide = 10;

// A line of a row's text column: wrapped, as tall as its lines, its text at
// the top.
QLabel *topAlignedLine(const QString &text, const QFont &font, const ColorPair &color, QWidget *parent)
{
    QLabel *label = PanelParts::label(text, font, color, true, parent);
    // Top alignment keeps the text at the top when the layout gives a label more height than its
    // lines need.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QFont rowTitleFont()
{
    // Shared by rowTitle and by the spinner centring in build, so the spinner lines up with the
    // title font actually used.
    return VarnoFont::ui(14, QFont::Medium);
}

QLabel *rowTitle(const QString &text, QWidget *parent)
{
    return topAlignedLine(text, rowTitleFont(), VarnoColor::textPrimary(), parent);
}

QLabel *rowDetail(const QString &text, QWidget *parent)
{
    return topAlignedLine(text, VarnoFont::ui(12), VarnoColor::textSecondary(), parent);
}

QLabel *sizedFootnote(const QString &text, qreal size, QWidget *parent)
{
    return topAlignedLine(text, VarnoFont::ui(size), VarnoColor::textTertiary(), parent);
}

// A row: the mark, the text column, a flexible space and, when given, a button.
QHBoxLayout *rowLayout(QWidget *mark, QVBoxLayout **textColumn)
{
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    // The mark gets no stretch, and the text column takes stretch 1. This pushes any button added
    // to the row later against its right edge.
    row->addWidget(mark, 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    row->addLayout(column, 1);
    *textColumn = column;
    return row;
}

// A section's button: the quiet outlined style beside the sheet's gold Done.
QPushButton *sectionButton(const QString &text, QWidget *parent)
{
    return new StyledButton(text, SecondaryButtonStyle(), parent);
}

} // namespace

// --- EnvironmentServices -------------------------------------------------------------

EnvironmentServices EnvironmentServices::system()
{
    EnvironmentServices services;
    // Each callable reads live state every time it is called; nothing is cached here.
    services.hasFullDiskAccess = [] { return TCCStatus::hasFullDiskAccess(); };
    services.receiptsFolderExists = [] { return TCCStatus::receiptsFolderExists(); };
    // Statuses are passed on as raw ints, the form that EnvironmentRules compares against.
    services.agentStatus = [] { return int(LaunchAgentManager::agentService().status()); };
    services.loginItemStatus = [] { return int(SMAppService::mainApp().status()); };
    services.probeExtensions = probeSystemExtensions;
    services.retentionStatus = engineRetentionStatus;
    // The status returned after the change becomes loginItemStatus in setLaunchAtLogin.
    services.setLoginItem = [](bool enabled) { return int(LoginItemManager::set(enabled)); };
    services.recordEvent = [](const QString &event) { ExperimentRecorder::record(event); };
    return services;
}

WorkshopWarningButtonStyle::WorkshopWarningButtonStyle()
{
    face = Face{12, QFont::DemiBold};
    text = VarnoColor::background();
    fill = VarnoColor::warning();
    fillPressedOpacity = 0.85;
    cornerRadius = 8;
    horizontalPadding = 12;
    verticalPadding = 6;
}

// --- EnvironmentView -----------------------------------------------------------------

EnvironmentView::EnvironmentView(AppModel *model, QWidget *parent)
    : EnvironmentView(model, EnvironmentServices::system(), parent)
{
}

EnvironmentView::EnvironmentView(AppModel *model, EnvironmentServices services, QWidget *parent)
    : QDialog(parent)
    , m_model(model)
    , m_services(std::move(services))
{
    // Made and filled before it shows: a screen reader hears of it once it
    // shows, and meets it as it is then.
    QuietParts::quietWhileHidden(this);
    // Filling the gaps lets refresh and setLaunchAtLogin call every service without a null check.
    // A test that sets only probeExtensions still reads the real statuses.
    const EnvironmentServices fallback = EnvironmentServices::system();
    if (!m_services.hasFullDiskAccess)
        m_services.hasFullDiskAccess = fallback.hasFullDiskAccess;
    if (!m_services.receiptsFolderExists)
        m_services.receiptsFolderExists = fallback.receiptsFolderExists;
    if (!m_services.agentStatus)
        m_services.agentStatus = fallback.agentStatus;
    if (!m_services.loginItemStatus)
        m_services.loginItemStatus = fallback.loginItemStatus;
    if (!m_services.probeExtensions)
        m_services.probeExtensions = fallback.probeExtensions;
    if (!m_services.retentionStatus)
        m_services.retentionStatus = fallback.retentionStatus;
    if (!m_services.setLoginItem)
        m_services.setLoginItem = fallback.setLoginItem;
    if (!m_services.recordEvent)
        m_services.recordEvent = fallback.recordEvent;

    // Read before build, because build sets the switch's initial state from this value.
    m_snapshot.launchAtLoginPref = UserDefaults::open()->value(LoginItemManager::launchAtLoginKey, false).toBool();

    setWindowTitle(QStringLiteral("Workshop Environment"));
    setObjectName(QStringLiteral("environment"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(600, 640);
    VarnoColor::bindWindowPalette(this, VarnoColor::background());
    // build comes before the model connections and setUpdater, because updateBanner and render use
    // the widgets it creates.
    build();
    if (m_model) {
        connect(m_model, &AppModel::appsChanged, this, &EnvironmentView::updateBanner);
        connect(m_model, &AppModel::hasEverScannedChanged, this, &EnvironmentView::updateBanner);
        // What the banner says of the library follows what happened to it.
        connect(m_model, &AppModel::lastScanDateChanged, this, &EnvironmentView::updateBanner);
        connect(m_model, &AppModel::libraryReadFailedChanged, this, &EnvironmentView::updateBanner);
    }
    // setUpdater ends in render, which gives the freshly built labels their first text.
    setUpdater(SparkleUpdater::shared());
}

void EnvironmentView::setUpdater(SparkleUpdater *updater)
{
    // Drops every connection from the previous updater to this sheet, so an old updater's signal
    // no longer triggers a render.
    if (m_updater)
        disconnect(m_updater, nullptr, this, nullptr);
    m_updater = updater;
    if (m_updater)
        connect(m_updater, &SparkleUpdater::canCheckForUpdatesChanged, this, &EnvironmentView::render);
    render();
}

EnvironmentRules::SelfUpdate EnvironmentView::selfUpdate() const
{
    // No updater, or one without a controller, counts as a build with no feed. Otherwise the
    // updater's current ability to check decides.
    if (!m_updater || !m_updater->updaterController())
        return EnvironmentRules::SelfUpdate::noFeed;
    return m_updater->canCheckForUpdates() ? EnvironmentRules::SelfUpdate::canCheck
                                           : EnvironmentRules::SelfUpdate::cannotCheck;
}

void EnvironmentView::build()
{
    auto *outer = new QVBoxLayout(this);
    // Zero margins let the header, divider, banner and scroll area meet edge to edge.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 16, 16, 16);
    headerRow->addWidget(PanelParts::label(QStringLiteral("Workshop Environment"), VarnoFont::brusk(24),
                                           VarnoColor::textPrimary(), false, header));
    headerRow->addStretch(1);
    m_doneButton = new StyledButton(QStringLiteral("Done"), PrimaryButtonStyle(), header);
    m_doneButton->setDefault(true);
    connect(m_doneButton, &QPushButton::clicked, this, &QDialog::accept);
    headerRow->addWidget(m_doneButton);
    outer->addWidget(header);
    outer->addWidget(PanelParts::divider(this));
    m_banner = buildBanner();
    // The banner stays hidden until updateBanner or showPreview decides to show it.
    m_banner->setVisible(false);
    outer->addWidget(m_banner);

    auto *scroll = ContentScroll::create(this);
    // Page Up and Page Down scroll it from every control around it too.
    ContentScroll::takePageKeys(scroll, this);
    VarnoColor::bindBackground(scroll->viewport(), VarnoColor::background());
    auto *content = new QWidget();
    VarnoColor::bindBackground(content, VarnoColor::background());
    // The sections' height is the one their wrapped text takes at the
    // sheet's width, not the taller one it would take at their narrowest, so
    // that the scroll bar shows only when they do not fit.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(24);

    // Reused out-parameters: each section call resets body, and each rowLayout call resets text.
    QWidget *body = nullptr;
    QVBoxLayout *text = nullptr;
    // A spinner that stands where a row's dot stands while the statuses are
    // read, centred on the middle of the title's first line.
    const int titleLine = QFontMetrics(rowTitleFont()).height();
    // Each spinner is recorded so render can show or hide all of them together. Inserting at index
    // 0 puts it before the dot, and render shows only one of the two.
    const auto readingSpinner = [this, titleLine](QHBoxLayout *row, QWidget *parent) {
        auto *spinner = new SpinnerView(kReadingSpinnerSide, parent);
        AccessibleText::setName(spinner, QStringLiteral("In progress"));
        m_readingSpinners.append(spinner);
        auto *place = new QVBoxLayout();
        place->setContentsMargins(0, 0, 0, 0);
        place->setSpacing(0);
        // For example, a 17 px title line leaves (17 − 10) / 2 = 3.5, rounded to 4 px above the
        // spinner. A line shorter than the spinner gives 0 through max.
        place->addSpacing(std::max(0, int(std::lround((titleLine - kReadingSpinnerSide) / 2.0))));
        place->addWidget(spinner);
        row->insertLayout(0, place);
        row->setAlignment(place, Qt::AlignTop);
    };

    // Posture.
    column->addWidget(section(QStringLiteral("Posture"), &body));
    m_postureDot = new PanelsStatusDot(kDotDiameter, kDotTopInset, body);
    auto *postureRow = rowLayout(m_postureDot, &text);
    readingSpinner(postureRow, body);
    m_postureTitle = rowTitle(QString(), body);
    m_postureDetail = rowDetail(QString(), body);
    text->addWidget(m_postureTitle);
    text->addWidget(m_postureDetail);
    // The cast holds because section() gives every body a QVBoxLayout.
    static_cast<QVBoxLayout *>(body->layout())->addLayout(postureRow);

    // Permissions.
    column->addWidget(section(QStringLiteral("Permissions"), &body));
    m_fdaDot = new PanelsStatusDot(kDotDiameter, kDotTopInset, body);
    auto *fdaRow = rowLayout(m_fdaDot, &text);
    readingSpinner(fdaRow, body);
    text->addWidget(rowTitle(QStringLiteral("Full Disk Access"), body));
    m_fdaDetail = rowDetail(QString(), body);
    text->addWidget(m_fdaDetail);
    // Shown only while Full Disk Access is missing and the statuses have been read; render
    // decides.
    m_openSettings = sectionButton(QStringLiteral("Open Settings…"), body);
    connect(m_openSettings, &QPushButton::clicked, this, [this] {
        openSystemSettings(QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                                          "Privacy_AllFiles"));
    });
    fdaRow->addWidget(m_openSettings, 0, Qt::AlignTop);
    static_cast<QVBoxLayout *>(body->layout())->addLayout(fdaRow);

    // Privilege model.
    column->addWidget(section(QStringLiteral("Privilege model"), &body));
    // A fixed row: no dot, no spinner and no later updates.
    auto *privilegeRow = rowLayout(new PanelsSymbol(QStringLiteral("lock.shield"), VarnoColor::success(), 16, 2, body),
                                   &text);
    text->addWidget(rowTitle(QStringLiteral("VARNO does not silently elevate."), body));
    text->addWidget(rowDetail(QStringLiteral("Root-required PKGs are left to manual install. An optional SMJobBless helper "
                                             "may be added later for controlled system-level operations."),
                              body));
    static_cast<QVBoxLayout *>(body->layout())->addLayout(privilegeRow);

    // Update VARNO.
    column->addWidget(section(QStringLiteral("Update VARNO"), &body));
    auto *updateRow = rowLayout(new PanelsSymbol(QStringLiteral("arrow.down.circle"), VarnoColor::textSecondary(), 16,
                                                 2, body),
                                &text);
    m_versionLabel = rowTitle(QString(), body);
    text->addWidget(m_versionLabel);
    m_engineLine = rowDetail(QString(), body);
    text->addWidget(m_engineLine);
    m_updateHint = rowDetail(QString(), body);
    text->addWidget(m_updateHint);
    const QString website = MainBundle::websiteAddress();
    const QString domain = EnvironmentRules::websiteDomain(website);
    auto *note = sizedFootnote(EnvironmentRules::updateNote(domain), 11, body);
    // The label is made with the plain note, then given the same text as inline Markdown.
    Labels::setInlineMarkdown(note, EnvironmentRules::updateNote(domain));
    text->addWidget(note);
    m_website = sectionButton(QStringLiteral("Open ") + domain, body);
    // Computed once at build. An invalid address leaves the button enabled, but clicking it opens
    // nothing.
    const QUrl download = EnvironmentRules::downloadUrl(website);
    connect(m_website, &QPushButton::clicked, this, [download] {
        if (download.isValid())
            Workspace::shared()->open(download);
    });
    updateRow->addWidget(m_website, 0, Qt::AlignTop);
    static_cast<QVBoxLayout *>(body->layout())->addLayout(updateRow);

    // Background scan.
    column->addWidget(section(QStringLiteral("Background scan"), &body));
    m_agentDot = new PanelsStatusDot(kDotDiameter, kDotTopInset, body);
    auto *agentRow = rowLayout(m_agentDot, &text);
    readingSpinner(agentRow, body);
    text->addWidget(rowTitle(QStringLiteral("Hourly scan agent"), body));
    m_agentDetail = rowDetail(QString(), body);
    text->addWidget(m_agentDetail);
    // Shown only when the agent's status is requires approval, once the statuses have been read.
    m_approve = sectionButton(QStringLiteral("Approve in Settings…"), body);
    connect(m_approve, &QPushButton::clicked, this, [this] {
        openSystemSettings(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    });
    agentRow->addWidget(m_approve, 0, Qt::AlignTop);
    static_cast<QVBoxLayout *>(body->layout())->addLayout(agentRow);

    // Open at Login: the switch's state is set before it reports changes.
    column->addWidget(section(QStringLiteral("Open at Login"), &body));
    m_loginSwitch = new PanelsSwitch(QStringLiteral("Launch VARNO when you log in"), body);
    // Set before the toggled connection below, so the initial state starts no write.
    m_loginSwitch->setChecked(m_snapshot.launchAtLoginPref);
    auto *switchLabel = static_cast<QVBoxLayout *>(m_loginSwitch->labelArea()->layout());
    switchLabel->addWidget(rowTitle(QStringLiteral("Launch VARNO when you log in"), m_loginSwitch->labelArea()));
    m_loginDetail = rowDetail(QString(), m_loginSwitch->labelArea());
    switchLabel->addWidget(m_loginDetail);
    body->layout()->addWidget(m_loginSwitch);
    // Each toggle starts its own detached write; when toggles overlap, setLaunchAtLogin's serial
    // decides which answer is kept.
    connect(m_loginSwitch, &QAbstractButton::toggled, this, [this](bool on) { Async::detach(setLaunchAtLogin(on)); });

    // Security extensions.
    column->addWidget(section(QStringLiteral("Security extensions"), &body));
    // Kept so renderExtensions can rebuild everything below the header label, which sits at index
    // 0.
    m_extensionsBody = body;
    m_extensionsLayout = static_cast<QVBoxLayout *>(body->layout());

    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    for (QPushButton *link : {m_openSettings, m_approve}) {
        // When System Settings cannot be opened, both links are disabled and carry the reason as a
        // tooltip and as an accessible description.
        if (!Workspace::systemSettingsAvailable()) {
            link->setEnabled(false);
            link->setToolTip(Workspace::systemSettingsUnavailableReason());
            AccessibleText::setDescription(link, Workspace::systemSettingsUnavailableReason());
        }
    }
}

QWidget *EnvironmentView::section(const QString &header, QWidget **body)
{
    auto *sectionWidget = new QWidget();
    auto *layout = new QVBoxLayout(sectionWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The header is shown in capitals, but the section is registered below under the text as
    // given.
    layout->addWidget(PanelParts::label(header.toUpper(), PanelParts::trackedFont(11, QFont::DemiBold, 1.5),
                                        VarnoColor::textTertiary(), false, sectionWidget));
    *body = sectionWidget;
    // The key is the caller's header text, which sectionTexts and sectionDots look up. A repeated
    // header would replace the earlier entry.
    m_sections.insert(header, sectionWidget);
    return sectionWidget;
}

QWidget *EnvironmentView::buildBanner()
{
    auto *banner = new BannerView(this);
    // The accessible name repeats the title and the detail, so the whole banner is read as one
    // element.
    AccessibleText::setName(banner,
                            QStringLiteral("Attention needed. Detection incomplete. One or more update mechanisms "
                                           "returned zero apps. Run diagnostics to see what Brusk found."));
    auto *row = new QHBoxLayout(banner);
    // 16 at the sides, as the header and the sections: its button ends where
    // "Done" and the sections' buttons end.
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    row->addWidget(new PanelsSymbol(QStringLiteral("exclamationmark.triangle.fill"), VarnoColor::warning(), 17, 0, banner),
                   0, Qt::AlignVCenter);
    row->addWidget(new BruskView(28, BruskVariant::sentry, banner), 0, Qt::AlignVCenter);
    auto *text = new QVBoxLayout();
    text->setSpacing(2);
    text->addWidget(PanelParts::label(QStringLiteral("Detection incomplete"), VarnoFont::ui(13, QFont::DemiBold),
                                      VarnoColor::attention(), false, banner));
    auto *detail = PanelParts::label(QStringLiteral("One or more update mechanisms returned zero apps. Run diagnostics to "
                                                    "see what Brusk found."),
                                     VarnoFont::ui(11), VarnoColor::textSecondary(), true, banner);
    // The detail is capped at two lines plus 2 px; text that wraps further is cut off.
    detail->setMaximumHeight(QFontMetrics(detail->font()).lineSpacing() * 2 + 2);
    text->addWidget(detail);
    row->addLayout(text, 1);
    row->addSpacing(8);
    auto *button = new StyledButton(QStringLiteral("Run diagnostics"), WorkshopWarningButtonStyle(), banner);
    AccessibleText::setName(button, QStringLiteral("Run diagnostics"));
    connect(button, &QPushButton::clicked, this, &EnvironmentView::runDiagnostics);
    row->addWidget(button, 0, Qt::AlignVCenter);
    m_runDiagnostics = button;
    return banner;
}

void EnvironmentView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Later shows of the same sheet keep the earlier readings.
    if (m_presented)
        return;
    // One read of the system per presentation.
    m_presented = true;
    // m_presented is set first, so a detection failure present at the first show is recorded by
    // updateBanner.
    updateBanner();
    Async::detach(refresh());
}

void EnvironmentView::showPreview(const EnvironmentRules::Snapshot &snapshot, const QList<ESE> &extensions, bool loading)
{
    // Marking the sheet presented stops showEvent from starting a refresh that would overwrite the
    // given snapshot.
    m_presented = true;
    m_snapshot = snapshot;
    m_eses = extensions;
    m_loading = loading;
    // A preview that is still loading has not read the statuses either.
    m_statusesRead = !loading;
    // The blocker stops setChecked from emitting toggled, so the preview starts no login write.
    const QSignalBlocker quiet(m_loginSwitch);
    m_loginSwitch->setChecked(snapshot.launchAtLoginPref);
    // The banner is set directly here, without the event updateBanner would record.
    m_bannerShown = m_model && m_model->hasDetectionFailure();
    m_banner->setVisible(m_bannerShown);
    render();
}

QCoro::Task<void> EnvironmentView::refresh()
{
    // After each await, the coroutine checks this guard and ends at once if the sheet has been
    // destroyed, before touching any member.
    const QPointer<EnvironmentView> self(this);
    m_loading = true;
    render();

    // The Full Disk Access check and the two registrations.
    const auto fda = m_services.hasFullDiskAccess;
    const auto receipts = m_services.receiptsFolderExists;
    const auto agent = m_services.agentStatus;
    const auto loginItem = m_services.loginItemStatus;
    // The callables are copied into the lambda, so the worker calls its own copies rather than the
    // sheet's members.
    Async::Work<Statuses> reading = Async::offThread(nullptr, Async::toolPool(), [fda, receipts, agent, loginItem] {
        Statuses statuses;
        statuses.fda = fda();
        statuses.receiptsFolderExists = receipts();
        statuses.agent = agent();
        statuses.loginItem = loginItem();
        return statuses;
    });
    const Statuses statuses = co_await reading;
    if (!self)
        co_return;
    m_snapshot.fda = statuses.fda;
    m_snapshot.receiptsFolderExists = statuses.receiptsFolderExists;
    m_snapshot.agentStatus = statuses.agent;
    m_snapshot.loginItemStatus = statuses.loginItem;
    // Only from here does render show dots and verdicts in place of the spinners.
    m_statusesRead = true;
    render();

    const auto probe = m_services.probeExtensions;
    // The list is stored, but render keeps showing "Probing" until m_loading is cleared at the
    // end.
    const QList<ESE> extensions = co_await probe();
    if (!self)
        co_return;
    m_eses = extensions;

    const auto retention = m_services.retentionStatus;
    // Stays empty when the engine call throws. The snapshot then keeps its earlier value, which is
    // 0 on a new sheet, so no storage verdict appears.
    std::optional<qint64> reclaimable;
    try {
        const RetentionStatus status = co_await retention();
        reclaimable = status.pendingPlan.bytes;
    } catch (...) {
        // Without the engine's answer the verdict leaves storage out.
    }
    if (!self)
        co_return;
    if (reclaimable)
        m_snapshot.backupReclaimableBytes = *reclaimable;
    // Loading ends after all three stages, including when the storage call failed.
    m_loading = false;
    render();
}

void EnvironmentView::updateBanner()
{
    // The event is recorded only on a change from hidden to shown while the sheet is presented.
    // Before the first show m_bannerShown is not updated, so a failure that already exists is
    // recorded at the first show.
    const bool shown = m_model && m_model->hasDetectionFailure();
    // Each time the banner appears on a shown sheet it is recorded.
    if (shown && !m_bannerShown && m_presented)
        m_services.recordEvent(ExperimentRecorder::detectionFailureBannerShown);
    if (m_presented)
        m_bannerShown = shown;
    m_banner->setVisible(shown);
}

void EnvironmentView::runDiagnostics()
{
    m_services.recordEvent(ExperimentRecorder::detectionFailureBannerCtaClicked);
    // The event is recorded before the sheet closes.
    accept();
    // Asked for from something that outlives this sheet.
    QTimer::singleShot(diagnosticsDelay, &VarnoSignals::instance(), [] { VarnoSignals::postShowDiagnostics(); });
}

QCoro::Task<void> EnvironmentView::setLaunchAtLogin(bool enabled)
{
    m_snapshot.launchAtLoginPref = enabled;
    // For example, toggling on (serial 1) and then off (serial 2) before the first write returns:
    // the first answer arrives with 1 ≠ 2 and is dropped, so only the second status is stored. The
    // preference itself changes at once for the verdict.
    const quint64 serial = ++m_loginSerial;
    render();
    const auto setLoginItem = m_services.setLoginItem;
    Async::Work<int> setting = Async::offThread(this, Async::toolPool(),
                                                [setLoginItem, enabled] { return setLoginItem(enabled); });
    const int status = co_await setting;
    if (serial != m_loginSerial)
        co_return;
    m_snapshot.loginItemStatus = status;
    render();
}

void EnvironmentView::openSystemSettings(const QString &link)
{
    // Strict parsing and a required scheme; an unusable link opens nothing.
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    Workspace::shared()->open(url);
}

void EnvironmentView::render()
{
    const PosturePresentation verdict = summary();
    // The verdict's tone picks the posture dot's colour.
    m_postureDot->setColor(VarnoColor::tone(PosturePresenter::tone(verdict.tone)));
    // While the statuses are read the row has no verdict to tell; its
    // title says what it waits for.
    m_postureTitle->setText(m_statusesRead ? verdict.title : QStringLiteral("Reading…"));
    // A verdict without a detail leaves the label empty.
    m_postureDetail->setText(verdict.detail.value_or(QString()));

    m_fdaDot->setColor(m_snapshot.fda ? VarnoColor::success() : VarnoColor::warning());
    m_fdaDetail->setText(EnvironmentRules::fullDiskAccessDetail(m_snapshot.fda, m_snapshot.receiptsFolderExists));
    // This visibility can be overridden further down while the statuses are still unread.
    m_openSettings->setVisible(!m_snapshot.fda);

    m_versionLabel->setText(
        EnvironmentRules::currentVersionLabel(MainBundle::infoString(QStringLiteral("CFBundleShortVersionString")),
                                              MainBundle::infoString(QStringLiteral("CFBundleVersion"))));
    // Without a model there is no engine version, so the line is hidden.
    const auto engine = EnvironmentRules::engineLine(m_model ? m_model->engineVersion() : std::nullopt);
    m_engineLine->setText(engine.value_or(QString()));
    m_engineLine->setVisible(engine.has_value());
    m_updateHint->setText(EnvironmentRules::updateHint(selfUpdate()));

    // Only the enabled status is green; every other status, approval included, is orange.
    const bool agentOn = m_snapshot.agentStatus == EnvironmentRules::enabled;
    m_agentDot->setColor(agentOn ? VarnoColor::success() : VarnoColor::warning());
    m_agentDetail->setText(EnvironmentRules::agentDetail(m_snapshot.agentStatus));
    m_approve->setVisible(m_snapshot.agentStatus == EnvironmentRules::requiresApproval);

    m_loginDetail->setText(EnvironmentRules::loginItemDetail(m_snapshot.loginItemStatus));

    // Until the statuses are read, the rows that tell them show a spinner in
    // place of their dot and verdict, and the login switch takes no change
    // (the read would overwrite it).
    const bool read = m_statusesRead;
    for (SpinnerView *spinner : std::as_const(m_readingSpinners))
        spinner->setVisible(!read);
    for (QWidget *told : std::initializer_list<QWidget *>{m_postureDot, m_postureDetail, m_fdaDot, m_fdaDetail,
                                                          m_agentDot, m_agentDetail}) {
        told->setVisible(read);
    }
    if (!read) {
        m_openSettings->setVisible(false);
        m_approve->setVisible(false);
    }
    m_loginSwitch->setEnabled(read);
    // The extensions section is rebuilt on every render, including the stage-by-stage ones during
    // refresh.
    renderExtensions();
    // Emitted after every render, so observers see each stage of a refresh.
    Q_EMIT stateChanged();
}

void EnvironmentView::showExtensionsWidget(QWidget *widget)
{
    m_extensionsLayout->addWidget(widget);
    // Added to a section that may already show: shown now, not on the next turn.
    widget->show();
}

void EnvironmentView::renderExtensions()
{
    // Everything below the header is rebuilt: the list is short.
    while (m_extensionsLayout->count() > 1) {
        // Taking index 1 each time keeps the header at 0. Widgets are hidden first so they vanish
        // at once, even though deleteLater waits for the event loop; spacer items have no widget
        // and are only deleted.
        QLayoutItem *item = m_extensionsLayout->takeAt(1);
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // While loading, "probing" is shown. After loading, an empty list gives the "none" sentence;
    // otherwise the list follows.
    switch (EnvironmentRules::extensionsContent(m_loading, m_eses.isEmpty())) {
    case EnvironmentRules::ExtensionsContent::probing:
        showExtensionsWidget(rowDetail(QStringLiteral("Probing system extensions…"), m_extensionsBody));
        return;
    case EnvironmentRules::ExtensionsContent::none:
        showExtensionsWidget(
            rowDetail(QStringLiteral("No active endpoint security or network extensions detected."), m_extensionsBody));
        return;
    case EnvironmentRules::ExtensionsContent::list:
        break;
    }
    auto *explanation =
        topAlignedLine(QStringLiteral(
                           "These extensions run in the background and can intercept the operations VARNO relies on "
                           "(network polling, file writes, subprocess spawning). Not warnings — just awareness."),
                       VarnoFont::ui(12), VarnoColor::textTertiary(), m_extensionsBody);
    showExtensionsWidget(explanation);
    // A fixed 8 px gap between the explanation and the first row.
    m_extensionsLayout->addSpacing(8);
    for (const ESE &extension : m_eses) {
        auto *row = new QWidget(m_extensionsBody);
        auto *rowBox = new QHBoxLayout(row);
        rowBox->setContentsMargins(0, 4, 0, 4);
        rowBox->setSpacing(12);
        auto *dot = new PanelsStatusDot(kDotDiameter, kDotTopInset, row);
        // Green only when the state holds "enabled" or "activated" as a word; any other state is
        // orange.
        dot->setColor(EnvironmentRules::eseIsActive(extension.state) ? VarnoColor::success() : VarnoColor::warning());
        rowBox->addWidget(dot, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout();
        text->setSpacing(2);
        text->addWidget(topAlignedLine(EnvironmentRules::eseTitle(extension), VarnoFont::ui(13, QFont::Medium),
                                       VarnoColor::textPrimary(), row));
        text->addWidget(topAlignedLine(EnvironmentRules::eseDetail(extension), VarnoFont::ui(11),
                                       VarnoColor::textSecondary(), row));
        // A footnote appears only for the categories that have a note.
        if (const auto note = EnvironmentRules::categoryNote(extension.category))
            text->addWidget(sizedFootnote(*note, 11, row));
        rowBox->addLayout(text, 1);
        // A screen reader hears the row by its title.
        AccessibleText::setName(row, EnvironmentRules::eseTitle(extension));
        showExtensionsWidget(row);
    }
}

QStringList EnvironmentView::sectionTexts(const QString &header) const
{
    QStringList texts;
    const QWidget *sectionWidget = m_sections.value(header);
    if (!sectionWidget)
        return texts;
    // Visibility is judged against the section, not the window, so this also works while the sheet
    // is hidden. An unknown header gives an empty list.
    for (const QLabel *label : sectionWidget->findChildren<QLabel *>()) {
        if (label->isVisibleTo(sectionWidget) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

QList<bool> EnvironmentView::sectionDots(const QString &header) const
{
    QList<bool> dots;
    const QWidget *sectionWidget = m_sections.value(header);
    if (!sectionWidget)
        return dots;
    for (const PanelsStatusDot *dot : sectionWidget->findChildren<PanelsStatusDot *>()) {
        // Dots hidden while the statuses are read are left out. A visible dot counts as true only
        // when it has the success colour.
        if (dot->isVisibleTo(sectionWidget))
            dots << (dot->color() == VarnoColor::success());
    }
    return dots;
}

/*
 * Shows the restore sheet for one app: on first show it asks the engine for that app's backup
 * status, and for an expired backup also how long backups are kept. Restore hands the work to the
 * model's restore(), which runs to the end even if the sheet closes. All results land in m_state,
 * and refresh() derives the footer buttons and the state card from it through ProvenanceRules.
 * QPointer checks and the m_token cancellation token stop late replies from writing into a closed
 * sheet or over a newer load. Model signals re-run refresh, so the Restore button follows the
 * model's per-app hold.
 */
#include "provenance/RestoreSheet.h"

#include "base/Logging.h"
#include "engine/EngineSettingsCommands.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "kit/AccessibleText.h"
#include "kit/Announcer.h"
#include "kit/ButtonStyles.h"
#include "kit/Labels.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "platform/PlainText.h"
#include "provenance/ProvenanceParts.h"
#include "widgets/SheetFrame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace ProvenanceRules;

namespace {

// Turns an exception from a backup-status call into the text the error card shows.
QString restoreFailureText(const std::exception &error)
{
    return localizedDescription(error);
}

} // namespace

RestoreSheet::RestoreSheet(AppModel *model, const AppRecord &app, QWidget *parent)
    : SheetFrame(kWidth, parent)
    , m_model(model)
    , m_app(app)
{
    // The sheet cannot work without a model, so a null one stops the program here instead of
    // failing later.
    if (!model)
        qFatal("RestoreSheet needs the app's model");
    setObjectName(QStringLiteral("restore-sheet"));
    m_announcer = new Announcer(this);
    setHeader(QStringLiteral("Restore previous version"), VarnoFont::brusk(18, QFont::Light),
              PlainText::forField(app.app_name));
    // The ghost button serves as Cancel and is named as such for assistive technology.
    AccessibleText::setName(ghostButton(), QStringLiteral("Cancel"));
    // Hidden once the restore is done, it keeps its room: Done comes where
    // Restore was.
    QSizePolicy cancelRoom = ghostButton()->sizePolicy();
    cancelRoom.setRetainSizeWhenHidden(true);
    ghostButton()->setSizePolicy(cancelRoom);

    // The primary button has two roles: after a success it is Done and closes the sheet; otherwise
    // it may start a restore.
    connect(primaryButton(), &QPushButton::clicked, this, [this] {
        if (m_state.restored) {
            accept();
            return;
        }
        // The model asks its own busy gate again and says why it refuses.
        if (restoreFooterButton(m_state.backup, m_state.restored, m_state.error) == RestoreFooterButton::restore
            && !m_state.isRestoring) {
            QCoro::Task<void> restore = performRestore();
            Q_UNUSED(restore);
        }
    });

    // Each of these model changes may change whether the app is held, so each one re-runs refresh,
    // which reads the hold again.
    for (const auto changed :
         {&AppModel::updateProgressChanged, &AppModel::appActionsChanged, &AppModel::isUpdatingChanged,
          &AppModel::isScanningChanged, &AppModel::isFixingChanged, &AppModel::singleUpdateTokenChanged})
        connect(model, changed, this, &RestoreSheet::refresh);
    // Draws the initial state before any engine call; loading starts in showEvent.
    refresh();
}

RestoreSheet::~RestoreSheet()
{
    // A status check still running ends with the sheet; a restore does not.
    if (m_token)
        m_token->cancel();
}

// Setting m_started first keeps showEvent from starting a load that would overwrite the preset
// state.
void RestoreSheet::setStateForPreview(const State &state)
{
    m_started = true;
    m_state = state;
    refresh();
}

// An empty hold clears both the description and the tooltip; the tooltip is set only when its text
// actually changes.
void RestoreSheet::setHeldHelp(const std::optional<QString> &hold)
{
    const QString help = hold.value_or(QString());
    AccessibleText::setDescription(primaryButton(), help);
    const QString tip = help.isEmpty() ? QString() : Labels::toolTip(help);
    if (primaryButton()->toolTip() != tip)
        primaryButton()->setToolTip(tip);
}

bool RestoreSheet::isBusy() const
{
    // A missing model counts as busy; otherwise any hold the model reports for this bundle id
    // does.
    return !m_model || m_model->appChangeHold(m_app.bundle_id).has_value();
}

void RestoreSheet::showEvent(QShowEvent *event)
{
    SheetFrame::showEvent(event);
    // The backup is loaded once per sheet, not on every show.
    if (m_started)
        return;
    m_started = true;
    QCoro::Task<void> load = loadBackup();
    Q_UNUSED(load);
}

// --- Engine calls ---------------------------------------------------------------------------

QCoro::Task<void> RestoreSheet::loadBackup()
{
    // The QPointer tells whether the sheet was destroyed while awaiting; the bundle id is taken
    // before the first suspension.
    QPointer<RestoreSheet> self(this);
    const QString bid = m_app.bundle_id;
    // A newer load cancels the older one, and its fresh token becomes the one that later replies
    // are compared against.
    if (m_token)
        m_token->cancel();
    const std::shared_ptr<VARNOCancellationToken> token = VARNOCancellationToken::create();
    m_token = token;
    m_state.isLoading = true;
    // A reload clears the old error and retention so that stale text does not show next to the new
    // answer.
    m_state.error.reset();
    m_state.retentionDays.reset();
    refresh();

    std::optional<BackupRecord> backup;
    std::optional<QString> failure;
    try {
        backup = co_await VARNOProcess::backupStatus(bid, token);
    } catch (const std::exception &error) {
        failure = restoreFailureText(error);
    } catch (...) {
        failure = QStringLiteral("Something went wrong running VARNO.");
    }
    // The reply is dropped when the sheet is gone or a newer load has replaced the token; members
    // are touched only after this check.
    if (!self || self->m_token != token)
        co_return;
    // On failure the previous backup value stays, but the error outranks it in restoreContent.
    if (failure) {
        qCInfo(lcVarno).noquote() << "backup status of" << bid << "failed:" << *failure;
        m_state.error = failure;
    } else {
        m_state.backup = backup;
    }
    m_state.isLoading = false;
    refresh();

    // An expired backup: the answer shows at once; how long backups are kept
    // is filled in when the engine tells (never, when the sheet closes first).
    if (failure || !reasonIsExpiry(m_state.backup))
        co_return;
    std::optional<qint64> days;
    // Any failure of the retention call just leaves the day count unknown; the expiry sentence
    // then omits it.
    try {
        const RetentionStatus retention = co_await EngineSettingsCommands::retentionStatus(token);
        days = retention.policy.retentionDays;
    } catch (...) {
        days.reset();
    }
    if (!self || self->m_token != token || !days)
        co_return;
    m_state.retentionDays = days;
    refresh();
}

// The model and the record are held locally so that they stay usable after the suspension even if
// the sheet is destroyed.
QCoro::Task<void> RestoreSheet::performRestore()
{
    QPointer<RestoreSheet> self(this);
    QPointer<AppModel> model = m_model;
    const AppRecord app = m_app;
    if (!model)
        co_return;
    // Makes refresh show "Restoring…" and disable the button until the outcome arrives.
    m_state.isRestoring = true;
    m_state.error.reset();
    refresh();

    // The model runs the restore to its end, also once this sheet has closed.
    QCoro::Task<AppModel::RestoreOutcome> restoring = model->restore(app);
    const AppModel::RestoreOutcome outcome = co_await std::move(restoring);
    if (outcome.kind() == AppModel::RestoreOutcome::Kind::failed)
        qCInfo(lcVarno).noquote() << "restore of" << app.bundle_id << "failed:" << outcome.text();
    // Once the sheet is gone, only a failure is reported, through the model's error; a success or
    // a refusal leaves nothing to show.
    if (!self) {
        // Closed meanwhile: the window's alert shows the failure, with the
        // reason.
        if (outcome.kind() == AppModel::RestoreOutcome::Kind::failed && model)
            model->setError(QStringLiteral("Couldn’t restore ") + app.app_name + QStringLiteral(": ") + outcome.text());
        co_return;
    }
    switch (outcome.kind()) {
    case AppModel::RestoreOutcome::Kind::restored:
        m_state.restored = true;
        break;
    case AppModel::RestoreOutcome::Kind::failed:
        m_state.error = outcome.text();
        break;
    // A refusal clears only isRestoring, so the Restore button comes back.
    case AppModel::RestoreOutcome::Kind::refused:
        break; // nothing ran; the model's error says why
    }
    m_state.isRestoring = false;
    refresh();
}

// --- Drawing ----------------------------------------------------------------------------------

void RestoreSheet::refresh()
{
    // The model tells that the restore landed before it reloads the library:
    // the success shows while the library reloads.
    if (m_state.isRestoring && m_model && m_model->restorePhase(m_app.bundle_id) == AppModel::RestorePhase::reloading)
        m_state.restored = true;
    rebuildStateArea();
    switch (restoreFooterButton(m_state.backup, m_state.restored, m_state.error)) {
    case RestoreFooterButton::restore:
        primaryButton()->setText(m_state.isRestoring ? QStringLiteral("Restoring…") : QStringLiteral("Restore"));
        // The button is disabled while a restore runs or while the model holds the app.
        primaryButton()->setEnabled(!m_state.isRestoring && !isBusy());
        // Held back, it says why, in the words of the rule that refuses it.
        setHeldHelp(m_state.isRestoring || !m_model ? std::nullopt : m_model->appChangeHold(m_app.bundle_id));
        primaryButton()->show();
        break;
    case RestoreFooterButton::done:
        primaryButton()->setText(QStringLiteral("Done"));
        primaryButton()->setEnabled(true);
        setHeldHelp(std::nullopt);
        primaryButton()->show();
        break;
    case RestoreFooterButton::none:
        primaryButton()->hide();
        break;
    }
    // Restored, nothing is left to cancel: Done alone closes the sheet.
    ghostButton()->setVisible(!m_state.restored);
    // The accessible name follows the visible text, so it switches between Restore, Restoring… and
    // Done.
    AccessibleText::setName(primaryButton(), primaryButton()->text());
    Q_EMIT refreshed();
}

void RestoreSheet::rebuildStateArea()
{
    const RestoreContent content = restoreContent(m_state.isLoading, m_state.error, m_state.restored, m_state.backup);
    // The key combines the content kind with the data that view shows; an error whose message is
    // "disk full" gives "1|disk full".
    QString key = QString::number(int(content));
    if (content == RestoreContent::error)
        key += QLatin1Char('|') + *m_state.error;
    else if (content == RestoreContent::ready || content == RestoreContent::noBackup)
        key += QLatin1Char('|')
            + (m_state.backup ? backupDateLine(*m_state.backup) + m_state.backup->reason.value_or(QString())
                       + QString::number(m_state.backup->bytes.value_or(-1))
                              : QString())
            + QString::number(m_state.retentionDays.value_or(-1));
    // An unchanged key skips the rebuild, so the frequent model signals neither recreate the card
    // nor repeat an announcement.
    if (key == m_shownKey)
        return;
    m_shownKey = key;

    switch (content) {
    case RestoreContent::loading:
        // Replaces the state area with a progress line while the engine is asked.
        setStateView(SheetParts::progressLine(QStringLiteral("Checking backups…"), stateHost()));
        break;
    case RestoreContent::error:
        setStateView(errorState(*m_state.error));
        // The focus only moves between the footer's buttons, which a screen
        // reader names alone: the outcome is said, as the card shows it.
        m_announcer->announce(outcomeSentence(QStringLiteral("Can’t restore right now"), *m_state.error));
        break;
    case RestoreContent::restored:
        setStateView(successState());
        m_announcer->announce(outcomeSentence(QStringLiteral("Restored successfully"), successMessage()));
        break;
    case RestoreContent::ready:
        setStateView(readyState(*m_state.backup));
        break;
    case RestoreContent::noBackup:
        setStateView(noBackupState());
        break;
    }
}

QWidget *RestoreSheet::errorState(const QString &error)
{
    return statusCard(QStringLiteral("exclamationmark.triangle"), VarnoColor::attention(),
                      QStringLiteral("Can’t restore right now"), error);
}

QWidget *RestoreSheet::successState()
{
    return statusCard(QStringLiteral("checkmark.circle"), VarnoColor::success(),
                      QStringLiteral("Restored successfully"), successMessage());
}

QString RestoreSheet::successMessage()
{
    return QStringLiteral("Brusk put the previous version back. You may want to scan again to refresh the library.");
}

// The title and message are joined into one sentence, with the message cut by the same bound the
// card uses.
QString RestoreSheet::outcomeSentence(const QString &title, const QString &message)
{
    return title + QStringLiteral(". ") + SheetParts::bounded(message);
}

QWidget *RestoreSheet::noBackupState()
{
    return statusCard(QStringLiteral("archivebox"), VarnoColor::textTertiary(), QStringLiteral("No backup available"),
                      reasonText(m_state.backup, m_state.retentionDays));
}

// Builds the shared card for the error, success and no-backup views inside the state host; the
// title takes the row's spare width.
QWidget *RestoreSheet::statusCard(const QString &symbol, const ColorPair &iconColor, const QString &title,
                                  const QString &message)
{
    auto *card = new ProvenanceParts::Box(stateHost());
    card->setObjectName(QStringLiteral("restore-card"));
    card->setFill(VarnoColor::surface());
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new ProvenanceParts::Symbol(symbol, 16, iconColor, card));
    titleRow->addWidget(ProvenanceParts::label(title, VarnoFont::ui(13, QFont::Medium), VarnoColor::textPrimary(),
                                               false, card),
                        1);
    layout->addLayout(titleRow);
    // What the engine said is shown whole up to a bound; the log has it all.
    layout->addWidget(ProvenanceParts::label(SheetParts::bounded(message), VarnoFont::ui(12),
                                             VarnoColor::textSecondary(), true, card));
    return card;
}

// The size line is added only when backupSizeLine yields one, so a missing or negative size leaves
// the card one line shorter.
QWidget *RestoreSheet::readyState(const BackupRecord &backup)
{
    auto *card = new ProvenanceParts::Box(stateHost());
    card->setObjectName(QStringLiteral("restore-card"));
    card->setFill(VarnoColor::surface());
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addWidget(
        ProvenanceParts::label(backupDateLine(backup), VarnoFont::ui(12), VarnoColor::textPrimary(), true, card));
    if (const auto size = backupSizeLine(backup))
        layout->addWidget(ProvenanceParts::label(*size, VarnoFont::mono(11), VarnoColor::textSecondary(), false, card));
    layout->addWidget(
        ProvenanceParts::label(QStringLiteral(
                                   "This replaces the current app with the backed-up version. The app must not be running."),
                               VarnoFont::ui(12), VarnoColor::textSecondary(), true, card));
    return card;
}

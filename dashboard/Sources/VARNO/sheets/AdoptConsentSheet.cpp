/*
 * Runs a two-step adoption through the model and draws each step in place. On first show,
 * loadPreview asks the model for a dry run and turns it into a phase: failed, noMatch,
 * alreadyManaged or ready. The confirm button then runs confirm with the previewed cask token,
 * which moves through adopting to failed, refused or success. Every phase change goes through
 * setPhase and then refresh. refresh retitles the footer, shows or hides the confirm button from
 * availability(), and rebuilds the state view only when its inputs change. The model's
 * unsigned-adoption and incident signals also trigger refresh, so the views always read the
 * model's current values.
 */
#include "sheets/AdoptConsentSheet.h"

#include "base/Logging.h"
#include "kit/AccessibleText.h"
#include "kit/Announcer.h"
#include "kit/ButtonStyles.h"
#include "kit/Labels.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "platform/PlainText.h"
#include "records/RemediationRegistry.h"
#include "sheets/CommandHints.h"
#include "widgets/SymbolView.h"
#include "widgets/TextLabels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace SheetParts;

namespace {

// The no-match view's status colour: the tertiary text colour rather than a warning or danger one,
// since finding no cask is not an error.
const ColorPair &neutralTint()
{
    return VarnoColor::textTertiary();
}

// The failed view's title colour.
const ColorPair &failedTint()
{
    return VarnoColor::dangerText();
}

// An absent flag counts as false. A preview without already_managed is therefore offered for
// adoption, and one without signature_ok is drawn as unverified.
bool isTrue(const std::optional<bool> &flag)
{
    return flag.value_or(false);
}

} // namespace

// Shown in the ready view only when availability() is refused; in that case no confirm button is
// offered.
const QString AdoptConsentSheet::unsignedRefusedWarning = QStringLiteral(
    "Brusk won't adopt an unsigned app. Turn on “Allow adopting unsigned apps” in Settings to override.");
const QString AdoptConsentSheet::signatureExplanation = QStringLiteral(
    "Brusk couldn't verify this app's code signature — you'd be adopting an unsigned or unverified app as-is.");

AdoptConsentSheet::AdoptConsentSheet(AppModel *model, const AppRecord &app, QWidget *parent)
    : SheetFrame(kWidth, parent)
    , m_model(model)
    , m_app(app)
{
    // A null model ends the program at once. The model is still held as a QPointer and checked
    // again later, because it may be destroyed while the sheet lives on.
    if (!model)
        qFatal("AdoptConsentSheet needs the app's model");
    setObjectName(QStringLiteral("adopt-consent-sheet"));
    m_announcer = new Announcer(this);
    setHeader(headerTitle(app.app_name), VarnoFont::brusk(18, QFont::Light), PlainText::forField(app.app_name));

    // The click is checked again here: only a ready phase with a preview, and only an allowed or
    // unsignedOverride availability, may adopt. The override case passes allowUnsigned as true.
    connect(confirmButton(), &QPushButton::clicked, this, [this] {
        if (m_phase.kind != Phase::Kind::ready || !m_phase.preview)
            return;
        const AdoptFlow::ConfirmAvailability which = availability();
        if (which != AdoptFlow::ConfirmAvailability::allowed && which != AdoptFlow::ConfirmAvailability::unsignedOverride)
            return;
        // The task is not awaited. It runs on by itself and checks its own QPointer to the sheet
        // after each wait.
        QCoro::Task<void> adoption = confirm(*m_phase.preview, which == AdoptFlow::ConfirmAvailability::unsignedOverride);
        Q_UNUSED(adoption);
    });
    // What the sheet shows of the model: the unsigned-adoption setting
    // (confirm button, Settings hint) and the app's incident (failed and
    // success views), read afresh at each redraw.
    connect(model, &AppModel::allowUnsignedAdoptChanged, this, &AdoptConsentSheet::refresh);
    connect(model, &AppModel::incidentsChanged, this, &AdoptConsentSheet::refresh);
    refresh();
}

// Trims each text, drops empty ones, and adds a full stop unless the text already ends in '.',
// '!', '?' or an ellipsis character. For example, {"Adopted", " Foo is now managed. "} gives
// "Adopted. Foo is now managed."
QString AdoptConsentSheet::spokenOutcome(const QStringList &texts)
{
    // The status line is a title without a full stop: as a sentence it
    // takes one.
    QStringList sentences;
    for (const QString &text : texts) {
        const QString sentence = text.trimmed();
        if (sentence.isEmpty())
            continue;
        const QChar last = sentence.back();
        const bool ends = last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?')
            || last == QChar(0x2026);
        sentences.append(ends ? sentence : sentence + QLatin1Char('.'));
    }
    return sentences.join(QLatin1Char(' '));
}

QString AdoptConsentSheet::headerTitle(const QString &appName)
{
    return QStringLiteral("Adopt ") + PlainText::forField(appName) + QStringLiteral(" into Homebrew Cask");
}

QString AdoptConsentSheet::checkFailedText(const QString &appName)
{
    return QStringLiteral("Brusk couldn't check the Homebrew Cask catalog for ") + PlainText::forField(appName)
        + QStringLiteral(". Try again in a moment.");
}

// "Done" for phases in which nothing is left to confirm or wait for. "Cancel" otherwise, although
// closing does not stop a dry run or an adoption in progress.
QString AdoptConsentSheet::footerTitle(Phase::Kind kind)
{
    switch (kind) {
    case Phase::Kind::noMatch:
    case Phase::Kind::failed:
    case Phase::Kind::alreadyManaged:
    case Phase::Kind::success:
        return QStringLiteral("Done");
    case Phase::Kind::ready:
    case Phase::Kind::refused:
    case Phase::Kind::loading:
    case Phase::Kind::adopting:
        break;
    }
    // Also covers a Kind value outside the listed enumerators.
    return QStringLiteral("Cancel");
}

void AdoptConsentSheet::setPhaseForPreview(const Phase &phase, std::optional<QString> confirmedCaskToken)
{
    // Marked as started first, so that a later showEvent does not start a dry run that would
    // overwrite the phase set here.
    m_started = true;
    m_confirmedCaskToken = std::move(confirmedCaskToken);
    setPhase(phase);
}

void AdoptConsentSheet::showEvent(QShowEvent *event)
{
    SheetFrame::showEvent(event);
    // Only the first showing starts the dry run; showing the sheet again keeps whatever phase it
    // has reached.
    if (m_started)
        return;
    m_started = true;
    QCoro::Task<void> load = loadPreview();
    Q_UNUSED(load);
}

// --- The two engine steps, through the model ---------------------------------------------

QCoro::Task<void> AdoptConsentSheet::loadPreview()
{
    // Everything the coroutine needs after its wait is copied before the first suspension. After
    // the co_await, the sheet is reached only through self, because this may already be destroyed.
    QPointer<AdoptConsentSheet> self(this);
    QPointer<AppModel> model = m_model;
    const AppRecord app = m_app;
    // Loading is shown before the model is checked, so a missing model leaves the sheet in its
    // loading view.
    setPhase(Phase::loading());
    if (!model)
        co_return;
    QCoro::Task<std::optional<AdoptFlow::Preview>> dryRun = model->loadAdoptPreview(app);
    const std::optional<AdoptFlow::Preview> preview = co_await std::move(dryRun);
    // Closed meanwhile: the model has done its part (busy flag, error text).
    if (!self)
        co_return;
    // The checks run in this order: no preview means the catalog check failed; no match gives the
    // engine's reason; an app already managed is reported before any adoption is offered;
    // everything else is ready.
    if (!preview)
        self->setPhase(Phase::failed(checkFailedText(app.app_name)));
    else if (!preview->match_found)
        self->setPhase(Phase::noMatch(AdoptFlow::noMatchMessage(app.app_name, preview->reason)));
    else if (isTrue(preview->already_managed))
        self->setPhase(Phase::alreadyManaged());
    else
        self->setPhase(Phase::ready(*preview));
}

QCoro::Task<void> AdoptConsentSheet::confirm(AdoptFlow::Preview preview, bool allowUnsigned)
{
    QPointer<AdoptConsentSheet> self(this);
    QPointer<AppModel> model = m_model;
    const AppRecord app = m_app;
    // The token the user confirmed is recorded before adopting. The failed view uses it to build
    // the brew command, and it is part of refresh's rebuild key.
    m_confirmedCaskToken = preview.cask_token;
    setPhase(Phase::adopting());
    if (!model)
        co_return;
    QCoro::Task<AdoptOutcome> adoption = model->confirmAdopt(app, preview.cask_token, allowUnsigned);
    const AdoptOutcome outcome = co_await std::move(adoption);
    // Closed meanwhile: the outcome is in the app's update state.
    if (!self)
        co_return;
    // Each outcome kind maps to its phase. Only a failure is also logged, with the bundle id and
    // the engine's text.
    switch (outcome.kind()) {
    case AdoptOutcome::Kind::failed:
        qCInfo(lcVarno).noquote() << "adoption of" << app.bundle_id << "failed:" << outcome.text();
        self->setPhase(Phase::failed(outcome.text()));
        break;
    case AdoptOutcome::Kind::refused:
        self->setPhase(Phase::refused(outcome.text()));
        break;
    case AdoptOutcome::Kind::success:
        self->setPhase(Phase::success());
        break;
    }
}

// --- Drawing -------------------------------------------------------------------------------

void AdoptConsentSheet::setPhase(const Phase &phase)
{
    // Worked out before m_phase is overwritten. It is true only when leaving adopting: adopting to
    // success announces, loading to ready does not.
    const bool outcome = m_phase.kind == Phase::Kind::adopting && phase.kind != Phase::Kind::adopting;
    m_phase = phase;
    refresh();
    // What came of the adoption is said once, as the sheet shows it: the
    // focus stays on the footer button, which only changes its title.
    if (outcome)
        m_announcer->announce(spokenOutcome(stateTexts()));
}

// The app's incident is looked up by bundle id. The result is nullopt when the model is gone or
// holds no incident for this app.
std::optional<QString> AdoptConsentSheet::incidentCode() const
{
    if (!m_model)
        return std::nullopt;
    const auto it = m_model->incidents().constFind(m_app.bundle_id);
    if (it == m_model->incidents().cend())
        return std::nullopt;
    return it->code;
}

AdoptFlow::ConfirmAvailability AdoptConsentSheet::availability() const
{
    // Nothing can be confirmed outside a ready phase with a preview and a live model. Otherwise
    // AdoptFlow decides from the preview and the allow-unsigned-adoption setting.
    if (m_phase.kind != Phase::Kind::ready || !m_phase.preview || !m_model)
        return AdoptFlow::ConfirmAvailability::none;
    return AdoptFlow::confirmAvailability(*m_phase.preview, m_model->allowUnsignedAdopt());
}

void AdoptConsentSheet::refresh()
{
    const QString title = footerTitle(m_phase.kind);
    // The buttons are named by their texts: a new text is one change of the name.
    footerButton()->setText(title);

    const AdoptFlow::ConfirmAvailability which = availability();
    if (which == AdoptFlow::ConfirmAvailability::allowed || which == AdoptFlow::ConfirmAvailability::unsignedOverride) {
        const QString confirmTitle = which == AdoptFlow::ConfirmAvailability::allowed
            ? QStringLiteral("Adopt")
            : QStringLiteral("Adopt anyway (unsigned)");
        confirmButton()->setText(confirmTitle);
        confirmButton()->show();
    } else {
        confirmButton()->hide();
    }

    // The content depends on the phase, the availability (Settings hint) and
    // the incident code (failed and success views); rebuilt only when one
    // of them changed.
    const std::optional<QString> code = incidentCode();
    // The key joins everything contentView() reads: the phase kind and text, the availability, the
    // incident code and the confirmed token. A rebuild replaces every widget, which would, for
    // example, close an open "Raw output" disclosure. Redraws with an unchanged key therefore keep
    // the current view.
    const QString key = QString::number(int(m_phase.kind)) + QLatin1Char('|') + m_phase.text + QLatin1Char('|')
        + QString::number(int(which)) + QLatin1Char('|') + code.value_or(QStringLiteral("\x01")) + QLatin1Char('|')
        + m_confirmedCaskToken.value_or(QString());
    // !stateView() ensures the very first refresh always builds a view.
    if (key != m_shownKey || !stateView()) {
        m_shownKey = key;
        setStateView(contentView());
    }
    // Emitted on every refresh, including when the view was kept.
    Q_EMIT refreshed();
}

QWidget *AdoptConsentSheet::contentView()
{
    switch (m_phase.kind) {
    case Phase::Kind::loading:
        return loadingState();
    case Phase::Kind::adopting:
        return adoptingState();
    case Phase::Kind::noMatch:
        return noMatchState(m_phase.text);
    case Phase::Kind::refused:
        return refusedState(m_phase.text);
    case Phase::Kind::alreadyManaged:
        return alreadyManagedState();
    case Phase::Kind::success:
        return successState();
    case Phase::Kind::ready:
        // A ready phase built through Phase::ready always carries a preview, so dereferencing it
        // here relies on that.
        return readyState(*m_phase.preview);
    case Phase::Kind::failed:
        return failedState(m_phase.text);
    }
    // Reached only by a Kind value outside the enumerators; it returns an empty placeholder.
    return new QWidget(stateHost());
}

QWidget *AdoptConsentSheet::loadingState()
{
    return progressLine(QStringLiteral("Checking the Homebrew Cask catalog…"), stateHost());
}

QWidget *AdoptConsentSheet::adoptingState()
{
    return progressLine(QStringLiteral("Adopting ") + PlainText::forField(m_app.app_name) + QStringLiteral("…"),
                        stateHost());
}

QWidget *AdoptConsentSheet::noMatchState(const QString &reason)
{
    auto *card = new Card(stateHost());
    card->column()->addWidget(
        statusLine(QStringLiteral("questionmark.circle"), neutralTint(), QStringLiteral("No clean match"), card));
    card->column()->addWidget(bodyText(bounded(reason), card));
    return card;
}

QWidget *AdoptConsentSheet::refusedState(const QString &message)
{
    auto *card = new Card(stateHost());
    card->column()->addWidget(
        statusLine(QStringLiteral("hand.raised"), VarnoColor::warning(), QStringLiteral("Couldn't start"), card));
    card->column()->addWidget(bodyText(bounded(message), card));
    return card;
}

QWidget *AdoptConsentSheet::alreadyManagedState()
{
    auto *card = new Card(stateHost());
    card->column()->addWidget(statusLine(QStringLiteral("checkmark.circle"), VarnoColor::success(),
                                         QStringLiteral("Already Homebrew-managed"), card));
    card->column()->addWidget(bodyText(PlainText::forField(m_app.app_name)
                                           + QStringLiteral(" is already managed by Homebrew Cask — nothing to adopt."),
                                       card));
    return card;
}

QWidget *AdoptConsentSheet::successState()
{
    auto *card = new Card(stateHost());
    card->column()->addWidget(
        statusLine(QStringLiteral("checkmark.circle"), VarnoColor::success(), QStringLiteral("Adopted"), card));
    card->column()->addWidget(
        bodyText(PlainText::forField(m_app.app_name)
                     + QStringLiteral(" is now managed by Homebrew Cask. Nothing was wiped or re-downloaded."),
                 card));
    // Read from the model as it stands now: the engine may keep the incident
    // that asked for the adoption while the update is pending, or clear it
    // and leave the app outdated, now under Homebrew.
    const QList<AppRecord> outdated = m_model ? m_model->outdatedApps() : QList<AppRecord>();
    // Whether the model still lists this app, by bundle id, among its outdated apps.
    const bool stillOutdated = std::any_of(outdated.cbegin(), outdated.cend(),
                                           [this](const AppRecord &app) { return app.bundle_id == m_app.bundle_id; });
    // An optional compared with a string is false when empty. So with no incident, only the
    // outdated list decides whether the pending-update line is shown.
    if (incidentCode() == QStringLiteral("BREW_NO_CASK") || stillOutdated)
        card->column()->addWidget(
            bodyText(QStringLiteral("An update is still pending — Brusk can now install it via Homebrew."), card));
    return card;
}

QWidget *AdoptConsentSheet::readyState(const AdoptFlow::Preview &preview)
{
    auto *card = new Card(stateHost());
    card->setObjectName(QStringLiteral("adopt-ready"));
    QVBoxLayout *column = card->column();
    auto *consent = paragraph(AdoptFlow::consentBody(m_app.app_name), VarnoFont::ui(12), VarnoColor::textPrimary(), card);
    consent->setLineSpacing(3);
    column->addWidget(consent);
    // A preview without a cask token still gets its row, showing "unknown".
    column->addWidget(
        detailRow(QStringLiteral("Cask token"), preview.cask_token.value_or(QStringLiteral("unknown")), card));
    // The version rows appear only for versions the dry run reported.
    if (preview.current_version)
        column->addWidget(detailRow(QStringLiteral("Installed version"), *preview.current_version, card));
    if (preview.cask_version)
        column->addWidget(detailRow(QStringLiteral("Cask version"), *preview.cask_version, card));
    column->addWidget(signatureStatusView(preview, card));
    // The downgrade warning appears only when AdoptFlow::downgradeWarning returns a text for this
    // preview.
    if (const std::optional<QString> downgrade = AdoptFlow::downgradeWarning(preview))
        column->addWidget(warningLine(*downgrade, card));
    // A refused availability adds the unsigned warning. In that case refresh hides the confirm
    // button, so the warning explains why nothing can be pressed.
    if (availability() == AdoptFlow::ConfirmAvailability::refused)
        column->addWidget(warningLine(unsignedRefusedWarning, card));
    return card;
}

QWidget *AdoptConsentSheet::detailRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Labels::plain(label, VarnoFont::ui(11), VarnoColor::textTertiary(), row));
    layout->addStretch(1);
    // Values are cut at 80 characters and set in monospace. The object name lets tests find the
    // value label.
    QLabel *shown = Labels::plain(bounded(value, 80), VarnoFont::mono(11), VarnoColor::textPrimary(), row);
    shown->setObjectName(QStringLiteral("detail-value"));
    layout->addWidget(shown);
    return row;
}

QWidget *AdoptConsentSheet::signatureStatusView(const AdoptFlow::Preview &preview, QWidget *parent)
{
    auto *block = new QWidget(parent);
    block->setObjectName(QStringLiteral("signature-status"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *line = new QHBoxLayout();
    line->setSpacing(6);
    // There are three cases. True is drawn as verified. False is drawn as unverified, with the
    // explanation below. Absent is drawn as unverified with the title only.
    const bool verified = isTrue(preview.signature_ok);
    const QString title = verified ? QStringLiteral("Code signature verified")
                                   : QStringLiteral("Code signature unverified");
    line->addWidget(
        new SymbolView(verified ? QStringLiteral("checkmark.seal") : QStringLiteral("exclamationmark.triangle.fill"),
                       verified ? VarnoColor::success() : VarnoColor::danger(), 15, block));
    line->addWidget(Labels::plain(title, VarnoFont::ui(12, QFont::DemiBold),
                                  verified ? VarnoColor::textPrimary() : VarnoColor::dangerText(), block),
                    1);
    column->addLayout(line);
    QString spoken = title;
    // Only a signature known to be bad is explained; an unknown one is not.
    if (preview.signature_ok.has_value() && !*preview.signature_ok) {
        auto *explanation = paragraph(signatureExplanation, VarnoFont::ui(11), VarnoColor::dangerText(), block);
        explanation->setLineSpacing(3);
        column->addWidget(explanation);
        spoken += QStringLiteral(". ") + signatureExplanation;
    }
    // Read as one element.
    AccessibleText::setName(block, spoken);
    return block;
}

QWidget *AdoptConsentSheet::warningLine(const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("warning-line"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), VarnoColor::warning(), 14, row), 0,
                      Qt::AlignTop);
    auto *block = paragraph(text, VarnoFont::ui(11), VarnoColor::attention(), row);
    block->setLineSpacing(3);
    layout->addWidget(block, 1);
    return row;
}

QWidget *AdoptConsentSheet::failedState(const QString &message)
{
    auto *card = new Card(stateHost());
    card->setObjectName(QStringLiteral("adopt-failed"));
    QVBoxLayout *column = card->column();
    column->addWidget(statusLine(QStringLiteral("exclamationmark.triangle"), failedTint(),
                                 QStringLiteral("Adopt didn't take"), card));
    const std::optional<QString> code = incidentCode();
    // No incident compares unequal, so it takes this path: just the bounded message, with no
    // command or disclosure.
    if (code != QStringLiteral("SUDO_REQUIRED")) {
        column->addWidget(bodyText(bounded(message), card));
        return card;
    }
    // Blocked by privileges: the cause, the command to run by hand, and the
    // engine's own words behind a disclosure.
    column->addWidget(bodyText(RemediationRegistry::shared().cause(code), card));
    // The token comes from AdoptFlow::terminalCommandToken, given the app's own cask token and the
    // one confirmed in this sheet. The command line appears only when both a token and a command
    // result exist.
    const std::optional<QString> token = AdoptFlow::terminalCommandToken(m_app.cask_token, m_confirmedCaskToken);
    if (const std::optional<QString> command = token ? CommandHints::brewInstallCask(*token) : std::nullopt) {
        QLabel *line = Labels::plain(*command, VarnoFont::mono(11), VarnoColor::textPrimary(), card);
        line->setObjectName(QStringLiteral("brew-command"));
        // Selectable by mouse and keyboard and able to take focus, so the command can be reached
        // and copied without a mouse.
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        line->setFocusPolicy(Qt::StrongFocus);
        AccessibleText::setName(line, *command);
        column->addWidget(line);
    }
    auto *toggle = new QToolButton(card);
    toggle->setObjectName(QStringLiteral("raw-output-toggle"));
    toggle->setText(QStringLiteral("Raw output"));
    AccessibleText::setName(toggle, QStringLiteral("Raw output"));
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    toggle->setCheckable(true);
    toggle->setChecked(false);
    toggle->setAutoRaise(true);
    toggle->setFont(VarnoFont::ui(11));
    VarnoColor::bindForeground(toggle, VarnoColor::textTertiary());
    column->addWidget(toggle, 0, Qt::AlignLeft);
    // The engine's full text is cut at 4000 characters and stays hidden until the disclosure is
    // opened.
    auto *raw = paragraph(bounded(message, 4000), VarnoFont::mono(11), VarnoColor::textTertiary(), card);
    raw->setObjectName(QStringLiteral("raw-output"));
    raw->setLineSpacing(3);
    raw->hide();
    column->addWidget(raw);
    connect(toggle, &QToolButton::toggled, this, [this, toggle, raw](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        raw->setVisible(open);
        // Resizes the sheet so it grows and shrinks as the raw output opens and closes.
        fitToContent();
    });
    return card;
}

QToolButton *AdoptConsentSheet::rawOutputToggle() const
{
    // Looked up by object name in the current state view. The result is null unless the failed
    // view for a privilege block is shown.
    return stateView() ? stateView()->findChild<QToolButton *>(QStringLiteral("raw-output-toggle")) : nullptr;
}

QLabel *AdoptConsentSheet::commandLine() const
{
    // Null also when the failed view is shown but no command could be built from a cask token.
    return stateView() ? stateView()->findChild<QLabel *>(QStringLiteral("brew-command")) : nullptr;
}

/*
 * The row for one app in an update run. Pure rules turn an app record, its run state and any
 * incident into an UpdateRowContent: its lines, colours, state icon and whether a remedy shows.
 * The widget then draws that content. refresh() reads the model's run outcome for the app, builds
 * the content with contentFor and hands it to apply() only when something differs. apply() keeps
 * the remedy button and trust-badge child widgets in step with the content. Height follows width:
 * the wrapped status lines are cached per width and text, and heightForWidth, placeChildren and
 * paintEvent all share the one textWidth layout.
 */
#include "sheets/UpdateRowView.h"

#include "kit/AccessibleText.h"
#include "kit/FocusRing.h"
#include "kit/SpinnerView.h"
#include "kit/SymbolIcons.h"
#include "kit/TextLines.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "platform/PlainText.h"
#include "records/RemediationRegistry.h"
#include "records/UpdateMechanism.h"
#include "sheets/CommandHints.h"
#include "widgets/AppIconView.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/SheetFrame.h"
#include "widgets/TrustBadges.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>

#include <cmath>

namespace {

// Padding and spacing shared by textWidth, heightForWidth, placeChildren, the spinner's repaint
// area and paintEvent, so changing one moves text, icon, button and state slot together.
constexpr int kPaddingX = 14;
constexpr int kPaddingY = 10;
constexpr int kSpacing = 12;
constexpr int kLineSpacing = 2;

// Resolved once: looking a face up costs far more than drawing with it.
const QFont &nameFont()
{
    static const QFont font = VarnoFont::ui(13, QFont::Medium);
    return font;
}

const QFont &lineFont()
{
    static const QFont font = VarnoFont::ui(11);
    return font;
}

} // namespace

// --- Rules ---------------------------------------------------------------------------------

QString UpdateRowView::mechanismLabel(const AppRecord &app)
{
    // Each mechanism the code names maps to a label; every other case ends at "Native updater".
    const std::optional<QString> &mechanism = app.update_mechanism;
    if (UpdateMechanism::is(mechanism, QLatin1StringView("cask")))
        return QStringLiteral("Homebrew");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("mas")))
        return QStringLiteral("App Store");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("sparkle")))
        return QStringLiteral("Sparkle");
    return QStringLiteral("Native updater");
}

QString UpdateRowView::readyLine(const AppRecord &app)
{
    // The same mapping gives the primary line of an idle row with no incident.
    const std::optional<QString> &mechanism = app.update_mechanism;
    if (UpdateMechanism::is(mechanism, QLatin1StringView("cask")))
        return QStringLiteral("Ready through Homebrew");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("mas")))
        return QStringLiteral("Ready through the App Store");
    if (UpdateMechanism::is(mechanism, QLatin1StringView("sparkle")))
        return QStringLiteral("Ready through the app's updater");
    return QStringLiteral("Ready through the native updater");
}

std::optional<QString> UpdateRowView::commandHint(const AppRecord &app)
{
    const std::optional<QString> &mechanism = app.update_mechanism;
    if (UpdateMechanism::is(mechanism, QLatin1StringView("cask"))) {
        // The cask token when it is present and non-empty, else the lowercased app name: an app
        // named "Firefox" with no token gives "firefox". When shellWord gives no word for it, the
        // row shows no hint rather than a partial command.
        const QString token = app.cask_token && !app.cask_token->isEmpty() ? *app.cask_token : app.app_name.toLower();
        const std::optional<QString> word = CommandHints::shellWord(token);
        if (!word)
            return std::nullopt;
        return QStringLiteral("brew upgrade --cask ") + *word;
    }
    if (UpdateMechanism::is(mechanism, QLatin1StringView("mas"))) {
        // Without a mas id the hint is the bare "mas upgrade", which names no app.
        if (!app.mas_id || app.mas_id->isEmpty())
            return QStringLiteral("mas upgrade");
        const std::optional<QString> word = CommandHints::shellWord(*app.mas_id);
        if (!word)
            return std::nullopt;
        return QStringLiteral("mas upgrade ") + *word;
    }
    // Sparkle gets a description instead of a command; any other mechanism gets no hint, so its
    // idle row has no secondary line.
    if (UpdateMechanism::is(mechanism, QLatin1StringView("sparkle")))
        return QStringLiteral("Downloads the app's signed update");
    return std::nullopt;
}

QString UpdateRowView::incidentCause(const std::optional<AppIncident> &incident)
{
    // Only the incident's code reaches the registry, and with no incident it gets nullopt.
    return RemediationRegistry::shared().cause(incident ? std::optional<QString>(incident->code) : std::nullopt);
}

QString UpdateRowView::skippedLine(const QString &reason)
{
    // A reason that already opens with "skipped" or "stopped" as a whole word, in any case, is
    // only capitalised: "stopped by user" becomes "Stopped by user". "skippedness" is not a whole
    // word, so it becomes "Skipped — skippedness".
    for (const QLatin1StringView word : {QLatin1StringView("skipped"), QLatin1StringView("stopped")}) {
        if (reason.startsWith(word, Qt::CaseInsensitive)
            && (reason.size() == word.size() || !reason.at(word.size()).isLetterOrNumber()))
            return reason.at(0).toUpper() + reason.mid(1);
    }
    return QStringLiteral("Skipped — ") + reason;
}

QString UpdateRowView::shortenedFailure(const QString &message)
{
    // Counted no further than the cut: the message may be megabytes long.
    if (PlainText::prefixCharacters(message, 84).size() == message.size())
        return message;
    // A longer message keeps 83 characters plus the ellipsis, so the cut line is also 84
    // characters: a 100-character message shows its first 83 and "…".
    return PlainText::prefixCharacters(message, 83) + QStringLiteral("…");
}

bool UpdateRowView::showsIncidentAction(const UpdateState &state, const std::optional<AppIncident> &incident)
{
    // Failed rows always offer a remedy. Skipped, quit-denied and idle rows offer one only with an
    // incident, and queued, running and done rows never do.
    switch (state.kind()) {
    case UpdateState::Kind::failed:
        return true;
    case UpdateState::Kind::skipped:
    case UpdateState::Kind::quitDenied:
    case UpdateState::Kind::idle:
        return incident.has_value();
    case UpdateState::Kind::queued:
    case UpdateState::Kind::running:
    case UpdateState::Kind::done:
        break;
    }
    return false;
}

QString UpdateRowView::primaryLine(const AppRecord &app, const UpdateState &state,
                                   const std::optional<AppIncident> &incident)
{
    // Both single-line rules read one field of the full content, so they give the same words the
    // row builds from contentFor.
    return contentFor(app, state, incident).primaryLine;
}

std::optional<QString> UpdateRowView::secondaryLine(const AppRecord &app, const UpdateState &state,
                                                    const std::optional<AppIncident> &incident)
{
    return contentFor(app, state, incident).secondaryLine;
}

QString UpdateRowView::accessibilityLabel(const AppRecord &app, const QString &primaryLine)
{
    // The app name made fit for a field, then a comma and the primary line, for example "Firefox,
    // Updated".
    return PlainText::forField(app.app_name) + QStringLiteral(", ") + primaryLine;
}

QString UpdateRowView::adoptedAwaitingUpdateLine()
{
    return QStringLiteral("Adopted into Homebrew Cask — its update is still to come");
}

UpdateRowContent UpdateRowView::contentFor(const AppRecord &app, const UpdateState &state,
                                           const std::optional<AppIncident> &incident, bool adoptedAwaitingUpdate)
{
    using Icon = UpdateRowContent::StateIcon;
    // Defaults every state starts from: the mechanism label as the secondary line, secondary text
    // colour and a plain border at full opacity. The state cases below override them.
    UpdateRowContent c;
    c.secondaryLine = mechanismLabel(app);
    c.statusLineColor = VarnoColor::textSecondary();
    c.borderColor = VarnoColor::border();
    c.borderOpacity = 1.0;

    // Shared by the state cases and by idle rows with an incident, so an idle row whose incident
    // failed looks just like a failed row.
    const auto asFailed = [&c] {
        c.stateIcon = Icon::symbol;
        c.symbol = QStringLiteral("exclamationmark.triangle");
        c.symbolColor = VarnoColor::danger();
        c.statusLineColor = VarnoColor::dangerText();
        c.borderColor = VarnoColor::danger();
        c.borderOpacity = 0.3;
    };
    const auto asSkipped = [&c] {
        c.stateIcon = Icon::symbol;
        c.symbol = QStringLiteral("arrow.uturn.forward");
        c.symbolColor = VarnoColor::textTertiary();
    };

    switch (state.kind()) {
    case UpdateState::Kind::queued:
        // Position 3 of a total of 7 gives "Queued (3 of 7)".
        c.primaryLine = QStringLiteral("Queued (%1 of %2)").arg(state.position()).arg(state.total());
        c.stateIcon = Icon::symbol;
        c.symbol = QStringLiteral("clock");
        c.symbolColor = VarnoColor::textSecondary();
        break;
    case UpdateState::Kind::running:
        c.primaryLine = state.text();
        c.stateIcon = Icon::spinner;
        c.symbolColor = VarnoColor::accent();
        c.statusLineColor = VarnoColor::accent();
        c.borderColor = VarnoColor::accent();
        c.borderOpacity = 0.3;
        break;
    case UpdateState::Kind::skipped:
        // With an incident the registry's cause wins over the run's reason text.
        c.primaryLine = incident ? incidentCause(incident) : skippedLine(state.text());
        asSkipped();
        break;
    case UpdateState::Kind::failed:
        c.primaryLine = incidentCause(incident);
        // The cause leads, and the shortened raw failure message replaces the mechanism label as
        // the secondary line.
        c.secondaryLine = shortenedFailure(state.text());
        asFailed();
        break;
    case UpdateState::Kind::quitDenied:
        c.primaryLine = state.text();
        c.stateIcon = Icon::symbol;
        c.symbol = QStringLiteral("hand.raised");
        c.symbolColor = VarnoColor::warning();
        c.statusLineColor = VarnoColor::attention();
        c.borderColor = VarnoColor::warning();
        c.borderOpacity = 0.3;
        break;
    case UpdateState::Kind::done:
        // A done state for an app that was only adopted takes the skipped look, not the success
        // colours.
        if (adoptedAwaitingUpdate) {
            // Homebrew Cask manages it now; nothing of it was updated yet.
            c.primaryLine = adoptedAwaitingUpdateLine();
            asSkipped();
            break;
        }
        c.primaryLine = QStringLiteral("Updated");
        // A green seal takes precedence over a verified path; with neither, a plain success
        // checkmark. Both badge kinds are drawn by child widgets that apply() creates, not by
        // paintEvent.
        if (app.green_seal.value_or(false)) {
            c.stateIcon = Icon::greenSeal;
        } else if (app.verified_path.value_or(false)) {
            c.stateIcon = Icon::verifiedPath;
        } else {
            c.stateIcon = Icon::symbol;
            c.symbol = QStringLiteral("checkmark");
            c.symbolColor = VarnoColor::success();
        }
        c.statusLineColor = VarnoColor::success();
        c.borderColor = VarnoColor::success();
        c.borderOpacity = 0.3;
        break;
    case UpdateState::Kind::idle:
        if (incident && incident->kind == AppIncident::Kind::failed) {
            c.primaryLine = incidentCause(incident);
            asFailed();
        } else if (incident) {
            c.primaryLine = incidentCause(incident);
            asSkipped();
        } else {
            c.primaryLine = readyLine(app);
            // Shown, never copied: bounded like the record's other texts.
            const std::optional<QString> hint = commandHint(app);
            c.secondaryLine = hint ? std::optional(PlainText::forField(*hint)) : std::nullopt;
            c.stateIcon = Icon::none;
        }
        break;
    }
    // A row that offers a remedy without an incident, which only a failed state allows, gets the
    // code "UNKNOWN".
    c.showsIncidentAction = showsIncidentAction(state, incident);
    if (c.showsIncidentAction)
        c.incidentCode = incident ? incident->code : QStringLiteral("UNKNOWN");
    return c;
}

// --- The row -------------------------------------------------------------------------------

UpdateRowView::UpdateRowView(AppModel *model, const AppRecord &app, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_app(app)
{
    setObjectName(QStringLiteral("update-row-") + app.bundle_id);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Fixed height that follows width, so layouts ask heightForWidth for the height of wrapped
    // status lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_icon = new AppIconView(app, kIconSize, this);
    // The icon is decoration: the row's label names the app.
    AccessibleText::setName(m_icon, QString());
    VarnoColor::repaintOnAppearanceChange(this);
    // Runs once at construction so a new row shows the model's current outcome for the app.
    refresh();
}

void UpdateRowView::setApp(const AppRecord &app)
{
    if (app == m_app)
        return;
    // The icon is reloaded only when the bundle id, name or install path changed; other record
    // changes only refresh the content.
    const bool sameIcon = app.bundle_id == m_app.bundle_id && app.app_name == m_app.app_name
        && app.install_path == m_app.install_path;
    m_app = app;
    if (!sameIcon)
        m_icon->setApp(app);
    refresh();
}

bool UpdateRowView::refresh()
{
    // The words of an app of the run are what the run did to it.
    AppModel::RunOutcome outcome;
    // Without a model the default-constructed outcome is used.
    if (m_model)
        outcome = m_model->runOutcome(m_app.bundle_id);
    m_state = outcome.state;
    UpdateRowContent content = contentFor(m_app, m_state, outcome.incident, outcome.adoptedAwaitingUpdate);
    // The second check covers a button that is missing or extra for the content, which would
    // otherwise go unapplied. The return value tells the caller whether the row changed.
    if (content == m_content && (m_content.showsIncidentAction == bool(m_button)))
        return false;
    apply(content);
    return true;
}

void UpdateRowView::apply(const UpdateRowContent &content)
{
    // Computed against the old content before it is replaced. Only the primary text, the presence
    // of a secondary line or the remedy button can change the height: the secondary line is elided
    // to one line, and colours take no room.
    const bool heightMayChange = content.primaryLine != m_content.primaryLine
        || content.secondaryLine.has_value() != m_content.secondaryLine.has_value()
        || content.showsIncidentAction != m_content.showsIncidentAction;
    m_content = content;
    AccessibleText::setName(this, accessibilityLabel(m_app, content.primaryLine));

    // The remedy button, only while the row offers one.
    if (content.showsIncidentAction) {
        if (!m_button) {
            // The button shows or hides itself: a remedy of none takes no room.
            m_button = new IncidentActionButton(m_model, m_app, content.incidentCode, this);
        } else {
            // An existing button is reused and given the new record and incident code.
            m_button->setIncident(m_app, content.incidentCode);
        }
    } else if (m_button) {
        // Hidden now and freed later, once control returns to the event loop. Clearing the pointer
        // stops textWidth, heightForWidth and placeChildren from counting the button.
        m_button->hide();
        m_button->deleteLater();
        m_button = nullptr;
    }

    // The trust badge of a done row.
    using Icon = UpdateRowContent::StateIcon;
    // Only the two trust-badge kinds are child widgets; symbols and the spinner are painted. The
    // badge is rebuilt only when its kind changes.
    const Icon badgeKind = content.stateIcon == Icon::greenSeal || content.stateIcon == Icon::verifiedPath
        ? content.stateIcon
        : Icon::none;
    if (badgeKind != m_badgeKind) {
        if (m_badge) {
            m_badge->hide();
            m_badge->deleteLater();
            m_badge = nullptr;
        }
        if (badgeKind == Icon::greenSeal)
            m_badge = new GreenSealView(kStateSlot, this);
        else if (badgeKind == Icon::verifiedPath)
            m_badge = new VerifiedPathView(kStateSlot, this);
        if (m_badge)
            m_badge->show();
        m_badgeKind = badgeKind;
    }
    updateSpinner();
    if (heightMayChange)
        updateGeometry();
    placeChildren();
    update();
}

void UpdateRowView::updateSpinner()
{
    // Ticks only for a running row that is visible and while reduced motion is off. showEvent and
    // hideEvent keep the timer in step with visibility.
    const bool spin = m_content.stateIcon == UpdateRowContent::StateIcon::spinner && isVisible()
        && !Appearance::instance().reduceMotion();
    if (spin && !m_spinTimer.isActive())
        m_spinTimer.start(80, this);
    else if (!spin && m_spinTimer.isActive())
        m_spinTimer.stop();
}

void UpdateRowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSpinner();
}

void UpdateRowView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_spinTimer.stop();
}

void UpdateRowView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_spinTimer.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    // Each 80 ms tick advances 30 degrees, so twelve ticks, about 0.96 s, make a turn. Only the
    // state-slot column is repainted.
    m_angle = (m_angle + 30) % 360;
    update(width() - kPaddingX - kStateSlot, 0, kStateSlot, height());
}

int UpdateRowView::textWidth(int width) const
{
    // Fixed room: padding on both sides, the icon, two spacings and the state slot. A visible
    // remedy button takes its width and one more spacing. The text never gets fewer than 40
    // pixels.
    int used = kPaddingX + kIconSize + kSpacing + kSpacing + kStateSlot + kPaddingX;
    if (m_button && m_button->spec().visible)
        used += m_button->sizeHint().width() + kSpacing;
    return qMax(40, width - used);
}

const QStringList &UpdateRowView::primaryLinesAt(int available) const
{
    // The cache is keyed on both width and text, and the wrap keeps at most two lines. This is a
    // const method, so the cache members must be mutable.
    if (available != m_linesWidth || m_linesText != m_content.primaryLine) {
        m_lines = TextLines::wrapped(m_content.primaryLine, lineFont(), 2, available);
        m_linesWidth = available;
        m_linesText = m_content.primaryLine;
    }
    return m_lines;
}

int UpdateRowView::textHeight(int width) const
{
    const int available = textWidth(width);
    const QFontMetricsF name(nameFont());
    const QFontMetricsF line(lineFont());
    const int primaryLines = int(primaryLinesAt(available).size());
    // The name line, a spacing and each wrapped status line, plus a spacing and one line when
    // there is a secondary line, rounded up to whole pixels.
    qreal height = name.height() + kLineSpacing + primaryLines * line.height();
    if (m_content.secondaryLine)
        height += kLineSpacing + line.height();
    return int(std::ceil(height));
}

int UpdateRowView::heightForWidth(int width) const
{
    // The tallest of the icon, the text block and a visible button, with padding above and below.
    int content = qMax(kIconSize, textHeight(width));
    if (m_button && m_button->spec().visible)
        content = qMax(content, m_button->sizeHint().height());
    return kPaddingY + content + kPaddingY;
}

QSize UpdateRowView::sizeHint() const
{
    // Measured at a fixed reference width of 456.
    return QSize(456, heightForWidth(456));
}

QStringList UpdateRowView::primaryLinesShown() const
{
    return primaryLinesAt(textWidth(width()));
}

void UpdateRowView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void UpdateRowView::placeChildren()
{
    const int h = height();
    // Icon and badge are centred vertically. The button sits left of the state slot, one spacing
    // from it.
    m_icon->setGeometry(kPaddingX, (h - kIconSize) / 2, kIconSize, kIconSize);
    const int slotX = width() - kPaddingX - kStateSlot;
    if (m_badge)
        m_badge->setGeometry(slotX, (h - kStateSlot) / 2, kStateSlot, kStateSlot);
    if (m_button) {
        const QSize size = m_button->sizeHint();
        m_button->setGeometry(slotX - kSpacing - size.width(), (h - size.height()) / 2, size.width(), size.height());
    }
}

void UpdateRowView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // Repaints so the focus ring appears or disappears with the focus.
    update();
}

void UpdateRowView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void UpdateRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border falls on pixel centres inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 8, 8);
    painter.fillPath(path, VarnoColor::surface().resolved());
    painter.setPen(QPen(m_content.borderColor.resolved(m_content.borderOpacity), 1));
    painter.drawPath(path);
    if (hasFocus() && FocusRing::shows(this))
        FocusRing::paint(painter, QRectF(rect()), 8);

    // The three texts, centred as a block beside the icon.
    const int available = textWidth(width());
    const int blockHeight = textHeight(width());
    const qreal x = kPaddingX + kIconSize + kSpacing;
    // Uses the same textHeight as heightForWidth, so the block is centred in the height the layout
    // gave.
    qreal y = (height() - blockHeight) / 2.0;
    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF lineMetrics(lineFont());
    painter.setFont(nameFont());
    painter.setPen(VarnoColor::textPrimary().resolved());
    // The name is elided to one line at the text width.
    painter.drawText(QPointF(x, y + nameMetrics.ascent()),
                     nameMetrics.elidedText(PlainText::forField(m_app.app_name), Qt::ElideRight, available));
    y += nameMetrics.height() + kLineSpacing;
    painter.setFont(lineFont());
    painter.setPen(m_content.statusLineColor.resolved());
    // The same cached lines that textHeight counted, so the drawn lines match the measured height.
    for (const QString &line : primaryLinesAt(available)) {
        painter.drawText(QPointF(x, y + lineMetrics.ascent()), line);
        y += lineMetrics.height();
    }
    if (m_content.secondaryLine) {
        y += kLineSpacing;
        painter.setPen(VarnoColor::textTertiary().resolved());
        painter.drawText(QPointF(x, y + lineMetrics.ascent()),
                         lineMetrics.elidedText(*m_content.secondaryLine, Qt::ElideRight, available));
    }

    // The state icon.
    const QRectF slot(width() - kPaddingX - kStateSlot, (height() - kStateSlot) / 2.0, kStateSlot, kStateSlot);
    switch (m_content.stateIcon) {
    case UpdateRowContent::StateIcon::symbol:
        SymbolIcons::shared().paint(painter, slot.adjusted(3, 3, -3, -3), m_content.symbol,
                                    m_content.symbolColor.resolved());
        break;
    case UpdateRowContent::StateIcon::spinner:
        // An indeterminate indicator at 0.8 of its 20-point size.
        SpinnerView::paint(painter, slot.adjusted(3, 3, -3, -3), m_angle, m_content.symbolColor);
        break;
    // Nothing to paint here: an idle row without an incident has no icon, and the badges draw
    // themselves as child widgets.
    case UpdateRowContent::StateIcon::none:
    case UpdateRowContent::StateIcon::greenSeal:
    case UpdateRowContent::StateIcon::verifiedPath:
        break;
    }
}

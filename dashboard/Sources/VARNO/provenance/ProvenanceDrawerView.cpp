/*
 * A side drawer that shows one app's trust, current state, version history and update policy,
 * beside a backdrop that closes it when clicked. The constructor builds every fixed widget once
 * and connects the model's change signals to refresh(), which looks the app up again in the model
 * and redraws each section, rebuilding a list of rows only when what it would show has changed.
 * Loading runs as coroutines: history first, then backup status, then the trust seal, with a
 * refresh after each step; a generation number, the bundle id and a cancellation token let a run
 * that was overtaken stop without touching the drawer. Update, mode changes, re-install and
 * uninstall (after a confirmation box) and restore go to the model, whose signals bring the result
 * back through refresh().
 */
#include "provenance/ProvenanceDrawerView.h"

#include "base/Logging.h"
#include "engine/ExperimentRecorder.h"
#include "engine/VARNOError.h"
#include "engine/VARNOProcess.h"
#include "kit/AccessibleText.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/FocusChain.h"
#include "kit/FocusRing.h"
#include "kit/Labels.h"
#include "kit/PickerAccessibility.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "model/AppTrustPresenter.h"
#include "platform/Appearance.h"
#include "platform/PlainText.h"
#include "provenance/ProvenanceBadges.h"
#include "provenance/ProvenanceParts.h"
#include "provenance/RestoreSheet.h"
#include "records/RemediationRegistry.h"
#include "records/VendorUpdaters.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

using namespace ProvenanceRules;
using ProvenanceParts::Box;
using ProvenanceParts::Dot;

namespace {

// The most of an engine failure the history box shows; the whole goes to the log.
constexpr int kLoadErrorShownCharacters = 300;
// The corners of the plate under "← back to the shelf": a capsule.
constexpr qreal kBackLinkRadius = 15;

// Turns a state row's colour role into a theme colour; identity shares the accent with any value
// not named in the switch.
ColorPair valueColor(ValueColor color)
{
    switch (color) {
    case ValueColor::primary:
        return VarnoColor::textPrimary();
    case ValueColor::secondary:
        return VarnoColor::textSecondary();
    case ValueColor::good:
        return VarnoColor::success();
    case ValueColor::warning:
        return VarnoColor::attention();
    case ValueColor::identity:
        break;
    }
    return VarnoColor::accent();
}

// A caption such as TRUST: mono 9 medium, upper case, 18 above and 10 below.
QWidget *drawerSectionLabel(const QString &text, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *layout = new QVBoxLayout(holder);
    // The spacing lives on the holder, so the caption itself stays a plain label.
    layout->setContentsMargins(0, 18, 0, 10);
    layout->setSpacing(0);
    QLabel *caption = ProvenanceParts::label(text.toUpper(), VarnoFont::mono(9, QFont::Medium),
                                             VarnoColor::textTertiary(), false, holder);
    // Named after the caption as passed, not as shown: "section-Current State", while the label
    // reads CURRENT STATE.
    caption->setObjectName(QStringLiteral("section-") + text);
    layout->addWidget(caption);
    return holder;
}

// A borderless text button ("Try again").
ButtonStyle borderlessStyle()
{
    ButtonStyle style;
    style.face = ButtonStyle::Face{12, QFont::Medium};
    style.text = VarnoColor::accent();
    style.textPressed = VarnoColor::textPrimary();
    style.horizontalPadding = 0;
    style.verticalPadding = 2;
    return style;
}

void clearLayout(QLayout *layout)
{
    // Items are taken from the front until none is left. Widgets are hidden at once but deleted
    // later, because the one being removed may be running a slot of its own: "Try again" starts a
    // reload whose refresh() rebuilds the very row that holds the button.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout is emptied the same way before its item is deleted.
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

// Takes the task only to let it go: the call that made it has already run it up to its first wait.
void start(QCoro::Task<void> task)
{
    // The task runs on by itself; the model reports its outcome.
    Q_UNUSED(task);
}

// The drawer as assistive technology meets it: a panel named with its app,
// which a screen reader names as the focus enters it.
QAccessibleInterface *drawerAccessible(const QString &className, QObject *object)
{
    // Only the drawer's own class gets this interface; returning nullptr leaves every other class
    // to Qt's other factories.
    if (className == QLatin1String("ProvenanceDrawerView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Pane);
    return nullptr;
}

QString boundedText(const QString &text)
{
    // Example: an error of 500 characters shows its first 300 and "…"; one of 300 or fewer is
    // shown whole.
    if (text.size() <= kLoadErrorShownCharacters)
        return text;
    int cut = kLoadErrorShownCharacters;
    // When character 300 opens a surrogate pair, the cut falls at 299 so the pair is not split in
    // half.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

} // namespace

ProvenanceDrawerView::ProvenanceDrawerView(AppModel *model, const AppRecord &app, std::function<void()> onDismiss,
                                           QWidget *parent, bool loads)
    : QWidget(parent)
    , m_model(model)
    , m_app(app)
    , m_onDismiss(std::move(onDismiss))
{
    // The drawer cannot work without a model; construction stops the process with this message.
    if (!model)
        qFatal("ProvenanceDrawerView needs the app's model");
    // A function-local static is initialised once, so the factory is installed on the first drawer
    // made and never again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(drawerAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("provenance-drawer"));
    buildPanel();
    // Escape lets the keyboard out, as every sheet does.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape fires while the focus is on the drawer or any of its children, not only on the drawer
    // itself.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });

    // Whatever the drawer shows follows the model.
    for (const auto changed : {&AppModel::appsChanged, &AppModel::updateProgressChanged, &AppModel::appActionsChanged,
                               &AppModel::incidentsChanged, &AppModel::isUpdatingChanged, &AppModel::isScanningChanged,
                               &AppModel::isFixingChanged, &AppModel::singleUpdateTokenChanged})
        connect(model, changed, this, &ProvenanceDrawerView::refresh);
    // The record is shown at once, before any engine answer; without loads, no engine call is made
    // and the history stays as the current LoadState shows it.
    refresh();
    if (loads)
        startLoad();
}

ProvenanceDrawerView::~ProvenanceDrawerView()
{
    // Cancels a run still in flight; the runs also hold the drawer through a QPointer, so one that
    // resumes after destruction returns without touching it.
    cancelLoad();
}

// --- Building ----------------------------------------------------------------------------

void ProvenanceDrawerView::buildPanel()
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // The backdrop: a click anywhere on it closes the drawer.
    auto *backdrop = new Box(this);
    backdrop->setRadius(0);
    // The backdrop is translucent so the shelf behind it shows through.
    backdrop->setFill(VarnoColor::backgroundRaised(), 0.6);
    backdrop->setObjectName(QStringLiteral("drawer-backdrop"));
    backdrop->setCursor(Qt::PointingHandCursor);
    auto *backdropLayout = new QVBoxLayout(backdrop);
    backdropLayout->addStretch(1);
    // The link sits on a plate of the backdrop's colour: the shelf shows
    // through the backdrop, and its cards' texts would run under the link.
    auto *plate = new Box(backdrop);
    plate->setObjectName(QStringLiteral("drawer-back-link"));
    plate->setFill(VarnoColor::backgroundRaised());
    plate->setStroke(VarnoColor::border());
    plate->setRadius(kBackLinkRadius);
    // Clicks go through the plate to the backdrop, so clicking the link itself closes the drawer
    // as well.
    plate->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *plateLayout = new QHBoxLayout(plate);
    plateLayout->setContentsMargins(14, 6, 14, 6);
    QLabel *back = ProvenanceParts::label(QStringLiteral("← back to the shelf"), VarnoFont::italicBrusk(14),
                                          VarnoColor::textTertiary(), false, plate);
    back->setAlignment(Qt::AlignCenter);
    plateLayout->addWidget(back);
    backdropLayout->addWidget(plate, 0, Qt::AlignCenter);
    backdropLayout->addStretch(1);
    // The backdrop's clicks are watched in eventFilter(), which closes the drawer.
    backdrop->installEventFilter(this);
    m_backdrop = backdrop;
    // The backdrop takes all the width the fixed-width panel leaves.
    row->addWidget(backdrop, 1);

    auto *panel = new Box(this);
    panel->setRadius(0);
    panel->setFill(VarnoColor::background());
    panel->setObjectName(QStringLiteral("drawer-panel"));
    panel->setFixedWidth(kPanelWidth);
    m_panel = panel;
    row->addWidget(panel);

    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(ProvenanceParts::divider(panel));

    auto *scroll = ContentScroll::create(panel);
    m_body = scroll;
    // Page Up and Page Down scroll it from every control around it too.
    ContentScroll::takePageKeys(scroll, this);
    VarnoColor::bindBackground(scroll->viewport(), VarnoColor::background());
    auto *content = new QWidget(scroll);
    VarnoColor::bindBackground(content, VarnoColor::background());
    auto *body = new QVBoxLayout(content);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(0);

    // Trust
    body->addWidget(drawerSectionLabel(QStringLiteral("Trust"), content));
    auto *trust = new Box(content);
    trust->setFill(VarnoColor::surface());
    trust->setObjectName(QStringLiteral("trust-card"));
    auto *trustLayout = new QVBoxLayout(trust);
    trustLayout->setContentsMargins(12, 12, 12, 12);
    trustLayout->setSpacing(10);
    auto *titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    m_trustDot = new Dot(8, VarnoColor::textTertiary(), trust);
    titleRow->addWidget(m_trustDot, 0, Qt::AlignVCenter);
    m_trustTitle = ProvenanceParts::label(QString(), VarnoFont::ui(14, QFont::Medium), VarnoColor::textPrimary(), true,
                                          trust);
    titleRow->addWidget(m_trustTitle, 1);
    trustLayout->addLayout(titleRow);
    m_trustDetail = ProvenanceParts::label(QString(), VarnoFont::ui(12), VarnoColor::textSecondary(), true, trust);
    trustLayout->addWidget(m_trustDetail);
    m_evidence = new QWidget(trust);
    auto *evidenceLayout = new QVBoxLayout(m_evidence);
    evidenceLayout->setContentsMargins(0, 0, 0, 0);
    evidenceLayout->setSpacing(6);
    trustLayout->addWidget(m_evidence);
    // The trust card and the failure banner under it, 12 apart while the
    // banner shows.
    auto *trustColumn = new QVBoxLayout();
    trustColumn->setSpacing(12);
    trustColumn->addWidget(trust);
    body->addLayout(trustColumn);

    // The failure banner, shown only while the verdict is "failed".
    m_banner = new Box(content);
    m_banner->setObjectName(QStringLiteral("failure-banner"));
    m_banner->setFill(VarnoColor::danger(), 0.08);
    m_banner->setStroke(VarnoColor::danger(), 0.25);
    auto *bannerLayout = new QVBoxLayout(m_banner);
    bannerLayout->setContentsMargins(12, 12, 12, 12);
    bannerLayout->setSpacing(12);
    auto *bannerTitle = new QHBoxLayout();
    bannerTitle->setSpacing(10);
    bannerTitle->addWidget(
        new ProvenanceParts::Symbol(QStringLiteral("exclamationmark.triangle"), 17, VarnoColor::danger(), m_banner));
    bannerTitle->addWidget(ProvenanceParts::label(QStringLiteral("Update failed"), VarnoFont::ui(14, QFont::Medium),
                                                  VarnoColor::dangerText(), false, m_banner),
                           1);
    bannerLayout->addLayout(bannerTitle);
    m_bannerDetail = ProvenanceParts::label(QString(), VarnoFont::ui(12), VarnoColor::textSecondary(), true, m_banner);
    bannerLayout->addWidget(m_bannerDetail);
    auto *bannerButtons = new QHBoxLayout();
    bannerButtons->setSpacing(8);
    // Named with their app as it is shown (clusterErrorBanner()).
    m_reinstall = new StyledButton(QStringLiteral("Re-install"), SecondaryButtonStyle(), m_banner);
    m_uninstall = new StyledButton(QStringLiteral("Uninstall…"), DestructiveButtonStyle(), m_banner);
    bannerButtons->addWidget(m_reinstall);
    bannerButtons->addWidget(m_uninstall);
    bannerButtons->addStretch(1);
    bannerLayout->addLayout(bannerButtons);
    // The banner buttons only ask for a confirmation; nothing changes until it is accepted.
    connect(m_reinstall, &QPushButton::clicked, this, [this] { setActionToConfirm(AppLifecycleAction::reinstall); });
    connect(m_uninstall, &QPushButton::clicked, this, [this] { setActionToConfirm(AppLifecycleAction::uninstall); });
    trustColumn->addWidget(m_banner);

    // Current State
    body->addWidget(drawerSectionLabel(QStringLiteral("Current State"), content));
    m_stateRows = new QWidget(content);
    m_stateRows->setObjectName(QStringLiteral("current-state"));
    auto *rowsLayout = new QVBoxLayout(m_stateRows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    body->addWidget(m_stateRows);

    // Version History
    body->addWidget(drawerSectionLabel(QStringLiteral("Version History"), content));
    m_history = new Box(content);
    m_history->setObjectName(QStringLiteral("version-history"));
    m_history->setFill(VarnoColor::surface());
    m_history->setStroke(VarnoColor::border());
    m_history->setPaintsRows(true);
    auto *historyLayout = new QVBoxLayout(m_history);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    historyLayout->setSpacing(1);
    body->addWidget(m_history);

    // Policy
    body->addWidget(drawerSectionLabel(QStringLiteral("Policy"), content));
    auto *policy = new Box(content);
    policy->setObjectName(QStringLiteral("policy"));
    policy->setFill(VarnoColor::surface());
    auto *policyLayout = new QVBoxLayout(policy);
    policyLayout->setContentsMargins(12, 12, 12, 12);
    policyLayout->setSpacing(12);
    m_routing = ProvenanceParts::label(QString(), VarnoFont::ui(12), VarnoColor::textSecondary(), true, policy);
    policyLayout->addWidget(m_routing);
    auto *pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    QLabel *pickerTitle = ProvenanceParts::label(QStringLiteral("Update Mode"), VarnoFont::ui(13),
                                                 VarnoColor::textPrimary(), false, policy);
    pickerRow->addWidget(pickerTitle);
    m_modePicker = new QComboBox(policy);
    PickerAccessibility::readValue(m_modePicker);
    AccessibleText::setName(m_modePicker, QStringLiteral("Update Mode"));
    m_modePicker->setFont(VarnoFont::ui(13));
    // Each item shows the mode's label and carries the mode itself as data, which findData() maps
    // back to an index when the record's mode is shown.
    for (const QString &mode : AppModel::updateModes)
        m_modePicker->addItem(AppModel::updateModeLabel(mode), mode);
    pickerTitle->setBuddy(m_modePicker);
    // The picker's palette is rebuilt from the theme on every appearance change, since resolved
    // colours do not follow it by themselves.
    VarnoColor::onAppearanceChange(m_modePicker, [picker = m_modePicker] {
        QPalette palette = picker->palette();
        palette.setColor(QPalette::Button, VarnoColor::surfaceHover().resolved());
        palette.setColor(QPalette::ButtonText, VarnoColor::textPrimary().resolved());
        palette.setColor(QPalette::Base, VarnoColor::surface().resolved());
        palette.setColor(QPalette::Text, VarnoColor::textPrimary().resolved());
        palette.setColor(QPalette::Window, VarnoColor::surface().resolved());
        palette.setColor(QPalette::WindowText, VarnoColor::textPrimary().resolved());
        palette.setColor(QPalette::Highlight, VarnoColor::accent().resolved());
        palette.setColor(QPalette::HighlightedText, VarnoColor::background().resolved());
        picker->setPalette(palette);
    });
    // Only the user's pick changes the mode; showing the live mode does not.
    connect(m_modePicker, &QComboBox::activated, this, &ProvenanceDrawerView::pickMode);
    pickerRow->addWidget(m_modePicker, 1);
    policyLayout->addLayout(pickerRow);
    body->addWidget(policy);
    // The stretch keeps the sections at the top when the content is shorter than the scroll area.
    body->addStretch(1);

    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    column->addWidget(ProvenanceParts::divider(panel));
    column->addWidget(buildFooter());
}

QWidget *ProvenanceDrawerView::buildHeader()
{
    auto *header = new QWidget(m_panel);
    header->setObjectName(QStringLiteral("drawer-header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(14);
    auto *names = new QVBoxLayout();
    names->setSpacing(3);
    m_name = ProvenanceParts::label(QString(), VarnoFont::brusk(20, QFont::Light), VarnoColor::textPrimary(), true,
                                    header);
    m_name->setObjectName(QStringLiteral("drawer-app-name"));
    m_bundleIdLabel = ProvenanceParts::label(QString(), VarnoFont::mono(11), VarnoColor::textSecondary(), true, header);
    // The bundle id can be selected and copied.
    m_bundleIdLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(m_name);
    names->addWidget(m_bundleIdLabel);
    names->addStretch(1);
    row->addLayout(names, 1);

    m_badgeSlot = new QWidget(header);
    auto *badge = new QVBoxLayout(m_badgeSlot);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    m_badgeCaption = ProvenanceParts::label(QString(), VarnoFont::mono(9, QFont::Medium), VarnoColor::textSecondary(),
                                            false, m_badgeSlot);
    m_badgeCaption->setAlignment(Qt::AlignHCenter);
    // The caption's colour is a theme pair, resolved again each time the appearance changes.
    connect(&Appearance::instance(), &Appearance::changed, m_badgeCaption, [this] { applyBadgeCaptionColor(); });
    badge->addWidget(m_badgeCaption, 0, Qt::AlignHCenter);
    // Hidden until a badge is there to show; drawerHeader() decides.
    m_badgeSlot->hide();
    row->addWidget(m_badgeSlot, 0, Qt::AlignTop);
    return header;
}

QWidget *ProvenanceDrawerView::buildFooter()
{
    auto *footer = new QWidget(m_panel);
    footer->setObjectName(QStringLiteral("drawer-footer"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(8);
    m_update = new StyledButton(QStringLiteral("Update"), PrimaryButtonStyle(), footer);
    // Named with its app as it is shown (drawerFooter()).
    m_restore = new StyledButton(QStringLiteral("Restore previous version…"), GhostButtonStyle(), footer);
    m_close = new StyledButton(QStringLiteral("Close"), GhostButtonStyle(), footer);
    AccessibleText::setName(m_close, QStringLiteral("Close"));
    row->addWidget(m_update);
    row->addWidget(m_restore);
    row->addWidget(m_close);
    row->addStretch(1);

    connect(m_update, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        // The record is read again at the click, so the choice follows the app as it is now; with
        // no update slot the click does nothing.
        const AppRecord shown = app();
        if (updateSlot(shown) == UpdateSlot::checkInApp)
            start(m_model->triggerSelfUpdate(shown));
        else if (updateSlot(shown) == UpdateSlot::update)
            start(m_model->update(shown));
    });
    connect(m_restore, &QPushButton::clicked, this, &ProvenanceDrawerView::showRestoreSheet);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    return footer;
}

void ProvenanceDrawerView::applyBadgeCaptionColor()
{
    QPalette palette = m_badgeCaption->palette();
    palette.setColor(QPalette::WindowText, m_badgeCaptionColor.resolved());
    m_badgeCaption->setPalette(palette);
}

QWidget *ProvenanceDrawerView::firstControl() const
{
    // The panel's scrolling body is no control of its own: its content is.
    // The failure banner's Re-install and Uninstall… come first in the
    // panel, but a drawer opened to look at an app starts on nothing that
    // changes it: a key meant for the card would ask to remove the app.
    QList<QWidget *> stops;
    // Walks the focus chain from the panel until it comes back round to it.
    for (QWidget *widget = m_panel->nextInFocusChain(); widget && widget != m_panel; widget = widget->nextInFocusChain()) {
        if (widget == m_reinstall || widget == m_uninstall)
            continue;
        // Only the panel's own tab stops count; a scroll area takes focus but is no control.
        if (m_panel->isAncestorOf(widget) && FocusChain::isTabStop(widget) && !qobject_cast<QAbstractScrollArea *>(widget))
            stops.append(widget);
    }
    if (stops.isEmpty())
        return nullptr;
    // From the keyboard the body scrolls to the control with the focus.
    if (FocusRing::keyboardInUse())
        return stops.constFirst();
    // Opened by the pointer, the body stays at its top: the focus goes to a
    // control drawn whole there which the loads cannot push out of view (one
    // above the version history, which they fill), else to Close, whose press
    // changes nothing. A focus given out of view would let Space or an arrow
    // key change what the person cannot see.
    if (QLayout *panelLayout = m_panel->layout())
        panelLayout->activate();
    QWidget *content = m_body ? m_body->widget() : nullptr;
    if (content && content->layout())
        content->layout()->activate();
    for (QWidget *stop : std::as_const(stops)) {
        if (!content || !content->isAncestorOf(stop))
            continue;
        // The control's rectangle in the scroll area's viewport; it counts only when it lies
        // wholly inside.
        const QRect shown(stop->mapTo(m_body->viewport(), QPoint(0, 0)), stop->size());
        // Tops are compared in the content's coordinates: the mode picker lies below the history,
        // which the loads lengthen, so it is never picked here.
        const bool aboveHistory = stop->mapTo(content, QPoint(0, 0)).y() < m_history->mapTo(content, QPoint(0, 0)).y();
        if (aboveHistory && m_body->viewport()->rect().contains(shown))
            return stop;
    }
    // Close when it is in the chain, else the first stop there is.
    return stops.contains(m_close) ? static_cast<QWidget *>(m_close) : stops.constFirst();
}

bool ProvenanceDrawerView::focusNextPrevChild(bool next)
{
    // Gone, it hands the focus on as any widget does.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    // Tab goes round the drawer's own controls: what it covers takes no focus.
    FocusChain::cycleWithin(this, next);
    return true;
}

bool ProvenanceDrawerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_backdrop && event->type() == QEvent::MouseButtonRelease) {
        auto *click = static_cast<QMouseEvent *>(event);
        // Only a left-button release inside the backdrop closes the drawer: a press dragged off
        // the backdrop before release changes nothing. The event is consumed.
        if (click->button() == Qt::LeftButton && m_backdrop->rect().contains(click->position().toPoint())) {
            if (m_onDismiss)
                m_onDismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- State ------------------------------------------------------------------------------

QString ProvenanceDrawerView::shortDate(const QString &timestamp)
{
    return ProvenanceRules::historyDate(timestamp);
}

AppRecord ProvenanceDrawerView::app() const
{
    if (m_model) {
        // The model's copy wins, found by bundle id; the drawer's own copy stands in once the app
        // has left the library.
        for (const AppRecord &record : m_model->apps()) {
            if (record.bundle_id == m_app.bundle_id)
                return record;
        }
    }
    return m_app;
}

void ProvenanceDrawerView::setApp(const AppRecord &app)
{
    // Another app: the open confirmation is dismissed, so it cannot be accepted for the new app,
    // the pending action and load state are dropped, and a fresh load starts. The same app only
    // redraws.
    const bool switched = app.bundle_id != m_app.bundle_id;
    m_app = app;
    if (switched) {
        if (m_confirmation)
            m_confirmation->reject();
        m_actionToConfirm.reset();
        m_state = LoadState();
        refresh();
        startLoad();
        return;
    }
    refresh();
}

void ProvenanceDrawerView::setLoadStateForPreview(const LoadState &state)
{
    cancelLoad();
    // Any run still in flight finds the generation moved on and stops, so it cannot overwrite the
    // preview state.
    ++m_generation;
    m_state = state;
    refresh();
}

AppTrustPresentation ProvenanceDrawerView::presentation(const AppRecord &app) const
{
    if (m_model)
        return m_model->trustPresentation(app);
    // Without a model the presentation is made with no update state and no hold.
    return AppTrustPresenter::make(app, UpdateState(), std::nullopt, VendorUpdaters::shared());
}

bool ProvenanceDrawerView::isBusy() const
{
    // Busy while the model names a hold for this app, and always without a model.
    return !m_model || m_model->appChangeHold(m_app.bundle_id).has_value();
}

QMessageBox *ProvenanceDrawerView::confirmationDialog() const
{
    return m_confirmation.data();
}

RestoreSheet *ProvenanceDrawerView::restoreSheet() const
{
    return m_restoreSheet.data();
}

QWidget *ProvenanceDrawerView::failureBanner() const
{
    return m_banner;
}

// --- Refresh ------------------------------------------------------------------------------

void ProvenanceDrawerView::refresh()
{
    // Keep the freshest copy, for when the app leaves the library.
    const AppRecord shown = app();
    m_app = shown;
    const AppTrustPresentation trust = presentation(shown);
    drawerHeader(shown, trust);
    trustSummary(trust);
    clusterErrorBanner(shown, trust);
    currentStateRows(shown, trust);
    versionHistoryRows(trust);
    policySection(shown, trust);
    drawerFooter(shown);
    for (QWidget *container : {m_badgeSlot, m_evidence, m_stateRows, static_cast<QWidget *>(m_history)})
        ProvenanceParts::showAdded(container);
    for (QWidget *row : m_evidence->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        ProvenanceParts::showAdded(row);
    // Tab reads the panel top to bottom, a control made since ("Try again")
    // in its place.
    FocusChain::order({m_panel});
    // Emitted after every pass, once all sections show the new state.
    Q_EMIT refreshed();
}

void ProvenanceDrawerView::drawerHeader(const AppRecord &shown, const AppTrustPresentation &trust)
{
    m_name->setText(PlainText::forField(shown.app_name));
    AccessibleText::setName(this, m_name->text());
    m_bundleIdLabel->setText(PlainText::forField(shown.bundle_id));
    const TrustBadge badge = headerBadge(trust);
    // The badge is rebuilt when its kind changes, or when one is wanted and none exists; the old
    // one is hidden at once and deleted later.
    if (badge != m_shownBadge || (badge != TrustBadge::none && !m_badge)) {
        if (m_badge) {
            m_badge->hide();
            m_badge->deleteLater();
            m_badge = nullptr;
        }
        if (badge != TrustBadge::none) {
            m_badge = ProvenanceBadges::make(badge, 48, m_badgeSlot);
            // Inserted above the caption, which is the slot's only fixed item.
            static_cast<QVBoxLayout *>(m_badgeSlot->layout())->insertWidget(0, m_badge, 0, Qt::AlignHCenter);
        }
        m_shownBadge = badge;
    }
    m_badgeSlot->setVisible(badge != TrustBadge::none);
    // With no badge the caption keeps its last text, but the whole slot is hidden.
    if (badge == TrustBadge::seal) {
        m_badgeCaption->setText(trust.title.toUpper());
        m_badgeCaptionColor = VarnoColor::tone(PosturePresenter::tone(AppTrustPresenter::tone(trust.state)));
    } else if (badge == TrustBadge::verifiedPath) {
        m_badgeCaption->setText(QStringLiteral("VERIFIED PATH"));
        m_badgeCaptionColor = VarnoColor::textSecondary();
    }
    applyBadgeCaptionColor();
}

void ProvenanceDrawerView::trustSummary(const AppTrustPresentation &trust)
{
    m_trustDot->setColor(VarnoColor::tone(PosturePresenter::tone(AppTrustPresenter::tone(trust.state))));
    m_trustTitle->setText(trust.title);
    m_trustDetail->setText(trust.detail.value_or(QString()));
    m_trustDetail->setVisible(trust.detail.has_value());
    // The rows are rebuilt only when the evidence list changed, or when they were never built.
    if (trust.evidence == m_shownEvidence && !m_evidence->layout()->isEmpty())
        return;
    m_shownEvidence = trust.evidence;
    clearLayout(m_evidence->layout());
    for (const QString &line : trust.evidence) {
        auto *row = new QWidget(m_evidence);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto *dotHolder = new QWidget(row);
        auto *dotLayout = new QVBoxLayout(dotHolder);
        // The 6 above lowers the dot to sit beside the first line of the text.
        dotLayout->setContentsMargins(0, 6, 0, 0);
        dotLayout->addWidget(new Dot(4, VarnoColor::textTertiary(), dotHolder));
        dotLayout->addStretch(1);
        layout->addWidget(dotHolder, 0, Qt::AlignTop);
        layout->addWidget(ProvenanceParts::label(line, VarnoFont::ui(11), VarnoColor::textTertiary(), true, row), 1);
        m_evidence->layout()->addWidget(row);
    }
}

void ProvenanceDrawerView::clusterErrorBanner(const AppRecord &shown, const AppTrustPresentation &trust)
{
    // The banner shows the same detail sentence as the trust card, only while the state is failed.
    const bool failed = trust.state == AppTrustState::failed;
    m_banner->setVisible(failed);
    m_bannerDetail->setText(trust.detail.value_or(QString()));
    m_bannerDetail->setVisible(trust.detail.has_value());
    const QString name = PlainText::forField(shown.app_name);
    AccessibleText::setName(m_reinstall, QStringLiteral("Re-install ") + name);
    AccessibleText::setName(m_uninstall, QStringLiteral("Uninstall ") + name + QStringLiteral("…"));
    const bool busy = isBusy();
    // Both buttons are held back while the app is busy, each also by its own rule.
    m_reinstall->setEnabled(canReinstall(shown, busy));
    m_uninstall->setEnabled(canUninstall(shown, busy));
    // A button held back says what it waits for: the rule that refuses the
    // action.
    const std::optional<QString> hold = changeHold();
    setHelp(m_reinstall, hold);
    setHelp(m_uninstall, hold);
}

std::optional<QString> ProvenanceDrawerView::changeHold() const
{
    return m_model ? m_model->appChangeHold(m_app.bundle_id) : std::nullopt;
}

void ProvenanceDrawerView::setHelp(QWidget *button, const std::optional<QString> &hold)
{
    // The description before the tooltip, which stands for it until then.
    const QString help = hold.value_or(QString());
    AccessibleText::setDescription(button, help);
    const QString tip = help.isEmpty() ? QString() : Labels::toolTip(help);
    // The tooltip is set only when it differs from the one there.
    if (button->toolTip() != tip)
        button->setToolTip(tip);
}

void ProvenanceDrawerView::currentStateRows(const AppRecord &shown, const AppTrustPresentation &trust)
{
    const QList<StateRow> rows = ProvenanceRules::currentStateRows(shown, trust);
    // Same rebuild rule as the evidence: only on changed rows or an empty layout.
    if (rows == m_shownRows && !m_stateRows->layout()->isEmpty())
        return;
    m_shownRows = rows;
    clearLayout(m_stateRows->layout());
    for (const StateRow &stateRow : rows) {
        // A divider follows every row, the last one included.
        m_stateRows->layout()->addWidget(provRow(stateRow.key, stateRow.value, valueColor(stateRow.color)));
        m_stateRows->layout()->addWidget(ProvenanceParts::divider(m_stateRows));
    }
}

QWidget *ProvenanceDrawerView::provRow(const QString &key, const QString &value, const ColorPair &valueColor)
{
    auto *row = new QWidget(m_stateRows);
    row->setObjectName(QStringLiteral("state-row-") + key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 7, 0, 7);
    layout->setSpacing(8);
    QLabel *keyLabel = ProvenanceParts::label(key, VarnoFont::mono(11), VarnoColor::textSecondary(), false, row);
    // A fixed key column, so every value starts at the same place.
    keyLabel->setFixedWidth(72);
    layout->addWidget(keyLabel, 0, Qt::AlignTop);
    QLabel *valueLabel = ProvenanceParts::label(value, VarnoFont::mono(11), valueColor, true, row);
    valueLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(valueLabel, 1);
    return row;
}

void ProvenanceDrawerView::versionHistoryRows(const AppTrustPresentation &trust)
{
    // Loading, an error or an empty list choose what the box shows, before any rows.
    const HistoryContent content = historyContent(m_state.isLoading, m_state.loadError, m_state.provenance.isEmpty());
    // What the box shows, as one text: it is rebuilt only when that changes.
    QString key = QString::number(int(content));
    if (content == HistoryContent::error)
        key += QLatin1Char('|') + *m_state.loadError;
    QList<std::pair<ProvenanceRecord, HistoryBadge>> rows;
    if (content == HistoryContent::rows) {
        for (const ProvenanceRecord &record : m_state.provenance) {
            const HistoryBadge badge = historyBadge(record, trust);
            rows.append({record, badge});
            key += QLatin1Char('|') + historyVersion(record) + QLatin1Char('/') + historyTimestamp(record)
                + QLatin1Char('/') + QString::number(int(badge.kind)) + badge.text;
        }
    }
    if (key == m_shownHistoryKey)
        return;
    m_shownHistoryKey = key;
    QLayout *layout = m_history->layout();
    clearLayout(layout);
    // The button's row is being deleted; only an error rebuild makes a new one.
    m_tryAgain = nullptr;
    AccessibleText::setName(m_history,
                            content == HistoryContent::loading ? QStringLiteral("Loading version history")
                                                               : QStringLiteral("Version History"));

    switch (content) {
    case HistoryContent::loading:
        versionHistorySkeleton();
        break;
    case HistoryContent::error: {
        auto *row = new QWidget(m_history);
        row->setObjectName(QStringLiteral("history-error"));
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(12, 12, 12, 12);
        rowLayout->setSpacing(6);
        rowLayout->addWidget(ProvenanceParts::label(QStringLiteral("Couldn’t load provenance."),
                                                    VarnoFont::ui(12, QFont::Medium), VarnoColor::dangerText(), false,
                                                    row));
        QLabel *message = ProvenanceParts::label(boundedText(*m_state.loadError), VarnoFont::ui(11),
                                                 VarnoColor::textTertiary(), true, row);
        message->setObjectName(QStringLiteral("history-error-text"));
        // At most three lines of the message are shown; applyHistory() has logged all of it.
        message->setMaximumHeight(QFontMetrics(message->font()).lineSpacing() * 3);
        rowLayout->addWidget(message);
        m_tryAgain = new StyledButton(QStringLiteral("Try again"), borderlessStyle(), row);
        AccessibleText::setName(m_tryAgain, QStringLiteral("Try again"));
        connect(m_tryAgain, &QPushButton::clicked, this, [this] {
            // Try again reloads only the history, with a fresh token; backup status and trust seal
            // are not asked again.
            cancelLoad();
            m_token = VARNOCancellationToken::create();
            start(reloadHistory());
        });
        rowLayout->addWidget(m_tryAgain, 0, Qt::AlignLeft);
        layout->addWidget(row);
        break;
    }
    case HistoryContent::empty: {
        auto *row = new QWidget(m_history);
        row->setObjectName(QStringLiteral("history-empty"));
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(12, 12, 12, 12);
        rowLayout->addWidget(ProvenanceParts::label(QStringLiteral("No history yet."), VarnoFont::ui(12),
                                                    VarnoColor::textTertiary(), false, row));
        layout->addWidget(row);
        break;
    }
    case HistoryContent::rows:
        // Rows keep the engine's order; two with the same time are still two rows.
        for (int index = 0; index < rows.size(); ++index) {
            const auto &[record, badge] = rows.at(index);
            auto *row = new QWidget(m_history);
            // Rows are named by their position: history-row-0 is the first row the engine gave.
            row->setObjectName(QStringLiteral("history-row-%1").arg(index));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(12, 8, 12, 8);
            QLabel *version = ProvenanceParts::label(historyVersion(record), VarnoFont::mono(11, QFont::Medium),
                                                     VarnoColor::textPrimary(), false, row);
            version->setMinimumWidth(60);
            rowLayout->addWidget(version);
            rowLayout->addWidget(ProvenanceParts::label(historyTimestamp(record), VarnoFont::mono(11),
                                                        VarnoColor::textTertiary(), false, row));
            rowLayout->addStretch(1);
            // A row without a badge shows its version and time only.
            if (badge.kind == HistoryBadge::Kind::count) {
                QLabel *count = ProvenanceParts::label(badge.text, VarnoFont::mono(9, QFont::Medium),
                                                       VarnoColor::success(), false, row);
                count->setObjectName(QStringLiteral("history-count"));
                AccessibleText::setName(count, badge.spoken);
                rowLayout->addWidget(count);
            } else if (badge.kind == HistoryBadge::Kind::seal) {
                rowLayout->addWidget(ProvenanceBadges::make(TrustBadge::seal, 16, row));
            } else if (badge.kind == HistoryBadge::Kind::verifiedPath) {
                rowLayout->addWidget(ProvenanceBadges::make(TrustBadge::verifiedPath, 16, row));
            }
            layout->addWidget(row);
        }
        break;
    }
    // Repaints the box, whose rows it paints itself.
    m_history->update();
}

void ProvenanceDrawerView::versionHistorySkeleton()
{
    // Three placeholder rows; the box is labelled "Loading version history".
    for (int index = 0; index < 3; ++index) {
        auto *row = new QWidget(m_history);
        row->setObjectName(QStringLiteral("skeleton-row-%1").arg(index));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 8, 12, 8);
        rowLayout->addWidget(new ProvenanceParts::SkeletonBar(60, 12, row));
        rowLayout->addWidget(new ProvenanceParts::SkeletonBar(84, 12, row));
        rowLayout->addStretch(1);
        m_history->layout()->addWidget(row);
    }
}

void ProvenanceDrawerView::policySection(const AppRecord &shown, const AppTrustPresentation &trust)
{
    m_routing->setText(routingSentence(trust.mechanismLabel));
    // A record without a mode counts as "auto"; a mode not among the items gives -1, which leaves
    // the picker with no selection.
    const QString mode = shown.update_mode.value_or(QStringLiteral("auto"));
    m_modePicker->setCurrentIndex(m_modePicker->findData(mode));
    // The picker is held back while an update runs, and without a model.
    m_modePicker->setEnabled(m_model && !m_model->isUpdating());
}

void ProvenanceDrawerView::drawerFooter(const AppRecord &shown)
{
    // Each is offered when the model would take it, and says why not
    // meanwhile.
    switch (updateSlot(shown)) {
    case UpdateSlot::checkInApp: {
        m_update->setText(QStringLiteral("Check for Update in App"));
        // The in-app updater has its own hold, not the app change hold the other actions use.
        const std::optional<QString> hold = m_model ? m_model->ownUpdaterHold(shown.bundle_id) : std::nullopt;
        m_update->setEnabled(m_model && !hold);
        setHelp(m_update, hold);
        m_update->show();
        break;
    }
    case UpdateSlot::update:
        m_update->setText(QStringLiteral("Update"));
        m_update->setEnabled(m_model && !changeHold());
        setHelp(m_update, changeHold());
        m_update->show();
        break;
    case UpdateSlot::none:
        m_update->hide();
        break;
    }
    // The same action as the card's button, named as it is: with its app.
    const QString name = PlainText::forField(shown.app_name);
    AccessibleText::setName(m_update,
                            updateSlot(shown) == UpdateSlot::checkInApp ? m_update->text() + QStringLiteral(" — ") + name
                                                                        : m_update->text() + QLatin1Char(' ') + name);
    AccessibleText::setName(m_restore, QStringLiteral("Restore previous version of ") + name + QStringLiteral("…"));
    // Restore is offered only when the engine reported an available backup, and held back while
    // the app is busy.
    const bool hasBackup = m_state.backup && m_state.backup->available;
    m_restore->setVisible(hasBackup);
    m_restore->setEnabled(!isBusy());
    setHelp(m_restore, changeHold());
}

QStringList ProvenanceDrawerView::visibleTexts() const
{
    QStringList texts;
    // Only labels and buttons visible within the drawer, in findChildren() order; empty texts are
    // skipped.
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisibleTo(const_cast<ProvenanceDrawerView *>(this)))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty())
            texts.append(label->text());
        else if (auto *button = qobject_cast<QPushButton *>(widget); button && !button->text().isEmpty())
            texts.append(button->text());
    }
    return texts;
}

// --- Loading --------------------------------------------------------------------------------

void ProvenanceDrawerView::cancelLoad()
{
    if (m_token) {
        m_token->cancel();
        // The token is dropped as well, so a second call cancels nothing.
        m_token.reset();
    }
}

void ProvenanceDrawerView::startLoad()
{
    cancelLoad();
    // Each run gets its own token; the previous one was cancelled just above.
    m_token = VARNOCancellationToken::create();
    start(loadDrawer());
}

QCoro::Task<void> ProvenanceDrawerView::loadDrawer()
{
    QPointer<ProvenanceDrawerView> self(this);
    // Every run takes the next generation number; a newer run or a preview moves it on, and
    // current() then fails for this one.
    const quint64 generation = ++m_generation;
    // Counts the runs started, history reloads included.
    ++m_loadRuns;
    const QString bid = m_app.bundle_id;
    const std::shared_ptr<VARNOCancellationToken> token = m_token;
    // Still the drawer's run, for the app it shows.
    const auto current = [self, generation, bid] {
        return self && self->m_generation == generation && self->m_app.bundle_id == bid;
    };
    // Set before the first wait, so the skeleton shows while the engine answers.
    m_state.isLoading = true;
    m_state.loadError.reset();
    refresh();

    const FetchedHistory fetched = co_await fetchHistory(bid, token);
    // After every wait: a run that was overtaken, or whose app changed or whose drawer is gone,
    // returns without touching anything.
    if (!current())
        co_return;
    // A failed history ends the run: backup status and trust seal are not asked for.
    if (!applyHistory(fetched)) {
        m_state.isLoading = false;
        refresh();
        co_return;
    }
    refresh();

    std::optional<BackupRecord> backup;
    try {
        // Any failure here counts as no backup; only a history failure is shown to the user.
        backup = co_await VARNOProcess::backupStatus(bid, token);
    } catch (...) {
        backup.reset();
    }
    if (!current())
        co_return;
    m_state.backup = backup;
    if (backup && backup->available)
        ExperimentRecorder::record(ExperimentRecorder::restoreAvailable);
    refresh();

    std::optional<TrustSealRecord> seal;
    try {
        seal = co_await VARNOProcess::trustSeal(bid, token);
    } catch (...) {
        seal.reset();
    }
    if (!current())
        co_return;
    // The seal goes to the model, which holds the trust state the drawer reads in its next
    // refresh().
    if (seal && m_model)
        m_model->applyTrustSeal(bid, seal->green_seal, seal->verified_path);
    m_state.isLoading = false;
    refresh();
}

QCoro::Task<void> ProvenanceDrawerView::reloadHistory()
{
    QPointer<ProvenanceDrawerView> self(this);
    const quint64 generation = ++m_generation;
    ++m_loadRuns;
    const QString bid = m_app.bundle_id;
    const std::shared_ptr<VARNOCancellationToken> token = m_token;
    const auto current = [self, generation, bid] {
        return self && self->m_generation == generation && self->m_app.bundle_id == bid;
    };
    m_state.isLoading = true;
    m_state.loadError.reset();
    refresh();

    const FetchedHistory fetched = co_await fetchHistory(bid, token);
    if (!current())
        co_return;
    // Whether or not it failed, loading ends and the box shows rows, the empty text or the error.
    applyHistory(fetched);
    m_state.isLoading = false;
    refresh();
}

QCoro::Task<ProvenanceDrawerView::FetchedHistory>
ProvenanceDrawerView::fetchHistory(QString bundleId, std::shared_ptr<VARNOCancellationToken> token)
{
    FetchedHistory fetched;
    try {
        fetched.history = co_await VARNOProcess::provenance(std::optional<QString>(bundleId), token);
    } catch (const std::exception &error) {
        // An exception of another type gets the general sentence below.
        fetched.failure = localizedDescription(error);
    } catch (...) {
        fetched.failure = QStringLiteral("Something went wrong running VARNO.");
    }
    co_return fetched;
}

bool ProvenanceDrawerView::applyHistory(const FetchedHistory &fetched)
{
    if (fetched.failure) {
        qCInfo(lcVarno).noquote() << "provenance of" << m_app.bundle_id << "failed:" << *fetched.failure;
        // Rows from an earlier load are dropped, so the error never stands beside stale history.
        m_state.provenance.clear();
        m_state.loadError = fetched.failure;
        return false;
    }
    m_state.provenance = fetched.history;
    return true;
}

// --- Actions ----------------------------------------------------------------------------------

void ProvenanceDrawerView::pickMode(int index)
{
    // -1 is what the picker gives with no item chosen.
    if (!m_model || index < 0)
        return;
    const QString mode = m_modePicker->itemData(index).toString();
    // The list closed on the mode the app has (Return or a click on the row
    // already chosen), or on the mode a change is already on its way to,
    // chooses nothing new: the engine is not asked again.
    const AppRecord shown = app();
    // Example: the record says "auto" and nothing is pending, so picking "auto" asks nothing; with
    // a change to another mode on its way, picking that mode again asks nothing, and picking
    // "auto" starts a second change.
    if (mode == m_modeChange.value_or(shown.update_mode.value_or(QStringLiteral("auto"))))
        return;
    start(changeUpdateMode(shown, mode));
}

QCoro::Task<void> ProvenanceDrawerView::changeUpdateMode(AppRecord app, QString mode)
{
    const QPointer<ProvenanceDrawerView> self(this);
    // The counter marks the newest change, so an older change finishing late does not clear the
    // mode a newer one is still waiting on.
    const quint64 change = ++m_modeChanges;
    m_modeChange = mode;
    QCoro::Task<void> changing = m_model->setUpdateMode(std::move(app), std::move(mode));
    co_await std::move(changing);
    // The drawer may be gone by the time the model finishes.
    if (!self)
        co_return;
    // The newest change is over: the record says what came of it.
    if (self->m_modeChanges == change)
        self->m_modeChange.reset();
    // A success has reloaded the library (and refreshed the drawer); a
    // refusal or an engine that kept the old mode changed nothing, so the
    // picker would stay on the refused mode.
    self->refresh();
}

void ProvenanceDrawerView::setActionToConfirm(std::optional<AppLifecycleAction> action)
{
    if (m_confirmation) {
        // Disconnected before closing, so the old box's finished signal neither confirms its
        // action nor clears the new one.
        m_confirmation->disconnect(this);
        m_confirmation->close();
    }
    m_actionToConfirm = action;
    if (!action)
        return;
    const AppRecord shown = app();
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks only this window; open() returns at once and the answer arrives through finished.
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    // The title stays visible even where the window manager hides titles.
    box->setWindowTitle(confirmationTitle(action, shown));
    box->setText(confirmationTitle(action, shown));
    Labels::setPlainInformativeText(box, confirmationMessage(action, shown));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *confirm = box->addButton(confirmButtonText(*action),
                                          *action == AppLifecycleAction::uninstall ? QMessageBox::DestructiveRole
                                                                                   : QMessageBox::AcceptRole);
    // No button takes Return by itself being auto-default, and Cancel is the default: Return and
    // Escape both cancel.
    for (QPushButton *button : {cancel, confirm})
        button->setAutoDefault(false);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QDialog::finished, this, [this, box, confirm] {
        // Only a click on the confirm button goes ahead; Cancel, Escape or closing the box clears
        // the pending action.
        if (box->clickedButton() == confirm)
            confirmPendingAction();
        else
            m_actionToConfirm.reset();
    });
    m_confirmation = box;
    box->open();
}

void ProvenanceDrawerView::confirmPendingAction()
{
    // Taken and cleared first, so the action runs once however often this is called.
    const std::optional<AppLifecycleAction> action = m_actionToConfirm;
    m_actionToConfirm.reset();
    if (!action || !m_model)
        return;
    const AppRecord shown = app();
    // The gates are asked again, and a refusal says why: the record may have
    // changed while the dialog was open, and the model refuses (with its own
    // sentence) while other work runs that may change the same app.
    const bool allowed = *action == AppLifecycleAction::reinstall ? canReinstall(shown, false)
                                                                  : canUninstall(shown, false);
    // Refused: the model's error says why, and nothing is started.
    if (!allowed) {
        m_model->setError(noLongerAllowedText(*action, shown));
        return;
    }
    if (*action == AppLifecycleAction::reinstall)
        start(m_model->reinstall(shown));
    else
        start(m_model->uninstall(shown));
}

void ProvenanceDrawerView::showRestoreSheet()
{
    // While a sheet is open, or without a model, the click does nothing.
    if (m_restoreSheet || !m_model)
        return;
    auto *sheet = new RestoreSheet(m_model, app(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_restoreSheet = sheet;
    sheet->open();
}

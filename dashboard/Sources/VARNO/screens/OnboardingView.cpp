/*
 * Builds the first-run overlay: a fixed header, then three screens stacked in one host (the setup
 * checklist, the discovery counter with its name pill, and the summary card), of which only the
 * current phase's screen is visible. On its first show the view creates an OnboardingFlow, copies
 * the flow's state into its own fields on each signal and re-renders from them. The summary
 * re-renders live from the model's change signals and is classified by OnboardingRules. The view
 * also keeps Tab focus inside itself, announces each checklist step to a screen reader once, and
 * cancels the flow when it is destroyed. "Try again" starts a new flow only while no earlier flow
 * is held.
 */
#include "screens/OnboardingView.h"

#include "kit/AccessibleText.h"
#include "kit/Announcer.h"
#include "kit/BrandArtwork.h"
#include "kit/ButtonStyles.h"
#include "kit/ContentScroll.h"
#include "kit/FocusChain.h"
#include "kit/SpinnerView.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "kit/WindowRegistry.h"
#include "model/AppModel.h"
#include "platform/Appearance.h"
#include "platform/PlainText.h"
#include "platform/UserDefaults.h"
#include "screens/PanelParts.h"
#include "services/LaunchAgentManager.h"
#include "widgets/TextLabels.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>
#include <utility>

namespace {

// The width every screen column is held to; the settings notice and the gold button share it.
constexpr int kScreenWidth = 400;

// The text on the gold button.
struct OpenWorkshopButtonStyle : ButtonStyle {
    // The label in the background colour on an accent fill, spanning the column's width.
    OpenWorkshopButtonStyle()
    {
        face = Face{15, QFont::DemiBold};
        text = VarnoColor::background();
        fill = VarnoColor::accent();
        cornerRadius = 8;
        horizontalPadding = 14;
        verticalPadding = 14;
        fillsWidth = true;
        pressedOpacity = 0.85;
    }
};

// An empty circle stroked in the hairline colour.
class RingView : public QWidget {
public:
    explicit RingView(QWidget *parent)
        : QWidget(parent)
    {
        // The same 18×18 size as the mark box in SetupRowView, so the ring fills it exactly.
        setFixedSize(18, 18);
        VarnoColor::repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(VarnoColor::border().resolved(), 1));
        // Inset by half a pixel so the 1‑pixel stroke falls on whole pixels inside the widget and
        // is not clipped at its edges.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Returns a widget capped at kScreenWidth with a margin-free vertical layout, handing the layout
// back through `layoutOut`. Callers also set the minimum width, which fixes each screen at exactly
// kScreenWidth.
QWidget *centredColumn(QWidget *parent, int spacing, QVBoxLayout **layoutOut)
{
    auto *screen = new QWidget(parent);
    screen->setMaximumWidth(kScreenWidth);
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return screen;
}

void fadeIn(QWidget *widget, int ms)
{
    // The effect starts at opacity 0, so the widget stays invisible until the first animation
    // frame.
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Once the fade ends the effect is removed (Qt deletes an installed effect when it is
    // replaced), so the widget paints without an opacity effect from then on.
    QObject::connect(animation, &QAbstractAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Follows whether a screen reader listens: Qt's accessibility turns on (at a
// start beside one, a moment after the first window shows) and off.
class ListenerWatch : public QObject, public QAccessible::ActivationObserver {
public:
    ListenerWatch(QObject *parent, std::function<void(bool)> changed)
        : QObject(parent)
        , m_changed(std::move(changed))
    {
        // Registered here and removed in the destructor, so Qt never calls an observer that has
        // been destroyed.
        QAccessible::installActivationObserver(this);
    }
    ~ListenerWatch() override { QAccessible::removeActivationObserver(this); }
    ListenerWatch(const ListenerWatch &) = delete;
    ListenerWatch &operator=(const ListenerWatch &) = delete;

    // The queued call has `this` as its context, so it is dropped if the watch is destroyed before
    // the event loop runs it.
    void accessibilityActiveChanged(bool active) override
    {
        // Once the bridge has finished turning on or off.
        QMetaObject::invokeMethod(
            this, [this, active] { m_changed(active); }, Qt::QueuedConnection);
    }

private:
    std::function<void(bool)> m_changed;
};

} // namespace

// --- OnboardingNamePill ---------------------------------------------------------------

OnboardingNamePill::OnboardingNamePill(QWidget *parent)
    : QWidget(parent)
    , m_transition(new QVariantAnimation(this))
{
    // The tile is a plain child with no layout around it: apply() places it by hand and slides it
    // up from the bottom edge as presence rises.
    auto *tile = new PanelsRoundedPanel(VarnoColor::surface(), 4, this);
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto *appSymbol = new PanelsSymbol(QStringLiteral("app.fill"), VarnoColor::accent(), 13, 0, tile);
    appSymbol->setColor(VarnoColor::accent(), 0.6);
    row->addWidget(appSymbol, 0, Qt::AlignVCenter);
    auto *label = new ElidedLabel(VarnoFont::mono(11), VarnoColor::textSecondary(), Qt::ElideRight, tile);
    row->addWidget(label, 1, Qt::AlignVCenter);
    m_tile = tile;
    m_label = label;

    m_transition->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { apply(value.toReal()); });
    // Only the end of a fade-out hides the pill; the end of a fade-in leaves it shown.
    connect(m_transition, &QAbstractAnimation::finished, this, [this] {
        if (m_leaving)
            hide();
    });
    hide();
}

QString OnboardingNamePill::name() const
{
    return m_label->text();
}

void OnboardingNamePill::setName(const QString &name, int animationMs)
{
    // An empty name asks for the pill to go.
    const bool wanted = !name.isEmpty();
    // A pill on its way out keeps the name it showed.
    if (wanted)
        m_label->setText(name);
    // A pill that is fading out counts as absent. A new name during a fade-out therefore turns it
    // back, animating up from its current presence.
    const bool here = !isHidden() && !m_leaving;
    // Already in the wanted state: the text may have changed above, but no transition restarts.
    if (wanted == here)
        return;
    m_transition->stop();
    m_leaving = !wanted;
    // With no duration the pill jumps straight to its end state, and visibility is set directly
    // rather than when an animation finishes.
    if (animationMs <= 0) {
        apply(wanted ? 1.0 : 0.0);
        setVisible(wanted);
        return;
    }
    // Coming from hidden, presence is set to 0 before showing, so the pill does not flash at full
    // opacity before the first frame.
    if (wanted && isHidden()) {
        apply(0.0);
        show();
    }
    m_transition->setDuration(animationMs);
    // Starting from the current presence lets an interrupted transition carry on without a jump.
    m_transition->setStartValue(m_presence);
    m_transition->setEndValue(wanted ? 1.0 : 0.0);
    m_transition->start();
}

void OnboardingNamePill::apply(qreal presence)
{
    m_presence = presence;
    // The offset is (1 − presence) × height. For example, a height of 32 at presence 0.5 puts the
    // tile at y = 16; presence 1 puts it at y = 0.
    m_tile->setGeometry(0, qRound((1.0 - presence) * height()), width(), height());
    // At full presence the effect is dropped; Qt deletes it, so m_fade is cleared before it can
    // dangle, and a new effect is made on the next fade.
    if (presence >= 1.0) {
        setGraphicsEffect(nullptr);
        m_fade = nullptr;
        return;
    }
    if (!m_fade) {
        m_fade = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_fade);
    }
    m_fade->setOpacity(presence);
}

// The tile sits outside any layout, so the pill reports the tile's size as its own.
QSize OnboardingNamePill::sizeHint() const
{
    return m_tile->sizeHint();
}

QSize OnboardingNamePill::minimumSizeHint() const
{
    return m_tile->minimumSizeHint();
}

bool OnboardingNamePill::event(QEvent *event)
{
    // The tile asks for room (a new name): the pill passes it on.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void OnboardingNamePill::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size re-places the tile for the current presence, keeping its width and offset in
    // step.
    apply(m_presence);
}

// --- SetupRowView ----------------------------------------------------------------------

SetupRowView::SetupRowView(QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    // The done, active and pending marks share this one 18×18 box; set() shows exactly one of
    // them.
    auto *markBox = new QWidget(this);
    markBox->setFixedSize(18, 18);
    m_check = new PanelsSymbol(QStringLiteral("checkmark.circle.fill"), VarnoColor::success(), 18, 0, markBox);
    // The spinner at 0.7 of the mark's frame, about its centre.
    m_spinner = new SpinnerView(13, markBox);
    m_spinner->move(2, 2);
    m_ring = new RingView(markBox);
    row->addWidget(markBox, 0, Qt::AlignVCenter);
    m_title = PanelParts::label(QString(), VarnoFont::ui(14), VarnoColor::textPrimary(), false, this);
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    set(QString(), OnboardingRules::SetupMark::pending);
    VarnoColor::repaintOnAppearanceChange(this);
}

void SetupRowView::set(const QString &title, OnboardingRules::SetupMark mark)
{
    m_mark = mark;
    m_title->setText(title);
    // The accessible name follows the title, so a screen reader reads the row as it now stands.
    AccessibleText::setName(this, title);
    m_check->setVisible(mark == OnboardingRules::SetupMark::done);
    m_spinner->setVisible(mark == OnboardingRules::SetupMark::active);
    m_ring->setVisible(mark == OnboardingRules::SetupMark::pending);
    // A finished row dims its title to the secondary colour; active and pending rows use the
    // primary colour.
    VarnoColor::bindForeground(m_title,
                               mark == OnboardingRules::SetupMark::done ? VarnoColor::textSecondary()
                                                                        : VarnoColor::textPrimary());
}

QString SetupRowView::title() const
{
    return m_title->text();
}

void SetupRowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    // The surface colour is resolved on each paint, so a repaint after an appearance change picks
    // up the new colour.
    painter.fillPath(path, VarnoColor::surface().resolved());
}

// --- OnboardingCounter ---------------------------------------------------------------

OnboardingCounter::OnboardingCounter(QWidget *parent)
    : QWidget(parent)
    , m_animation(new QVariantAnimation(this))
{
    setFont(VarnoFont::brusk(48, QFont::Light));
    // The accessible name always carries the target number, never a value shown partway through
    // the animation.
    AccessibleText::setName(this, QStringLiteral("0"));
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each animation frame stores the shown integer and repaints; the accessible name stays
    // untouched.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toInt();
        update();
    });
    VarnoColor::repaintOnAppearanceChange(this);
}

void OnboardingCounter::setValue(int value, int animationMs)
{
    // Any running animation stops first. The new one starts from the number on screen, so rapid
    // updates carry on from where the count is instead of snapping back.
    m_animation->stop();
    m_target = value;
    AccessibleText::setName(this, QString::number(value));
    // No animation runs when no duration is given or the target is already on screen.
    if (animationMs <= 0 || m_shown == value) {
        m_shown = value;
    } else {
        m_animation->setDuration(animationMs);
        m_animation->setStartValue(m_shown);
        m_animation->setEndValue(value);
        m_animation->start();
    }
    // A change in the number of digits changes the width, so the layout is asked to re-measure.
    updateGeometry();
    update();
}

qreal OnboardingCounter::cellWidth() const
{
    // Every digit is drawn in a cell as wide as the widest digit, so the number does not shift
    // sideways as its digits change.
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

QSize OnboardingCounter::sizeHint() const
{
    // Sized for the longer of the target and the shown value, so the widget does not shrink
    // partway through an animation. For example, counting from 95 to 120 takes three cells from
    // the start, plus 4 pixels.
    const int digits = int(QString::number(std::max(m_target, m_shown)).size());
    return QSize(int(std::ceil(cellWidth() * digits)) + 4, QFontMetrics(font()).height());
}

void OnboardingCounter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(VarnoColor::accent().resolved());
    const QString text = QString::number(m_shown);
    const qreal cell = cellWidth();
    // The row of cells is centred. For example, with 28‑pixel cells, "120" spans 84 pixels, so in
    // an 88‑pixel widget it starts at x = 2.
    qreal x = (width() - cell * text.size()) / 2.0;
    for (const QChar ch : text) {
        painter.drawText(QRectF(x, 0, cell, height()), Qt::AlignCenter, QString(ch));
        x += cell;
    }
}

// --- OnboardingView ------------------------------------------------------------------

OnboardingView::OnboardingView(AppModel *model, QWidget *parent)
    : OnboardingView(model, OnboardingEnvironment::current(), parent)
{
}

OnboardingView::OnboardingView(AppModel *model, OnboardingEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_environment(std::move(environment))
{
    setObjectName(QStringLiteral("onboarding"));
    AccessibleText::setName(this, QStringLiteral("Welcome to the Workshop"));
    // The widgets are built before any signal is connected or render runs, since each render
    // writes into them.
    build();
    if (m_model) {
        // The summary follows the model's record of the library live: a list
        // that comes late, a scan that ends, a failure.
        for (const auto change : {&AppModel::appsChanged, &AppModel::libraryReadFailedChanged,
                                  &AppModel::lastScanDateChanged, &AppModel::errorChanged, &AppModel::isScanningChanged})
            connect(m_model, change, this, &OnboardingView::renderSummary);
    }
    // The first render uses the zero state, before any flow exists.
    renderSetup();
    renderDiscovery(0);
    renderSummary();
    renderSettingsNotKept();
    connect(UserDefaults::Notices::shared(), &UserDefaults::Notices::setAside, this,
            &OnboardingView::renderSettingsNotKept);
    // Shows only the setup screen, with no animation.
    setPhase(OnboardingPhase::setup, 0);
    VarnoColor::repaintOnAppearanceChange(this);
}

OnboardingView::~OnboardingView()
{
    // The flow goes on with its engine and agent work; its waiting ends.
    if (m_flow)
        m_flow->cancel();
}

void OnboardingView::build()
{
    // The announcer must exist before the watch, whose callback calls sayStep(), and sayStep()
    // announces through it.
    m_announcer = new Announcer(this);
    // The watch is parented to the view, so it unregisters itself when the view is destroyed.
    new ListenerWatch(this, [this](bool listening) {
        m_listening = listening;
        sayStep();
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    ContentScroll::setUp(m_scroll);
    // The column keeps its own size, centred in the window; taller than the
    // window, it scrolls.
    m_scroll->setWidgetResizable(false);
    m_scroll->setAlignment(Qt::AlignCenter);
    VarnoColor::bindBackground(m_scroll->viewport(), VarnoColor::background());
    outer->addWidget(m_scroll);

    // Created without a parent; setWidget() below adopts it.
    auto *content = new QWidget();
    VarnoColor::bindBackground(content, VarnoColor::background());
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(50, 0, 50, 0);
    column->setSpacing(0);
    // With SetFixedSize the content always takes its layout's size hint, which is what lets the
    // non-resizable scroll area centre it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addSpacing(30);

    auto *brusk = new BruskView(120, BruskVariant::main, content);
    AccessibleText::setName(brusk, QStringLiteral("Brusk"));
    auto *shadow = new QGraphicsDropShadowEffect(brusk);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 8);
    brusk->setGraphicsEffect(shadow);
    VarnoColor::onAppearanceChange(brusk, [shadow] { shadow->setColor(VarnoColor::accent().resolved(0.2)); });
    column->addWidget(brusk, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto *title = new QWidget(content);
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(0);
    titleRow->addWidget(PanelParts::label(QStringLiteral("Welcome to the "), VarnoFont::brusk(26, QFont::Light),
                                          VarnoColor::textPrimary(), false, title));
    QFont italic = VarnoFont::brusk(26, QFont::Light);
    italic.setItalic(true);
    titleRow->addWidget(PanelParts::label(QStringLiteral("Workshop"), italic, VarnoColor::accent(), false, title));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto *subtitle = PanelParts::label(QStringLiteral("Brusk keeps your software tended."), VarnoFont::ui(14),
                                       VarnoColor::textSecondary(), false, content);
    column->addWidget(subtitle, 0, Qt::AlignHCenter);
    // The guide may be back because the settings that said it was done can't
    // be read; whatever the reason, what is chosen here is not kept.
    m_settingsNotKept = PanelParts::label(QString(), VarnoFont::ui(12), VarnoColor::dangerText(), true, content);
    m_settingsNotKept->setObjectName(QStringLiteral("onboarding-settings-not-kept"));
    m_settingsNotKept->setFixedWidth(kScreenWidth);
    m_settingsNotKept->setAlignment(Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(m_settingsNotKept, 0, Qt::AlignHCenter);
    column->addSpacing(12);

    m_screenHost = new QWidget(content);
    m_screenLayout = new QVBoxLayout(m_screenHost);
    m_screenLayout->setContentsMargins(0, 0, 0, 0);
    m_screenLayout->setSpacing(0);
    // Each screen is built with the view as its parent and then moved into the host. All three sit
    // in the same layout, and visibility alone decides which one is shown.
    m_setupScreen = buildSetupScreen();
    m_discoveryScreen = buildDiscoveryScreen();
    m_summaryScreen = buildSummaryScreen();
    for (QWidget *screen : {m_setupScreen, m_discoveryScreen, m_summaryScreen}) {
        screen->setParent(m_screenHost);
        m_screenLayout->addWidget(screen, 0, Qt::AlignHCenter);
    }
    column->addWidget(m_screenHost);
    column->addSpacing(30);
    m_scroll->setWidget(content);
}

QWidget *OnboardingView::buildSetupScreen()
{
    QVBoxLayout *layout = nullptr;
    QWidget *screen = centredColumn(this, 8, &layout);
    screen->setMinimumWidth(kScreenWidth);
    // Four rows, matching setupRowTitle()'s four titles. renderSetup() and sayStep() are bounded
    // by this list's size.
    for (int row = 0; row < 4; ++row) {
        auto *view = new SetupRowView(screen);
        m_setupRows.append(view);
        layout->addWidget(view);
    }
    return screen;
}

QWidget *OnboardingView::buildDiscoveryScreen()
{
    QVBoxLayout *layout = nullptr;
    QWidget *screen = centredColumn(this, 20, &layout);
    screen->setMinimumWidth(kScreenWidth);

    auto *counterStack = new QWidget(screen);
    auto *stack = new QVBoxLayout(counterStack);
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(6);
    stack->addWidget(PanelParts::label(OnboardingRules::discoveryHeading(), VarnoFont::ui(14),
                                       VarnoColor::textSecondary(), false, counterStack),
                     0, Qt::AlignHCenter);
    m_counter = new OnboardingCounter(counterStack);
    stack->addWidget(m_counter, 0, Qt::AlignHCenter);
    stack->addWidget(PanelParts::label(QStringLiteral("apps found so far"), VarnoFont::ui(13),
                                       VarnoColor::textSecondary(), false, counterStack),
                     0, Qt::AlignHCenter);
    layout->addWidget(counterStack);

    // The pill sits in the layout, so while it is hidden it takes no space and the privacy line
    // moves up.
    m_namePill = new OnboardingNamePill(screen);
    layout->addWidget(m_namePill, 0, Qt::AlignHCenter);

    auto *privacy = new QWidget(screen);
    auto *privacyRow = new QHBoxLayout(privacy);
    privacyRow->setContentsMargins(0, 8, 0, 0);
    privacyRow->setSpacing(6);
    privacyRow->addStretch(1);
    privacyRow->addWidget(new PanelsSymbol(QStringLiteral("lock.shield"), VarnoColor::success(), 13, 0, privacy), 0,
                          Qt::AlignVCenter);
    privacyRow->addWidget(PanelParts::label(QStringLiteral(
                                                "Brusk reads version numbers and update feeds. No data leaves your Mac."),
                                            VarnoFont::ui(11), VarnoColor::textTertiary(), false, privacy),
                          0, Qt::AlignVCenter);
    privacyRow->addStretch(1);
    layout->addWidget(privacy);
    return screen;
}

QWidget *OnboardingView::buildSummaryScreen()
{
    QVBoxLayout *layout = nullptr;
    QWidget *screen = centredColumn(this, 20, &layout);
    screen->setMinimumWidth(kScreenWidth);

    auto *card = new PanelsRoundedPanel(VarnoColor::surface(), 12, screen);
    card->setStroke(VarnoColor::accent(), 0.2);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(14);
    m_summaryTitle = PanelParts::label(QString(), VarnoFont::ui(15, QFont::Medium), VarnoColor::textPrimary(), false,
                                       card);
    m_summaryTitle->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(m_summaryTitle);
    m_summaryHeadline = PanelParts::label(QString(), VarnoFont::ui(13), VarnoColor::textSecondary(), true, card);
    m_summaryHeadline->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(m_summaryHeadline);
    // After a failed first pass: what can help.
    m_failureActions = new QWidget(card);
    auto *actionsRow = new QHBoxLayout(m_failureActions);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(10);
    actionsRow->addStretch(1);
    // This button and the diagnostics button show only for a failed summary; renderSummary()
    // toggles their row.
    m_tryAgainButton = new StyledButton(QStringLiteral("Try again"), PrimaryButtonStyle(), m_failureActions);
    m_tryAgainButton->setObjectName(QStringLiteral("onboarding-try-again"));
    connect(m_tryAgainButton, &QPushButton::clicked, this, &OnboardingView::tryAgain);
    actionsRow->addWidget(m_tryAgainButton);
    m_diagnosticsButton = new StyledButton(QStringLiteral("Open Diagnostics"), SecondaryButtonStyle(), m_failureActions);
    m_diagnosticsButton->setObjectName(QStringLiteral("onboarding-open-diagnostics"));
    connect(m_diagnosticsButton, &QPushButton::clicked, this, [] { WindowRegistry::requestDiagnostics(); });
    actionsRow->addWidget(m_diagnosticsButton);
    actionsRow->addStretch(1);
    cardColumn->addWidget(m_failureActions);
    m_summaryDivider = PanelParts::divider(card);
    cardColumn->addWidget(m_summaryDivider);

    auto *tiles = new QWidget(card);
    auto *tilesRow = new QHBoxLayout(tiles);
    tilesRow->setContentsMargins(0, 0, 0, 0);
    tilesRow->setSpacing(32);
    tilesRow->addStretch(1);
    // Builds one tile and hands its count label back through `count`, so renderSummary() can
    // rewrite the figure later.
    const auto tile = [tiles](const QString &labelText, QLabel **count) {
        auto *item = new QWidget(tiles);
        auto *itemColumn = new QVBoxLayout(item);
        itemColumn->setContentsMargins(0, 0, 0, 0);
        itemColumn->setSpacing(2);
        *count = PanelParts::label(QStringLiteral("0"), VarnoFont::brusk(24, QFont::Light), VarnoColor::success(),
                                   false, item);
        itemColumn->addWidget(*count, 0, Qt::AlignHCenter);
        itemColumn->addWidget(PanelParts::label(labelText, VarnoFont::ui(11), VarnoColor::textSecondary(), false, item),
                              0, Qt::AlignHCenter);
        return item;
    };
    tilesRow->addWidget(tile(QStringLiteral("need attention"), &m_attentionCount));
    tilesRow->addWidget(tile(QStringLiteral("in workshop"), &m_managedCount));
    tilesRow->addStretch(1);
    cardColumn->addWidget(tiles);
    m_summaryTiles = tiles;
    m_pathLine = PanelParts::label(QString(), VarnoFont::ui(13), VarnoColor::textSecondary(), true, card);
    m_pathLine->setAlignment(Qt::AlignHCenter);
    cardColumn->addWidget(m_pathLine);
    layout->addWidget(card);

    m_launchBox = new QCheckBox(QStringLiteral("Launch VARNO at login so it keeps watch after you restart"), screen);
    m_launchBox->setFont(VarnoFont::ui(13));
    // Checked at build time. renderSettingsNotKept(), which runs later in the constructor, may
    // then uncheck and disable it.
    m_launchBox->setChecked(true);
    // The box in the tokens (dark in the dark appearance, its check in the
    // primary text colour), on the screen's own background; its label in the
    // secondary text colour while it can be used; disabled, the muted colour
    // every disabled control's text has.
    VarnoColor::bindWindowPalette(m_launchBox, VarnoColor::surface());
    m_launchBox->setAutoFillBackground(false);
    QCheckBox *box = m_launchBox;
    VarnoColor::onAppearanceChange(box, [box] {
        QPalette palette = box->palette();
        const QColor label = VarnoColor::textSecondary().resolved();
        for (const auto group : {QPalette::Active, QPalette::Inactive})
            palette.setColor(group, QPalette::WindowText, label);
        box->setPalette(palette);
    });
    layout->addWidget(m_launchBox, 0, Qt::AlignLeft);

    m_openButton = new StyledButton(QStringLiteral("Open the Workshop"), OpenWorkshopButtonStyle(), screen);
    m_openButton->setMaximumWidth(kScreenWidth);
    connect(m_openButton, &QPushButton::clicked, this, &OnboardingView::openWorkshop);
    layout->addWidget(m_openButton);

    layout->addWidget(PanelParts::label(QStringLiteral("Your data stays on your Mac."), VarnoFont::ui(11),
                                        VarnoColor::textTertiary(), false, screen),
                      0, Qt::AlignHCenter);
    return screen;
}

void OnboardingView::renderSettingsNotKept()
{
    // An empty optional hides the notice; a value shows its text.
    const std::optional<QString> notKept = UserDefaults::notKeptText();
    m_settingsNotKept->setText(notKept.value_or(QString()));
    m_settingsNotKept->setVisible(notKept.has_value());
    // The login item is not registered for settings that can't say so (the
    // next start would take it back): the box says it will not be.
    if (notKept) {
        m_launchBox->setChecked(false);
        m_launchBox->setEnabled(false);
    }
}

bool OnboardingView::launchAtLogin() const
{
    // openWorkshop() reads this to decide whether to register the login item.
    return m_launchBox->isChecked();
}

int OnboardingView::managedAppsCount() const
{
    // Without a model there is nothing to count, so the result is 0.
    return m_model ? OnboardingRules::managedAppsCount(m_model->apps()) : 0;
}

QString OnboardingView::summaryHeadline() const
{
    const int outdated = m_model ? int(m_model->libraryCounts().outdated) : 0;
    return OnboardingRules::summaryHeadline(managedAppsCount(), outdated);
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The flow runs once per overlay, however often it is shown.
    if (!m_started)
        startFlow();
    takeFocus();
}

bool OnboardingView::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The step that showed with the window is said once the window is the
    // active one (Qt tells each widget shown in a window that turns active).
    if (event->type() == QEvent::WindowActivate)
        sayStep();
    return handled;
}

bool OnboardingView::focusNextPrevChild(bool next)
{
    // Gone, it hands the focus on as any widget does.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    // Tab stays on the overlay, also when it has no control yet: nothing it
    // covers may take the focus.
    FocusChain::cycleWithin(this, next);
    return true;
}

void OnboardingView::takeFocus()
{
    if (!isVisible())
        return;
    QWidget *focused = window()->focusWidget();
    // A tab stop inside the overlay that already has the focus keeps it, so a re-render does not
    // pull the user away from their place.
    if (focused && isAncestorOf(focused) && FocusChain::isTabStop(focused))
        return;
    // Otherwise the focus goes to the first control, which is scrolled into view. With no control,
    // the focus is cleared so nothing underneath the overlay keeps receiving keys.
    if (QWidget *control = FocusChain::first(this)) {
        control->setFocus(Qt::OtherFocusReason);
        m_scroll->ensureWidgetVisible(control);
    } else if (focused) {
        focused->clearFocus();
    }
}

void OnboardingView::startFlow()
{
    m_started = true;
    // The flow has no parent: it deletes itself when its sequence ends, and the destructor above
    // cancels it if it is still held.
    auto *flow = new OnboardingFlow(m_model, m_environment);
    // Only a run started by tryAgain() scans a library that has never been scanned.
    flow->setScansUnscannedLibrary(m_retrying);
    m_flow = flow;
    connect(flow, &OnboardingFlow::phaseChanged, this, &OnboardingView::setPhase);
    // The connection's context is the view, so these copies stop once the view is gone. The flow
    // pointer is valid while the flow is emitting.
    connect(flow, &OnboardingFlow::setupChanged, this, [this, flow] {
        m_setupStep = flow->setupStep();
        m_brewFound = flow->brewFound();
        m_masFound = flow->masFound();
        renderSetup();
        sayStep();
    });
    connect(flow, &OnboardingFlow::discoveryChanged, this, [this, flow](int animationMs) {
        m_appsFound = flow->appsFound();
        m_lastFoundApp = flow->lastFoundApp();
        renderDiscovery(animationMs);
    });
    // Started only after every connection is in place, so no early signal is lost.
    flow->start();
    // The first step shows from the start.
    sayStep();
}

void OnboardingView::showPreview(const Preview &preview)
{
    // Fills the fields from the preview and renders without any flow or model work. Setting
    // m_started keeps a later show from starting a real flow.
    m_started = true;
    m_setupStep = preview.setupStep;
    m_appsFound = preview.appsFound;
    m_lastFoundApp = preview.lastFoundApp;
    m_brewFound = preview.brewFound;
    m_masFound = preview.masFound;
    renderSetup();
    renderDiscovery(0);
    setPhase(preview.phase, 0);
}

QWidget *OnboardingView::screenFor(OnboardingPhase phase) const
{
    switch (phase) {
    case OnboardingPhase::setup:
        return m_setupScreen;
    case OnboardingPhase::discovering:
        return m_discoveryScreen;
    // done, and any value outside the cases, maps to the summary screen.
    case OnboardingPhase::done:
        break;
    }
    return m_summaryScreen;
}

void OnboardingView::setPhase(OnboardingPhase phase, int animationMs)
{
    QWidget *previous = screenFor(m_phase);
    QWidget *next = screenFor(phase);
    m_phase = phase;
    if (Appearance::instance().reduceMotion())
        animationMs = 0;
    // A crossfade needs a real change of screen and an old screen actually on display; otherwise
    // the screens simply swap.
    if (animationMs > 0 && previous != next && previous->isVisible()) {
        // The old screen fades out above the new one, which fades in.
        auto *picture = new QLabel(m_screenHost);
        // A snapshot of the old screen covers its place and fades out, deleting itself when the
        // fade ends. The real old screen is hidden at once, below the snapshot.
        picture->setPixmap(previous->grab());
        picture->setGeometry(previous->geometry());
        // Clicks pass through the fading snapshot to the new screen underneath.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto *fade = new QGraphicsOpacityEffect(picture);
        picture->setGraphicsEffect(fade);
        auto *animation = new QPropertyAnimation(fade, "opacity", picture);
        animation->setDuration(animationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setStartValue(1.0);
        animation->setEndValue(0.0);
        connect(animation, &QAbstractAnimation::finished, picture, &QObject::deleteLater);
        picture->show();
        picture->raise();
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        fadeIn(next, animationMs);
    }
    // Exactly one screen stays visible: the one for the new phase.
    for (QWidget *screen : {m_setupScreen, m_discoveryScreen, m_summaryScreen})
        screen->setVisible(screen == next);
    // The model may have changed while the summary was hidden, so it is redrawn when it appears.
    if (phase == OnboardingPhase::done)
        renderSummary();
    // The heading is announced only on arrival in discovery, not when a call repeats the same
    // phase.
    if (phase == OnboardingPhase::discovering && previous != next)
        m_announcer->announce(OnboardingRules::discoveryHeading());
    // The summary brings the first controls: the focus goes to the first.
    takeFocus();
}

void OnboardingView::sayStep()
{
    // Each step of the checklist is said as it starts.
    if (m_phase != OnboardingPhase::setup || m_setupStep >= m_setupRows.size())
        return;
    // Said once; said again only when nobody listened then and a screen
    // reader listens now (a start beside one: Qt's accessibility turns on a
    // moment after the window shows, with the first step). Qt's
    // accessibility is on a moment before the view hears of it.
    const bool listening = m_listening || QAccessible::isActive();
    // For example, step 1 said while no screen reader listened leaves m_stepHeard false. When a
    // reader turns on, `listening` becomes true and step 1 is said again, once.
    if (m_setupStep == m_saidStep && (m_stepHeard || !listening))
        return;
    // The step that shows with the window waits for the window to be the
    // active one: a sentence said before a screen reader has met the window
    // is never heard.
    if (m_saidStep < 0 && !isActiveWindow())
        return;
    // Records which step was said and whether anyone could have heard it, so the same step is not
    // said twice.
    m_saidStep = m_setupStep;
    m_stepHeard = listening;
    m_announcer->announce(OnboardingRules::setupRowTitle(m_setupStep, m_brewFound, m_masFound));
}

void OnboardingView::renderSetup()
{
    // Every row is redrawn together, because one step change moves both the active row and the row
    // it leaves.
    for (int row = 0; row < m_setupRows.size(); ++row)
        m_setupRows.at(row)->set(OnboardingRules::setupRowTitle(row, m_brewFound, m_masFound),
                                 OnboardingRules::setupRowMark(row, m_setupStep));
}

void OnboardingView::renderDiscovery(int animationMs)
{
    // The flow says whether a change is animated; the count and the name
    // take their own times.
    const bool animated = animationMs > 0 && !Appearance::instance().reduceMotion();
    m_counter->setValue(m_appsFound, animated ? kCountChangeMs : 0);
    m_namePill->setName(m_lastFoundApp, animated ? kNameChangeMs : 0);
}

OnboardingRules::SummaryKind OnboardingView::summaryKind() const
{
    // With no model the summary reads as an unanswered pass and offers the failure actions.
    if (!m_model)
        return OnboardingRules::SummaryKind::noAnswer;
    return OnboardingRules::summaryKind(m_model->libraryState(), m_model->error().has_value());
}

void OnboardingView::renderSummary()
{
    using OnboardingRules::SummaryKind;
    const SummaryKind kind = summaryKind();
    const bool found = kind == SummaryKind::found;
    const bool failed = OnboardingRules::summaryFailed(kind);
    // A control about to go hands the focus to the summary's first control.
    const bool actionsHadFocus = m_failureActions->isAncestorOf(QApplication::focusWidget());
    m_failureActions->setVisible(failed);
    m_summaryDivider->setVisible(found);
    m_summaryTiles->setVisible(found);
    // The focus moves only when the failure actions vanish while one of them held it.
    if (actionsHadFocus && !failed)
        takeFocus();
    if (!found) {
        // Nothing found: the first pass says why, from the model's record,
        // and what the engine said of a failure.
        const QString detail = failed && m_model ? PlainText::forField(m_model->error().value_or(QString())) : QString();
        m_summaryTitle->setText(OnboardingRules::unfoundTitle(kind));
        m_summaryHeadline->setText(OnboardingRules::unfoundHeadline(kind));
        m_pathLine->setText(detail);
        m_pathLine->setVisible(!detail.isEmpty());
        m_attentionAmber = false;
        // The spoken summary goes on whichever control comes first: "Try again" when the actions
        // show (failed kinds), and the launch box otherwise.
        AccessibleText::setDescription(m_launchBox, failed ? QString() : OnboardingRules::unfoundSpoken(kind, detail));
        AccessibleText::setDescription(m_tryAgainButton,
                                       failed ? OnboardingRules::unfoundSpoken(kind, detail) : QString());
        return;
    }
    // A found library always shows its path line, even after a failure hid it.
    m_pathLine->setVisible(true);
    AccessibleText::setDescription(m_tryAgainButton, QString());
    const QList<AppRecord> apps = m_model ? m_model->apps() : QList<AppRecord>();
    const int total = int(apps.size());
    const int managed = OnboardingRules::managedAppsCount(apps);
    // The outdated figure comes from the model's library counts, not from the apps list.
    const int outdated = m_model ? int(m_model->libraryCounts().outdated) : 0;
    m_summaryTitle->setText(OnboardingRules::mappedTitle(total));
    m_summaryHeadline->setText(OnboardingRules::summaryHeadline(managed, outdated));
    m_attentionCount->setText(QString::number(outdated));
    // The attention tile turns amber when at least one app is outdated, and stays green at zero.
    m_attentionAmber = outdated > 0;
    VarnoColor::bindForeground(m_attentionCount, m_attentionAmber ? VarnoColor::attention() : VarnoColor::success());
    m_managedCount->setText(QString::number(managed));
    // For example, 12 apps of which 9 are managed give "3 apps still need a trusted update path."
    m_pathLine->setText(OnboardingRules::pathLine(total - managed));
    // The figures are said with the summary's first control, which takes
    // the focus as the summary comes.
    AccessibleText::setDescription(m_launchBox, OnboardingRules::summarySpoken(total, managed, outdated));
}

void OnboardingView::tryAgain()
{
    // The guide runs again from its first step; the failure it said is
    // acknowledged.
    if (m_flow)
        return;
    if (m_model)
        m_model->setError(std::nullopt);
    m_retrying = true;
    // Resetting the said step to -1 lets step 0 be announced again, following the same
    // wait-for-active-window rule as the first run.
    m_saidStep = -1;
    m_setupStep = 0;
    m_appsFound = 0;
    m_lastFoundApp.clear();
    renderSetup();
    renderDiscovery(0);
    // The view is already shown with m_started true, so showEvent() would not start the flow; it
    // is started directly here.
    startFlow();
}

void OnboardingView::openWorkshop()
{
    // The login item is registered only when the box is ticked; onboarding is completed either
    // way.
    if (launchAtLogin())
        LoginItemManager::set(true);
    if (m_model)
        m_model->completeOnboarding();
}

void OnboardingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // An opaque fill, so nothing the overlay covers shows through.
    painter.fillRect(rect(), VarnoColor::background().resolved());
}

QString OnboardingView::setupRowTitle(int row) const
{
    // The row must be 0 to 3; QList::at() asserts on any other index in debug builds.
    return m_setupRows.at(row)->title();
}

OnboardingRules::SetupMark OnboardingView::setupRowMark(int row) const
{
    return m_setupRows.at(row)->mark();
}

bool OnboardingView::setupRowTitleIsSecondary(int row) const
{
    return m_setupRows.at(row)->titleIsSecondary();
}

QString OnboardingView::counterText() const
{
    return QString::number(m_counter->value());
}

QString OnboardingView::namePillText() const
{
    return m_namePill->name();
}

QString OnboardingView::summaryTitleText() const
{
    return m_summaryTitle->text();
}

QString OnboardingView::summaryHeadlineText() const
{
    return m_summaryHeadline->text();
}

QString OnboardingView::pathLineText() const
{
    return m_pathLine->text();
}

QString OnboardingView::attentionCountText() const
{
    return m_attentionCount->text();
}

QString OnboardingView::managedCountText() const
{
    return m_managedCount->text();
}

bool OnboardingView::attentionTileIsAmber() const
{
    // Mirrors the colour chosen in renderSummary(): amber only for a found library with outdated
    // apps.
    return m_attentionAmber;
}

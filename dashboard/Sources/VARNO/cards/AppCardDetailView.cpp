/*
 * A detailed app row built from three small painters: CardBadge (a rounded label),
 * VersionGroupView ("current → latest" ending at the right edge, cut in the middle when too
 * narrow) and Stripe (a 3-pixel bar in the row's tone). The constructor lays out every child once.
 * refresh() then pulls the model's trust presentation and run outcome and pushes them into the
 * children; it runs at construction, on each card refresh the model signals, and from setApp.
 * heightFor works out the same row's height from font metrics alone, repeating the layout's
 * margins, sizes and spacings, so the two must change together. The context menu offers re-install
 * and uninstall behind a window-modal confirmation, whose finished handler starts the model's
 * operation.
 */
#include "cards/AppCardDetailView.h"

#include "base/Async.h"
#include "cards/AppCardSimpleView.h"
#include "cards/CardAccessibility.h"
#include "kit/AccessibleText.h"
#include "kit/FocusChain.h"
#include "kit/FocusRing.h"
#include "kit/Labels.h"
#include "kit/TextLines.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "records/RemediationRegistry.h"
#include "widgets/AppIconView.h"
#include "widgets/IncidentActionButton.h"
#include "widgets/SheetFactories.h"
#include "widgets/TrustBadges.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Used both inside the whole text and as a part drawn on its own, so measuring and drawing agree.
const QString arrow = QStringLiteral(" → ");

} // namespace

// --- CardBadge ------------------------------------------------------------------------

CardBadge::CardBadge(QWidget *parent)
    : QWidget(parent)
{
    setFont(VarnoFont::mono(9, QFont::Medium));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    VarnoColor::repaintOnAppearanceChange(this);
}

// Only a new text changes sizeHint, so only then is updateGeometry called; a style change only
// repaints.
void CardBadge::setBadge(const QString &text, const CardRules::BadgeStyle &style, qreal strokeOpacity)
{
    const bool resized = text != m_text;
    m_text = text;
    m_style = style;
    m_strokeOpacity = strokeOpacity;
    AccessibleText::setName(this, text);
    if (resized)
        updateGeometry();
    update();
}

QSize CardBadge::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // 14 pixels of horizontal and 4 of vertical padding; heightFor counts the badge as
    // badge.height() + 4 in the same way.
    return QSize(metrics.horizontalAdvance(m_text) + 14, metrics.height() + 4);
}

void CardBadge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, 4, 4);
    painter.fillPath(shape, m_style.background.resolved(m_style.backgroundOpacity));
    QPainterPath outline;
    // The outline is inset by half a pixel, with a radius of 3.5, so the 1-pixel stroke lands on
    // pixel centres inside the fill.
    outline.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    painter.setPen(QPen(m_style.foreground.resolved(m_strokeOpacity), 1));
    painter.drawPath(outline);
    painter.setPen(m_style.foreground.resolved());
    painter.setFont(font());
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, m_text);
}

// --- VersionGroupView ---------------------------------------------------------------------

VersionGroupView::VersionGroupView(QWidget *parent)
    : QWidget(parent)
{
    setFont(VarnoFont::mono(12));
    // The same 280 caps sizeHint's width.
    setMaximumWidth(280);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    VarnoColor::repaintOnAppearanceChange(this);
}

void VersionGroupView::setGroup(const CardRules::VersionGroup &group, const ColorPair &latestColor)
{
    const bool resized = !(group == m_group);
    m_group = group;
    m_latestColor = latestColor;
    AccessibleText::setName(this, text());
    if (resized)
        updateGeometry();
    update();
}

// Empty for Kind::nothing. paintEvent then draws nothing, and sizeHint's width comes to 1.
QString VersionGroupView::text() const
{
    switch (m_group.kind) {
    case CardRules::VersionGroup::Kind::outdated:
        return m_group.current + arrow + m_group.latest;
    case CardRules::VersionGroup::Kind::current:
        return m_group.current;
    case CardRules::VersionGroup::Kind::nothing:
        break;
    }
    return QString();
}

QSize VersionGroupView::sizeHint() const
{
    // One pixel beyond the text's advance, capped at 280. For example, an advance of 300 gives
    // 280, and paintEvent then elides because 300 is more than the width.
    return QSize(std::min(280, fontMetrics().horizontalAdvance(text()) + 1), fontMetrics().height());
}

QSize VersionGroupView::minimumSizeHint() const
{
    // A minimum width of 0 lets the layout squeeze the view; painting then elides rather than
    // clipping.
    return QSize(0, fontMetrics().height());
}

void VersionGroupView::paintEvent(QPaintEvent *)
{
    const QString whole = text();
    if (whole.isEmpty())
        return;
    QPainter painter(this);
    painter.setFont(font());
    const QFontMetrics metrics = fontMetrics();
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    const ColorPair secondary = VarnoColor::textSecondary();
    const ColorPair muted = VarnoColor::textTertiary();
    if (metrics.horizontalAdvance(whole) > width()) {
        // Too narrow: one text cut in the middle, right-aligned.
        painter.setPen((m_group.kind == CardRules::VersionGroup::Kind::outdated ? secondary : muted).resolved());
        painter.drawText(rect(), flags | Qt::AlignRight, metrics.elidedText(whole, Qt::ElideMiddle, width()));
        return;
    }
    // Trailing alignment: the texts end at the right edge.
    int x = width() - metrics.horizontalAdvance(whole);
    auto draw = [&](const QString &part, const ColorPair &color) {
        painter.setPen(color.resolved());
        const int advance = metrics.horizontalAdvance(part);
        painter.drawText(QRect(x, 0, advance + 1, height()), flags | Qt::AlignLeft, part);
        x += advance;
    };
    if (m_group.kind == CardRules::VersionGroup::Kind::outdated) {
        draw(m_group.current, secondary);
        draw(arrow, muted);
        // refresh() passes the stripe's tone here, so the latest version is drawn in the row's
        // state colour.
        draw(m_group.latest, m_latestColor);
    } else {
        draw(m_group.current, muted);
    }
}

// --- The trust stripe -------------------------------------------------------------------

class AppCardDetailView::Stripe : public QWidget {
public:
    // The 3 in heightFor's cause-width sum is this width.
    explicit Stripe(QWidget *parent)
        : QWidget(parent)
    {
        setFixedWidth(3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        VarnoColor::repaintOnAppearanceChange(this);
    }
    void setColor(const ColorPair &color)
    {
        m_color = color;
        update();
    }
    const ColorPair &color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), m_color.resolved());
    }

private:
    ColorPair m_color;
};

// --- AppCardDetailView -----------------------------------------------------------------------

AppCardDetailView::AppCardDetailView(AppModel *model, const AppRecord &app, ShowProvenance showProvenance, QWidget *parent)
    : ChoosableCard(parent)
    , m_model(model)
    , m_app(app)
    , m_showProvenance(std::move(showProvenance))
{
    // A null model ends the process here.
    if (!model)
        qFatal("AppCardDetailView needs the app's model");
    CardAccessibility::install();
    // What choosing a card does is the same for every app: said once.
    AccessibleText::setDescription(this, AppCardSimpleView::accessibilityHint());
    // Hover tracking feeds hoverProgress(), which both the icon's surface and paintEvent's
    // background read.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *outer = new QHBoxLayout(this);
    // heightFor's 20 is these top and bottom margins, and its 28 is the left and right ones.
    outer->setContentsMargins(14, 10, 14, 10);
    outer->setSpacing(12);
    m_stripe = new Stripe(this);
    outer->addWidget(m_stripe);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    outer->addLayout(column, 1);

    auto *main = new QHBoxLayout;
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(12);
    column->addLayout(main);

    // The 28-pixel icon is the smallest row height heightFor allows.
    m_icon = new AppIconView(app, 28, this);
    m_icon->setSurfaceHover([this] { return hoverProgress(); });
    main->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto *identityBox = new QWidget(this);
    identityBox->setMinimumWidth(180);
    identityBox->setMaximumWidth(240);
    identityBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *identity = new QVBoxLayout(identityBox);
    identity->setContentsMargins(0, 0, 0, 0);
    identity->setSpacing(1);
    m_name = new ElidedLabel(VarnoFont::ui(13, QFont::Medium), VarnoColor::textPrimary(), Qt::ElideRight, identityBox);
    m_bundleId = new ElidedLabel(VarnoFont::mono(11), VarnoColor::textSecondary(), Qt::ElideMiddle, identityBox);
    identity->addWidget(m_name);
    identity->addWidget(m_bundleId);
    main->addWidget(identityBox, 0, Qt::AlignVCenter);
    main->addStretch(1);

    m_version = new VersionGroupView(this);
    main->addWidget(m_version, 0, Qt::AlignVCenter);
    m_mechanism = new CardBadge(this);
    main->addWidget(m_mechanism, 0, Qt::AlignVCenter);
    m_collaboration = new CardBadge(this);
    main->addWidget(m_collaboration, 0, Qt::AlignVCenter);
    // A fixed 20×20 slot holds at most one seal widget, which refreshSeal swaps. The 20 also
    // appears in heightFor's row maximum.
    m_sealSlot = new QWidget(this);
    m_sealSlot->setFixedSize(20, 20);
    // The layout is parented to the slot and reached later through layout().
    new QHBoxLayout(m_sealSlot);
    m_sealSlot->layout()->setContentsMargins(0, 0, 0, 0);
    main->addWidget(m_sealSlot, 0, Qt::AlignVCenter);

    m_incidentRow = new QWidget(this);
    auto *incident = new QHBoxLayout(m_incidentRow);
    incident->setContentsMargins(0, 0, 0, 0);
    incident->setSpacing(8);
    // The 12-pixel symbol is why heightFor gives the incident line at least 12 pixels.
    m_incidentSymbol = new SymbolView(QString(), ColorPair(), 12, m_incidentRow);
    incident->addWidget(m_incidentSymbol, 0, Qt::AlignVCenter);
    // At most two lines; heightFor wraps the same text with the same font, the same two-line limit
    // and its own width estimate.
    m_incidentCause = new LineLimitedLabel(VarnoFont::ui(11), ColorPair(), 2, m_incidentRow);
    m_incidentCause->setHintWidthLimit(480);
    m_incidentCause->setLineHeight(m_incidentCause->fontMetrics().lineSpacing());
    m_incidentCause->setVerticalAlignment(Qt::AlignVCenter);
    QSizePolicy causePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    causePolicy.setHeightForWidth(true);
    m_incidentCause->setSizePolicy(causePolicy);
    incident->addWidget(m_incidentCause, 1, Qt::AlignVCenter);
    // Starts without an incident; refreshIncident either sets one or withdraws it.
    m_incidentButton = new IncidentActionButton(model, app, QString(), m_incidentRow);
    incident->addWidget(m_incidentButton, 0, Qt::AlignVCenter);
    column->addWidget(m_incidentRow);
    // Hidden until refreshIncident finds a line to show.
    m_incidentRow->hide();

    connectCardRefresh(model, this, [this] { refresh(); });
    VarnoColor::repaintOnAppearanceChange(this);
    // The first refresh fills every child; until then they hold only defaults.
    refresh();
}

namespace {

// The line under a detailed row: the incident that speaks for the app (this
// run's own, for an app the run took in, else its open one), or else the
// words of what this run or its last action did when it skipped or failed it
// without one ("Skipped at your request"); nothing otherwise.
struct DetailIncidentLine {
    AppIncident::Kind kind;
    QString text;
    std::optional<QString> code; // the incident's, whose remedy is offered
};

std::optional<DetailIncidentLine> detailIncidentLineFor(const AppModel &model, const AppRecord &app)
{
    // The run outcome's incident wins, with its cause taken from the remediation registry and its
    // code kept for the button. Without one, a skipped or quit-denied state reads as skipped, a
    // failed state as failed, and every other state gives no line.
    const AppModel::RunOutcome outcome = model.runOutcome(app.bundle_id);
    if (outcome.incident)
        return DetailIncidentLine{outcome.incident->kind, RemediationRegistry::shared().cause(outcome.incident->code),
                                  outcome.incident->code};
    switch (outcome.state.kind()) {
    case UpdateState::Kind::skipped:
    case UpdateState::Kind::quitDenied:
        return DetailIncidentLine{AppIncident::Kind::skipped, outcome.state.text(), std::nullopt};
    case UpdateState::Kind::failed:
        return DetailIncidentLine{AppIncident::Kind::failed, outcome.state.text(), std::nullopt};
    case UpdateState::Kind::idle:
    case UpdateState::Kind::queued:
    case UpdateState::Kind::running:
    case UpdateState::Kind::done:
        break;
    }
    return std::nullopt;
}

} // namespace

// For example, with a name height of 17 and a bundle id height of 14, the row is max(28, 32, …) =
// 32, and the height is 20 + 32 = 52 before any incident line. An incident line adds the column's
// spacing of 6 plus the tallest of 12, its wrapped lines and the button.
int AppCardDetailView::heightFor(const AppModel &model, const AppRecord &app, int width)
{
    const QFontMetrics name(VarnoFont::ui(13, QFont::Medium));
    const QFontMetrics bundleId(VarnoFont::mono(11));
    const QFontMetrics version(VarnoFont::mono(12));
    const QFontMetrics badge(VarnoFont::mono(9, QFont::Medium));
    const int row = std::max({28, name.height() + 1 + bundleId.height(), version.height(), badge.height() + 4, 20});
    int height = 20 + row;
    if (const std::optional<DetailIncidentLine> line = detailIncidentLineFor(model, app)) {
        const QFontMetrics cause(VarnoFont::ui(11));
        IncidentActionRules::ButtonSpec spec;
        // The button is measured from the spec the registry's action gives for this app, with a
        // default Busy. A hidden button, or no code, takes no width or height.
        if (line->code)
            spec = IncidentActionRules::specFor(RemediationRegistry::shared().action(*line->code), app,
                                                IncidentActionRules::Busy{}, false);
        const bool button = line->code && spec.visible;
        const QFontMetrics buttonFont(VarnoFont::ui(11, QFont::Medium));
        // The title's advance plus 20 of padding plus the row's spacing of 8; the height is the
        // font's height plus 8.
        const int buttonWidth = button ? buttonFont.horizontalAdvance(spec.title) + 20 + 8 : 0;
        const int buttonHeight = button ? buttonFont.height() + 8 : 0;
        // Padding 14, the stripe and its spacing, the symbol and its spacing.
        const int causeWidth = std::max(40, width - 28 - 3 - 12 - 12 - 8 - buttonWidth);
        const QString &text = line->text;
        // The lines the cause's label draws.
        const int lines = int(TextLines::wrapped(text, VarnoFont::ui(11), 2, causeWidth).size());
        height += 6 + std::max({12, lines * cause.lineSpacing(), buttonHeight});
    }
    return height;
}

// 0 without a model, since no outcome can be looked up.
int AppCardDetailView::heightFor(const AppRecord &record, int width) const
{
    return m_model ? heightFor(*m_model, record, width) : 0;
}

void AppCardDetailView::setApp(const AppRecord &app)
{
    const bool other = m_app.bundle_id != app.bundle_id;
    // The icon is reloaded when the name or the bundle id changes.
    if (other || m_app.app_name != app.app_name)
        m_icon->setApp(app);
    if (other) {
        // Another app: the view-local state starts afresh.
        m_actionToConfirm.reset();
        if (m_confirmation)
            m_confirmation->close();
        // Dropping the seal makes refreshSeal build a new one instead of keeping the old app's.
        delete m_seal;
        m_seal = nullptr;
    }
    m_app = app;
    refresh();
}

void AppCardDetailView::refresh()
{
    if (!m_model)
        return;
    // An app without an icon is asked for it again at each refresh.
    m_icon->refresh();
    const QString &bid = m_app.bundle_id;
    // Stored first, because refreshSeal and accessibilityLabel read it afterwards.
    m_presentation = m_model->trustPresentation(m_app);
    // One tone colours both the stripe and the latest version.
    const ColorPair tone = VarnoColor::tone(PosturePresenter::tone(stateTone()));

    m_stripe->setColor(tone);
    m_name->setText(m_app.app_name);
    m_bundleId->setText(bid);
    m_version->setGroup(CardRules::versionGroupFor(m_app), tone);
    m_mechanism->setBadge(m_presentation.mechanismLabel, CardRules::mechanismBadgeStyle(m_presentation.mechanismLabel),
                          0.3);
    const qint64 count = m_presentation.collaborationCount;
    // Shown only for a count of at least 1, as a green badge with a 0.1 background and a 0.35
    // stroke.
    if (count >= 1) {
        const ColorPair green = VarnoColor::success();
        m_collaboration->setBadge(CardRules::collaborationText(count), {green, 0.1, green}, 0.35);
        m_collaboration->setToolTip(CardRules::collaborationHelp(count));
        m_collaboration->show();
    } else {
        m_collaboration->hide();
    }
    refreshSeal();
    refreshIncident();
    // A button made for the new state joins Tab's order right after the row.
    FocusChain::order({this});
    // The bundle id makes each row's object name distinct from every other row's.
    setObjectName(QStringLiteral("app-row-") + bid);
    // Each change of these tells assistive technology again: only changes.
    if (const QString label = accessibilityLabel(); label != accessibleName())
        AccessibleText::setName(this, label);
    update();
}

QString AppCardDetailView::accessibilityLabel() const
{
    return CardRules::accessibilityCardLabel(m_app, m_presentation.title);
}

// The green seal takes precedence over the verified path. The existing widget is kept when its
// kind, tracked by m_sealIsGreen, matches what is wanted. Otherwise it is replaced; for example, a
// green seal is swapped for a VerifiedPathView when only the path is now shown.
void AppCardDetailView::refreshSeal()
{
    const bool wantsSeal = m_presentation.showsSeal;
    const bool wantsPath = !wantsSeal && m_presentation.showsVerifiedPath;
    if (m_seal && ((wantsSeal && m_sealIsGreen) || (wantsPath && !m_sealIsGreen)))
        return;
    delete m_seal;
    m_seal = nullptr;
    if (wantsSeal)
        m_seal = new GreenSealView(20, m_sealSlot);
    else if (wantsPath)
        m_seal = new VerifiedPathView(20, m_sealSlot);
    m_sealIsGreen = wantsSeal;
    if (m_seal) {
        m_sealSlot->layout()->addWidget(m_seal);
        m_seal->show();
    }
}

void AppCardDetailView::refreshIncident()
{
    // A failed line gets the warning symbol and danger colours; a skipped one gets the forward
    // arrow and muted colours.
    const std::optional<DetailIncidentLine> line = detailIncidentLineFor(*m_model, m_app);
    if (!line) {
        m_incidentRow->hide();
        return;
    }
    const bool failed = line->kind == AppIncident::Kind::failed;
    const QString &cause = line->text;
    m_incidentSymbol->setSymbol(failed ? QStringLiteral("exclamationmark.triangle")
                                       : QStringLiteral("arrow.uturn.forward"),
                                failed ? VarnoColor::danger() : VarnoColor::textTertiary());
    m_incidentCause->setText(cause);
    m_incidentCause->setColor(failed ? VarnoColor::dangerText() : VarnoColor::textSecondary());
    // Only an incident with a code offers its remedy; a state's words alone withdraw the button.
    if (line->code)
        m_incidentButton->setIncident(m_app, *line->code);
    else
        m_incidentButton->withdraw();
    AccessibleText::setName(m_incidentRow, CardRules::incidentAccessibilityLabel(line->kind, cause));
    m_incidentRow->show();
}

void AppCardDetailView::openProvenance()
{
    openProvenanceOf(m_model, m_app, m_showProvenance);
}

QMenu *AppCardDetailView::buildContextMenu()
{
    QMenu *menu = appContextMenu(m_app, this);
    // The divider stays even when no item follows it.
    menu->setSeparatorsCollapsible(false);
    addUpdateModeItems(menu, m_model, m_app);
    menu->addSeparator();
    // Offered for the apps they fit, and held back as the model holds them.
    const std::optional<QString> hold = m_model->appChangeHold(m_app.bundle_id);
    if (CardRules::canReinstall(m_app, false)) {
        QAction *reinstall = menu->addAction(QStringLiteral("Re-install"));
        setHeldBack(reinstall, hold);
        connect(reinstall, &QAction::triggered, this, [this] { confirm(CardRules::AppLifecycleAction::reinstall); });
    }
    if (CardRules::canUninstall(m_app, false)) {
        QAction *uninstall = menu->addAction(QStringLiteral("Uninstall…"));
        setHeldBack(uninstall, hold);
        connect(uninstall, &QAction::triggered, this, [this] { confirm(CardRules::AppLifecycleAction::uninstall); });
    }
    // Offered only while the app is unclassified.
    if (CardRules::isUnclassified(m_app)) {
        QAction *classify = menu->addAction(QStringLiteral("Help Brusk classify…"));
        connect(classify, &QAction::triggered, this, &AppCardDetailView::showContributeSheet);
    }
    return menu;
}

void AppCardDetailView::confirm(CardRules::AppLifecycleAction action)
{
    // While a confirmation is open, a second request is dropped.
    if (m_confirmation)
        return;
    // Kept on the view so setApp can clear it. setApp resets it before closing the dialog, so
    // switching apps confirms nothing.
    m_actionToConfirm = action;
    const CardRules::Confirmation texts = CardRules::confirmationFor(action, m_app);
    auto *box = new QMessageBox(window());
    // The box deletes itself on close; m_confirmation must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(texts.title);
    // Window managers may hide a dialog's title; the title is always shown.
    box->setTextFormat(Qt::PlainText);
    box->setText(texts.title);
    Labels::setPlainInformativeText(box, texts.message);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *confirmButton = box->addButton(texts.confirmTitle,
                                                texts.destructive ? QMessageBox::DestructiveRole
                                                                  : QMessageBox::AcceptRole);
    AccessibleText::setName(cancel, cancel->text());
    AccessibleText::setName(confirmButton, confirmButton->text());
    box->setEscapeButton(cancel);
    // Return never confirms a destructive operation.
    box->setDefaultButton(cancel);

    // The dialog tells which button closed it once it has finished (the
    // box's own handling of a click runs before any other).
    QPointer<AppCardDetailView> self(this);
    // The model and the view are guarded, and the app is copied. The operation therefore acts on
    // the app that was asked about, even if the view shows another by then.
    QPointer<AppModel> model = m_model;
    const AppRecord app = m_app;
    connect(box, &QDialog::finished, this, [self, model, app, box, confirmButton] {
        if (!self)
            return;
        const std::optional<CardRules::AppLifecycleAction> pending = self->m_actionToConfirm;
        // Cleared first, whatever closed the dialog (Cancel, Escape, the
        // confirming button): Cancel and Escape confirm nothing.
        self->m_actionToConfirm.reset();
        // Only the confirming button, with an action still pending and the model alive, starts
        // anything.
        if (box->clickedButton() != confirmButton || !pending || !model)
            return;
        // The returned operation is detached, not awaited.
        if (*pending == CardRules::AppLifecycleAction::uninstall)
            Async::detach(model->uninstall(app));
        else
            Async::detach(model->reinstall(app));
    });
    // Set after the connection, before the dialog opens.
    m_confirmation = box;
    box->open();
}

void AppCardDetailView::showContributeSheet()
{
    // One contribute sheet at a time per view.
    if (m_contributeSheet)
        return;
    QDialog *sheet = SheetFactories::makeContributeSheet(m_model, m_app, window());
    m_contributeSheet = sheet;
    sheet->open();
}

void AppCardDetailView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The background blends surface and hover colours by hover progress, and the focus ring is
    // drawn over it when it shows.
    const QColor background = VarnoColor::mix(VarnoColor::surface().resolved(), VarnoColor::surfaceHover().resolved(),
                                              hoverProgress());
    painter.fillRect(rect(), background);
    if (FocusRing::shows(this))
        FocusRing::paint(painter, QRectF(rect()), 0);
}

#include "cards/CardParts.h"

#include "base/Async.h"
#include "kit/AccessibleText.h"
#include "kit/FocusHandback.h"
#include "kit/FocusRing.h"
#include "kit/Labels.h"
#include "kit/SymbolIcons.h"
#include "kit/TextLines.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "model/AppModel.h"
#include "model/AppTrustPresenter.h"
#include "model/ModelChanges.h"
#include "platform/PlainText.h"
#include "widgets/TrustBadges.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

#include <algorithm>
#include <cmath>

// --- UpdateButtonStyle -----------------------------------------------------------

UpdateButtonStyle::UpdateButtonStyle(bool isRisk)
{
    face = Face{11, QFont::DemiBold};
    text = VarnoColor::white();
    fill = isRisk ? VarnoColor::danger() : VarnoColor::warning();
    fillHoveredOpacity = 0.82;
    pressedOpacity = 0.8;
    cornerRadius = 8;
    horizontalPadding = 10;
    verticalPadding = 5;
    tracksHover = true;
}

// --- CardActionArea ----------------------------------------------------------------

namespace {

// Sizes of texts at a width, measured once per font and kept; a few thousand
// texts at most, past that the memory starts over.
class KeptTextSizes {
public:
    template<typename Measure>
    QSize sizeOf(const QFont &font, const QString &text, int width, Measure measure)
    {
        constexpr qsizetype kMostKept = 8192;
        const quint64 fonts = VarnoFont::fontsGeneration();
        if (m_fonts != fonts || !(m_font == font) || m_sizes.size() >= kMostKept) {
            m_sizes.clear();
            m_fonts = fonts;
            m_font = font;
        }
        const std::pair<QString, int> key(text, width);
        const auto known = m_sizes.constFind(key);
        if (known != m_sizes.cend())
            return *known;
        const QSize size = measure();
        m_sizes.insert(key, size);
        return size;
    }

private:
    quint64 m_fonts = 0;
    QFont m_font;
    QHash<std::pair<QString, int>, QSize> m_sizes;
};

} // namespace

QSize statusTextSize(const QFont &font, const QString &text, int width)
{
    static KeptTextSizes kept;
    return kept.sizeOf(font, text, width, [&] {
        // Measured as the lines are painted: one text, a line at each break.
        const QString lines = TextLines::wrapped(text, font, 0, width).join(QLatin1Char('\n'));
        return QFontMetrics(font).boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, 100000), Qt::AlignLeft, lines).size();
    });
}

CardRules::Holds holdsFor(const AppModel &model, const QString &bundleId)
{
    return {model.isUpdating(), model.appChangeHold(bundleId), model.ownUpdaterHold(bundleId)};
}

void setHeldBack(QAction *item, const std::optional<QString> &hold)
{
    item->setEnabled(!hold);
    // The reason names the app, whose name may hold markup.
    item->setToolTip(Labels::toolTip(hold.value_or(QString())));
    item->setStatusTip(hold.value_or(QString()));
}

CardActionArea::CardActionArea(AppModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

QSize CardActionArea::sizeFor(const CardRules::ActionArea &area)
{
    using Kind = CardRules::ActionArea::Kind;
    switch (area.kind) {
    case Kind::empty:
        return QSize(0, 0);
    case Kind::symbol: {
        const int box = int(std::lround(SymbolIcons::boxForFontSize(13)));
        return QSize(box, box);
    }
    case Kind::progress:
        return QSize(14, 14);
    case Kind::greenSeal:
    case Kind::verifiedPath:
        return QSize(20, 20);
    case Kind::checkInAppButton:
    case Kind::updateButton: {
        // Both buttons' sizes, worked out once until the fonts change: the
        // shelf asks for every record it lays out.
        struct Kept {
            quint64 fonts = 0;
            QFont application;
            QSize update;
            QSize checkInApp;
        };
        static Kept kept;
        const quint64 fonts = VarnoFont::fontsGeneration();
        const QFont application = QGuiApplication::font();
        if (kept.update.isEmpty() || kept.fonts != fonts || !(kept.application == application)) {
            const QFontMetricsF metrics(VarnoFont::ui(11, QFont::DemiBold));
            const auto sized = [&metrics](const QString &title) {
                return QSize(int(std::ceil(metrics.horizontalAdvance(title))) + 20,
                             int(std::ceil(metrics.height())) + 10);
            };
            kept.fonts = fonts;
            kept.application = application;
            kept.update = sized(QStringLiteral("Update"));
            kept.checkInApp = sized(QStringLiteral("Check in App"));
        }
        return area.kind == Kind::updateButton ? kept.update : kept.checkInApp;
    }
    }
    return QSize(0, 0);
}

StyledButton *CardActionArea::button() const
{
    return qobject_cast<StyledButton *>(m_content);
}

void CardActionArea::refresh(const AppRecord &app)
{
    if (!m_model)
        return;
    m_app = app;
    const CardRules::ActionArea area = CardRules::actionAreaFor(app, m_model->updateState(app.bundle_id),
                                                                holdsFor(*m_model, app.bundle_id));
    // A card bound to another app keeps a widget of the same kind (its
    // buttons act on the app bound at the click): made anew, every part of
    // it would come and go for assistive technology too, a shelf's worth of
    // cards at each scroll.
    const bool sameWidget = m_built && area.kind == m_area.kind && area.isRisk == m_area.isRisk
        && area.symbol == m_area.symbol && area.color == m_area.color;
    m_area = area;
    if (!sameWidget) {
        rebuild();
        return;
    }
    // The same widget: only its state and texts follow. A description set
    // again is told to assistive technology again, each time: only a change
    // is (a run changes the model many times a second, for every card).
    if (m_content)
        applyState();
}

void CardActionArea::applyState()
{
    m_content->setEnabled(m_area.enabled);
    if (!m_area.accessibleName.isEmpty())
        AccessibleText::setName(m_content, m_area.accessibleName);
    AccessibleText::setDescription(m_content, m_area.accessibleDescription);
    m_content->setToolTip(Labels::toolTip(m_area.help));
}

void CardActionArea::rebuild()
{
    m_built = true;
    // The Update or Check in App button that goes under the focus (its
    // update starts, a spinner takes its place) hands the focus to its card,
    // where a key starts nothing, rather than drop it.
    if (m_content)
        FocusHandback::setVisible(m_content, false);
    delete m_content;
    m_content = nullptr;
    using Kind = CardRules::ActionArea::Kind;
    switch (m_area.kind) {
    case Kind::empty:
        break;
    case Kind::symbol:
        m_content = new SymbolView(m_area.symbol, m_area.color, int(std::lround(SymbolIcons::boxForFontSize(13))), this);
        break;
    case Kind::progress:
        // The default indicator (20) at 0.7.
        m_content = new SpinnerView(14, this);
        break;
    case Kind::greenSeal:
        m_content = new GreenSealView(20, this);
        break;
    case Kind::verifiedPath:
        m_content = new VerifiedPathView(20, this);
        break;
    case Kind::checkInAppButton: {
        auto *button = new StyledButton(QStringLiteral("Check in App"), UpdateButtonStyle(false), this);
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_model)
                Async::detach(m_model->triggerSelfUpdate(m_app));
        });
        m_content = button;
        break;
    }
    case Kind::updateButton: {
        auto *button = new StyledButton(QStringLiteral("Update"), UpdateButtonStyle(m_area.isRisk), this);
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_model)
                Async::detach(m_model->update(m_app));
        });
        m_content = button;
        break;
    }
    }
    if (m_content) {
        applyState();
        layout()->addWidget(m_content);
        m_content->show();
    }
    updateGeometry();
}

// --- Card faces ---------------------------------------------------------------------

void paintCardFace(QPainter &painter, const QRectF &bounds, const QColor &background, const QColor &border, bool focused)
{
    // The border is filled as the ring between the edge and 1 pt inside it,
    // which is what stroking the rounded outline gives, at a fraction of a
    // stroke's cost.
    constexpr qreal radius = cardRadius;
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius, radius);
    painter.fillPath(shape, background);

    QPainterPath outline;
    outline.setFillRule(Qt::OddEvenFill);
    outline.addRoundedRect(bounds, radius, radius);
    outline.addRoundedRect(bounds.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    painter.fillPath(outline, border);

    if (focused)
        FocusRing::paint(painter, bounds, radius);
}

void drawCardFace(QPainter &painter, const QPixmap &face, int radius, bool opaqueInside)
{
    const qreal ratio = face.devicePixelRatio();
    const QSize size = face.deviceIndependentSize().toSize();
    const int w = size.width();
    const int h = size.height();
    // Parts of a face drawn at a fractional ratio would be resampled apart.
    if (!opaqueInside || ratio != std::floor(ratio) || w < 2 * radius || h < 2 * radius) {
        painter.drawPixmap(0, 0, face);
        return;
    }
    const auto draw = [&painter, &face, ratio](const QRect &area) {
        if (area.isEmpty())
            return;
        painter.drawPixmap(QRectF(area), face,
                           QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
    };
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    draw(QRect(radius, 1, w - 2 * radius, h - 2));
    painter.setCompositionMode(mode);
    draw(QRect(0, 0, radius, h));
    draw(QRect(w - radius, 0, radius, h));
    draw(QRect(radius, 0, w - 2 * radius, 1));
    draw(QRect(radius, h - 1, w - 2 * radius, 1));
}

// --- Update Mode menu ----------------------------------------------------------------

QMenu *appContextMenu(const AppRecord &app, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    AccessibleText::setName(menu, PlainText::forField(app.app_name));
    // An item held back says why.
    menu->setToolTipsVisible(true);
    return menu;
}

void addUpdateModeItems(QMenu *menu, AppModel *model, const AppRecord &app)
{
    QMenu *modes = menu->addMenu(QStringLiteral("Update Mode"));
    auto *group = new QActionGroup(modes);
    const QString effective = CardRules::effectiveUpdateMode(app);
    QPointer<AppModel> guarded(model);
    for (const QString &mode : AppModel::updateModes) {
        QAction *item = modes->addAction(AppModel::updateModeLabel(mode));
        item->setData(mode);
        item->setCheckable(true);
        item->setChecked(mode == effective);
        group->addAction(item);
        QObject::connect(item, &QAction::triggered, modes, [guarded, app, mode] {
            if (guarded)
                Async::detach(guarded->setUpdateMode(app, mode));
        });
    }
    if (AppTrustPresenter::canTriggerInAppUpdate(app)) {
        QAction *check = menu->addAction(QStringLiteral("Check for Update in App"));
        if (model)
            setHeldBack(check, model->ownUpdaterHold(app.bundle_id));
        QObject::connect(check, &QAction::triggered, menu, [guarded, app] {
            if (guarded)
                Async::detach(guarded->triggerSelfUpdate(app));
        });
    }
}

void openProvenanceOf(AppModel *model, const AppRecord &app, const ShowProvenance &showProvenance)
{
    if (!model)
        return;
    const AppRecord chosen = app;
    model->setSelectedBundleID(chosen.bundle_id);
    if (showProvenance)
        showProvenance(chosen);
}

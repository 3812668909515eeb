/*
 * Loads brand artwork files and paints them in three small widgets: the persona Brusk, its head
 * icon, and the two-coloured product word. ArtworkImage decodes one file, either an SVG drawing or
 * a raster image, and paints it scaled into any rectangle. Each view looks up its artwork by
 * resource name through a process-wide cache, paints it centred in its fixed square, and falls
 * back to drawn content when the file is absent. All colours are resolved at paint time, so each
 * view asks to be repainted when the appearance changes.
 */
#include "kit/BrandArtwork.h"

#include "kit/AccessibleText.h"
#include "kit/SymbolIcons.h"
#include "kit/VarnoColor.h"
#include "kit/VarnoFont.h"
#include "platform/MainBundle.h"

#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

// --- ArtworkImage ------------------------------------------------------------

ArtworkImage::~ArtworkImage() = default;

// The file name's extension alone picks the decoder; an SVG with no usable default size is
// rejected, because its natural size would be empty and nothing could be fitted.
std::shared_ptr<ArtworkImage> ArtworkImage::load(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return nullptr;
    // The constructor is private, so the object is made with new here rather than with
    // std::make_shared.
    std::shared_ptr<ArtworkImage> artwork(new ArtworkImage);
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        auto renderer = std::make_unique<QSvgRenderer>(path);
        if (!renderer->isValid() || renderer->defaultSize().isEmpty())
            return nullptr;
        renderer->setAspectRatioMode(Qt::KeepAspectRatio);
        artwork->m_svg = std::move(renderer);
        return artwork;
    }
    QImageReader reader(path);
    // Applies any orientation stored in the image's metadata, so a rotated photo paints upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return nullptr;
    artwork->m_raster = std::move(image);
    return artwork;
}

// An SVG reports its view box, or its default size when the view box is empty. A raster reports
// its logical size: a 200×200 image with a device pixel ratio of 2 gives 100×100.
QSizeF ArtworkImage::naturalSize() const
{
    if (m_svg) {
        const QRectF box = m_svg->viewBoxF();
        return box.isEmpty() ? QSizeF(m_svg->defaultSize()) : box.size();
    }
    return QSizeF(m_raster.size()) / m_raster.devicePixelRatio();
}

void ArtworkImage::paintFitted(QPainter &painter, const QRectF &target) const
{
    const QSizeF natural = naturalSize();
    if (natural.isEmpty() || target.isEmpty())
        return;
    // Example: natural 100×50 into a 40×40 target gives 40×20, placed 10 pixels down from the
    // target's top.
    const QSizeF fitted = natural.scaled(target.size(), Qt::KeepAspectRatio);
    const QRectF box(target.center().x() - fitted.width() / 2, target.center().y() - fitted.height() / 2,
                     fitted.width(), fitted.height());
    // Saving and restoring keeps the render hints from leaking into the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_svg)
        m_svg->render(&painter, box);
    else
        painter.drawImage(box, m_raster);
    painter.restore();
}

// --- Lookup ------------------------------------------------------------------

namespace BrandArtwork {

std::optional<QString> resourceFile(const QString &name, const QString &extension)
{
    return MainBundle::urlForResource(QStringLiteral("images/") + name, extension);
}

std::shared_ptr<ArtworkImage> image(const QString &name)
{
    // The loop returns at the first file that exists, even when that file then fails to decode;
    // later extensions are not tried.
    for (const char *extension : {"png", "pdf", "svg", "icns"}) {
        if (const auto file = resourceFile(name, QLatin1String(extension)))
            return ArtworkImage::load(*file);
    }
    return nullptr;
}

} // namespace BrandArtwork

namespace {

using ArtworkCache = QHash<QString, std::shared_ptr<ArtworkImage>>;

// Each view class has its own function-local cache, which every instance shares and which lasts
// until clearCache.
ArtworkCache &bruskCache()
{
    static ArtworkCache cache;
    return cache;
}

ArtworkCache &headIconCache()
{
    static ArtworkCache cache;
    return cache;
}

// Only successful loads are kept; a miss is looked up again next time.
template<typename Load>
std::shared_ptr<ArtworkImage> cachedLoad(ArtworkCache &cache, const QString &name, Load load)
{
    // A hit hands back the same shared object to every caller; nothing is decoded again.
    if (const auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    std::shared_ptr<ArtworkImage> loaded = load();
    if (loaded)
        cache.insert(name, loaded);
    return loaded;
}

// Example: 100×60 gives a 60×60 square starting 20 pixels in from the left.
QRectF centredSquare(const QRectF &rect)
{
    const qreal side = std::min(rect.width(), rect.height());
    return QRectF(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
}

QSize squareHint(qreal side)
{
    // Rounds up and never goes below zero: a side of 31.5 hints 32×32, and −4 hints 0×0.
    const int pixels = std::max(0, int(std::ceil(side)));
    return QSize(pixels, pixels);
}

} // namespace

// --- BruskView -----------------------------------------------------------------

BruskView::BruskView(qreal side, BruskVariant variant, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_variant(variant)
{
    // A fixed policy keeps layouts at exactly the square from sizeHint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Colours are read when painting, so a repaint alone picks up a new appearance.
    VarnoColor::repaintOnAppearanceChange(this);
}

void BruskView::setSide(qreal side)
{
    // An unchanged side skips both relayout and repaint.
    if (qFuzzyCompare(m_side, side))
        return;
    m_side = side;
    // sizeHint depends on the side, so the layout must be told to ask again.
    updateGeometry();
    update();
}

void BruskView::setVariant(BruskVariant variant)
{
    if (m_variant == variant)
        return;
    m_variant = variant;
    update();
}

QSize BruskView::sizeHint() const
{
    return squareHint(m_side);
}

QString BruskView::resourceName(BruskVariant variant)
{
    switch (variant) {
    case BruskVariant::main:
        return QStringLiteral("brusk");
    case BruskVariant::sentry:
        return QStringLiteral("brusk_sentry");
    case BruskVariant::craftsman:
        return QStringLiteral("brusk_craftsman");
    case BruskVariant::curator:
        return QStringLiteral("brusk_curator");
    }
    // Reached only for a value outside the listed variants; it falls back to the main artwork.
    return QStringLiteral("brusk");
}

QString BruskView::fallbackSymbol(BruskVariant variant)
{
    switch (variant) {
    case BruskVariant::main:
        return QStringLiteral("wrench.and.screwdriver.fill");
    case BruskVariant::sentry:
        return QStringLiteral("shield.lefthalf.filled");
    case BruskVariant::craftsman:
        return QStringLiteral("hammer.fill");
    case BruskVariant::curator:
        return QStringLiteral("archivebox.fill");
    }
    return QStringLiteral("wrench.and.screwdriver.fill");
}

std::shared_ptr<ArtworkImage> BruskView::cachedImage(BruskVariant variant)
{
    const QString name = resourceName(variant);
    // The loader runs only on a cache miss and accepts only an SVG file, unlike HeadIconView,
    // which takes any type.
    return cachedLoad(bruskCache(), name, [&name]() -> std::shared_ptr<ArtworkImage> {
        const auto file = BrandArtwork::resourceFile(name, QStringLiteral("svg"));
        return file ? ArtworkImage::load(*file) : nullptr;
    });
}

bool BruskView::isCached(BruskVariant variant)
{
    // True only after a successful load, because failed loads are never stored.
    return bruskCache().contains(resourceName(variant));
}

void BruskView::clearCache()
{
    bruskCache().clear();
}

void BruskView::paintEmblem(QPainter &painter, const QRectF &rect, BruskVariant variant)
{
    const QRectF square = centredSquare(rect);
    const qreal side = square.width();
    // An empty or inverted rectangle draws nothing.
    if (side <= 0)
        return;
    const QColor accent = VarnoColor::accent().resolved();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // Example: a 40-pixel side gives a corner radius of 8.8 and a symbol font size of 15.2.
    const qreal radius = emblemCornerRadius(side);
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    QColor fill = accent;
    fill.setAlphaF(0.16f);
    painter.fillPath(shape, fill);

    // The stroke is centred on the shape's edge; inset it so that it stays
    // within the square.
    const qreal inset = kEmblemStrokeWidth / 2;
    QPainterPath outline;
    // The radius shrinks by the inset as well, so the stroke's curve stays parallel to the fill's
    // corner.
    outline.addRoundedRect(square.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    QColor stroke = accent;
    stroke.setAlphaF(0.35f);
    painter.setPen(QPen(stroke, kEmblemStrokeWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);

    // The symbol is drawn in the box SymbolIcons gives for that font size, centred in the square.
    const qreal symbol = SymbolIcons::boxForFontSize(emblemSymbolSize(side));
    const QRectF symbolRect(square.center().x() - symbol / 2, square.center().y() - symbol / 2, symbol, symbol);
    SymbolIcons::shared().paint(painter, symbolRect, fallbackSymbol(variant), accent);
    painter.restore();
}

void BruskView::paintArtwork(QPainter &painter, const QRectF &rect, BruskVariant variant)
{
    // Artwork is fitted into the centred square; when it does not load, the emblem is drawn in its
    // place.
    if (const auto artwork = cachedImage(variant))
        artwork->paintFitted(painter, centredSquare(rect));
    else
        paintEmblem(painter, rect, variant);
}

void BruskView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The side-sized box is centred in the widget. Example: a 50×40 widget with side 32 puts the
    // box at (9, 4).
    const QRectF box(0, 0, m_side, m_side);
    paintArtwork(painter, box.translated(QRectF(rect()).center() - box.center()), m_variant);
}

// --- HeadIconView --------------------------------------------------------------

HeadIconView::HeadIconView(qreal side, HeadIconSize iconSize, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_iconSize(iconSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    VarnoColor::repaintOnAppearanceChange(this);
}

QSize HeadIconView::sizeHint() const
{
    return squareHint(m_side);
}

QString HeadIconView::resourceName(HeadIconSize iconSize)
{
    // Any value other than menuBar selects the larger image.
    return iconSize == HeadIconSize::menuBar ? QStringLiteral("head_icon_50x50") : QStringLiteral("head_icon_100x100");
}

std::shared_ptr<ArtworkImage> HeadIconView::cachedImage(HeadIconSize iconSize)
{
    const QString name = resourceName(iconSize);
    // Any accepted file type is tried through BrandArtwork::image.
    return cachedLoad(headIconCache(), name, [&name] { return BrandArtwork::image(name); });
}

bool HeadIconView::isCached(HeadIconSize iconSize)
{
    return headIconCache().contains(resourceName(iconSize));
}

void HeadIconView::clearCache()
{
    headIconCache().clear();
}

void HeadIconView::paintArtwork(QPainter &painter, const QRectF &rect, HeadIconSize iconSize)
{
    if (const auto artwork = cachedImage(iconSize))
        artwork->paintFitted(painter, centredSquare(rect));
    else
        BruskView::paintArtwork(painter, rect, BruskVariant::main);
}

void HeadIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box(0, 0, m_side, m_side);
    paintArtwork(painter, box.translated(QRectF(rect()).center() - box.center()), m_iconSize);
}

// --- BrandWordmarkView -----------------------------------------------------------

BrandWordmarkView::BrandWordmarkView(qreal fontSize, QWidget *parent)
    : QWidget(parent)
    , m_fontSize(fontSize)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
    // The accessible name is the two parts joined, so it reads as the whole word.
    AccessibleText::setName(this, leadingText() + trailingText());
    VarnoColor::repaintOnAppearanceChange(this);
}

QString BrandWordmarkView::leadingText()
{
    return QStringLiteral("varn");
}

QString BrandWordmarkView::trailingText()
{
    return QStringLiteral("o");
}

QSize BrandWordmarkView::sizeHint() const
{
    const QFontMetricsF metrics(VarnoFont::wordmark(m_fontSize));
    // Measures the two parts separately, because paintEvent places the second at the first's
    // advance; the hint therefore matches exactly what is drawn.
    const qreal width = metrics.horizontalAdvance(leadingText()) + metrics.horizontalAdvance(trailingText());
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.height())));
}

void BrandWordmarkView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = VarnoFont::wordmark(m_fontSize);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    // Both groups share one baseline; the second starts where the first ends.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    painter.setPen(VarnoColor::textPrimary().resolved());
    painter.drawText(QPointF(0, baseline), leadingText());
    painter.setPen(VarnoColor::accent().resolved());
    painter.drawText(QPointF(metrics.horizontalAdvance(leadingText()), baseline), trailingText());
}

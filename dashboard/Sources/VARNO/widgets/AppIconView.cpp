/*
 * Keeps a process-wide cache of application icons and paints each app's icon, or a letter tile
 * when none is known. A view asks the cache through evaluate(). Requests made in one event-loop
 * turn are gathered, then looked up in groups of 16 on a two-thread pool. Found images go into the
 * cache, and iconFound() is emitted for each one. Every view hears that signal, and the view whose
 * bundle id matches evaluates itself again and repaints.
 */
#include "widgets/AppIconView.h"

#include "base/Async.h"
#include "kit/SharedPainting.h"
#include "kit/VarnoColor.h"
#include "platform/ApplicationIcons.h"
#include "platform/PlainText.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <utility>

AppIconCache &AppIconCache::instance()
{
    // The cache is a heap object held by a function-local static: it is created on the first call
    // and never destroyed at exit.
    static AppIconCache *cache = new AppIconCache;
    return *cache;
}

AppIconCache::AppIconCache()
{
    // Each insert costs 1, so the cost limit counts icons; past 200, QCache evicts the least
    // recently used ones.
    m_cache.setMaxCost(countLimit);
    m_pool.setMaxThreadCount(2);
}

std::optional<QImage> AppIconCache::cached(const QString &bundleId) const
{
    if (const QImage *image = m_cache.object(bundleId))
        return *image;
    return std::nullopt;
}

void AppIconCache::request(const QString &bundleId)
{
    // An id stays in m_inFlight until its group's answer arrives, found or not. A second request
    // during that time returns here without queueing the id again.
    if (m_inFlight.contains(bundleId))
        return;
    m_inFlight.insert(bundleId);
    // Looked up together once the event loop turns: a shelf asks for a
    // screenful of icons while it builds its cards, before it paints them.
    m_queued.append(bundleId);
    // Only the first id of a turn schedules lookUpQueued(); later ids join the list. For example,
    // 40 requests while a shelf builds lead to one call.
    if (m_queued.size() == 1)
        QMetaObject::invokeMethod(this, &AppIconCache::lookUpQueued, Qt::QueuedConnection);
}

void AppIconCache::lookUpQueued()
{
    using Found = QList<std::pair<QString, QImage>>;
    // Emptying m_queued here means a request made from now on schedules a new batch.
    const QStringList queued = std::exchange(m_queued, {});
    const std::shared_ptr<ApplicationIconSource> source = ApplicationIcons::shared();
    // In a few groups, so that the pool's threads share the work and the
    // first icons show before the last are found.
    for (qsizetype start = 0; start < queued.size(); start += lookupGroupSize) {
        const QStringList group = queued.mid(start, lookupGroupSize);
        // The task captures the source and its group by value and touches no member of the cache.
        Async::Work<Found> lookup = Async::offThread(this, &m_pool, [source, group] {
            Found found;
            for (const QString &bundleId : group) {
                const std::optional<QImage> image = source->iconFor(bundleId);
                // A null image counts as not found, so it is never cached.
                if (image && !image->isNull())
                    found.append({bundleId, *image});
            }
            return found;
        });
        Async::then(std::move(lookup), [this, group](const Found &found) {
            // Every id of the group leaves m_inFlight, including ids whose icon was not found. A
            // later request for such an id starts a new lookup.
            for (const QString &bundleId : group)
                m_inFlight.remove(bundleId);
            for (const auto &[bundleId, image] : found) {
                m_cache.insert(bundleId, new QImage(image), 1);
                Q_EMIT iconFound(bundleId);
            }
        });
    }
}

void AppIconCache::clear()
{
    m_cache.clear();
}

AppIconView::AppIconView(const AppRecord &app, int size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    VarnoColor::repaintOnAppearanceChange(this);
    // Every view hears every found icon and acts only on its own bundle id.
    connect(&AppIconCache::instance(), &AppIconCache::iconFound, this, [this](const QString &bundleId) {
        if (bundleId == m_app.bundle_id)
            evaluate();
    });
    setApp(app);
}

void AppIconView::setApp(const AppRecord &app)
{
    m_app = app;
    evaluate();
}

void AppIconView::refresh()
{
    if (!showsIcon())
        evaluate();
}

void AppIconView::evaluate()
{
    AppIconCache &cache = AppIconCache::instance();
    const std::optional<QImage> image = cache.cached(m_app.bundle_id);
    // When no icon is cached, m_image becomes null, so paintEvent draws the letter tile.
    m_image = image.value_or(QImage());
    // A record with an empty bundle id is never looked up and keeps its tile.
    if (!image && !m_app.bundle_id.isEmpty())
        cache.request(m_app.bundle_id);
    update();
}

void AppIconView::setSurfaceHover(std::function<qreal()> progress)
{
    m_surfaceHover = std::move(progress);
    update();
}

QColor AppIconView::tileColor() const
{
    // With no progress function set, hover is 0. Values outside 0–1 are clamped before mixing.
    const qreal hover = m_surfaceHover ? std::clamp(m_surfaceHover(), 0.0, 1.0) : 0.0;
    return VarnoColor::mix(VarnoColor::surfaceHover().resolved(), VarnoColor::surface().resolved(), hover);
}

QString AppIconView::firstCharacter(const QString &name)
{
    return PlainText::prefixCharacters(name, 1);
}

QString AppIconView::tileLetter() const
{
    return firstCharacter(PlainText::forField(m_app.app_name));
}

namespace {

// The rounded letter tile, painted into `painter` over `square`.
void paintLetterTile(QPainter &painter, const QRectF &square, int size, const QString &letter, const QColor &tile,
                     const QColor &ink)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(square, 4, 4);
    painter.fillPath(shape, tile);
    if (letter.isEmpty())
        return;
    QFont font = QApplication::font();
    // The letter's pixel size is half the tile, at least 1; a 32-pixel tile gets a 16-pixel
    // letter.
    font.setPixelSize(std::max(1, qRound(size * 0.5)));
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(square, Qt::AlignCenter | Qt::TextSingleLine, letter);
}

} // namespace

void AppIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // This is the square of m_size, centred in the widget.
    const QRectF square((width() - m_size) / 2.0, (height() - m_size) / 2.0, m_size, m_size);
    const qreal ratio = devicePixelRatioF();

    if (!m_image.isNull()) {
        // Scaled to fit with its own aspect ratio, centred; scaled once per
        // image, size and pixel ratio (a hovered card repaints it per frame).
        const QSizeF fitted = QSizeF(m_image.size()).scaled(square.size(), Qt::KeepAspectRatio);
        // For example, a 64×32 image in a 32 square fits as 32×16, which is 64×32 device pixels at
        // ratio 2.
        const QSize pixels = (fitted * ratio).toSize().expandedTo(QSize(1, 1));
        // cacheKey() differs for a replaced image, so a new icon is scaled again even when its
        // size matches the old one.
        if (m_scaled.size() != pixels || m_scaledFrom != m_image.cacheKey()) {
            m_scaled = QPixmap::fromImage(m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledFrom = m_image.cacheKey();
        }
        const QRectF target(square.center().x() - fitted.width() / 2, square.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, m_scaled, QRectF(QPointF(0, 0), QSizeF(m_scaled.size())));
        return;
    }

    const QString letter = tileLetter();
    const QColor tile = tileColor();
    const QColor ink = VarnoColor::textSecondary().resolved();
    // While the surface under it fades, the tile is painted as it is.
    if (tile != VarnoColor::surfaceHover().resolved() && tile != VarnoColor::surface().resolved()) {
        painter.translate(square.topLeft());
        paintLetterTile(painter, QRectF(0, 0, m_size, m_size), m_size, letter, tile, ink);
        return;
    }
    // Tiles of the same letter, size and colours look alike: each is
    // painted once into a shared pixmap and copied.
    const QString key = QStringLiteral("varno-letter-tile:%1:%2@%3:%4:%5:%6")
                            .arg(letter)
                            .arg(m_size)
                            .arg(ratio)
                            .arg(tile.rgba(), 0, 16)
                            .arg(ink.rgba(), 0, 16)
                            .arg(QApplication::font().key());
    const QPixmap face = sharedPainting(key, QSize(m_size, m_size), ratio, [&](QPainter &tilePainter) {
        paintLetterTile(tilePainter, QRectF(0, 0, m_size, m_size), m_size, letter, tile, ink);
    });
    painter.drawPixmap(square.topLeft(), face);
}

#pragma once

#include "TestSupport.h"

#include "platform/Appearance.h"
#include "platform/MainBundle.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QList>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidget>

#include <cmath>
#include <optional>
#include <utility>

namespace AppearanceTest {

// Sets the appearance for its lifetime, then restores the previous override.
class AppearanceScope {
public:
    explicit AppearanceScope(Appearance::Scheme scheme)
        : m_previous(Appearance::instance().override())
    {
        Appearance::instance().setOverride(scheme);
    }
    ~AppearanceScope() { Appearance::instance().setOverride(m_previous); }
    AppearanceScope(const AppearanceScope &) = delete;
    AppearanceScope &operator=(const AppearanceScope &) = delete;

private:
    std::optional<Appearance::Scheme> m_previous;
};

// Reduce Motion for its lifetime (hover looks switch at once).
class ReduceMotionScope {
public:
    explicit ReduceMotionScope(bool reduce = true)
        : m_previous(Appearance::instance().reduceMotion())
    {
        Appearance::instance().setReduceMotion(reduce);
    }
    ~ReduceMotionScope() { Appearance::instance().setReduceMotion(m_previous); }
    ReduceMotionScope(const ReduceMotionScope &) = delete;
    ReduceMotionScope &operator=(const ReduceMotionScope &) = delete;

private:
    bool m_previous;
};

// The app's bundled faces (the staged bundle's fonts) known for its
// lifetime, so that a test measures text as the app draws it; removed again
// at its end, so that later tests measure with the faces they had.
class BundledFacesScope {
public:
    BundledFacesScope()
    {
        QDirIterator files(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/fonts"),
                           {QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            m_added.append(QFontDatabase::addApplicationFont(files.next()));
    }
    ~BundledFacesScope()
    {
        for (const int id : std::as_const(m_added))
            QFontDatabase::removeApplicationFont(id);
    }
    BundledFacesScope(const BundledFacesScope &) = delete;
    BundledFacesScope &operator=(const BundledFacesScope &) = delete;

    // Whether every face was added (and there was one).
    bool loaded() const { return !m_added.isEmpty() && !m_added.contains(-1); }

private:
    QList<int> m_added;
};

// The main bundle pointed at the build's staged VARNO.app for its lifetime.
class StagedBundleScope {
public:
    StagedBundleScope() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }
    ~StagedBundleScope() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }
};

// A bundle of its own in a temporary folder: the staged icons, and only the
// images a test writes. The main bundle points at it for the object's
// lifetime, and back at the staged bundle afterwards.
class FakeBundle {
public:
    FakeBundle()
    {
        QDir().mkpath(resources() + QStringLiteral("/images"));
        const QString icons = VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/icons");
        QDir().mkpath(resources() + QStringLiteral("/icons"));
        for (const QString &name : QDir(icons).entryList(QDir::Files))
            QFile::copy(icons + QLatin1Char('/') + name, resources() + QStringLiteral("/icons/") + name);
        MainBundle::setPathOverride(path());
    }
    ~FakeBundle() { MainBundle::setPathOverride(VarnoTest::stagedBundlePath()); }
    FakeBundle(const FakeBundle &) = delete;
    FakeBundle &operator=(const FakeBundle &) = delete;

    QString path() const { return m_dir.filePath(QStringLiteral("VARNO.app")); }
    QString resources() const { return path() + QStringLiteral("/Contents/Resources"); }
    QString imagePath(const QString &fileName) const { return resources() + QStringLiteral("/images/") + fileName; }
    bool writeImage(const QString &fileName, const QByteArray &bytes) const
    {
        return VarnoTest::writeFile(imagePath(fileName), bytes);
    }
    bool copyStagedImage(const QString &fileName) const
    {
        return QFile::copy(VarnoTest::stagedBundlePath() + QStringLiteral("/Contents/Resources/images/") + fileName,
                           imagePath(fileName));
    }

private:
    QTemporaryDir m_dir;
};

// `top` drawn over `bottom` at `opacity` (both opaque colours in, opaque out).
inline QColor over(const QColor &top, const QColor &bottom, qreal opacity)
{
    auto channel = [opacity](int t, int b) { return int(std::lround(t * opacity + b * (1 - opacity))); };
    return QColor(channel(top.red(), bottom.red()), channel(top.green(), bottom.green()),
                  channel(top.blue(), bottom.blue()));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

inline QString describe(const QColor &c)
{
    return c.name(QColor::HexArgb);
}

// The colour `widget` paints at `point` (in its own coordinates).
inline QColor paintedAt(QWidget *widget, const QPoint &point)
{
    const QImage image = widget->grab().toImage();
    const qreal scale = image.devicePixelRatio();
    return image.pixelColor(int(point.x() * scale), int(point.y() * scale));
}

// Whether the vertical scroll bar of `scroll` shows once `window` is sized so
// that the scroll area's viewport is `room` pixels taller than its content
// needs at the viewport's width (negative: shorter).
inline bool scrollsWithRoom(QWidget *window, QAbstractScrollArea *scroll, QWidget *content, int room)
{
    const int needed = content->heightForWidth(scroll->viewport()->width());
    const int chrome = window->height() - scroll->viewport()->height();
    window->resize(window->width(), needed + room + chrome);
    QCoreApplication::processEvents();
    return scroll->verticalScrollBar()->isVisible();
}

// Whether any pixel `widget` paints is `colour` (within `tolerance`).
inline bool paints(QWidget *widget, const QColor &colour, int tolerance = 3)
{
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (near(image.pixelColor(x, y), colour, tolerance))
                return true;
        }
    }
    return false;
}

} // namespace AppearanceTest

// Drawing one scene as the screenshot tool draws it, and the checks that the
// drawn scene shows the state it is named for.

#include "screenshots/ScreenshotRegistry.h"

#include "platform/Appearance.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

#include <memory>

namespace {

// The texts a widget shows: its text property (labels, buttons, fields) and
// its accessible name (what painted widgets say of themselves).
QStringList shownTextsOf(const QWidget *widget)
{
    QStringList texts;
    const QVariant text = widget->property("text");
    if (text.canConvert<QString>() && !text.toString().isEmpty())
        texts.append(text.toString());
    if (!widget->accessibleName().isEmpty())
        texts.append(widget->accessibleName());
    return texts;
}

// Lighter than this (HSL lightness out of 255) is a light pixel: the light
// appearance's fills and the stock light chrome are, every dark token's fill
// is not. Text in the dark appearance is this light too, but a label's glyphs
// never cover much of a control.
constexpr int kLightPixel = 200;
// A control whose chrome is more than this share light is a light control.
constexpr qreal kLightControlShare = 0.4;
// A window whose inner border band is more than this share light paints a
// light background.
constexpr qreal kLightBackgroundShare = 0.5;
constexpr int kBackgroundBand = 3;

// The share of the pixels of `rect` in `image` that are light (transparent
// pixels count as dark: what shows through is checked where it is painted).
qreal lightShare(const QImage &image, const QRect &rect)
{
    const QRect area = rect.intersected(image.rect());
    if (area.isEmpty())
        return 0;
    qsizetype light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() >= 128 && pixel.lightness() >= kLightPixel)
                ++light;
        }
    }
    return qreal(light) / qreal(area.width() * area.height());
}

// The share of the inner border band of `image` that is light.
qreal lightBandShare(const QImage &image)
{
    const QRect all = image.rect();
    if (all.width() <= 2 * kBackgroundBand || all.height() <= 2 * kBackgroundBand)
        return lightShare(image, all);
    const QList<QRect> band = {
        QRect(all.left(), all.top(), all.width(), kBackgroundBand),
        QRect(all.left(), all.bottom() - kBackgroundBand + 1, all.width(), kBackgroundBand),
        QRect(all.left(), all.top() + kBackgroundBand, kBackgroundBand, all.height() - 2 * kBackgroundBand),
        QRect(all.right() - kBackgroundBand + 1, all.top() + kBackgroundBand, kBackgroundBand,
              all.height() - 2 * kBackgroundBand),
    };
    qreal light = 0;
    qreal area = 0;
    for (const QRect &part : band) {
        const qreal size = qreal(part.width()) * part.height();
        light += lightShare(image, part) * size;
        area += size;
    }
    return area > 0 ? light / area : 0;
}

// What kind of control `widget` is, for the report; empty for widgets that
// are not controls (labels, artwork, plain containers).
QString controlKind(const QWidget *widget)
{
    if (qobject_cast<const QAbstractSlider *>(widget))
        return QStringLiteral("scroll bar or slider");
    if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget))
        return QStringLiteral("check box");
    if (qobject_cast<const QAbstractButton *>(widget))
        return QStringLiteral("button");
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QComboBox *>(widget))
        return QStringLiteral("field");
    if (qobject_cast<const QProgressBar *>(widget))
        return QStringLiteral("progress indicator");
    return QString();
}

// The part of a control that is its chrome, in its own coordinates: a check
// box's indicator (its label is text), else the whole control.
QRect chromeRect(const QWidget *widget)
{
    if (auto *box = qobject_cast<const QAbstractButton *>(widget);
        box && (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QRadioButton *>(widget))) {
        QStyleOptionButton option;
        option.initFrom(box);
        const QStyle::SubElement indicator = qobject_cast<const QCheckBox *>(widget) ? QStyle::SE_CheckBoxIndicator
                                                                                     : QStyle::SE_RadioButtonIndicator;
        return box->style()->subElementRect(indicator, &option, box);
    }
    return widget->rect();
}

QString describeWidget(const QWidget *widget)
{
    QString name = widget->accessibleName();
    if (name.isEmpty()) {
        const QVariant text = widget->property("text");
        if (text.canConvert<QString>())
            name = text.toString();
    }
    if (name.isEmpty())
        name = widget->objectName();
    QString described = QString::fromLatin1(widget->metaObject()->className());
    if (!name.isEmpty())
        described += QStringLiteral(" \"") + name + QLatin1Char('"');
    return described;
}

// In the dark appearance: the light controls and backgrounds of the scene's
// windows (the scene itself and every window it shows of its own, such as a
// dialog or a message box), each grabbed as it paints. Artwork (icons, the
// persona) is neither a control nor a background and is not looked at.
QStringList lightSurfaces(QWidget *scene, const QPixmap &scenePicture)
{
    QStringList found;
    QList<QWidget *> windows{scene};
    for (QWidget *child : scene->findChildren<QWidget *>()) {
        if (child->isWindow() && child->isVisible())
            windows.append(child);
    }
    for (QWidget *window : std::as_const(windows)) {
        const QImage image = (window == scene ? scenePicture : window->grab()).toImage();
        if (image.isNull())
            continue;
        const qreal scale = image.devicePixelRatio();
        const auto inImage = [scale](const QRect &rect) {
            return QRect(QPoint(int(rect.left() * scale), int(rect.top() * scale)),
                         QSize(int(rect.width() * scale), int(rect.height() * scale)));
        };
        // A dialog that is not the scene's own frame paints its background
        // in the band along its edges.
        if (window == scene || qobject_cast<QDialog *>(window)) {
            const qreal share = lightBandShare(image);
            if (share > kLightBackgroundShare)
                found.append(QStringLiteral("a dark background of %1 (%2% light)")
                                 .arg(describeWidget(window))
                                 .arg(qRound(share * 100)));
        }
        for (QWidget *child : window->findChildren<QWidget *>()) {
            if (child->window() != window || !child->isVisibleTo(window))
                continue;
            const QString kind = controlKind(child);
            if (kind.isEmpty())
                continue;
            const QRect chrome = chromeRect(child);
            const QRect rect(child->mapTo(window, chrome.topLeft()), chrome.size());
            const qreal share = lightShare(image, inImage(rect));
            if (share > kLightControlShare)
                found.append(
                    QStringLiteral("a dark %1: %2 (%3% light)").arg(kind, describeWidget(child)).arg(qRound(share * 100)));
        }
    }
    return found;
}

} // namespace

void ScreenshotCheck::expect(bool holds, const QString &what)
{
    if (!holds)
        m_missing.append(what);
}

bool ScreenshotCheck::showsText(const QString &text) const
{
    if (!m_scene)
        return false;
    QList<QWidget *> widgets = m_scene->findChildren<QWidget *>();
    widgets.prepend(m_scene);
    for (const QWidget *widget : std::as_const(widgets)) {
        if (widget != m_scene && !widget->isVisibleTo(m_scene))
            continue;
        for (const QString &shown : shownTextsOf(widget)) {
            if (shown.contains(text))
                return true;
        }
    }
    return false;
}

void ScreenshotCheck::expectText(const QString &text)
{
    expect(showsText(text), QStringLiteral("the text \"%1\"").arg(text));
}

void ScreenshotCheck::expectNoText(const QString &text)
{
    expect(!showsText(text), QStringLiteral("no text \"%1\"").arg(text));
}

ScreenshotShot takeScreenshot(const ScreenshotScene &scene)
{
    ScreenshotShot shot;
    if (!ScreenshotLibrary::resetHome())
        shot.missing.append(QStringLiteral("a home as the demo library left it"));
    std::unique_ptr<QWidget> widget(scene.create ? scene.create() : nullptr);
    if (!widget) {
        shot.missing.append(QStringLiteral("the scene's widget"));
        return shot;
    }
    widget->resize(scene.size);
    widget->show();
    // The first frame and what it leaves for the next turns of the event
    // loop (the shelf measures the rows below its view then).
    for (int turn = 0; turn < 20; ++turn)
        QApplication::processEvents();
    shot.picture = widget->grab();
    ScreenshotCheck check(widget.get());
    if (scene.check)
        scene.check(check);
    else
        check.expect(false, QStringLiteral("a check of the scene's state"));
    shot.missing += check.missing();
    // Nothing a window of the dark appearance shows is light chrome.
    if (Appearance::instance().isDark())
        shot.missing += lightSurfaces(widget.get(), shot.picture);
    return shot;
}

// Drawing one scene as the screenshot tool draws it, and the checks that the
// drawn scene shows the state it is named for.

#include "screenshots/ScreenshotRegistry.h"

#include "kit/VarnoColor.h"
#include "platform/Appearance.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QVariant>

#include <algorithm>
#include <cmath>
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
    if (qobject_cast<const QTabBar *>(widget))
        return QStringLiteral("tab bar");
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

// One window of a scene as it paints (the scene itself, or a window it
// shows of its own, such as a dialog or a message box), and the controls it
// shows, each with its kind.
struct WindowPicture {
    QWidget *window = nullptr;
    QImage image;
    qreal scale = 1;
    QList<std::pair<QWidget *, QString>> controls;

    // A rectangle of `widget`, in the picture's pixels.
    QRect inImage(const QWidget *widget, const QRect &rect) const
    {
        const QPoint topLeft = widget->mapTo(window, rect.topLeft());
        return QRect(QPoint(int(topLeft.x() * scale), int(topLeft.y() * scale)),
                     QSize(int(rect.width() * scale), int(rect.height() * scale)));
    }
};

// Whether something else of `window` lies over the middle of `control`'s
// chrome (a backdrop, a drawer, an overlay): the user does not see it.
bool isCovered(const QWidget *window, const QWidget *control)
{
    const QWidget *top = window->childAt(control->mapTo(window, chromeRect(control).center()));
    return top && top != control && !control->isAncestorOf(top);
}

QList<WindowPicture> windowPictures(QWidget *scene, const QPixmap &scenePicture)
{
    QList<QWidget *> windows{scene};
    for (QWidget *child : scene->findChildren<QWidget *>()) {
        if (child->isWindow() && child->isVisible())
            windows.append(child);
    }
    QList<WindowPicture> pictures;
    for (QWidget *window : std::as_const(windows)) {
        WindowPicture picture;
        picture.window = window;
        picture.image = (window == scene ? scenePicture : window->grab()).toImage();
        if (picture.image.isNull())
            continue;
        picture.scale = picture.image.devicePixelRatio();
        for (QWidget *child : window->findChildren<QWidget *>()) {
            if (child->window() != window || !child->isVisibleTo(window))
                continue;
            const QString kind = controlKind(child);
            if (!kind.isEmpty())
                picture.controls.append({child, kind});
        }
        pictures.append(picture);
    }
    return pictures;
}

// In the dark appearance: the light controls and backgrounds of the scene's
// windows. Artwork (icons, the persona) is neither a control nor a
// background and is not looked at.
QStringList lightSurfaces(const QList<WindowPicture> &pictures, const QWidget *scene)
{
    QStringList found;
    for (const WindowPicture &picture : pictures) {
        // A dialog that is not the scene's own frame paints its background
        // in the band along its edges.
        if (picture.window == scene || qobject_cast<QDialog *>(picture.window)) {
            const qreal share = lightBandShare(picture.image);
            if (share > kLightBackgroundShare)
                found.append(QStringLiteral("a dark background of %1 (%2% light)")
                                 .arg(describeWidget(picture.window))
                                 .arg(qRound(share * 100)));
        }
        for (const auto &[control, kind] : picture.controls) {
            const qreal share = lightShare(picture.image, picture.inImage(control, chromeRect(control)));
            if (share > kLightControlShare)
                found.append(
                    QStringLiteral("a dark %1: %2 (%3% light)").arg(kind, describeWidget(control)).arg(qRound(share * 100)));
        }
    }
    return found;
}

// A stock control's tell: a face shaded top to bottom. The controls of the
// app are flat, so a column of a face that runs through three or more shades
// in small steps, one way, over a few pixels, is a stock gradient (a glyph
// crossing the column changes it in large steps).
constexpr int kGradientStep = 12;  // the largest step of a gradient, summed over red, green and blue
constexpr int kGradientShades = 3; // steps that change the shade
constexpr int kGradientRun = 6;    // rows

bool columnShowsGradient(const QImage &image, int x, int top, int bottom)
{
    if (x < 0 || x >= image.width())
        return false;
    const auto shade = [&image, x](int y) {
        const QColor pixel = image.pixelColor(x, y);
        return pixel.red() + pixel.green() + pixel.blue();
    };
    int run = 1;
    int steps = 0;
    int direction = 0;
    for (int y = std::max(top, 0) + 1; y <= std::min(bottom, image.height() - 1); ++y) {
        const int step = shade(y) - shade(y - 1);
        const int sign = (step > 0) - (step < 0);
        if (std::abs(step) > kGradientStep || (sign != 0 && direction != 0 && sign != direction)) {
            run = 1;
            steps = 0;
            direction = std::abs(step) > kGradientStep ? 0 : sign;
            continue;
        }
        ++run;
        if (sign != 0) {
            direction = sign;
            ++steps;
        }
        if (run >= kGradientRun && steps >= kGradientShades)
            return true;
    }
    return false;
}

// The faces of a control a stock look would shade: each tab of a tab bar,
// the whole of another control.
QList<QRect> faceRects(const QWidget *control)
{
    if (const auto *tabs = qobject_cast<const QTabBar *>(control)) {
        QList<QRect> faces;
        for (int i = 0; i < tabs->count(); ++i)
            faces.append(tabs->tabRect(i));
        return faces;
    }
    return {chromeRect(control)};
}

// The controls of the scene that show a stock gradient: two columns of each
// face, near its leading and its trailing edge (clear of the label and of
// the focus ring), through its middle half.
QStringList stockGradients(const QList<WindowPicture> &pictures)
{
    QStringList found;
    for (const WindowPicture &picture : pictures) {
        for (const auto &[control, kind] : picture.controls) {
            if (kind == QLatin1String("check box") || kind == QLatin1String("scroll bar or slider")
                || kind == QLatin1String("progress indicator") || isCovered(picture.window, control))
                continue;
            for (const QRect &face : faceRects(control)) {
                const QRect rect = picture.inImage(control, face);
                const int inset = int(4 * picture.scale);
                const int top = rect.top() + rect.height() / 4;
                const int bottom = rect.bottom() - rect.height() / 4;
                if (columnShowsGradient(picture.image, rect.left() + inset, top, bottom)
                    || columnShowsGradient(picture.image, rect.right() - inset, top, bottom)) {
                    found.append(QStringLiteral("a %1 in the app's flat look, not a stock gradient: %2")
                                     .arg(kind, describeWidget(control)));
                    break;
                }
            }
        }
    }
    return found;
}

// Outlines: a control the theme outlines (a check box, a field, a picker, a
// stepper) stands out at least 3:1 from what it sits on. What it sits on is
// read 3 pixels outside its chrome, at its vertical middle, on each side
// that lies in the picture; its outline is the strongest of the pixels from
// the chrome's edge 5 inwards (past the room a check box keeps for the focus
// ring). A disabled control is exempt, as unavailable controls are, and so
// is one that something else covers.
constexpr qreal kMinimumOutlineContrast = 3.0;
constexpr int kOutsideReach = 3;
constexpr int kOutlineReach = 5;

bool isOutlinedControl(const QWidget *widget)
{
    if (qobject_cast<const QCheckBox *>(widget) || qobject_cast<const QComboBox *>(widget))
        return true;
    if (const auto *field = qobject_cast<const QLineEdit *>(widget))
        return field->hasFrame();
    if (const auto *stepper = qobject_cast<const QAbstractSpinBox *>(widget))
        return stepper->hasFrame();
    return false;
}

QStringList weakOutlines(const QList<WindowPicture> &pictures)
{
    QStringList found;
    for (const WindowPicture &picture : pictures) {
        const QImage &image = picture.image;
        for (const auto &[control, kind] : picture.controls) {
            if (!isOutlinedControl(control) || !control->isEnabled() || isCovered(picture.window, control))
                continue;
            const QRect rect = picture.inImage(control, chromeRect(control));
            const int y = rect.top() + rect.height() / 2;
            if (y < 0 || y >= image.height())
                continue;
            const int outside = int(kOutsideReach * picture.scale);
            const int reach = int(std::ceil(kOutlineReach * picture.scale));
            qreal weakest = 21;
            for (const int side : {-1, 1}) {
                const int edge = side < 0 ? rect.left() : rect.right();
                const int around = edge + side * outside;
                if (around < 0 || around >= image.width())
                    continue;
                const QColor sitsOn = image.pixelColor(around, y);
                qreal strongest = 1;
                for (int step = 0; step <= reach; ++step) {
                    const int x = edge - side * step;
                    if (x >= 0 && x < image.width())
                        strongest = std::max(strongest, VarnoColor::contrastRatio(image.pixelColor(x, y), sitsOn));
                }
                weakest = std::min(weakest, strongest);
            }
            if (weakest < kMinimumOutlineContrast)
                found.append(QStringLiteral("a %1 outlined at least 3:1 against what it sits on: %2 (%3:1)")
                                 .arg(kind, describeWidget(control))
                                 .arg(weakest, 0, 'f', 2));
        }
    }
    return found;
}

// What the models of a scene say of the demo library's apps, against the
// library: an app named as one of the demo's updates through the demo's
// mechanism, and names no version the library does not give it (the one
// installed, or the latest, which an update installs).
QStringList demoContradictions(const QWidget *scene)
{
    QHash<QString, AppRecord> demo;
    for (const AppRecord &app : ScreenshotLibrary::demoRecords())
        demo.insert(app.app_name, app);
    const auto shown = [](const std::optional<QString> &text) { return text.value_or(QStringLiteral("none")); };
    QStringList found;
    for (const AppModel *model : scene->findChildren<AppModel *>()) {
        for (const AppRecord &app : model->apps()) {
            const auto known = demo.constFind(app.app_name);
            if (known == demo.cend())
                continue;
            if (app.update_mechanism != known->update_mechanism)
                found.append(QStringLiteral("%1 updated through %2, as in the demo library (not %3)")
                                 .arg(app.app_name, shown(known->update_mechanism), shown(app.update_mechanism)));
            QStringList versions;
            for (const auto &version : {known->current_version, known->latest_version}) {
                if (version)
                    versions.append(*version);
            }
            for (const auto &version : {app.current_version, app.latest_version}) {
                if (version && !versions.contains(*version))
                    found.append(QStringLiteral("%1 at the demo library's versions (%2, not %3)")
                                     .arg(app.app_name, versions.join(QStringLiteral(", ")), *version));
            }
        }
    }
    found.removeDuplicates();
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
    // One story of the demo's apps across the scenes.
    shot.missing += demoContradictions(widget.get());
    const QList<WindowPicture> pictures = windowPictures(widget.get(), shot.picture);
    // Nothing a window of the dark appearance shows is light chrome.
    if (Appearance::instance().isDark())
        shot.missing += lightSurfaces(pictures, widget.get());
    // No control shows a stock look, and every outline reads, in both.
    shot.missing += stockGradients(pictures);
    shot.missing += weakOutlines(pictures);
    return shot;
}

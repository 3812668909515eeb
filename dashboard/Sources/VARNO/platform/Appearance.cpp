/*
 * Holds the app's one Appearance, which settles dark or light from an override, the environment or
 * a palette, and emits changed() when that answer or reduce motion changes. emitIfChanged compares
 * with the last answer, so palette events and setters that leave the scheme as it was emit
 * nothing.
 */
#include "platform/Appearance.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

Appearance &Appearance::instance()
{
    static Appearance appearance;
    // Called on every access, so the first access after the QGuiApplication exists installs the
    // palette filter.
    appearance.watchPalette();
    return appearance;
}

Appearance::Appearance()
{
    m_environment = schemeFromText(qEnvironmentVariable("VARNO_APPEARANCE"));
    m_reduceMotion = qEnvironmentVariable("VARNO_REDUCE_MOTION") == QLatin1String("1");
    m_lastDark = isDark();
}

std::optional<Appearance::Scheme> Appearance::schemeFromText(const QString &text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("dark"))
        return Scheme::Dark;
    if (value == QLatin1String("light"))
        return Scheme::Light;
    return std::nullopt;
}

void Appearance::watchPalette()
{
    // The instance may be created before the application object; start
    // watching the palette once there is one.
    if (m_watching || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    m_watching = true;
    QCoreApplication::instance()->installEventFilter(this);
    // Read again now that the application palette can be consulted, so the first palette event is
    // compared with a real value.
    m_lastDark = isDark();
}

bool Appearance::paletteIsDark() const
{
    if (!m_platformPalette && !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QPalette palette = m_platformPalette ? *m_platformPalette : QGuiApplication::palette();
    // Dark when the window background is darker than its text; with no GUI application and no
    // platform palette the answer is light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool Appearance::isDark() const
{
    if (m_override)
        return *m_override == Scheme::Dark;
    if (m_environment)
        return *m_environment == Scheme::Dark;
    return paletteIsDark();
}

void Appearance::emitIfChanged()
{
    const bool dark = isDark();
    if (dark != m_lastDark) {
        m_lastDark = dark;
        Q_EMIT changed();
    }
}

void Appearance::setOverride(std::optional<Scheme> scheme)
{
    if (m_override == scheme)
        return;
    m_override = scheme;
    emitIfChanged();
}

void Appearance::setPlatformPalette(const QPalette &palette)
{
    m_platformPalette = palette;
    emitIfChanged();
}

void Appearance::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    // Reduce motion is not part of isDark(), so it emits directly instead of through
    // emitIfChanged.
    Q_EMIT changed();
}

bool Appearance::eventFilter(QObject *watched, QEvent *event)
{
    // Once the platform's palette is handed over, the application palette is
    // the app's own: its changes follow the scheme and never decide it.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange && !m_platformPalette)
        emitIfChanged();
    return QObject::eventFilter(watched, event);
}

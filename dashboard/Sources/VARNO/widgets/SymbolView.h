#pragma once

#include "kit/ColorPair.h"

#include <QString>
#include <QWidget>

// A symbol of the app's symbol table in a colour pair, in a square box (the
// cards' state symbols, the sheets' marks, the panel's tone), optionally with
// a glow; help and accessible texts are the caller's.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString &symbol, ColorPair color, int box, QWidget *parent = nullptr);
    void setSymbol(const QString &symbol, const ColorPair &color);
    // A soft glow of the symbol's colour (at 60 % opacity) behind it, which
    // takes 3 pixels around the box.
    void setGlow(bool glow);
    bool glows() const { return m_glow; }
    QString symbol() const { return m_symbol; }
    const ColorPair &color() const { return m_color; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    ColorPair m_color;
    int m_box;
    bool m_glow = false;
};

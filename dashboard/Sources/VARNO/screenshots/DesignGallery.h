#pragma once

#include <QList>
#include <QWidget>

// Developer views of the design system, rendered by the screenshot tool: the
// colour tokens and faces, every button style in each of its states, the
// focus ring on every button style and stock control, and the brand artwork
// with its drawn fallbacks.
namespace DesignGallery {

QWidget *createTokensView();
QWidget *createButtonsView();
QWidget *createFocusView();
QWidget *createBrandView();

// The focus gallery's pairs: each control shown with the ring and its twin
// without it, side by side.
struct FocusPair {
    QWidget *plain = nullptr;
    QWidget *ringed = nullptr;
};
QList<FocusPair> focusPairs(QWidget *focusView);

} // namespace DesignGallery

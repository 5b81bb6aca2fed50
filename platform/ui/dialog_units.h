// The layer's own: dialog units into pixels, from the dialog font's average character width and
// height as the platform measures them (a horizontal unit is a quarter of the width, a vertical one
// an eighth of the height).
#pragma once

#include <QFont>
#include <QRect>

struct DialogBaseUnits {
    int cx;
    int cy;
};

DialogBaseUnits BaseUnitsOf(const QFont& font);
int DialogUnitsToPixelsX(const DialogBaseUnits& units, int x);
int DialogUnitsToPixelsY(const DialogBaseUnits& units, int y);
QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int cx, int cy);
// The dialog font: the named family when installed, else a sans font of that size.
QFont DialogFont(const char* family, int pointSize);

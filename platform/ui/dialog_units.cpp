#include "platform/ui/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace {

int MulDiv(int number, int numerator, int denominator)
{
    return (number * numerator + denominator / 2) / denominator;
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(letters / 26 + 1) / 2, metrics.height()};
}

int DialogUnitsToPixelsX(const DialogBaseUnits& units, int x)
{
    return MulDiv(x, units.cx, 4);
}

int DialogUnitsToPixelsY(const DialogBaseUnits& units, int y)
{
    return MulDiv(y, units.cy, 8);
}

QRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int cx, int cy)
{
    const int left = DialogUnitsToPixelsX(units, x);
    const int top = DialogUnitsToPixelsY(units, y);
    return QRect(left, top, DialogUnitsToPixelsX(units, x + cx) - left, DialogUnitsToPixelsY(units, y + cy) - top);
}

QFont DialogFont(const char* family, int pointSize)
{
    QFont font;
    font.setFamilies(QStringList{QString::fromUtf8(family), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    return font;
}

#include "platform/ui/group_box_widget.h"

#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

void GroupBoxWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // An etched frame, as styles add their own room for a title above the frame they draw.
    qDrawShadeRect(&painter, rect().adjusted(0, metrics.height() / 2, 0, 0), palette(), true, 1, 0);
    if (title().isEmpty())
        return;
    // The title covers the line, with a little space either side.
    const int space = metrics.averageCharWidth() / 2;
    const QRect titleRect(metrics.averageCharWidth(), 0, metrics.horizontalAdvance(title()) + 2 * space,
                          metrics.height());
    painter.fillRect(titleRect, palette().window());
    style()->drawItemText(&painter, titleRect, Qt::AlignCenter, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}

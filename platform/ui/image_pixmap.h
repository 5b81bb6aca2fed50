// The layer's own: a resource picture as a Qt pixmap.
#pragma once

#include "platform/ui/resource_module.h"

#include <QPixmap>

inline QPixmap PixmapOf(const ImageResource* image)
{
    return image != nullptr ? QPixmap(image->xpm) : QPixmap();
}

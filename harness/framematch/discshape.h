#ifndef DISCSHAPE_H
#define DISCSHAPE_H

// A second look at a frame, beside the pixel-exact match of framematch.h: that one compares with
// a frame drawn by the same painter calls as the program's, so a fault the two share cannot show.
// This one draws nothing; it scans the frame's rows and columns for the disc's geometry.
#include <QImage>
#include <QString>

// What is wrong with `frame` as a true frame of diameter `diameter` (logical pixels) at `scale`
// device pixels per logical pixel (1 or 2), or empty: every pixel white or #aa0000; no red at
// diameter 0; else the red pixels one blob, one run in each row and in each column, spanning what
// Qt's raster engine gives the program's disc with its pen ((d + 1) * scale device pixels across,
// placed about the window's centre cx = (width - 1) / 2 as the program computes it in logical
// pixels, cut where the frame's edges cut it), symmetric about that centre, and within a device
// pixel of the circle through its extent.
QString discShapeFault(const QImage &frame, qreal scale, int diameter);

#endif // DISCSHAPE_H

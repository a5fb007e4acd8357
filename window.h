#ifndef WINDOW_H
#define WINDOW_H

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

class Window : public QRasterWindow
{
public:
    Window()
    {
        m_timer.restart();
        // The limit is looked at when a frame is painted. A window given no frames (minimised,
        // on another workspace, covered) ends this long after it all the same.
        QTimer::singleShot(15000 + 1000, Qt::PreciseTimer, this, &QCoreApplication::quit);
    }

    // The disc's bounding square for a frame painted at `elapsed` ms into `rect`.
    static QRectF discRect(qint64 elapsed, const QRect &rect)
    {
        const qreal diameter = elapsed % 400;
        QRectF square(0, 0, diameter, diameter);
        square.moveCenter(rect.center());
        return square;
    }

protected:
    // A compositor may expose the window after closing it (gnome-shell does, rarely), when the
    // close has already taken the platform window: there is no surface left to paint then.
    void exposeEvent(QExposeEvent *event) override
    {
        if (handle())
            QRasterWindow::exposeEvent(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        const qint64 elapsed = m_timer.elapsed();
        const QRectF disc = discRect(elapsed, event->rect());

        QPainter painter(this);
        painter.fillRect(event->rect(), Qt::white);
        painter.setPen(QColor("#aa0000"));
        painter.setBrush(QBrush(QColor("#aa0000"), Qt::SolidPattern));
        painter.drawEllipse(disc);

        update();
        if (elapsed > 15000)
            QCoreApplication::quit();
    }

private:
    QElapsedTimer m_timer;
};

#endif // WINDOW_H

#ifndef WINDOW_H
#define WINDOW_H

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScopedValueRollback>
#include <QTimer>

class Window : public QRasterWindow
{
public:
    Window()
    {
        m_timer.restart();
        // The limit is looked at when a frame is painted. A window given no frames (minimised,
        // on another workspace, covered) ends this long after it all the same.
        m_unseenLimit.setSingleShot(true);
        m_unseenLimit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_unseenLimit, &QTimer::timeout, &QCoreApplication::quit);
        m_unseenLimit.start(15000 + 1000);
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
    // Qt's Wayland backing store, waiting inside a frame's paint for the compositor to release a
    // buffer, dispatches the compositor's events; a close among them would destroy the platform
    // window that the paint goes on with. That close is taken once the frame is done. A frame is
    // painted on an update request, or on an expose.
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::Close && m_painting) {
            event->ignore();
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            return true;
        }
        if (event->type() != QEvent::UpdateRequest)
            return QRasterWindow::event(event);
        const QScopedValueRollback<bool> painting(m_painting, true);
        return QRasterWindow::event(event);
    }

    // A compositor may expose the window after closing it (gnome-shell does, rarely), when the
    // close has already taken the platform window: there is no surface left to paint then.
    void exposeEvent(QExposeEvent *event) override
    {
        if (!handle())
            return;
        const QScopedValueRollback<bool> painting(m_painting, true);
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
    QTimer m_unseenLimit;
    bool m_painting = false;
};

#endif // WINDOW_H

#ifndef WINDOW_H
#define WINDOW_H

#include <QBrush>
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
    // The run ends on the first frame painted with more than this on the window's clock, in ms.
    static constexpr qint64 limit = 15000;
    // The limit is looked at when a frame is painted. A window given no frames (minimised, on
    // another workspace, covered) ends this long after it all the same.
    static constexpr qint64 unseenLimit = 1000;
    // The disc's diameter, in logical pixels, is the clock's milliseconds modulo this.
    static constexpr qint64 period = 400;

    Window()
    {
        m_timer.restart();
        m_unseenLimit.setSingleShot(true);
        m_unseenLimit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_unseenLimit, &QTimer::timeout, &QCoreApplication::quit);
        m_unseenLimit.start(limit + unseenLimit);
    }

    // The disc's bounding square for a frame painted at `elapsed` ms into `rect`.
    static QRectF discRect(qint64 elapsed, const QRect &rect)
    {
        const qreal diameter = elapsed % period;
        QRectF square(0, 0, diameter, diameter);
        square.moveCenter(rect.center());
        return square;
    }

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            // Qt's Wayland backing store, waiting inside a frame's paint for the compositor to
            // release a buffer, dispatches the compositor's events; a close among them would
            // destroy the platform window that the paint goes on with. That close is taken once
            // the frame is done.
            if (!m_painting)
                break;
            event->ignore();
            QMetaObject::invokeMethod(
                this, [this] { close(); }, Qt::QueuedConnection);
            return true;
        case QEvent::UpdateRequest: {
            // A frame is painted on an update request, or on an expose.
            const QScopedValueRollback<bool> painting(m_painting, true);
            return QRasterWindow::event(event);
        }
        default:
            break;
        }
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
        painter.setPen(m_pulse);
        painter.setBrush(QBrush(m_pulse, Qt::SolidPattern));
        painter.drawEllipse(disc);

        update();
        if (elapsed > limit)
            QCoreApplication::quit();
    }

private:
    const QColor m_pulse {QStringLiteral("#aa0000")};
    QElapsedTimer m_timer;
    QTimer m_unseenLimit;
    bool m_painting = false;
};

#endif // WINDOW_H

#ifndef LINES_H
#define LINES_H

#include <QHash>
#include <QString>
#include <QStringList>

// A line "word key=value ..." as the harness's own programs print them (the probe, the tap): its
// fields, the word under "".
class Fields
{
public:
    Fields() = default;
    explicit Fields(const QString &line)
    {
        const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (int i = 0; i < words.size(); ++i) {
            const int equals = words.at(i).indexOf(QLatin1Char('='));
            if (i == 0)
                m_fields.insert(QString(), words.at(i));
            else if (equals > 0)
                m_fields.insert(words.at(i).left(equals), words.at(i).mid(equals + 1));
        }
    }

    bool isEmpty() const { return m_fields.isEmpty(); }
    QString word() const { return m_fields.value(QString()); }
    bool has(const QString &key) const { return m_fields.contains(key); }
    QString text(const QString &key, const QString &otherwise = QString()) const
    {
        return m_fields.value(key, otherwise);
    }
    qint64 number(const QString &key, qint64 otherwise = -1) const
    {
        bool ok = false;
        const qint64 value = m_fields.value(key).toLongLong(&ok);
        return ok ? value : otherwise;
    }

private:
    QHash<QString, QString> m_fields;
};

#endif // LINES_H

#ifndef LINES_H
#define LINES_H

// The one line format between the instrument's processes (the probe, the tap, the stage's
// services): "word key=value ...", a value quoted where it is empty or holds a space, a quote or
// a line break ("...", its quotes and backslashes escaped, a line break as \n). quoted() writes a
// value; Fields reads a line, once, into its word and values.
#include <QHash>
#include <QString>
#include <QStringList>

inline QString quoted(const QString &value)
{
    if (!value.isEmpty() && !value.contains(QLatin1Char(' ')) && !value.contains(QLatin1Char('"'))
        && !value.contains(QLatin1Char('\n')))
        return value;
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

class Fields
{
public:
    Fields() = default;
    explicit Fields(const QString &line)
    {
        const QString text = line.trimmed();
        int i = 0;
        const auto skipSpaces = [&] {
            while (i < text.size() && text.at(i) == QLatin1Char(' '))
                ++i;
        };
        const int wordEnd = text.indexOf(QLatin1Char(' '));
        if (text.isEmpty())
            return;
        m_fields.insert(QString(), text.left(wordEnd < 0 ? text.size() : wordEnd));
        i = wordEnd < 0 ? int(text.size()) : wordEnd;
        while (skipSpaces(), i < text.size()) {
            const int start = i;
            while (
                i < text.size() && text.at(i) != QLatin1Char(' ') && text.at(i) != QLatin1Char('='))
                ++i;
            const QString key = text.mid(start, i - start);
            if (i >= text.size() || text.at(i) != QLatin1Char('=')) {
                continue; // a word without a value
            }
            ++i;
            QString value;
            if (i < text.size() && text.at(i) == QLatin1Char('"')) {
                for (++i; i < text.size() && text.at(i) != QLatin1Char('"'); ++i) {
                    if (text.at(i) == QLatin1Char('\\') && i + 1 < text.size()) {
                        const QChar next = text.at(++i);
                        value += next == QLatin1Char('n') ? QLatin1Char('\n') : next;
                    } else {
                        value += text.at(i);
                    }
                }
                ++i; // the closing quote
            } else {
                const int valueStart = i;
                while (i < text.size() && text.at(i) != QLatin1Char(' '))
                    ++i;
                value = text.mid(valueStart, i - valueStart);
            }
            if (!key.isEmpty())
                m_fields.insert(key, value);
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

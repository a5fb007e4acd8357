#ifndef FILES_H
#define FILES_H

#include <QByteArray>
#include <QString>

// A whole file written, or read (empty when it cannot be).
bool writeFile(const QString &path, const QByteArray &text);
QByteArray readFile(const QString &path);

#endif // FILES_H

// The documents state the bounds the suites assert, and only those. A document states a bound by
// naming its constant, `Bounds::name`, followed by its figure and unit ("| `Bounds::teardown` |
// 250 ms |", "`Bounds::limit` = 15 s"; a level has no unit); a name without a figure only refers
// to it. The constants and their figures come from bounds.h's one list of them. A figure
// that differs from the constant fails, as does a name that is no constant, and a constant that
// no document states: a bound that changes, or a new one, cannot leave the documents behind.
#include "bounds.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

struct Bound
{
    const char *name;
    double value; // in its unit
    const char *unit; // "ms", or "level" for a sample's magnitude, stated without a unit
};

// Every constant of bounds.h, from its list.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): one row of the list
#define REDPULSE_BOUND_ROW(type, name, figure, unit) {#name, double(Bounds::name), #unit},
const Bound bounds[] = {REDPULSE_BOUNDS(REDPULSE_BOUND_ROW)};
#undef REDPULSE_BOUND_ROW

bool isTime(const QString &name)
{
    for (const Bound &bound : bounds) {
        if (name == QLatin1String(bound.name))
            return qstrcmp(bound.unit, "ms") == 0;
    }
    return true;
}

QHash<QString, double> boundValues()
{
    QHash<QString, double> values;
    for (const Bound &bound : bounds)
        values.insert(QString::fromLatin1(bound.name), bound.value);
    return values;
}

bool sameFigure(double a, double b)
{
    return std::abs(a - b) <= 1e-9 * std::max(std::abs(a), std::abs(b));
}

// A constant as bounds.h declares it: its name and what it is set to.
struct Declared
{
    QString name;
    QString expression;
};

// The list's entries as bounds.h writes them, and in `outside` any constant it declares beside
// the list, which the documents' test would not see.
QVector<Declared> declaredBounds(QStringList *outside)
{
    QVector<Declared> declared;
    QFile header(QStringLiteral(BOUNDS_HEADER));
    if (!header.open(QIODevice::ReadOnly | QIODevice::Text))
        return declared;
    const QString text = QString::fromUtf8(header.readAll());
    const QRegularExpression entry(
        QStringLiteral("^\\s*X\\(\\s*[\\w:]+\\s*,\\s*(\\w+)\\s*,\\s*([^,]+),\\s*\\w+\\s*\\)"),
        QRegularExpression::MultilineOption);
    auto it = entry.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        declared.append({match.captured(1), match.captured(2).trimmed()});
    }
    const QRegularExpression constant(QStringLiteral("^\\s*constexpr\\s+[\\w:]+\\s+(\\w+)\\s*="),
        QRegularExpression::MultilineOption);
    it = constant.globalMatch(text);
    while (it.hasNext())
        outside->append(it.next().captured(1));
    return declared;
}

// The documents: files, and the .md files in directories.
QStringList documents()
{
    QStringList files;
    for (const QString &path : QStringLiteral(DOCUMENTS).split(QLatin1Char('|'))) {
        const QFileInfo info(path);
        if (info.isDir()) {
            for (const QFileInfo &file :
                QDir(path).entryInfoList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
                files.append(file.filePath());
        } else {
            files.append(path);
        }
    }
    return files;
}

// A mention of a bound in a document: where, which, and the figure after it, if any.
struct Mention
{
    QString where; // file:line
    QString name;
    QString figure; // as written, unit included; empty for a reference
    bool hasFigure = false;
    double value = 0; // ms
};

QVector<Mention> mentions(QString *error)
{
    QVector<Mention> found;
    const QRegularExpression name(QStringLiteral("`Bounds::(\\w+)`"));
    // What may stand between the name and its figure: a table's cell border, "=", "(", ":".
    const QRegularExpression figure(
        QStringLiteral("^[\\s|=(:]*(-?\\d+(?:\\.\\d+)?)(?:\\s*(ms|s)(?![\\w.]))?"));
    for (const QString &path : documents()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *error += QStringLiteral("cannot read %1: %2\n").arg(path, file.errorString());
            continue;
        }
        const QString shown = QDir(QStringLiteral(SOURCE_DIR)).relativeFilePath(path);
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            auto it = name.globalMatch(lines.at(i));
            while (it.hasNext()) {
                const QRegularExpressionMatch match = it.next();
                Mention mention;
                mention.where = QStringLiteral("%1:%2").arg(shown).arg(i + 1);
                mention.name = match.captured(1);
                const QRegularExpressionMatch stated
                    = figure.match(lines.at(i).mid(match.capturedEnd()));
                if (stated.hasMatch()) {
                    mention.hasFigure = true;
                    mention.figure
                        = (stated.captured(1) + QLatin1Char(' ') + stated.captured(2)).trimmed();
                    const QString unit = stated.captured(2);
                    // "15.3 s" and "15300 ms" are the same figure; a time without a unit is no
                    // figure, nor is a level with one.
                    const double number = stated.captured(1).toDouble();
                    if (!isTime(mention.name))
                        mention.value = unit.isEmpty() ? number : qQNaN();
                    else
                        mention.value = unit.isEmpty()
                            ? qQNaN()
                            : number * (unit == QLatin1String("s") ? 1000 : 1);
                }
                found.append(mention);
            }
        }
    }
    return found;
}

} // namespace

class TestDocBounds : public QObject
{
    Q_OBJECT

private slots:
    void everyConstantIsListed();
    void statedFiguresAreTheBounds_data();
    void statedFiguresAreTheBounds();
    void everyBoundIsStated();
};

// The table above is bounds.h's list as written: the same names, for a constant set to a figure or
// to another constant the same value, and no constant declared beside the list.
void TestDocBounds::everyConstantIsListed()
{
    QStringList outside;
    const QVector<Declared> declared = declaredBounds(&outside);
    QVERIFY2(!declared.isEmpty(), "no bounds read from the list in " BOUNDS_HEADER);
    QVERIFY2(outside.isEmpty(),
        qPrintable(QStringLiteral("bounds.h declares %1 outside its list: add each to "
                                  "REDPULSE_BOUNDS, and state it in tests/README.md")
                       .arg(outside.join(QStringLiteral(", ")))));
    const QHash<QString, double> listed = boundValues();
    QStringList missing;
    for (const Declared &constant : declared) {
        if (!listed.contains(constant.name)) {
            missing.append(constant.name);
            continue;
        }
        bool isFigure = false;
        double value = constant.expression.toDouble(&isFigure);
        if (!isFigure && listed.contains(constant.expression))
            value = listed.value(constant.expression);
        else if (!isFigure)
            continue; // an expression of its own; the compiler has the table's value right
        QVERIFY2(sameFigure(listed.value(constant.name), value),
            qPrintable(QStringLiteral("the table gives Bounds::%1 as %2, bounds.h as %3")
                           .arg(constant.name)
                           .arg(listed.value(constant.name))
                           .arg(constant.expression)));
    }
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("bounds.h lists %1, missing from its table as compiled: "
                                  "the list and its expansion disagree")
                       .arg(missing.join(QStringLiteral(", ")))));
    QCOMPARE(listed.size(), declared.size());
}

void TestDocBounds::statedFiguresAreTheBounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasFigure");
    QTest::addColumn<QString>("figure");
    QTest::addColumn<double>("value");
    QString error;
    const QVector<Mention> found = mentions(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const Mention &mention : found) {
        QTest::newRow(qPrintable(mention.where + QLatin1Char(' ') + mention.name))
            << mention.name << mention.hasFigure << mention.figure << mention.value;
    }
}

// Each mention names a constant, and a figure after it is that constant's.
void TestDocBounds::statedFiguresAreTheBounds()
{
    QFETCH(QString, name);
    QFETCH(bool, hasFigure);
    QFETCH(QString, figure);
    QFETCH(double, value);
    const QHash<QString, double> listed = boundValues();
    QVERIFY2(listed.contains(name), qPrintable(QStringLiteral("no bound Bounds::%1").arg(name)));
    if (!hasFigure)
        return;
    QVERIFY2(!qIsNaN(value),
        qPrintable(QStringLiteral("Bounds::%1 is stated as '%2', %3")
                       .arg(name, figure,
                           isTime(name) ? QStringLiteral("with no unit (ms or s)")
                                        : QStringLiteral("with a unit: a level has none"))));
    QVERIFY2(sameFigure(value, listed.value(name)),
        qPrintable(QStringLiteral("the document states Bounds::%1 as '%2'; the code's is %3 %4")
                       .arg(name, figure)
                       .arg(listed.value(name))
                       .arg(isTime(name) ? "ms" : "")));
}

// A bound no document states has no reason written where a reader looks for it.
void TestDocBounds::everyBoundIsStated()
{
    QString error;
    QSet<QString> stated;
    for (const Mention &mention : mentions(&error)) {
        if (mention.hasFigure)
            stated.insert(mention.name);
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList unstated;
    for (const Bound &bound : bounds) {
        if (!stated.contains(QString::fromLatin1(bound.name)))
            unstated.append(QString::fromLatin1(bound.name));
    }
    QVERIFY2(unstated.isEmpty(),
        qPrintable(QStringLiteral("stated in no document with its figure: %1 (tests/README.md "
                                  "lists every bound)")
                       .arg(unstated.join(QStringLiteral(", ")))));
}

QTEST_GUILESS_MAIN(TestDocBounds)
#include "tst_docbounds.moc"

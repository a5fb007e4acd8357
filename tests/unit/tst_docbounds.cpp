// The documents state the bounds the suites assert, and only those. A document states a bound by
// naming its constant, `Bounds::name`, followed by its figure and unit ("| `Bounds::teardown` |
// 250 ms |", "`Bounds::limit` = 15 s"); a name without a figure only refers to it. A figure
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
    double value; // ms
};

// Every constant of bounds.h. One missing here fails everyConstantIsListed().
const Bound bounds[] = {
    {"limit", Bounds::limit},
    {"unseenLimit", Bounds::unseenLimit},
    {"period", Bounds::period},
    {"periodTolerance", Bounds::periodTolerance},
    {"periodFitSpan", Bounds::periodFitSpan},
    {"teardown", Bounds::teardown},
    {"unseenFrameGap", Bounds::unseenFrameGap},
    {"hung", Bounds::hung},
    {"closeLatest", Bounds::closeLatest},
    {"promptly", Bounds::promptly},
    {"settle", Bounds::settle},
    {"compositedSettle", Bounds::compositedSettle},
    {"soundStartEarliest", Bounds::soundStartEarliest},
    {"soundAfterFirstFrame", Bounds::soundAfterFirstFrame},
    {"steppedClockStep", Bounds::steppedClockStep},
    {"shotInterval", Bounds::shotInterval},
    {"denseAfter", Bounds::denseAfter},
};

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

QVector<Declared> declaredBounds()
{
    QVector<Declared> declared;
    QFile header(QStringLiteral(BOUNDS_HEADER));
    if (!header.open(QIODevice::ReadOnly | QIODevice::Text))
        return declared;
    const QRegularExpression constant(
        QStringLiteral("^\\s*constexpr\\s+[\\w:]+\\s+(\\w+)\\s*=\\s*([^;]+);"),
        QRegularExpression::MultilineOption);
    auto it = constant.globalMatch(QString::fromUtf8(header.readAll()));
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        declared.append({match.captured(1), match.captured(2).trimmed()});
    }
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
                    // "15.3 s" and "15300 ms" are the same figure; no unit is no figure.
                    mention.value = unit.isEmpty()
                        ? qQNaN()
                        : stated.captured(1).toDouble() * (unit == QLatin1String("s") ? 1000 : 1);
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

// The table above is bounds.h: the same names, and for a constant set to a figure or to another
// constant, the same value.
void TestDocBounds::everyConstantIsListed()
{
    const QVector<Declared> declared = declaredBounds();
    QVERIFY2(!declared.isEmpty(), "no constexpr constants read from " BOUNDS_HEADER);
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
        qPrintable(QStringLiteral("bounds.h declares %1, missing from this test's table: add "
                                  "each there, and state it in tests/README.md with its reason")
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
        qPrintable(QStringLiteral("Bounds::%1 is stated as '%2', with no unit (ms or s)")
                       .arg(name, figure)));
    QVERIFY2(sameFigure(value, listed.value(name)),
        qPrintable(QStringLiteral("the document states Bounds::%1 as '%2'; the code's is %3 ms")
                       .arg(name, figure)
                       .arg(listed.value(name))));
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

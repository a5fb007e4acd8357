// The instrument's layout holds to what its map says: the maps list the folders as they are, its
// includes go one way (suites -> stage, desktops, probe, tap -> records <- checks), and no two of
// its files or folders share a name. Each rule is also run on a small tree made to break it once,
// so that a rule which found nothing cannot pass for one that holds.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// What each role's files may include, by the folder (or top-level file) the include names.
const QHash<QString, QStringList> &allowedIncludes()
{
    // The keys are also the list of roles: wrongIncludes reports a source file in a folder without
    // an entry, so a new folder of sources needs one here. Each role names itself, since files of
    // one role may include each other; "clients" has an empty list and may include nothing of the
    // instrument. "bounds.h" is a file at the top, so it appears among the values but is no key.
    static const QHash<QString, QStringList> allowed = {
        {QStringLiteral("base"), {QStringLiteral("base")}},
        {QStringLiteral("records"), {QStringLiteral("records")}},
        {QStringLiteral("framematch"), {QStringLiteral("framematch"), QStringLiteral("bounds.h")}},
        {QStringLiteral("checks"),
            {QStringLiteral("checks"), QStringLiteral("records"), QStringLiteral("framematch"),
                QStringLiteral("bounds.h")}},
        {QStringLiteral("probe"),
            {QStringLiteral("probe"), QStringLiteral("base"), QStringLiteral("records"),
                QStringLiteral("bounds.h")}},
        {QStringLiteral("tap"),
            {QStringLiteral("tap"), QStringLiteral("base"), QStringLiteral("records"),
                QStringLiteral("framematch"), QStringLiteral("bounds.h")}},
        {QStringLiteral("desktops"),
            {QStringLiteral("desktops"), QStringLiteral("base"), QStringLiteral("probe"),
                QStringLiteral("records"), QStringLiteral("bounds.h")}},
        {QStringLiteral("stage"),
            {QStringLiteral("stage"), QStringLiteral("base"), QStringLiteral("desktops"),
                QStringLiteral("probe"), QStringLiteral("tap"), QStringLiteral("records"),
                QStringLiteral("bounds.h")}},
        {QStringLiteral("guest"),
            {QStringLiteral("guest"), QStringLiteral("base"), QStringLiteral("records"),
                QStringLiteral("bounds.h")}},
        {QStringLiteral("clients"), {}},
    };
    return allowed;
}

// Decides which files wrongIncludes reads. Scripts, build files and documents are passed over
// before their folder is looked up, so they may lie in a folder that is no role.
bool isSource(const QString &name)
{
    return name.endsWith(QLatin1String(".h")) || name.endsWith(QLatin1String(".cpp"))
        || name.endsWith(QLatin1String(".c"));
}

// Every file under `root`, by its path from it, hidden folders left out.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order. Sorting keeps the reports the same from run to run, and
    // sharedNamesFound compares a text that lists places in this order.
    files.sort();
    return files;
}

// Nested folders appear by their whole path, so a/inner yields both "a" and "a/inner", the form
// readMap builds from a map.
QStringList foldersUnder(const QString &root)
{
    QStringList folders;
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << QDir(root).relativeFilePath(it.next());
    folders.sort();
    return folders;
}

// The includes under `root` (the instrument) that go the wrong way, one line each: the file, what
// it includes, and why that is wrong.
QStringList wrongIncludes(const QString &root)
{
    QStringList wrong;
    // Only quoted includes count; those in angle brackets are never matched. The multiline option
    // lets ^ match at each line, and blanks are allowed around the #, so "  # include" is found
    // too. A line that begins with // is not.
    static const QRegularExpression include(
        QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""), QRegularExpression::MultilineOption);
    const QStringList roles = allowedIncludes().keys();
    for (const QString &path : filesUnder(root)) {
        if (!isSource(path))
            continue;
        // A file at the top (bounds.h) includes none of the roles.
        const QString role
            = path.contains(QLatin1Char('/')) ? path.section(QLatin1Char('/'), 0, 0) : QString();
        // Judged before the file is opened, so even an empty source in an unknown folder is
        // reported.
        if (!role.isEmpty() && !allowedIncludes().contains(role)) {
            wrong << QStringLiteral("%1: in no role's folder").arg(path);
            continue;
        }
        QFile file(root + QLatin1Char('/') + path);
        // Reported rather than skipped, so that a file nobody could read does not count as one
        // without faults.
        if (!file.open(QIODevice::ReadOnly)) {
            wrong << QStringLiteral("%1: unreadable").arg(path);
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        auto matches = include.globalMatch(text);
        while (matches.hasNext()) {
            const QString named = matches.next().captured(1);
            // The part before the first slash: "records/run.h" gives "records", while "bounds.h"
            // has no slash and gives itself, which is how the table lists it.
            const QString target = named.section(QLatin1Char('/'), 0, 0);
            // With a slash, the include belongs to the instrument if it starts with a role's name.
            // Without one, it does if a file of that name lies at the top of `root`: "bounds.h"
            // does, while "local.h" beside its includer does not.
            const bool instrument = named.contains(QLatin1Char('/'))
                ? roles.contains(target)
                : QFile::exists(root + QLatin1Char('/') + named);
            // Beside it, generated, or the program's own: not one of the instrument's roles.
            if (!instrument)
                continue;
            // For a file at the top the role is empty and is no key, so value() returns an empty
            // list and any include of the instrument from there is wrong.
            if (!allowedIncludes().value(role).contains(target))
                wrong << QStringLiteral("%1 includes %2: %3 may include only %4")
                             .arg(path, named, role,
                                 allowedIncludes().value(role).join(QLatin1String(", ")));
        }
    }
    return wrong;
}

// The folders a map lists: the tree in the first ``` block of `readme` that starts with
// `top` + "/", each entry ending in "/" a folder at its depth; and the files it names.
void readMap(const QString &readme, const QString &top, QStringList *folders, QStringList *files)
{
    QFile file(readme);
    // Both lists stay empty, which mapFaults reports as a missing map.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    int i = 0;
    // Looks at pairs of lines, a fence and the line after it, so other code blocks earlier in the
    // document are passed over. If no pair fits, i stops at the last line, and the i += 2 below
    // takes it past the end, so nothing is read.
    while (i + 1 < lines.size()
        && !(lines.at(i).startsWith(QLatin1String("```"))
            && lines.at(i + 1).trimmed() == top + QLatin1Char('/')))
        ++i;
    // The folders that lead to the current entry, outermost first.
    QStringList parents;
    // Each level above an entry takes four characters, a bar or a blank and then three blanks,
    // caught together in group 1. The name ends at the first blank, so a description after it is
    // ignored. Lines of any other form are skipped.
    static const QRegularExpression entry(QString::fromUtf8("^((?:[│ ]   )*)[├└]── (\\S+)"));
    for (i += 2; i < lines.size() && !lines.at(i).startsWith(QLatin1String("```")); ++i) {
        const QRegularExpressionMatch match = entry.match(lines.at(i));
        if (!match.hasMatch())
            continue;
        // "│   └── inner/" has four characters before its branch, so its depth is 1; an entry
        // straight under the top has depth 0.
        const int depth = int(match.capturedLength(1) / 4);
        QString name = match.captured(2);
        // Drops the folders that ended before this entry. After a/ and a/inner/, an entry at depth
        // 1 keeps only "a", and one at depth 0 keeps nothing.
        parents = parents.mid(0, depth);
        const QString prefix = parents.isEmpty() ? QString() : parents.join(QLatin1Char('/')) + '/';
        if (name.endsWith(QLatin1Char('/'))) {
            name.chop(1);
            *folders << prefix + name;
            // Pushed without its slash, so that the entries below it get it as part of their
            // prefix. Files are never pushed.
            parents << name;
        } else {
            *files << prefix + name;
        }
    }
    folders->sort();
}

// What is wrong with the map of `root` in `readme`: each folder it leaves out or names that is
// not there, each file it names that is not there.
QStringList mapFaults(const QString &readme, const QString &root)
{
    QStringList folders, files, faults;
    // The map's first line must be the last part of `root`: "harness/" for a path that ends in
    // /harness.
    readMap(readme, QDir(root).dirName(), &folders, &files);
    // Without this return, a missing map would be reported as one fault for every folder on disk.
    if (folders.isEmpty())
        return {QStringLiteral("%1 has no map of %2/").arg(readme, QDir(root).dirName())};
    // Folders are compared both ways, so the map must list them all, at every depth.
    const QStringList real = foldersUnder(root);
    for (const QString &folder : real) {
        if (!folders.contains(folder))
            faults << QStringLiteral("the map leaves out %1/").arg(folder);
    }
    for (const QString &folder : folders) {
        if (!real.contains(folder))
            faults << QStringLiteral("the map names %1/, which is not there").arg(folder);
    }
    // Files are checked one way only: a map need not name every file, but what it names must
    // exist.
    for (const QString &name : files) {
        if (!QFileInfo::exists(root + QLatin1Char('/') + name))
            faults << QStringLiteral("the map names %1, which is not there").arg(name);
    }
    return faults;
}

// Names shared under `roots`: two folders of one name, or two files of one stem (its name up to
// the first dot) in different folders; a source and its header, or a script and what it runs,
// beside each other are one thing. Each build's CMakeLists.txt and a folder's README.md are not
// the folder's own names.
QStringList sharedNames(const QStringList &roots)
{
    // From a folder's last name, or a file's stem, to the places where it occurs. More than one
    // place is a clash.
    QHash<QString, QStringList> folders, stems;
    // All roots fill the same two tables, so a name used in one root clashes with the same name in
    // another.
    for (const QString &root : roots) {
        const QString top = QDir(root).dirName();
        for (const QString &folder : foldersUnder(root))
            folders[folder.section(QLatin1Char('/'), -1)] << top + QLatin1Char('/') + folder;
        for (const QString &path : filesUnder(root)) {
            const QString name = path.section(QLatin1Char('/'), -1);
            if (name == QLatin1String("CMakeLists.txt") || name == QLatin1String("README.md"))
                continue;
            // The file's folder with the root's name in front. A file straight under the root has
            // no folder part, so its place is "top/".
            const QString where = top + QLatin1Char('/') + path.section(QLatin1Char('/'), 0, -2);
            // Cut at the first dot, so "run.test.cpp" and "run.h" both count as "run".
            QStringList &seen = stems[name.section(QLatin1Char('.'), 0, 0)];
            // Each folder is noted once for a stem, which is what lets run.h and run.cpp stand
            // side by side: two files, but one place.
            if (!seen.contains(where))
                seen << where;
        }
    }
    QStringList shared;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        if (it.value().size() > 1)
            shared << QStringLiteral("folders named %1: %2")
                          .arg(it.key(), it.value().join(QLatin1String(", ")));
    }
    for (auto it = stems.cbegin(); it != stems.cend(); ++it) {
        if (it.value().size() > 1)
            shared << QStringLiteral("files named %1.* in %2")
                          .arg(it.key(), it.value().join(QLatin1String(", ")));
    }
    // The tables are hashes without a fixed order, so the lines are sorted before they are
    // returned.
    shared.sort();
    return shared;
}

// Writes `files` (path from `root`, contents) under `root`.
bool writeTree(const QString &root, const QList<QPair<QString, QByteArray>> &files)
{
    for (const auto &[path, text] : files) {
        const QString full = root + QLatin1Char('/') + path;
        // A file cannot be created in a folder that does not exist, so its parents are made first.
        // This is also how a tree gets its folders, as a Tree lists only files.
        QDir().mkpath(QFileInfo(full).path());
        // Closed at the end of each turn of the loop, which flushes it, so the text is on disk
        // when the checks read the tree.
        QFile file(full);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
    }
    return true;
}

using Tree = QList<QPair<QString, QByteArray>>;

} // namespace

// QtTest stores column values by metatype, so addColumn<Tree> and QFETCH need this. It has to
// stand outside the namespace, and it takes the alias because a macro would split the type at the
// comma in its QPair.
Q_DECLARE_METATYPE(Tree)

class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void map_data();
    void map();
    void mapFaultsFound_data();
    void mapFaultsFound();
    void includes();
    void wrongIncludesFound_data();
    void wrongIncludesFound();
    void names();
    void sharedNamesFound_data();
    void sharedNamesFound();
};

void TestLayout::map_data()
{
    QTest::addColumn<QString>("readme");
    QTest::addColumn<QString>("root");
    const QString source = QStringLiteral(SOURCE_DIR);
    QTest::newRow("harness") << source + QStringLiteral("/harness/README.md")
                             << source + QStringLiteral("/harness");
    QTest::newRow("tests") << source + QStringLiteral("/tests/README.md")
                           << source + QStringLiteral("/tests");
}

void TestLayout::map()
{
    QFETCH(QString, readme);
    QFETCH(QString, root);
    const QStringList faults = mapFaults(readme, root);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
}

void TestLayout::mapFaultsFound_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QString>("fault");
    // The start shared by the maps below, all but the last row. They are held against a tree of
    // a/inner/x.h and b.h, so each row adds the lines that make its map true or break it once.
    const QString head = QStringLiteral("```\ntop/\n├── a/     one\n");
    // Passes without naming x.h, since a map may leave files out.
    QTest::newRow("true") << head + QStringLiteral("│   └── inner/\n└── b.h\n```\n") << QString();
    QTest::newRow("folder left out")
        << head + QStringLiteral("└── b.h\n```\n") << QStringLiteral("the map leaves out a/inner/");
    QTest::newRow("folder not there")
        << head + QStringLiteral("│   └── inner/\n├── c/\n└── b.h\n```\n")
        << QStringLiteral("the map names c/, which is not there");
    // gone.h follows inner/ at the same depth, so the expected "a/gone.h" also shows that inner
    // was dropped from the path again.
    QTest::newRow("file not there")
        << head + QStringLiteral("│   ├── inner/\n│   └── gone.h\n└── b.h\n```\n")
        << QStringLiteral("the map names a/gone.h, which is not there");
    QTest::newRow("no map") << QStringLiteral("text\n") << QStringLiteral("has no map of top/");
}

void TestLayout::mapFaultsFound()
{
    QFETCH(QString, map);
    QFETCH(QString, fault);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder must be called "top", because mapFaults looks for the map under the root's own
    // name.
    const QString root = dir.filePath(QStringLiteral("top"));
    QVERIFY(writeTree(root, {{QStringLiteral("a/inner/x.h"), {}}, {QStringLiteral("b.h"), {}}}));
    // Written beside the tree, not in it, so the document is not part of what its map is compared
    // with.
    QVERIFY(writeTree(dir.path(), {{QStringLiteral("README.md"), map.toUtf8()}}));
    const QStringList faults = mapFaults(dir.filePath(QStringLiteral("README.md")), root);
    // A broken map must give exactly one fault, so a check that reports too much fails as well.
    // Only the end is compared, since the fault for a missing map begins with the temporary path
    // of the README.
    if (fault.isEmpty())
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    else
        QVERIFY2(faults.size() == 1 && faults.first().endsWith(fault),
            qPrintable(faults.join(QLatin1String("; "))));
}

void TestLayout::includes()
{
    const QStringList wrong = wrongIncludes(QStringLiteral(SOURCE_DIR "/harness"));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1String("; "))));
}

void TestLayout::wrongIncludesFound_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QString>("wrong");
    // A tree that keeps the rules. exit.h covers the includes that must pass: a role it may use,
    // bounds.h at the top, a header in angle brackets, and "local.h", which is not at the top. The
    // rows below add one file each and expect one fault, so this tree must stay free of faults.
    const Tree lower = {{QStringLiteral("bounds.h"), {}}, {QStringLiteral("records/run.h"), {}},
        {QStringLiteral("base/clock.h"), {}}, {QStringLiteral("stage/stage.h"), {}},
        {QStringLiteral("checks/exit.h"),
            "#include \"records/run.h\"\n#include \"bounds.h\"\n"
            "#include <QtTest>\n#include \"local.h\"\n"}};
    QTest::newRow("one way") << lower << QString();
    // `lower` is const and << appends in place, so each row works on its own copy.
    QTest::newRow("a check reads the stage")
        << (Tree(lower) << qMakePair(
                QStringLiteral("checks/sound.h"), QByteArray("#include \"stage/stage.h\"\n")))
        << QStringLiteral("checks/sound.h includes stage/stage.h");
    // The blanks around the # also try the looser spelling that the pattern accepts.
    QTest::newRow("a record reads the clock")
        << (Tree(lower) << qMakePair(
                QStringLiteral("records/shot.h"), QByteArray("  # include \"base/clock.h\"\n")))
        << QStringLiteral("records/shot.h includes base/clock.h");
    QTest::newRow("the stage asks a check")
        << (Tree(lower) << qMakePair(
                QStringLiteral("stage/run.cpp"), QByteArray("#include \"checks/exit.h\"\n")))
        << QStringLiteral("stage/run.cpp includes checks/exit.h");
    // The file is empty: its folder alone is the fault.
    QTest::newRow("a file in no role")
        << (Tree(lower) << qMakePair(QStringLiteral("misc/odd.h"), QByteArray()))
        << QStringLiteral("misc/odd.h: in no role's folder");
}

void TestLayout::wrongIncludesFound()
{
    QFETCH(Tree, tree);
    QFETCH(QString, wrong);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeTree(dir.path(), tree));
    const QStringList found = wrongIncludes(dir.path());
    // The expected text is only the start of the line, which goes on with the list of what the
    // role may include.
    if (wrong.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String("; "))));
    else
        QVERIFY2(found.size() == 1 && found.first().startsWith(wrong),
            qPrintable(found.join(QLatin1String("; "))));
}

void TestLayout::names()
{
    // Both folders go into one call so that names are compared across them as well as within each.
    const QStringList shared
        = sharedNames({QStringLiteral(SOURCE_DIR "/harness"), QStringLiteral(SOURCE_DIR "/bench")});
    QVERIFY2(shared.isEmpty(), qPrintable(shared.join(QLatin1String("; "))));
}

void TestLayout::sharedNamesFound_data()
{
    QTest::addColumn<Tree>("tree");
    QTest::addColumn<QString>("shared");
    // Holds what must not count as a clash: a source beside its header, a CMakeLists.txt in each
    // of two folders, and a script at the top.
    const Tree apart = {{QStringLiteral("stage/run.h"), {}}, {QStringLiteral("stage/run.cpp"), {}},
        {QStringLiteral("stage/CMakeLists.txt"), {}}, {QStringLiteral("tap/CMakeLists.txt"), {}},
        {QStringLiteral("tap/relay.h"), {}}, {QStringLiteral("faults.sh"), {}}};
    QTest::newRow("apart") << apart << QString();
    QTest::newRow("two files") << (Tree(apart)
        << qMakePair(QStringLiteral("checks/run.h"), QByteArray()))
                               << QStringLiteral("files named run.* in top/checks, top/stage");
    // x.js is there only to create the folder desktops/tap, which has the same last name as tap.
    QTest::newRow("two folders") << (Tree(apart)
        << qMakePair(QStringLiteral("desktops/tap/x.js"), QByteArray()))
                                 << QStringLiteral("folders named tap: top/desktops/tap, top/tap");
}

void TestLayout::sharedNamesFound()
{
    QFETCH(Tree, tree);
    QFETCH(QString, shared);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Places are reported with the root's name in front, so a fixed "top" is needed for the
    // expected texts to match; the temporary folder's own name changes with each run.
    const QString root = dir.filePath(QStringLiteral("top"));
    QVERIFY(writeTree(root, tree));
    const QStringList found = sharedNames({root});
    // The whole list is compared, so the wording, the order of the places and the absence of
    // further clashes are all checked.
    if (shared.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String("; "))));
    else
        QVERIFY2(found == QStringList {shared}, qPrintable(found.join(QLatin1String("; "))));
}

QTEST_GUILESS_MAIN(TestLayout)
#include "tst_layout.moc"

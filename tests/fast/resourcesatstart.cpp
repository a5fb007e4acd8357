// Preloaded into the built program by tst_resource: the resources it holds as its main begins.
// At the program's first call into the toolkit, QGuiApplication's constructor, it prints on
// standard output, one "key=value" a line, whether the sound's path resolves, how many resource
// collections the program itself registered, the tree they add (the whole tree less the one
// without them) and the sound's entry; then it lets the toolkit make the application and ends the
// process with 0, before the program has shown anything or played its sound.
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QResource>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>

// Qt Core's, as the resource compiler's output declares them.
bool qRegisterResourceData(
    int version, const unsigned char *tree, const unsigned char *name, const unsigned char *data);
bool qUnregisterResourceData(
    int version, const unsigned char *tree, const unsigned char *name, const unsigned char *data);

namespace {

struct Collection
{
    int version;
    const unsigned char *tree;
    const unsigned char *name;
    const unsigned char *data;
};

QVector<Collection> &programCollections()
{
    // cppcheck-suppress unassignedVariable ; filled through the reference returned
    static QVector<Collection> collections;
    return collections;
}

// Whether `address` lies in the program itself, which the loader lists with an empty name.
bool inProgram(const void *address)
{
    Dl_info info;
    link_map *map = nullptr;
    return dladdr1(address, &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) != 0 && map
        && map->l_name && map->l_name[0] == '\0';
}

QSet<QString> resourceTree()
{
    QSet<QString> paths;
    QDirIterator it(QStringLiteral(":/"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.insert(it.next());
    return paths;
}

void say(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", qPrintable(key), qPrintable(value));
}

} // namespace

bool qRegisterResourceData(
    int version, const unsigned char *tree, const unsigned char *name, const unsigned char *data)
{
    using Real = bool (*)(int, const unsigned char *, const unsigned char *, const unsigned char *);
    static const Real real
        = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_Z21qRegisterResourceDataiPKhS0_S0_"));
    if (inProgram(tree))
        programCollections().append({version, tree, name, data});
    return real(version, tree, name, data);
}

// QGuiApplication::QGuiApplication(int &, char **, int), by its mangled name: a definition of the
// constructor itself would construct the object twice.
extern "C" void constructApplication(void *application, int &argc, char **argv, int flags) __asm__(
    "_ZN15QGuiApplicationC1ERiPPci");

extern "C" void constructApplication(void *application, int &argc, char **argv, int flags)
{
    const QString sound = QStringLiteral(":/music/aasderr.wav");
    say(QStringLiteral("resolves"), QFile::exists(sound) ? "yes" : "no");
    say(QStringLiteral("collections"), QString::number(programCollections().size()));

    const QSet<QString> whole = resourceTree();
    for (const Collection &c : qAsConst(programCollections()))
        qUnregisterResourceData(c.version, c.tree, c.name, c.data);
    const QSet<QString> without = resourceTree();
    for (const Collection &c : qAsConst(programCollections()))
        qRegisterResourceData(c.version, c.tree, c.name, c.data);
    QStringList ours = (whole - without).values();
    ours.sort();
    say(QStringLiteral("ours"), ours.join(QLatin1Char(',')));

    const QResource resource(sound);
    QFile file(sound);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    say(QStringLiteral("compression"),
        resource.compressionAlgorithm() == QResource::NoCompression ? "none" : "compressed");
    say(QStringLiteral("size"), QString::number(bytes.size()));
    say(QStringLiteral("sha256"),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    std::fflush(stdout);

    using Real = void (*)(void *, int &, char **, int);
    const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_ZN15QGuiApplicationC1ERiPPci"));
    real(application, argc, argv, flags);
    std::_Exit(EXIT_SUCCESS);
}

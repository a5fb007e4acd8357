#ifndef SOAK_CORE_H
#define SOAK_CORE_H

#include <QString>

// The top frames of each thread in `program`'s core, as gdb gives them, one line a thread; also
// kept in full beside the core. Without a core, or gdb, a line saying so.
QString coreFrames(const QString &program, const QString &core);

#endif // SOAK_CORE_H

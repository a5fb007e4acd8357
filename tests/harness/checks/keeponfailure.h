#ifndef KEEPONFAILURE_H
#define KEEPONFAILURE_H

#include "stage/stage.h"

#include <QtTest>

// Keeps a stage's directory (its screenshots, recording and logs) when the test that owns it
// fails, however the test returns: declare it right after the stage, which it must not outlive.
class KeepOnFailure
{
public:
    explicit KeepOnFailure(Stage &stage)
        : m_stage(stage)
    { }
    ~KeepOnFailure()
    {
        if (QTest::currentTestFailed())
            m_stage.keepDirectory();
    }
    KeepOnFailure(const KeepOnFailure &) = delete;
    KeepOnFailure &operator=(const KeepOnFailure &) = delete;

private:
    Stage &m_stage;
};

#endif // KEEPONFAILURE_H

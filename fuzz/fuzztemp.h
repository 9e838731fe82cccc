#pragma once
// A scratch path of this run: one per process, so that runs side by side (a replay beside an
// exploration) never rewrite each other's files.
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

inline QString fuzzScratchPath(const QString& name)
{
    const QString dir = qav::privateTempDir();
    return (dir.isEmpty() ? QDir::tempPath() : dir)
           + QStringLiteral("/%1-%2").arg(QCoreApplication::applicationPid()).arg(name);
}

/*
 * Turns the version macro set by the build into four dotted parts, then into a suffixed text built
 * on first use and shared by reference afterwards.
 */
#include "core/versiontext.h"

#include "qav_version.h"

#include <QStringList>

namespace qav {

QString versionTextFrom(const QString& fileVersion)
{
    return fileVersion + QStringLiteral(".ADO") + QStringLiteral(".Lite");
}

QString fileVersion()
{
    QStringList parts = QStringLiteral(QAV_VERSION).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    while (parts.size() < 4)
        parts << QStringLiteral("0");
    return parts.mid(0, 4).join(QLatin1Char('.'));
}

const QString& VersionText()
{
    static const QString text = versionTextFrom(fileVersion());
    return text;
}

bool DebugBuildFlag()
{
    return QAV_DEBUG_BUILD != 0;
}

} // namespace qav

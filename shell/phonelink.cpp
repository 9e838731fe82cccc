#include "shell/phonelink.h"

#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace qav {

QString ResolveSoundFile(const QString& folder, const QString& name)
{
    if (name.isEmpty())
        return QString();
    const QDir dir(folder);
    for (const QString& n : {name, name + QStringLiteral(".wav")}) {
        const QFileInfo fi(dir.filePath(n));
        if (fi.isFile())
            return fi.absoluteFilePath();
    }
    return QString();
}

TSoundEffectPlayer::TSoundEffectPlayer() = default;
TSoundEffectPlayer::~TSoundEffectPlayer() = default;

void TSoundEffectPlayer::Play(const QString& file)
{
    if (file.isEmpty())
        return; // a missing file is silent
    if (!FEffect)
        FEffect = std::make_unique<QSoundEffect>();
    FEffect->stop();
    FEffect->setSource(QUrl::fromLocalFile(file));
    FEffect->play();
}

} // namespace qav

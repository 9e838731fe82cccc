#pragma once
// The console's about box: the picture, the version line and Ok.
#include "service/language.h"

#include <QDialog>

class QLabel;

namespace qav {

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    TAboutForm(const LanguageTable& lang, QWidget* parent = nullptr);
    QString versionText() const;
    QString descriptionText() const;

private:
    QLabel* m_version = nullptr;
    QLabel* m_descr = nullptr;
};

} // namespace qav

/*
 * Answers each archive call with the NotCreated code from Connect and refuses to switch the 1C
 * link on.
 */
#include "office/elo.h"

#include "core/errorbox.h"

namespace qav {

int TElo::ListObject(const QString&, QString& text)
{
    // Emptied so that a caller cannot take old contents for a listing.
    text.clear();
    return Connect();
}

int TElo::CreateObject(const QString&, const QString&, const QString&) { return Connect(); }
int TElo::OpenObject(const QString&) { return Connect(); }
int TElo::DeleteObject(const QString&) { return Connect(); }

void TQAV1S::SetEnable(bool v)
{
    if (!v) {
        FEnable = false;
        return;
    }
    FEnable = false;
    ShowMessage(QString::fromUtf8(OpenErrorText));
}

} // namespace qav

#pragma once
// The console's boxes recorded and answered by the test, for as long as the object lives.
#include "service/consoleboxes.h"

#include <QStringList>

#include <functional>

namespace qav::testing {

struct RecordingBoxes : BoxPresenter {
    QStringList shown;  // "caption|text|E" or "...|I"
    QStringList asked;  // "caption|text"
    std::function<bool()> yesNo = [] { return true; };
    std::function<bool(QString&)> input = [](QString&) { return false; };

    RecordingBoxes() : m_old(setConsoleBoxes(this)) {}
    ~RecordingBoxes() override { setConsoleBoxes(m_old); }

    void message(const QString& caption, const QString& text, BoxIcon icon) override
    {
        shown << caption + u'|' + text + u'|' + (icon == BoxIcon::Error ? u'E' : u'I');
    }
    bool askYesNo(const QString& caption, const QString& text) override
    {
        asked << caption + u'|' + text;
        return yesNo();
    }
    bool askText(const QString& caption, const QString& prompt, QString& value) override
    {
        asked << caption + u'|' + prompt + u'|' + value;
        return input(value);
    }

private:
    BoxPresenter* m_old;
};

} // namespace qav::testing

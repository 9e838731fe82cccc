#pragma once
// The report's windows: the preview of built pages (with Save as PDF) and the small designer
// (the definition text, the datasets offered, a preview, Open, Save and Save As through the
// data module's designer events).
#include "core/report/report.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

namespace qav {

// One page of a built report, drawn by the report's own routine at a zoom.
class TfrPageWidget : public QWidget {
    Q_OBJECT
public:
    explicit TfrPageWidget(QWidget* parent = nullptr);
    void SetReport(std::shared_ptr<const TfrPreparedReport> report);
    void SetPage(int index);
    void SetZoom(double zoom);
    int Page() const { return FPage; }
    double Zoom() const { return FZoom; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::shared_ptr<const TfrPreparedReport> FReport;
    int FPage = 0;
    double FZoom = 1.0;
};

class TfrPreviewForm : public QWidget {
    Q_OBJECT
public:
    TfrPreviewForm(std::shared_ptr<const TfrPreparedReport> report, const QString& title, QWidget* parent = nullptr);
    int PageCount() const;
    int CurrentPage() const;
    void GoToPage(int index);
    // Writes the pages to the file; errors go to the application's handler. True when written.
    bool SaveAsPdf(const QString& fileName);
    // Asks for the file name of Save as PDF ("" cancels); tests answer it themselves.
    static std::function<QString(QWidget* parent, const QString& suggested)> AskPdfFileName;

    QPushButton* SavePdfButton() const { return FSavePdf; }
    TfrPageWidget* PageWidget() const { return FPageView; }

private:
    void UpdatePageLabel();
    std::shared_ptr<const TfrPreparedReport> FReport;
    QString FTitle;
    TfrPageWidget* FPageView = nullptr;
    QLabel* FPageLabel = nullptr;
    QComboBox* FZoom = nullptr;
    QPushButton* FSavePdf = nullptr;
};

class TfrDesignerForm : public QWidget {
    Q_OBJECT
public:
    explicit TfrDesignerForm(TfrReport* report, QWidget* parent = nullptr);
    TfrReport* Report() const { return FReport.data(); }
    QPlainTextEdit* Editor() const { return FEditor; }
    QListWidget* DataSets() const { return FDataSets; }
    TfrPageWidget* PageWidget() const { return FPageView; }
    QLabel* Status() const { return FStatus; }

    // The buttons' work. Errors go to the application's handler and keep the text.
    bool Open();
    bool Save(bool saveAs);
    bool Preview();
    // Puts the text into the report; false (with the error shown) when it does not load.
    bool Apply();
    // Reads the report's definition into the editor.
    void Reload();

private:
    void SetStatus(const QString& text);
    QPointer<TfrReport> FReport;
    QPlainTextEdit* FEditor = nullptr;
    QListWidget* FDataSets = nullptr;
    TfrPageWidget* FPageView = nullptr;
    QLabel* FStatus = nullptr;
};

} // namespace qav

#pragma once

#include <QPointer>
#include <functional>

#include "components/common/modal_card.h"
#include "core/report_forms/printable_report.h"
#include "services/report_export_service.h"

class QAbstractButton;
class QScrollArea;

namespace kelvora::app {

class GlossyButton;
class ReportDownloadButtons;

// A printable report on screen: title, subtitle and header chips; one card per section; at the
// foot the download buttons with Print beside them. The caller owns the printing and downloading
// flags and sets them here; while printing everything is inactive, while downloading Close and
// Print are. Presented with openAndWait (or present()); Close dismisses it with no result.
class ReportPreviewDialog : public ModalCard {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 760;
    static constexpr double kMaxScreenHeightShare = 0.82;

    ReportPreviewDialog(QWidget* anyWidgetOfWindow, ReportExportService service, PrintableReportData report);

    const PrintableReportData& report() const { return report_; }

    // What Print does.
    void setOnPrint(std::function<void()> onPrint) { onPrint_ = std::move(onPrint); }
    void setPrinting(bool printing);
    bool isPrinting() const { return printing_; }
    void setDownloading(bool downloading);
    bool isDownloading() const { return downloading_; }
    // Handed to the download buttons as their busy callback. The dialog also applies the value to
    // its own downloading flag first, so a caller need not echo it back.
    void setOnDownloadBusyChanged(std::function<void(bool)> onBusyChanged) {
        onDownloadBusyChanged_ = std::move(onBusyChanged);
    }

    ReportDownloadButtons* downloadButtons() const { return buttons_; }
    GlossyButton* printButton() const { return print_; }
    QAbstractButton* closeButton() const { return close_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();
    void fitBody();

    PrintableReportData report_;
    ReportDownloadButtons* buttons_ = nullptr;
    GlossyButton* print_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QScrollArea* body_ = nullptr;
    int sectionsHeight_ = 0;
    bool printing_ = false;
    bool downloading_ = false;
    std::function<void()> onPrint_;
    std::function<void(bool)> onDownloadBusyChanged_;
};

}  // namespace kelvora::app

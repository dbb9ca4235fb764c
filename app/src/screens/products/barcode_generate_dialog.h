#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <optional>

#include "screens/products/barcode_layout.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvora::app {

// What the label options answer: whether the server assigns missing barcodes, and the layout.
struct BarcodeGenerateOptions {
    bool generateMissing = false;
    BarcodeSheetLayout layout;
};

// "Generate barcodes": the paper, the sticker size and whether missing barcodes are generated.
// Opens on the paper used last with its remembered layout; "Generate" remembers the layout.
class BarcodeGenerateDialog : public QDialog {
    Q_OBJECT
  public:
    BarcodeGenerateDialog(int selectedCount, int withBarcodeCount, Box& main, QWidget* parent = nullptr);

    std::optional<BarcodeGenerateOptions> options() const { return result_; }

    BarcodePaperSize paper() const { return paper_; }
    void choosePaper(BarcodePaperSize paper);
    QLabel* includedLine() const { return included_; }
    QCheckBox* generateMissingSwitch() const { return missing_; }  // null when every product has one
    QLineEdit* pageWidthField() const { return page_; }
    QLineEdit* widthField() const { return width_; }
    QLineEdit* heightField() const { return height_; }
    QLineEdit* gapField() const { return gap_; }
    QLabel* errorOf(QLineEdit* field) const;
    QToolButton* stickerSizeToggle() const { return stickerToggle_; }
    QPushButton* generateButton() const { return generate_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* paperButton(BarcodePaperSize paper) const;

    void submit();

  private:
    struct Field {
        QLineEdit* edit = nullptr;
        QLabel* error = nullptr;
    };
    void loadFields();
    void refresh();
    double maxLabelWidth() const;
    static std::optional<double> valueIn(const QLineEdit* field, double low, double high);
    QWidget* lengthField(const QString& label, QLineEdit*& edit, int width);

    Box& main_;
    int selected_;
    int withBarcode_;
    BarcodePaperSize paper_;
    BarcodeSheetLayout stored_;
    std::optional<BarcodeGenerateOptions> result_;

    QLabel* included_ = nullptr;
    QButtonGroup* papers_ = nullptr;
    QLabel* paperHint_ = nullptr;
    QWidget* pageRow_ = nullptr;
    QCheckBox* missing_ = nullptr;
    QToolButton* stickerToggle_ = nullptr;
    QWidget* stickerBody_ = nullptr;
    QLineEdit* page_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QLineEdit* gap_ = nullptr;
    QHash<QLineEdit*, QLabel*> errors_;
    QPushButton* generate_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Opens the dialog and completes with its options, or none when cancelled or dismissed.
QCoro::Task<std::optional<BarcodeGenerateOptions>> showBarcodeGenerateDialog(QWidget* parent, int selectedCount,
                                                                            int withBarcodeCount, Box& main);

}  // namespace kelvora::app

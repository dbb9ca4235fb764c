#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace kelvora::app {

class Box;

// The paper of a label sheet, in the order of every list and lookup.
enum class BarcodePaperSize { a4, roll58, roll80, custom };

QList<BarcodePaperSize> barcodePaperSizes();
QString paperLabel(BarcodePaperSize paper);       // "A4", "58 mm", "80 mm", "Custom"
QString paperIdentifier(BarcodePaperSize paper);  // "a4", "58mm", "80mm", "custom"
bool isRollPaper(BarcodePaperSize paper);         // everything but A4
// The fixed page width of the roll kinds (58, 80); none for A4 and custom.
std::optional<double> fixedPageWidthMm(BarcodePaperSize paper);

// One paper's label layout, lengths in millimetres.
struct BarcodeSheetLayout {
    static constexpr double kMinPage = 40, kMaxPage = 120;
    static constexpr double kMinWidth = 40;
    static constexpr double kMinHeight = 20, kMaxHeight = 100;
    static constexpr double kMinGap = 0, kMaxGap = 20;
    static constexpr double kA4LabelWidth = 186;  // A4's width inside its 12 mm margins

    BarcodePaperSize paper = BarcodePaperSize::a4;
    double pageWidthMm = 50;
    double labelWidthMm = 60;
    double labelHeightMm = 33;
    double gapMm = 2;

    static BarcodeSheetLayout defaultsFor(BarcodePaperSize paper);
    // Each of page, width, height and gap read as a number (from a number or text); missing,
    // unreadable or out-of-range values keep the paper's default.
    static BarcodeSheetLayout fromJson(BarcodePaperSize paper, const QJsonObject& map);
    QJsonObject toJson() const;
    // 186 for A4, else the page width.
    static double maxLabelWidthMm(BarcodePaperSize paper, double pageWidthMm);

    bool operator==(const BarcodeSheetLayout&) const = default;
};

// "60" for whole numbers, else the shortest decimal form ("33.5").
QString formatMm(double value);

// The remembered layout of each paper and the paper used last, in box bMain under
// "barcodeLabelLayout".
class BarcodeLayoutDB {
  public:
    static constexpr const char* kKey = "barcodeLabelLayout";

    explicit BarcodeLayoutDB(Box& main) : main_(main) {}

    BarcodeSheetLayout layoutFor(BarcodePaperSize paper) const;
    BarcodePaperSize lastPaper() const;
    // Stores the layout under its paper and makes it the last paper; never fails.
    void save(const BarcodeSheetLayout& layout);

  private:
    QJsonObject read() const;

    Box& main_;
};

}  // namespace kelvora::app

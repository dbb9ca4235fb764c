#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "components/common/modal_card.h"
#include "core/records/vendor_model.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvora::app {

class VendorDB;

// "Select Vendor" (500 wide): the offered vendors filtered by name or phone, the chosen one
// marked; a tap closes it with that vendor. "Vendors" opens the vendors panel and, once it has
// closed, offers the store's vendors afresh (the search text stays).
class VendorSelectionDialog : public ModalCard {
    Q_OBJECT
  public:
    VendorSelectionDialog(QWidget* from, VendorDB& vendors, QList<Vendor> offered, std::optional<QString> selectedId);

    // The tapped vendor, or none when it was dismissed.
    static QCoro::Task<std::optional<Vendor>> pick(QWidget* from, VendorDB& vendors, QList<Vendor> offered,
                                                   std::optional<QString> selectedId);

    // Vendors whose name or phone holds the text (any case); all of them for an empty text.
    static QList<Vendor> filter(const QList<Vendor>& vendors, const QString& text);

    QLineEdit* searchField() const { return search_; }
    QList<Vendor> listed() const { return filter(offered_, currentText()); }
    const std::optional<Vendor>& chosen() const { return chosen_; }
    void choose(const Vendor& vendor);
    QCoro::Task<void> openVendors();

  private:
    QString currentText() const;
    void rebuild();

    VendorDB& vendors_;
    QList<Vendor> offered_;
    std::optional<QString> selectedId_;
    std::optional<Vendor> chosen_;
    QLineEdit* search_;
    QVBoxLayout* rows_;
    QLabel* empty_;
};

}  // namespace kelvora::app

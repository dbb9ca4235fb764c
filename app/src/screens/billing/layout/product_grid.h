#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QVariant>

class QLabel;
class QListView;
class QWidget;

namespace kelvora::app {

// The shown products of a sale screen's product list, one row each. The entries (a product with
// its lower-cased search keys) are kept by the list's owner; the model only points at them.
template <typename Entry>
class ProductListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        const Entry* e = entry(index.row());
        if (!e) return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return e->product.name;
        return {};
    }

    void setEntries(QList<const Entry*> entries) {
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
    }

    const Entry* entry(int row) const { return row >= 0 && row < entries_.size() ? entries_.at(row) : nullptr; }

private:
    QList<const Entry*> entries_;
};

// The card grid the retail and cafeteria product areas share: icon mode, fixed cells, no
// selection or focus, scrolled by pixel and only vertically.
QListView* makeProductGrid(QWidget* parent, const QString& objectName);

// The page a product list shows when it has nothing: the category mark over `text`, grey, in a
// demi-bold font of `pixelSize`. The label comes back in `label` for later changes of the text.
QWidget* makeEmptyListPage(QWidget* parent, const QString& text, int pixelSize, QLabel** label);

}  // namespace kelvora::app

#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>

class QTimer;

namespace kelvora::app {

// One section in the strip above the floor. A click selects it. In editing mode it has a green
// border and a pencil after the name; the pencil, a press held for kHoldDuration and the
// right-click menu's "Edit" ask to edit it. Outside editing mode holding does nothing.
class SectionChip : public QWidget {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kHoldDuration{500};

    SectionChip(QString sectionId, QString name, bool selected, bool editing, QWidget* parent = nullptr);

    const QString& sectionId() const { return id_; }
    QString name() const { return name_; }
    bool isSelected() const { return selected_; }
    bool isEditing() const { return editing_; }
    // Where the pencil sits (empty outside editing mode).
    QRect pencilRect() const;
    // The right-click menu while it is open, else null.
    QMenu* contextMenu() const { return menu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  signals:
    void tapped();
    void editRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString id_;
    QString name_;
    bool selected_;
    bool editing_;
    QTimer* hold_;
    bool held_ = false;
    QPointer<QMenu> menu_;
};

}  // namespace kelvora::app

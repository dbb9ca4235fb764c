#pragma once

#include <QCoroTask>
#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;

namespace kelvora::app {

class Spinner;

// A borderless text field inside a table cell. Enter or losing the focus submits the trimmed
// text: an unchanged value sends nothing; otherwise the field turns read-only with a small
// spinner while the commit runs; success keeps the text, failure puts the value back. Escape
// puts the value back and drops the focus.
class InlineEditCell : public QWidget {
    Q_OBJECT
  public:
    using Commit = std::function<QCoro::Task<bool>(QString text)>;

    InlineEditCell(QString value, Commit commit, QString placeholder = {}, std::optional<QColor> textColor = std::nullopt,
                   QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QString value() const { return value_; }
    bool isSaving() const { return saving_; }
    // The row's value changed elsewhere: taken over unless the field has the focus.
    void setValue(const QString& value);
    void setTextColor(std::optional<QColor> color);

    // Enter reports an unchanged value too (the table then closes the cell); losing the focus
    // does not.
    QCoro::Task<void> submit(bool reportUnchanged = true);

  signals:
    // A submit ended: true when the text stands (saved, or unchanged and nothing sent).
    void committed(bool ok);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyStyle();

    QString value_;
    Commit commit_;
    std::optional<QColor> color_;
    bool saving_ = false;
    QLineEdit* field_;
    Spinner* spinner_;
};

}  // namespace kelvora::app

#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QString>
#include <functional>

class QVariantAnimation;
class QTimer;

namespace kelvora::app {

enum class GlossyButtonVariant { primary, secondary, outline, ghost };
QString enumText(GlossyButtonVariant variant);  // "GlossyButtonVariant.primary"

// The app's button. It is enabled when it has an action and is not loading; without an action
// it is drawn in the disabled look; while loading it keeps its colours, shows a spinner in place
// of its content and ignores presses. Changes of look animate over 150 ms (none with reduced
// motion). Assistive technologies see a button named by its label, with ", loading" while
// loading.
class GlossyButton : public QAbstractButton {
    Q_OBJECT
public:
    // What the button looks like in its present state (the animation runs toward it).
    struct Look {
        QColor body;
        QColor border;        // transparent: no border
        QColor content;
        bool gloss = false;
        qreal scale = 1;
        qreal lift = 0;       // pixels upward
        QColor shadow;        // transparent: no shadow
        qreal shadowOffset = 0;
        qreal shadowBlur = 0;
    };

    explicit GlossyButton(const QString& label = {}, QWidget* parent = nullptr);

    // Run on press; an empty action disables the button.
    void setAction(std::function<void()> action);
    bool hasAction() const { return static_cast<bool>(action_); }

    void setLabel(const QString& label);
    QString label() const { return text(); }
    void setBackgroundColor(const QColor& color);
    QColor backgroundColor() const { return background_; }
    void setForegroundColor(const QColor& color);
    QColor foregroundColor() const { return foreground_; }
    void setVariant(GlossyButtonVariant variant);
    GlossyButtonVariant variant() const { return variant_; }
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    void setExpand(bool expand);             // full available width instead of the content's
    bool expands() const { return expand_; }
    void setButtonHeight(int height);        // the body's height; content at least height - 2
    int buttonHeight() const { return height_; }
    void setHorizontalInset(int inset);      // space left and right of the content
    int horizontalInset() const { return inset_; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }

    // Has an action and is not loading.
    bool isActionable() const { return action_ && !loading_; }
    bool showsDisabledLook() const { return !action_ && !loading_; }
    bool isHovered() const { return hovered_; }
    bool isPressed() const { return pressed_; }
    bool hasKeyboardFocusRing() const { return focused_ && keyboardFocus_; }

    // The look the state asks for, and the look painted now.
    Look targetLook() const;
    Look currentLook() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Platform setting: no animations when set (applies to every button).
    static void setReducedMotion(bool reduced);
    static bool reducedMotion();

    // Space around the body for the focus ring and the shadow.
    static constexpr int kMargin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    void updateAccessibility();

    std::function<void()> action_;
    QColor background_;
    QColor foreground_{Qt::white};
    GlossyButtonVariant variant_ = GlossyButtonVariant::primary;
    bool loading_ = false;
    bool expand_ = false;
    int height_ = 48;
    int inset_ = 20;
    qreal radius_ = 10;

    bool hovered_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    bool keyboardFocus_ = false;

    Look from_;
    Look to_;
    QVariantAnimation* animation_;
    QTimer* spin_;
    int spinAngle_ = 0;
};

// A primary button: white label on the background (the brand colour unless given), height 64,
// inset 20, corner radius 9.
GlossyButton* primaryButton(const QIcon& icon, const QString& label, std::function<void()> action,
                            const QColor& background = {}, QWidget* parent = nullptr);

}  // namespace kelvora::app

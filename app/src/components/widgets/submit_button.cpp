#include "components/widgets/submit_button.h"

#include "theme/theme.h"

namespace kelvora::app {

SubmitButton::SubmitButton(const QString& label, std::function<void()> action, QWidget* parent)
    : GlossyButton(label, parent), submit_(std::move(action)) {
    setVariant(GlossyButtonVariant::primary);
    setBackgroundColor(theme::kBrand);
    setForegroundColor(Qt::white);
    setButtonHeight(50);
    setCornerRadius(10);
    setFullWidth(false);
    apply();
}

void SubmitButton::setSubmitting(bool loading) {
    submitting_ = loading;
    apply();
}

void SubmitButton::setFullWidth(bool fullWidth) {
    setExpand(fullWidth);
    setHorizontalInset(fullWidth ? 16 : 48);
}

void SubmitButton::setFormDisabled(bool disabled) {
    disabled_ = disabled;
    apply();
}

void SubmitButton::apply() {
    setLoading(submitting_);
    setAction(submitting_ || disabled_ ? std::function<void()>() : submit_);
}

}  // namespace kelvora::app

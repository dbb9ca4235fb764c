#pragma once

#include <functional>

#include "components/common/glossy_button.h"

namespace kelvora::app {

// The form submit button: primary, brand colour with a white label, height 50, corner radius 10;
// full width with 16 on each side, or as wide as its label with 48 on each side. While loading
// (spinner in place of the label) or disabled it has no action.
class SubmitButton : public GlossyButton {
    Q_OBJECT
public:
    SubmitButton(const QString& label, std::function<void()> action, QWidget* parent = nullptr);

    void setSubmitting(bool loading);
    void setFullWidth(bool fullWidth);
    void setFormDisabled(bool disabled);
    bool isFormDisabled() const { return disabled_; }

private:
    void apply();
    std::function<void()> submit_;
    bool submitting_ = false;
    bool disabled_ = false;
};

}  // namespace kelvora::app

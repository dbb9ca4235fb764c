#pragma once

#include <QWidget>

namespace kelvora::app {

class SessionController;

// What a signed-in cashier sees until the sale screens are in place: who is signed in, and
// the sign-out.
class SignedInPage : public QWidget {
    Q_OBJECT
public:
    SignedInPage(SessionController& session, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kelvora::app

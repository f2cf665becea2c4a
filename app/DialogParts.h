#pragma once

class QDialogButtonBox;
class QLabel;
class QPushButton;

namespace ikm::app {

// The OK / Cancel pair of the small windows under the names the rest of the
// program and the tests find them by ("confirm_btn", "cancel_btn"); the
// cancel button shows only when asked for. Returns the confirm button.
QPushButton* nameConfirmCancel(QDialogButtonBox* box, bool showCancel);

// A label set in bold, a little larger than the text below it.
void makeHeading(QLabel* label, double scale = 1.0);

} // namespace ikm::app

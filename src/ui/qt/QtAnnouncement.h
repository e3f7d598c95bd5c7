// What a screen reader says when the status line or the connect button
// changes while the focus is elsewhere.
#pragma once

#include <QString>

class QWidget;

namespace tunnelry::platform {

// Announces the new text of a shown control to assistive technology. The
// changes of one turn of the event loop go out together as one
// announcement, the status line's first, so that a later one does not cut
// an earlier one short.
void announceChange(QWidget* control, const QString& text);

}  // namespace tunnelry::platform

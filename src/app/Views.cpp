// The window's two views: the one-time-code view and the full view, exact
// complements over twelve outlets.
#include "app/AppDelegate.h"

namespace tunnelry {

namespace {

void setFullViewShown(AppDelegate& app, bool full)
{
    app.serverUi()->setHidden(!full);
    app.usernameUi()->setHidden(!full);
    app.passwordUi()->setHidden(!full);
    app.portUi()->setHidden(!full);
    app.logUi()->setHidden(!full);
    app.statusLabel()->setHidden(!full);
    app.toggleConnect()->setHidden(!full);
    app.serverSelect()->setHidden(!full);
    app.logScrollUi()->setHidden(!full);
    app.quickConfigureUi()->setHidden(full);
    app.quickConfigureGo()->setHidden(full);
    app.configureManuallyUi()->setHidden(full);
}

}  // namespace

void AppDelegate::applyFullView()
{
    setFullViewShown(*this, true);
}

void AppDelegate::applyOneTimeCodeView()
{
    setFullViewShown(*this, false);
}

void AppDelegate::configureManually(platform::Control*)
{
    applyFullView();
}

}  // namespace tunnelry

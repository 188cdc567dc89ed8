#pragma once
// The screens: free functions that draw the application state through the widget layer and apply the
// clicks of the frame.

#include "main/app.h"
#include "main/ui.h"

namespace vexto::app {

void showHeader(Ui& ui, InstallerApp& app);
void showFooter(Ui& ui, InstallerApp& app);
void showCentralPanel(Ui& ui, InstallerApp& app);
// Over the panels: the question whether to quit an installation.
void showDialogs(Ui& ui, InstallerApp& app);

}  // namespace vexto::app

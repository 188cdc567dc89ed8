#pragma once
// The screens: free functions that draw the application state through the widget layer and apply the
// clicks of the frame.

#include <filesystem>

#include "main/app.h"
#include "main/ui.h"

namespace vexto::app {

void showHeader(Ui& ui, InstallerApp& app);
void showVersionStatus(Ui& ui, InstallerApp& app);
void showFooter(Ui& ui, InstallerApp& app);
void showCentralPanel(Ui& ui, InstallerApp& app);

void showTargetSelection(Ui& ui, InstallerApp& app);
void showTargetRow(Ui& ui, InstallerApp& app, TargetRow& row, bool controlsEnabled);
void showManualDirRow(Ui& ui, InstallerApp& app, const std::filesystem::path& dir, bool controlsEnabled);
void pickManualDir(Ui& ui, InstallerApp& app, bool controlsEnabled);
void showStartRow(Ui& ui, InstallerApp& app, bool enabled);

void showProgress(Ui& ui, InstallerApp& app);
void showFinishedRow(Ui& ui, InstallerApp& app);
void showFinishedScreen(Ui& ui, InstallerApp& app);
void showFinishedLinks(Ui& ui, InstallerApp& app);

}  // namespace vexto::app

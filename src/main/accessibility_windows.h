#pragma once
// The window's client area as screen readers see it on Windows: an IAccessible (MSAA) object answered
// through WM_GETOBJECT, whose simple children are the accessible tree of the last frame, and the WinEvents
// that tell readers what changed. Windows bridges it to UI Automation, so Narrator reads it as well.

#include <windows.h>

#include <vector>

#include "main/accessible_tree.h"
#include "main/widget_list.h"

namespace vexto::app {

class ClientAccessible;

class AccessibilityServer {
 public:
  // Presses asked for by readers go to the listing layer; wake makes the window draw a frame for them.
  AccessibilityServer(HWND hwnd, ListingUi& listing, void (*wake)());
  ~AccessibilityServer();
  AccessibilityServer(const AccessibilityServer&) = delete;
  AccessibilityServer& operator=(const AccessibilityServer&) = delete;

  // WM_GETOBJECT: true with the result when the client area's object was asked for.
  bool answer(WPARAM wParam, LPARAM lParam, LRESULT& result);
  // After each frame shown: the new tree, and the events for what changed.
  void frameShown(const std::vector<ListedWidget>& widgets);
  // The window got the keyboard focus back: readers hear the control that has it.
  void focusGained();

 private:
  friend class ClientAccessible;

  HWND hwnd_;
  ListingUi& listing_;
  void (*wake_)();
  AccessibleTree tree_;
  ClientAccessible* object_ = nullptr;  // made when first asked for
  bool comReady_ = false;
};

}  // namespace vexto::app

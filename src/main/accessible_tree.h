#pragma once
// What a screen reader is told about the window, made from each frame's widget list: the children of the
// window's client area in screen order (texts, check boxes, buttons, links, the progress bar; spacing,
// separators and spinners are decoration and left out), each with an id that stays while its widget is
// shown, and the events that tell a reader what changed since the last frame. The Windows window serves it
// through IAccessible; this part knows nothing of the OS.

#include <string>
#include <vector>

#include "main/widget_list.h"

namespace vexto::app {

// Dialog: an open dialog, named by its title; its contents follow it.
enum class AccessibleRole { StaticText, CheckButton, PushButton, Link, ProgressBar, Dialog };

struct AccessibleNode {
  long id = 0;  // 1, 2, …: never 0, which stands for the client area itself
  AccessibleRole role = AccessibleRole::StaticText;
  std::string name;
  std::string value;  // the progress bar's percentage
  bool enabled = true;
  bool checked = false;
  bool focused = false;
  ScreenRect rect;
  ScreenRect visible;  // empty: scrolled out of view
  std::string key;     // the widget's key, to press it
  bool announces = false;

  bool focusable() const {
    return enabled && role != AccessibleRole::StaticText && role != AccessibleRole::ProgressBar &&
           role != AccessibleRole::Dialog;
  }
  bool operator==(const AccessibleNode&) const = default;
};

// The action a click performs, as a screen reader offers it; empty when clicking does nothing.
std::string defaultAction(const AccessibleNode& node);

enum class AccessibleEventKind {
  Reorder,  // children came, went or moved (on the client area: child 0)
  Focus,    // the keyboard focus moved to the child
  NameChange,
  ValueChange,
  StateChange,  // checked, or enabled
  Alert,        // to be spoken at once: a new error, the result
  DialogStart,  // a dialog opened
};

struct AccessibleEvent {
  AccessibleEventKind kind;
  long child;
  bool operator==(const AccessibleEvent&) const = default;
};

class AccessibleTree {
 public:
  // Takes the widgets of the frame just shown; returns what a reader must be told, in that order.
  std::vector<AccessibleEvent> update(const std::vector<ListedWidget>& widgets);

  const std::vector<AccessibleNode>& children() const { return children_; }
  const AccessibleNode* find(long id) const;
  // 0 when no child has the focus.
  long focused() const;
  // The visible child under a point, 0 when none.
  long childAt(float x, float y) const;
  // The child after (step 1) or before (step -1) the given one; 0 at either end or for an unknown id.
  long neighbour(long id, int step) const;

 private:
  std::vector<AccessibleNode> children_;
  std::vector<std::pair<std::string, long>> ids_;  // key → id of every child of the last frame
  long nextId_ = 1;
  bool first_ = true;
};

}  // namespace vexto::app

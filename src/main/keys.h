#pragma once
// What a key does, by the kind of widget that has the keyboard focus. The same rules for the window and for
// the recording widget layer of the tests.

namespace vexto::app {

enum class Key { Return, Space, Escape };
enum class FocusKind { None, Button, Checkbox };

struct KeyEffect {
  bool pressFocused = false;   // the focused button
  bool toggleFocused = false;  // the focused check box
  bool pressDefault = false;   // the screen's primary button
  bool pressCancel = false;    // the button Escape stands for, where there is one
};

// Return presses the focused button, else the screen's default one, and never toggles a check box; Space
// presses or toggles what has the focus; Escape moves nothing and presses only a cancel button.
constexpr KeyEffect keyEffect(Key key, FocusKind focus) {
  KeyEffect effect;
  switch (key) {
    case Key::Return:
      if (focus == FocusKind::Button) {
        effect.pressFocused = true;
      } else {
        effect.pressDefault = true;
      }
      break;
    case Key::Space:
      effect.pressFocused = focus == FocusKind::Button;
      effect.toggleFocused = focus == FocusKind::Checkbox;
      break;
    case Key::Escape:
      effect.pressCancel = true;
      break;
  }
  return effect;
}

}  // namespace vexto::app

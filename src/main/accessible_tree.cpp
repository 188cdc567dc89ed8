#include "main/accessible_tree.h"

#include <algorithm>
#include <cstdio>

namespace vexto::app {

namespace {

// A text this large is a title (headings, the result's "安装完成"), never body or button text.
constexpr float TITLE_POINTS = 18.0f;
// Joins the texts a check box takes its name from, as the screens write lists.
const char* const NAME_SEPARATOR = "，";

bool isText(WidgetKind kind) {
  return kind == WidgetKind::Label || kind == WidgetKind::Heading;
}

bool isDecoration(WidgetKind kind) {
  return kind == WidgetKind::Space || kind == WidgetKind::Separator || kind == WidgetKind::Spinner ||
         kind == WidgetKind::Image;
}

// What the toolkit shows of a widget's text: not the part after "##", which only tells equal ones apart,
// nor the spaces that pad a button.
std::string shownText(std::string_view text) {
  text = text.substr(0, text.find("##"));
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// As the toolkit writes it on the bar.
std::string percentage(float fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", fraction * 100 + 0.01f);
  return text;
}

}  // namespace

std::string defaultAction(const AccessibleNode& node) {
  if (!node.enabled) return "";
  switch (node.role) {
    case AccessibleRole::CheckButton:
      return node.checked ? "取消选中" : "选中";
    case AccessibleRole::PushButton:
      return "按下";
    case AccessibleRole::Link:
      return "跳转";
    case AccessibleRole::StaticText:
    case AccessibleRole::ProgressBar:
    case AccessibleRole::Dialog:
      break;
  }
  return "";
}

std::vector<AccessibleEvent> AccessibleTree::update(const std::vector<ListedWidget>& widgets) {
  // While a dialog is open the window behind it cannot be reached: only the dialog is read.
  const bool dialog = std::any_of(widgets.begin(), widgets.end(),
                                  [](const ListedWidget& w) { return w.kind == WidgetKind::Dialog; });
  std::vector<const ListedWidget*> ordered;
  for (const auto& w : widgets)
    if (!dialog || w.panel == Panel::Dialog) ordered.push_back(&w);
  std::stable_sort(ordered.begin(), ordered.end(), [](const ListedWidget* a, const ListedWidget* b) {
    return screenOrder(a->panel) < screenOrder(b->panel);
  });

  struct Draft {
    AccessibleNode node;
    Panel panel;
    int row;
  };
  std::vector<Draft> drafts;
  bool naming = false;  // the last draft is a check box that takes the texts after it in its row as its name
  for (const ListedWidget* w : ordered) {
    if (isDecoration(w->kind)) continue;
    const bool text = isText(w->kind);
    if (naming && text && w->row >= 0 && w->row == drafts.back().row && w->panel == drafts.back().panel) {
      AccessibleNode& box = drafts.back().node;
      box.name += box.name.empty() ? w->text : NAME_SEPARATOR + w->text;
      box.rect = box.rect.united(w->rect);
      box.visible = box.visible.united(w->visible);
      continue;
    }
    naming = false;
    Draft d{AccessibleNode{}, w->panel, w->row};
    AccessibleNode& node = d.node;
    node.key = w->key;
    node.rect = w->rect;
    node.visible = w->visible;
    node.enabled = w->enabled;
    node.focused = w->focused;
    switch (w->kind) {
      case WidgetKind::Checkbox:
        node.role = AccessibleRole::CheckButton;
        node.name = shownText(w->text);
        node.checked = w->checked;
        naming = w->row >= 0;
        break;
      case WidgetKind::Button:
        node.role = w->link ? AccessibleRole::Link : AccessibleRole::PushButton;
        node.name = shownText(w->text);
        break;
      case WidgetKind::Dialog:
        node.role = AccessibleRole::Dialog;
        node.name = w->text;
        break;
      case WidgetKind::ProgressBar:
        node.role = AccessibleRole::ProgressBar;
        node.value = percentage(w->value);
        // Named by the progress line right above it.
        if (!drafts.empty() && drafts.back().node.role == AccessibleRole::StaticText &&
            drafts.back().panel == w->panel && drafts.back().row == w->row) {
          node.name = std::move(drafts.back().node.name);
          drafts.pop_back();
        }
        break;
      default:
        node.role = AccessibleRole::StaticText;
        node.name = w->text;  // whole, however the toolkit shortens it on screen
        node.announces =
            w->style.tone == Tone::Error || w->kind == WidgetKind::Heading || w->style.size >= TITLE_POINTS;
        break;
    }
    drafts.push_back(std::move(d));
  }

  // Ids: a widget seen in the last frame keeps its id; a new one gets one never used before.
  std::vector<AccessibleNode> before = std::move(children_);
  children_.clear();
  std::vector<std::pair<std::string, long>> ids;
  for (auto& d : drafts) {
    const auto known =
        std::find_if(ids_.begin(), ids_.end(), [&d](const auto& e) { return e.first == d.node.key; });
    d.node.id = known != ids_.end() ? known->second : nextId_++;
    ids.emplace_back(d.node.key, d.node.id);
    children_.push_back(std::move(d.node));
  }
  ids_ = std::move(ids);

  std::vector<AccessibleEvent> events;
  const auto previous = [&before](long id) -> const AccessibleNode* {
    const auto it =
        std::find_if(before.begin(), before.end(), [id](const AccessibleNode& n) { return n.id == id; });
    return it == before.end() ? nullptr : &*it;
  };
  const bool first = first_;
  first_ = false;
  if (!first) {
    const bool reordered =
        before.size() != children_.size() ||
        !std::equal(before.begin(), before.end(), children_.begin(),
                    [](const AccessibleNode& a, const AccessibleNode& b) { return a.id == b.id; });
    if (reordered) events.push_back({AccessibleEventKind::Reorder, 0});
  }
  // The focus first: a reader stops speaking when the focus moves, and the alerts after it are then heard.
  long focus = focused();
  long focusBefore = 0;
  for (const auto& n : before)
    if (n.focused) focusBefore = n.id;
  // A dialog is announced before the focus lands inside it.
  for (const auto& n : children_)
    if (n.role == AccessibleRole::Dialog && !previous(n.id))
      events.push_back({AccessibleEventKind::DialogStart, n.id});
  if (focus != 0 && focus != focusBefore) events.push_back({AccessibleEventKind::Focus, focus});
  if (first) return events;
  for (const auto& n : children_) {
    const AccessibleNode* old = previous(n.id);
    if (!old) continue;
    if (old->name != n.name) events.push_back({AccessibleEventKind::NameChange, n.id});
    if (old->value != n.value) events.push_back({AccessibleEventKind::ValueChange, n.id});
    if (old->checked != n.checked || old->enabled != n.enabled)
      events.push_back({AccessibleEventKind::StateChange, n.id});
  }
  // A new error or title is spoken with the new texts that follow it (the message under "安装失败", the
  // result lines under "安装完成").
  bool announcing = false;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    const AccessibleNode& n = children_[i];
    const bool newText = n.role == AccessibleRole::StaticText && !previous(n.id);
    const bool samePanel = i > 0 && drafts[i].panel == drafts[i - 1].panel;
    announcing = newText && (n.announces || (announcing && samePanel));
    if (announcing) events.push_back({AccessibleEventKind::Alert, n.id});
  }
  return events;
}

const AccessibleNode* AccessibleTree::find(long id) const {
  const auto it =
      std::find_if(children_.begin(), children_.end(), [id](const AccessibleNode& n) { return n.id == id; });
  return it == children_.end() ? nullptr : &*it;
}

long AccessibleTree::focused() const {
  for (const auto& n : children_)
    if (n.focused) return n.id;
  return 0;
}

long AccessibleTree::childAt(float x, float y) const {
  for (const auto& n : children_)
    if (n.visible.contains(x, y)) return n.id;
  return 0;
}

long AccessibleTree::neighbour(long id, int step) const {
  const auto it =
      std::find_if(children_.begin(), children_.end(), [id](const AccessibleNode& n) { return n.id == id; });
  if (it == children_.end()) return 0;
  const auto at = (it - children_.begin()) + step;
  if (at < 0 || at >= static_cast<long>(children_.size())) return 0;
  return children_[static_cast<std::size_t>(at)].id;
}

}  // namespace vexto::app

/*
 * Plays the installer's screens frame by frame against a fake application and checks what a screen
 * reader would be given. A test changes the application, the pending press or the focused key,
 * calls Reader::frame(), then looks at the tree and the events. Each frame() replaces the events,
 * so an expectation covers the last frame only, and a change needs its own frame to be seen. The
 * first frame of a Reader differs from the rest: it has nothing to compare with, so it reports no
 * reorder, change or alert.
 */
#include "main/accessible_tree.h"

#include <gtest/gtest.h>

#include "main/app_test_support.h"
#include "main/widget_list.h"

namespace vexto::app {
namespace {

using testing::Harness;
using testing::package;
using testing::target;
using Kind = AccessibleEventKind;

const std::string P2024 = "C:\\Users\\张三\\AppData\\Roaming\\SketchUp\\SketchUp 2024\\SketchUp\\Plugins";
const std::string P2023 = "C:\\Users\\张三\\AppData\\Roaming\\SketchUp\\SketchUp 2023\\SketchUp\\Plugins";
// Keys hold the button's text with its padding, so the two spaces on either side must stay,
// although the accessible name is the trimmed 开始安装.
const std::string START = "button:footer:  开始安装  #0";
// The box's own text starts with "##", so nothing of it is shown and its accessible name comes
// wholly from the texts in its row.
const std::string TICK_2024 = "checkbox:central:##target " + P2024 + "#0";

// The window as a screen reader gets it: the screens drawn through the listing layer over the recording
// one, with a stand-in toolkit that stacks the widgets 10 pixels apart and shows the top 400 pixels.
struct Reader {
  // Declared before listing, which is built on h.ui and so needs it to exist first.
  Harness h;
  // Serves as both position and id: the widget drawn third finds 2 here, gets top 20 and id 3. Ids
  // thus start at 1, which leaves 0 free to mean no focus.
  int drawn = 0;
  ListingUi listing{
      h.ui, [this] {
        // Taken before the counter goes up in the line below. With 400 pixels in view, the 41st
        // widget (top 400) is the first one wholly outside.
        const float top = 10.0f * static_cast<float>(drawn);
        return ToolkitItem{static_cast<std::uint64_t>(++drawn), {0, top, 100, top + 10}, {0, 0, 100, 400}};
      }};
  AccessibleTree tree;
  std::vector<AccessibleEvent> events;
  std::string focusKey;  // the widget the toolkit keeps the keyboard focus on

  // The application asks for its targets once, in its constructor, so they must be set before it
  // is made. One folder has no Vexto and the other has 1.0.0, which gives the rows different
  // names.
  Reader() { h.detected = {target(2024, P2024), target(2023, P2023, "1.0.0")}; }

  // One pass in the order the parts depend on: draw, find the focused widget, close the listing
  // with its id, and only then update the tree, which takes the focus flags from the finished
  // list.
  void frame() {
    drawn = 0;
    listing.beginFrame();
    frameUpdate(listing, *h.app);
    // Toolkit ids are handed out afresh in each frame and shift when a row is added, so the
    // lasting key is translated after drawing. An empty key, or one not drawn, leaves 0.
    std::uint64_t focusId = 0;
    for (const auto& w : listing.widgets())
      if (w.key == focusKey) focusId = w.toolkitId;
    listing.endFrame(focusId);
    events = tree.update(listing.widgets());
  }
  void ready(api::PackageInfo p = package()) {
    h.start();
    h.send(VersionResult{std::move(p)});
    frame();
  }
  // Ends on a settled installing screen. The header is drawn before the footer's button acts, so
  // the first frame after the press mixes both phases; the second is drawn from the new one
  // throughout.
  void install() {
    ready();
    listing.press(START);
    frame();
    frame();  // the press took effect half-way through the last one
  }

  // "role name" per child, in order.
  std::vector<std::string> outline() const {
    // Indexed by the numeric value of AccessibleRole, so the order must match the enum.
    static const char* const ROLES[] = {"text", "check", "button", "link", "progress", "dialog"};
    std::vector<std::string> out;
    for (const auto& n : tree.children())
      out.push_back(std::string(ROLES[static_cast<int>(n.role)]) + " " + n.name);
    return out;
  }
  // The reference holds only until the next frame(), as update() rebuilds the children; tests that
  // span frames keep the id. A missing name throws, which fails the test with that name in the
  // message.
  const AccessibleNode& named(const std::string& name) const {
    for (const auto& n : tree.children())
      if (n.name == name) return n;
    throw std::runtime_error("no child named " + name);
  }
  std::vector<long> with(Kind kind) const {
    std::vector<long> ids;
    for (const auto& e : events)
      if (e.kind == kind) ids.push_back(e.child);
    return ids;
  }
};

TEST(AccessibleTree, ReadyScreenInScreenOrderWithWholeNamesAndNoDecoration) {
  Reader r;
  r.h.start();
  // Long enough that a toolkit might shorten it; the name must still be whole. Its row has no
  // check box, so its texts stay children of their own instead of being joined into one name.
  const std::string manual = "D:\\一个很长很长的手动指定的文件夹\\SketchUp\\第二个很长的文件夹名称\\Plugins";
  r.h.app->addFolder(platform::pathFromText(manual));
  r.h.send(VersionResult{package("2.4.0", "修复了路径问题")});
  r.frame();
  // The footer is laid out before the central panel, and still read last; the check boxes are named by
  // the texts of their rows, which are not read again on their own.
  EXPECT_EQ(r.outline(), (std::vector<std::string>{
                             "text Vexto 安装程序",
                             "text 当前版本 2.4.0",
                             "text 修复了路径问题",
                             "text 选择要安装到哪些 SketchUp",
                             "check SketchUp 2024，未安装，" + P2024,
                             "check SketchUp 2023，已安装 1.0.0，" + P2023,
                             "text · 手动指定：",
                             "text " + manual,
                             "button 移除",
                             "button 手动指定插件目录…",
                             "button 开始安装",
                             "button 取消",
                         }));
  // Rows start out ticked, so the action offered is to untick. The box and its three texts are
  // four widgets of 10 pixels each, hence the height of 40 below.
  const AccessibleNode& box = r.named("SketchUp 2024，未安装，" + P2024);
  EXPECT_TRUE(box.checked && box.enabled && box.focusable());
  EXPECT_EQ(defaultAction(box), "取消选中");
  // Its box and its three texts.
  EXPECT_EQ(box.rect, (ScreenRect{0, box.rect.top, 100, box.rect.top + 40}));
  const AccessibleNode& start = r.named("开始安装");
  EXPECT_TRUE(start.enabled && start.focusable());
  EXPECT_EQ(defaultAction(start), "按下");
  EXPECT_FALSE(r.named("Vexto 安装程序").focusable());
  EXPECT_EQ(defaultAction(r.named("Vexto 安装程序")), "");
}

TEST(AccessibleTree, StatesFollowTheScreens) {
  struct Case {
    std::string what;
    std::function<void(Reader&)> setUp;
    std::string name;
    bool enabled, checked;
    std::string action;
  };
  // A disabled widget offers no action whatever its other state: the last row stays ticked while
  // installing, yet its action is empty.
  const Case cases[] = {
      {"start while querying", [](Reader& r) { r.h.start(), r.frame(); }, "开始安装", false, false, ""},
      {"start when ready", [](Reader& r) { r.ready(); }, "开始安装", true, false, "按下"},
      {"unticked row",
       [](Reader& r) {
         r.ready();
         r.listing.press(TICK_2024);
         r.frame();
       },
       "SketchUp 2024，未安装，" + P2024, true, false, "选中"},
      {"row while installing", [](Reader& r) { r.install(); }, "SketchUp 2023，已安装 1.0.0，" + P2023, false,
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r;
    c.setUp(r);
    const AccessibleNode& n = r.named(c.name);
    EXPECT_EQ(n.enabled, c.enabled);
    EXPECT_EQ(n.checked, c.checked);
    // The cases are all buttons or check boxes, and for those focusable() comes down to enabled.
    EXPECT_EQ(n.focusable(), c.enabled);
    EXPECT_EQ(defaultAction(n), c.action);
  }
}

// The question whether to quit is a dialog: while it is open a reader meets only the dialog, announced
// before the focus lands on its safe answer; when it goes the window is read again whole.
TEST(AccessibleTree, TheCloseQuestionIsADialogThatAloneIsReadWhileOpen) {
  Reader r;
  r.install();
  const std::size_t whole = r.tree.children().size();
  // Set before the dialog exists, so the very frame that first draws it already has the focus
  // inside, and the order of both events can be checked.
  r.focusKey = "button:dialog:继续安装#0";
  r.h.app->askToClose();  // the window's close control
  r.frame();
  EXPECT_EQ(r.outline(), (std::vector<std::string>{"dialog 确认退出", "text 正在安装，确定要退出吗？",
                                                   "button 退出", "button 继续安装"}));
  const long dialog = r.named("确认退出").id;
  const long stay = r.named("继续安装").id;
  EXPECT_EQ(r.tree.find(dialog)->role, AccessibleRole::Dialog);
  EXPECT_FALSE(r.tree.find(dialog)->focusable());
  // The whole list is compared, so this also proves that the dialog's question raises no alert of
  // its own.
  EXPECT_EQ(r.events, (std::vector<AccessibleEvent>{
                          {Kind::Reorder, 0}, {Kind::DialogStart, dialog}, {Kind::Focus, stay}}));
  r.focusKey.clear();
  r.listing.press("button:dialog:继续安装#0");
  // The button has to be drawn for the press to act, so this frame still lists the dialog; the
  // next one is the first without it.
  r.frame();
  r.frame();
  EXPECT_EQ(r.tree.children().size(), whole);
  EXPECT_FALSE(r.tree.find(dialog));
}

TEST(AccessibleTree, ProgressBarIsNamedByTheProgressLineAndTellsEachChange) {
  Reader r;
  r.install();
  ASSERT_EQ(r.h.installs.size(), 1u);
  // The step and its bar, then 取消 at the right.
  const std::vector<std::string> outline = r.outline();
  EXPECT_EQ(std::vector<std::string>(outline.end() - 2, outline.end()),
            (std::vector<std::string>{"progress 准备下载…", "button 取消"}));
  // The bar is the last child but one, with 取消 after it. Its id is kept to show that later frames
  // update the same child.
  const long bar = r.tree.children().end()[-2].id;
  EXPECT_EQ(r.tree.find(bar)->value, "0%");
  EXPECT_EQ(r.tree.find(bar)->role, AccessibleRole::ProgressBar);

  // 0.424 gives 42.41 after the small addition in percentage(), which prints as 42%.
  r.h.send(Progress{"正在下载 Vexto 2.4.0… 1.2 MB / 2.4 MB", 0.424f});
  r.frame();
  EXPECT_EQ(r.tree.children().end()[-2].id, bar);
  EXPECT_EQ(r.tree.find(bar)->name, "正在下载 Vexto 2.4.0… 1.2 MB / 2.4 MB");
  EXPECT_EQ(r.tree.find(bar)->value, "42%");
  // No reorder, though the progress line's text is new: that line is folded into the bar, so its
  // change shows up as the bar's name and not as another child.
  EXPECT_EQ(r.events, (std::vector<AccessibleEvent>{{Kind::NameChange, bar}, {Kind::ValueChange, bar}}));

  // The text is the same as before, so only the value may be reported. 0.995 gives 99.51, which
  // rounds up to 100%.
  r.h.send(Progress{"正在下载 Vexto 2.4.0… 1.2 MB / 2.4 MB", 0.995f});
  r.frame();
  EXPECT_EQ(r.tree.find(bar)->value, "100%");
  EXPECT_EQ(r.events, (std::vector<AccessibleEvent>{{Kind::ValueChange, bar}}));
  r.frame();
  EXPECT_TRUE(r.events.empty());
}

TEST(AccessibleTree, ResultAndErrorsAreSpokenWithTheTextsUnderThem) {
  struct Case {
    std::string what;
    std::function<void(Reader&)> act;
    std::vector<std::string> alerts;
  };
  // A title or error starts the run of alerts, and new texts after it in the same panel carry it
  // on until a child that is not a new text, such as the links under the result.
  const Case cases[] = {
      {"result",
       [](Reader& r) {
         r.install();
         r.h.send(InstallResult{
             std::vector<std::string>{"全新安装 2.4.0，写入 3 个文件", "由 1.0.0 升级到 2.4.0"}});
       },
       {"安装完成", "· 全新安装 2.4.0，写入 3 个文件", "· 由 1.0.0 升级到 2.4.0",
        "接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Vexto。", "首次使用需要登录 Vexto 账号。"}},
      {"failed installation",
       [](Reader& r) {
         r.install();
         r.h.send(InstallResult{Error{"安装包校验失败，已丢弃。"}});
       },
       {"安装失败", "安装包校验失败，已丢弃。"}},
      {"failed version query",
       [](Reader& r) {
         r.h.start();
         // Needed before the error arrives: the tree's first update returns before it looks for
         // alerts, so an error in that frame would go unspoken.
         r.frame();
         r.h.send(VersionResult{Error{"版本服务返回错误：维护中"}});
       },
       {"无法获取版本信息", "版本服务返回错误：维护中"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r;
    c.act(r);
    r.frame();
    std::vector<std::string> alerts;
    for (long id : r.with(Kind::Alert)) alerts.push_back(r.tree.find(id)->name);
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(r.events.front(), (AccessibleEvent{Kind::Reorder, 0}));
    // Nothing has changed by now: the texts are known from the frame before, and only new ones are
    // spoken.
    r.frame();
    EXPECT_TRUE(r.with(Kind::Alert).empty()) << "spoken again";
  }
}

TEST(AccessibleTree, ResultScreenOffersLinksAndButtons) {
  Reader r;
  r.install();
  r.h.send(InstallResult{std::vector<std::string>{"全新安装 2.4.0"}});
  r.frame();
  // Kept in a variable because outline() returns a new vector each time, and the two iterators
  // below must come from the same one.
  const std::vector<std::string> outline = r.outline();
  const std::vector<std::string> tail(outline.end() - 4, outline.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"link 打开插件目录", "link 查看帮助文档", "button 完成",
                                            "button 再装一次"}));
  EXPECT_EQ(defaultAction(r.named("打开插件目录")), "跳转");
  EXPECT_TRUE(r.named("打开插件目录").focusable());
}

TEST(AccessibleTree, ChildrenKeepTheirIdsWhileTheirWidgetsStay) {
  Reader r;
  r.ready();
  std::map<std::string, long> ids;
  for (const auto& n : r.tree.children()) ids[n.name] = n.id;
  // The tree counts its ids upwards, so a child added later must lie above this mark.
  long highest = 0;
  for (const auto& [name, id] : ids) highest = std::max(highest, id);
  EXPECT_EQ(ids.size(), r.tree.children().size()) << "ids are unique";

  // A hand-picked folder adds a row above the picker; everything else keeps its id.
  const std::string manual = "D:\\Plugins";
  r.h.app->addFolder(platform::pathFromText(manual));
  r.frame();
  EXPECT_EQ(r.events.front(), (AccessibleEvent{Kind::Reorder, 0}));
  for (const auto& [name, id] : ids) EXPECT_EQ(r.named(name).id, id) << name;
  EXPECT_GT(r.named(manual).id, highest);
  const long removed = r.named(manual).id;

  // Unticking changes a row's state, not its id.
  r.listing.press(TICK_2024);
  r.frame();
  EXPECT_EQ(r.named("SketchUp 2024，未安装，" + P2024).id, ids["SketchUp 2024，未安装，" + P2024]);
  // Exactly one event: the tick alters neither the row's name nor the set of children.
  EXPECT_EQ(r.events,
            (std::vector<AccessibleEvent>{{Kind::StateChange, ids["SketchUp 2024，未安装，" + P2024]}}));

  // Removed and added again: a new id, never one seen before.
  r.listing.press("button:central:移除#0");
  // The row is still listed in the frame where its button acts, so it takes a second frame for the
  // child to go.
  r.frame();
  r.frame();
  EXPECT_EQ(r.tree.find(removed), nullptr);
  r.h.app->addFolder(platform::pathFromText(manual));
  r.frame();
  // The key is the same as before, but the tree remembers only the keys of the last frame, so the
  // folder counts as new and takes the next unused id.
  EXPECT_GT(r.named(manual).id, removed);
}

TEST(AccessibleTree, PressesActOnceInTheNextFrameAndOnlyOnEnabledWidgets) {
  Reader r;
  r.h.start();
  r.frame();
  r.listing.press(START);  // greyed while the version is unknown
  r.frame();
  EXPECT_TRUE(r.h.installs.empty());
  r.h.send(VersionResult{package()});
  r.frame();
  EXPECT_TRUE(r.h.installs.empty()) << "a press is not kept for a later frame";

  // A frame laid out again (for glyphs or layout) does not press twice.
  r.listing.press(TICK_2024);
  // A layout pass whose result never reaches the tree. The press acts here; if the full frame
  // after it acted again, the row would be ticked once more and the check below would fail.
  r.listing.beginFrame();
  frameUpdate(r.listing, *r.h.app);
  r.listing.endFrame();
  r.frame();
  EXPECT_FALSE(r.h.app->state().targets[0].selected);

  r.listing.press(START);
  EXPECT_TRUE(r.listing.pressPending());
  r.frame();
  EXPECT_FALSE(r.listing.pressPending());
  ASSERT_EQ(r.h.installs.size(), 1u);
  // Only 2023 is left, as 2024 was unticked above.
  EXPECT_EQ(session::targetDirs(r.h.installs[0].targets),
            (std::vector<fs::path>{platform::pathFromText(P2023)}));
  EXPECT_EQ(r.h.app->state().phase, INSTALLING);
  // What the recording layer underneath saw is what was drawn.
  r.frame();
  EXPECT_TRUE(r.h.ui.shows("准备下载…"));
}

TEST(AccessibleTree, FocusIsToldWhenItMoves) {
  Reader r;
  r.h.start();
  r.focusKey = TICK_2024;
  r.frame();
  const long first = r.tree.focused();
  ASSERT_NE(first, 0);
  EXPECT_EQ(r.tree.find(first)->name, "SketchUp 2024，未安装，" + P2024);
  // A focus is reported even in the first frame, where a reorder is not.
  EXPECT_EQ(r.events, (std::vector<AccessibleEvent>{{Kind::Focus, first}}));
  r.frame();
  EXPECT_TRUE(r.events.empty());
  r.focusKey = "button:central:手动指定插件目录…#0";
  r.frame();
  const long picker = r.tree.focused();
  EXPECT_EQ(r.tree.find(picker)->name, "手动指定插件目录…");
  EXPECT_EQ(r.events, (std::vector<AccessibleEvent>{{Kind::Focus, picker}}));
  // Losing the focus without another child getting it is no event: there is no child to name.
  r.focusKey.clear();
  r.frame();
  EXPECT_EQ(r.tree.focused(), 0);
  EXPECT_TRUE(r.events.empty());
}

TEST(AccessibleTree, PlacesHitsAndNeighbours) {
  Reader r;
  r.ready();
  const auto& children = r.tree.children();
  // Every visible child is found at its own centre.
  for (const auto& n : children) {
    if (n.visible.empty()) continue;
    EXPECT_EQ(r.tree.childAt((n.visible.left + n.visible.right) / 2, (n.visible.top + n.visible.bottom) / 2),
              n.id)
        << n.name;
  }
  // Right of the strip of widgets, which is 100 pixels wide.
  EXPECT_EQ(r.tree.childAt(150, 5), 0);
  EXPECT_EQ(r.tree.neighbour(children[0].id, -1), 0);
  EXPECT_EQ(r.tree.neighbour(children[0].id, 1), children[1].id);
  EXPECT_EQ(r.tree.neighbour(children[2].id, -1), children[1].id);
  EXPECT_EQ(r.tree.neighbour(children.back().id, 1), 0);
  EXPECT_EQ(r.tree.neighbour(9999, 1), 0);

  // Scrolled out of view: still placed, but not under any point.
  for (int i = 0; i < 40; ++i) r.h.app->addFolder(platform::pathFromText("D:\\" + std::to_string(i)));
  // Each added folder brings three widgets (label, path, button), so the 40 rows take at least
  // 1200 pixels and the last lies far below the 400 in view.
  r.frame();
  const AccessibleNode& last = r.named("D:\\39");
  EXPECT_TRUE(last.visible.empty());
  EXPECT_FALSE(last.rect.empty());
}

}  // namespace
}  // namespace vexto::app
